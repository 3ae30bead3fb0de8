#!/usr/bin/env bash
# Builds the Windows release package (scripts/package-windows.sh), unpacks it into a fresh
# folder and runs the Windows executable from there under wine, next to the Linux build on the
# same inputs (tests/e2e/test_windows.py): what is tested is what a user downloads. Then builds
# the Windows unit tests (the platform layer's fault-injection tests, with GoogleTest built from
# its sources, since Debian has no GoogleTest for MinGW) and runs them under wine. Needs cmake,
# g++, the MinGW-w64 C++ compiler, wine, GoogleTest's sources (libgtest-dev:
# /usr/src/googletest), and Debian's python3-dbf, python3-dbfread and python3-pefile
# (scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The Linux build: its make_tables writes the installed tables of the Windows builds (a cross
# build cannot run its own), and its Zuvrex5 gives the results the Windows build must match.
cmake -S . -B build-native-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVREX_BUILD_TESTS=OFF \
  -DZUVREX_WERROR=ON
cmake --build build-native-win -j"$jobs" --target Zuvrex5 make_tables installed_tables

package=$(scripts/package-windows.sh | tail -n 1)
prefix=$(mktemp -d "${TMPDIR:-/tmp}/zuvrex_wine_XXXXXX")
trap 'WINEPREFIX="$prefix/wine" wineserver -k > /dev/null 2>&1 || true; rm -rf "$prefix"' EXIT
unpacked="$prefix/package"
/usr/bin/python3 -m zipfile -e "$package" "$unpacked"

ZUVREX_WINDOWS_EXE="$unpacked/Zuvrex5.exe" ZUVREX_WINDOWS_PACKAGE="$PWD/$package" \
  ZUVREX_BIN_DIR="$PWD/build-native-win/bin" /usr/bin/python3 tests/e2e/test_windows.py

# The Windows unit tests: build-win-tests/tests/zuvrex_windows_tests.exe, run under wine in a
# private prefix with no display (as test_windows.py runs the tool).
gtest_source=${ZUVREX_GTEST_SOURCE_DIR:-/usr/src/googletest}
cmake -S . -B build-win-tests -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DZUVREX_WERROR=ON -DZUVREX_GTEST_SOURCE_DIR="$gtest_source" \
  -DZUVREX_TABLE_GENERATOR="$PWD/build-native-win/tools/make_tables"
cmake --build build-win-tests -j"$jobs" --target zuvrex_windows_tests
(
  unset DISPLAY WAYLAND_DISPLAY
  export WINEPREFIX="$prefix/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 300 wine wineboot --init > /dev/null 2>&1
  timeout 600 wine build-win-tests/tests/zuvrex_windows_tests.exe
)
