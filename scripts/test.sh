#!/usr/bin/env bash
# Builds the tool and runs every test:
#   1. the unit, end-to-end and interoperability tests, as built for users;
#   2. the same under AddressSanitizer and UndefinedBehaviorSanitizer;
#   3. the Windows release package, unpacked and run under wine next to the Linux build, and the
#      Windows unit tests under wine (scripts/test-windows.sh);
#   4. a bounded fuzzing run of every parser of outside data (scripts/fuzz.sh).
# First it installs the Debian packages it needs and lacks (scripts/ensure-packages.sh): as root
# with apt-get, otherwise through sudo; where it cannot, it prints the command and stops. On a
# system without them, steps 3 and 4 are skipped with a note (on CI a missing tool fails).
# Compiler warnings are errors in every build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
passed=0
skipped=0

source scripts/ensure-packages.sh
# The build and the unit tests; the Python DBF libraries and GDAL that the interoperability
# tests read our tables with, and strace, with which the delivery tests stop a run or fail a
# call at a chosen system call; the MinGW-w64 compiler, wine and pefile for the Windows build;
# clang with its fuzzing and sanitizer runtimes.
ensure_packages cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev \
  python3-dbf python3-dbfread gdal-bin strace \
  g++-mingw-w64-x86-64-posix wine wine64 python3-pefile \
  clang
if command -v clang > /dev/null; then
  ensure_packages "libclang-rt-$(clang -dumpversion | cut -d. -f1)-dev"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUVREX_WERROR=ON -DZUVREX_BUILD_BENCH=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
passed=$((passed + 1))

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZUVREX_SANITIZE=ON -DZUVREX_WERROR=ON
cmake --build build-sanitize -j"$jobs"
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"
passed=$((passed + 1))

missing() {
  if [ "${CI:-}" = "true" ]; then
    echo "test.sh: $1 is missing; .ci/run should have installed it" >&2
    exit 1
  fi
  echo "== skipped: $2 ($1 is not installed)"
  skipped=$((skipped + 1))
}

if command -v wine > /dev/null &&
  { command -v x86_64-w64-mingw32-g++-posix || command -v x86_64-w64-mingw32-g++-win32; } > /dev/null; then
  scripts/test-windows.sh
  passed=$((passed + 1))
else
  missing "the MinGW-w64 compiler or wine" "the Windows build under wine"
fi

if command -v clang++ > /dev/null; then
  scripts/fuzz.sh "${ZUVREX_FUZZ_SECONDS:-20}"
  passed=$((passed + 1))
else
  missing "clang" "the fuzzing run"
fi

# Any failing step has stopped the script already (set -e); this line sums up the steps.
echo "steps: $passed passed, 0 failed, $skipped skipped"
