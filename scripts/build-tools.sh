#!/usr/bin/env bash
# Builds what users run and install: tolvar.efi (the firmware build) and the
# host tools tolvarctl and tolvar-guard, optimized and without sanitizers,
# in build/release/, with their manual pages. The tests use the sanitized
# build in build/host/ of the same sources (scripts/test.sh builds both).
#
#   scripts/build-tools.sh
#   cmake --install build/release --prefix /usr/local    # DESTDIR=... works too
#
# TOLVAR_JOBS sets the number of parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
jobs=${TOLVAR_JOBS:-$(nproc)}

make -f firmware.mk -j"$jobs"

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOLVAR_SANITIZE=OFF >/dev/null
cmake --build build/release -j"$jobs" --target tolvarctl tolvar-guard manual-pages
