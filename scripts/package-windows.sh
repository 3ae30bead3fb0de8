#!/usr/bin/env bash
# Builds the Windows release package dist/Zuvrex5-<version>-win64.zip: Zuvrex5.exe (cross-built
# with MinGW-w64, release build without debug information), its tables template.dbf and
# sorted.DBF, an example Zuvrex5.INI (Windows-1251, CR LF; it adds no rows until edited) and
# README.txt, the short guide in Russian (UTF-8 with a byte order mark and CR LF, which Notepad
# shows right on every Windows; an ASCII name, which every unzipper keeps). The guide's @PACKAGE@
# becomes the package's name without .zip: the folder that Explorer's "Extract all" proposes, where
# the guide's batch file finds the program. The texts of the last two are kept in packaging/windows/ as
# UTF-8 with LF. Needs cmake, g++, the MinGW-w64 C++ compiler and Debian's python3.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
version=$(sed -n 's/^project(Zuvrex5 VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package-windows.sh: no version in CMakeLists.txt" >&2; exit 1; }

# A cross build cannot run its own table generator: a Linux make_tables writes the tables.
cmake -S . -B build-native-win -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVREX_BUILD_TESTS=OFF \
  > /dev/null
cmake --build build-native-win -j"$jobs" --target make_tables > /dev/null
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DZUVREX_BUILD_TESTS=OFF \
  -DZUVREX_TABLE_GENERATOR="$PWD/build-native-win/tools/make_tables" > /dev/null
cmake --build build-win -j"$jobs" --target Zuvrex5 installed_tables > /dev/null

stage=build-win/package
rm -rf "$stage"
mkdir -p "$stage" dist
cp build-win/bin/Zuvrex5.exe build-win/bin/template.dbf build-win/bin/sorted.DBF "$stage"/
# The settings file is read as Windows-1251; a guide with a byte order mark is UTF-8 to Notepad.
sed 's/$/\r/' packaging/windows/Zuvrex5.INI | iconv -f UTF-8 -t CP1251 > "$stage/Zuvrex5.INI"
package_name="Zuvrex5-$version-win64"
{ printf '\xEF\xBB\xBF'; sed -e "s/@PACKAGE@/$package_name/g" -e 's/$/\r/' \
    packaging/windows/readme-ru.txt; } > "$stage/README.txt"

zip="dist/$package_name.zip"
rm -f "$zip"
# The names are ASCII, so no unzipper garbles them. The files lie at the top of the archive.
/usr/bin/python3 - "$stage" "$zip" <<'PYTHON'
import os
import sys
import zipfile

stage, archive = sys.argv[1:]
names = ["Zuvrex5.exe", "template.dbf", "sorted.DBF", "Zuvrex5.INI", "README.txt"]
with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as package:
    for name in names:
        package.write(os.path.join(stage, name), name)
PYTHON
echo "$zip"
