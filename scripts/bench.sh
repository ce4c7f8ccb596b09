#!/usr/bin/env bash
# Builds the benchmarks in an optimised host build without sanitizers and
# runs them: the configuration reader's speed (arguments go to it, e.g.
# --benchmark_filter=Parse), then the instructions the logo and the first
# portrait display cost, counted by callgrind. Numbers only; nothing is
# asserted.
#
# scripts/bench.sh --boot [--runs N] [--managers LIST] runs the boot
# benchmark instead (bench/README.md): Tolvar against Debian's arm64 boot
# managers under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = "--boot" ]; then
  shift
  scripts/setup.sh
  bench/fetch-boot-managers.sh
  make -f firmware.mk -j2 build/aa64/tolvar.efi
  exec python3 bench/boot_bench.py "$@"
fi

scripts/setup.sh
# DWARF 4: Debian 12's valgrind cannot read clang's default DWARF 5.
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null
cmake --build build/bench -j"$(nproc)" --target BenchConfig BenchLogo
build/bench/BenchConfig "$@"

# One callgrind dump per measured part; each names its part and sums its
# instructions.
Dumps="$(mktemp -d)"
trap 'rm -rf "$Dumps"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$Dumps/callgrind.out" build/bench/BenchLogo 2>/dev/null
echo
printf '%-28s %15s\n' "callgrind" "instructions"
for Dump in "$Dumps"/callgrind.out.*; do
  awk '/^desc: Trigger: Client Request: / { part = $5 } /^summary: / { count = $2 }
       END { if (part != "") printf "%-28s %15d\n", part, count }' "$Dump"
done
