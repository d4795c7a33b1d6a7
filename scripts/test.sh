#!/usr/bin/env bash
# Sets up what is missing, builds the launcher with both toolchains and runs every test:
# the native unit tests (plain and under AddressSanitizer/UBSan), the end-to-end suite under Wine,
# the checks of the built program, and a bounded fuzzing run of each parser.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)

echo "== formatting"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== native build and unit tests"
cmake -S . -B build/native -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build/native -j"$jobs"
ctest --test-dir build/native --output-on-failure -j"$jobs"

echo "== unit tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build/native-asan -DCMAKE_BUILD_TYPE=Debug -DUPDATER_SANITIZE=ON >/dev/null
cmake --build build/native-asan -j"$jobs"
ctest --test-dir build/native-asan --output-on-failure -j"$jobs"

echo "== fuzzing each parser for a bounded time"
bash fuzz/run.sh 60

echo "== Windows build and end-to-end tests under Wine"
cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/windows -j"$jobs"
# A new Wine prefix takes a while to create; make it once before the cases run side by side.
tools/wine-run build/windows/wineprefix wineboot --init >/dev/null 2>&1 || true
# A case spends about 3 of its 4 seconds asleep in the launcher's wait: two cases a core keep the
# cores busy and leave every case's waits far inside its 100-second limit.
ctest --test-dir build/windows --output-on-failure -j"$((2 * jobs))"
