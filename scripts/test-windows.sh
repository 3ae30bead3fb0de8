#!/usr/bin/env bash
# Builds the Windows release package (scripts/package-windows.sh), unpacks it into a fresh
# folder and runs the Windows executable from there under wine, next to the Linux build on the
# same inputs (tests/e2e/test_windows.py): what is tested is what a user downloads. Needs cmake,
# g++, the MinGW-w64 C++ compiler, wine, and Debian's python3-dbf, python3-dbfread and
# python3-pefile (scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The Linux build gives the results the Windows build must match.
cmake -S . -B build-native-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVREX_BUILD_TESTS=OFF
cmake --build build-native-win -j"$jobs" --target Zuvrex5 installed_tables

package=$(scripts/package-windows.sh | tail -n 1)
unpacked=$(mktemp -d "${TMPDIR:-/tmp}/zuvrex_package.XXXXXX")
trap 'rm -rf "$unpacked"' EXIT
/usr/bin/python3 -m zipfile -e "$package" "$unpacked"

ZUVREX_WINDOWS_EXE="$unpacked/Zuvrex5.exe" ZUVREX_WINDOWS_PACKAGE="$PWD/$package" \
  ZUVREX_BIN_DIR="$PWD/build-native-win/bin" /usr/bin/python3 tests/e2e/test_windows.py
