#!/usr/bin/env bash
# Builds the benchmarks in an optimised host build without sanitizers and
# runs them; arguments go to each benchmark (e.g. --benchmark_filter=Parse).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/bench -j"$(nproc)" --target BenchConfig
build/bench/BenchConfig "$@"
