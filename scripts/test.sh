#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the firmware image and
# the host build (with AddressSanitizer and UndefinedBehaviorSanitizer), then
# the unit, tool and end-to-end tests through ctest.
#
#   scripts/test.sh            everything
#   scripts/test.sh -L unit    only tests with a ctest label (unit, tools, e2e)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=$(nproc)

make -f firmware.mk -j"$jobs"

cmake -S . -B build/host -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVAR_SANITIZE=ON >/dev/null
cmake --build build/host -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/host --output-on-failure -j"$jobs" "$@"
