#!/usr/bin/env bash
# Runs every test: installs what is missing, builds the firmware image, the
# tools users run (optimized, build/release/, scripts/build-tools.sh) and the
# test build (with AddressSanitizer and UndefinedBehaviorSanitizer,
# build/host/), then the unit, tool and end-to-end tests through ctest.
#
#   scripts/test.sh            everything
#   scripts/test.sh -L unit    only tests with a ctest label (unit, tools, e2e)
#
# TOLVAR_JOBS sets the number of parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

# The tests boot Debian's arm64 kernel, read its device trees and run the
# arm64 tools of the package under qemu-user-static.
scripts/setup.sh --tests
scripts/build-tools.sh
jobs=${TOLVAR_JOBS:-$(nproc)}

cmake -S . -B build/host -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVAR_SANITIZE=ON >/dev/null
cmake --build build/host -j"$jobs"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/host --output-on-failure -j"$jobs" "$@"
