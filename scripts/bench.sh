#!/usr/bin/env bash
# Builds the benchmarks in an optimised host build without sanitizers and
# runs them: the configuration reader's speed (arguments go to it, e.g.
# --benchmark_filter=Parse) with the ratios of 8x the entries, the TOML
# reader side by side with toml++, then the instructions that the logo, a
# configuration load, the menu's displays and a device-tree installation
# cost, counted by callgrind, and tolvarctl dt next to fdtput
# (bench/tool_speed.py). Numbers only; nothing is asserted. TOLVAR_JOBS sets
# the build's parallel jobs (default: all cores).
#
# scripts/bench.sh --boot [--runs N] [--managers LIST] runs the boot
# benchmark instead (bench/README.md): Tolvar against Debian's arm64 boot
# managers under QEMU, with a gzip'd kernel too, then the instructions
# that unpacking that kernel costs on the host, counted by callgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

# The optimised host build of the benchmarks, without sanitizers.
ConfigureBenchBuild() {
  # DWARF 4: Debian 12's valgrind cannot read clang's default DWARF 5.
  cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS=-gdwarf-4 -DCMAKE_CXX_FLAGS=-gdwarf-4 >/dev/null
}

# Prints the part name and instruction count of each callgrind dump given.
PrintCallgrindParts() {
  printf '%-32s %15s\n' "callgrind" "instructions"
  local Dump
  for Dump in "$@"; do
    awk '/^desc: Trigger: Client Request: / { part = substr($0, index($0, $5)) } /^summary: / { count = $2 }
         END { if (part != "") printf "%-32s %15d\n", part, count }' "$Dump"
  done
}

if [ "${1:-}" = "--boot" ]; then
  shift
  scripts/setup.sh
  bench/fetch-boot-managers.sh
  make -f firmware.mk -j2 build/aa64/tolvar.efi
  python3 bench/boot_bench.py "$@"
  ConfigureBenchBuild
  cmake --build build/bench -j"${TOLVAR_JOBS:-$(nproc)}" --target BenchGunzip
  Packed="$(python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); import linux; print(linux.gzip_kernel_path())')"
  Dumps="$(mktemp -d)"
  trap 'rm -rf "$Dumps"' EXIT
  echo
  valgrind --tool=callgrind --callgrind-out-file="$Dumps/gunzip.out" build/bench/BenchGunzip "$Packed" 2>/dev/null
  PrintCallgrindParts $(ls "$Dumps"/gunzip.out.* | sort -V)
  exit 0
fi

scripts/setup.sh
ConfigureBenchBuild
Targets=(BenchConfig BenchLogo BenchBudgets)
# The comparison with toml++ exists when CMake found it: an optional
# package, which scripts/setup.sh installs when it can.
Versus=0
# (grep reads all of the list: with -q, pipefail would see cmake's SIGPIPE.)
if cmake --build build/bench --target help | grep BenchTomlVersus >/dev/null; then
  Targets+=(BenchTomlVersus)
  Versus=1
fi
cmake --build build/bench -j"${TOLVAR_JOBS:-$(nproc)}" --target "${Targets[@]}"

Dumps="$(mktemp -d)"
trap 'rm -rf "$Dumps"' EXIT
build/bench/BenchConfig --benchmark_out="$Dumps/config.json" --benchmark_out_format=json "$@"
# Eight times the entries should take about eight times as long.
# With repetitions, the median of each case counts.
python3 - "$Dumps/config.json" <<'PYTHON'
import json, statistics, sys
runs, medians = {}, {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    name = b.get("run_name", b["name"])
    if b.get("run_type") == "aggregate":
        if b.get("aggregate_name") == "median":
            medians[name] = b["real_time"]
    else:
        runs.setdefault(name, []).append(b["real_time"])
times = {name: statistics.median(values) for name, values in runs.items()}
times.update(medians)
print()
print("%-28s %12s" % ("8x the entries", "time ratio"))
for bench in ("BM_TomlParse", "BM_ParseAndLoad"):
    for small, large in ((1250, 10000), (1600, 12800)):
        a, b = times.get("%s/%d" % (bench, small)), times.get("%s/%d" % (bench, large))
        if a and b:
            print("%-28s %11.2fx" % ("%s %d/%d" % (bench[3:], large, small), b / a))
PYTHON

echo
if [ "$Versus" -eq 1 ]; then
  build/bench/BenchTomlVersus tests/fuzz/corpus/config/rich-config.toml tests/fuzz/corpus/config/built-in.toml
else
  echo "toml parse: toml++ (libtomlplusplus-dev) is not installed; no comparison"
fi

# One callgrind dump per measured part; each names its part and sums its
# instructions.
for Program in BenchLogo BenchBudgets; do
  valgrind --tool=callgrind --callgrind-out-file="$Dumps/$Program.out" "build/bench/$Program" 2>/dev/null
done
echo
PrintCallgrindParts $(ls "$Dumps"/BenchLogo.out.* | sort -V) $(ls "$Dumps"/BenchBudgets.out.* | sort -V)

# The tool users run, next to fdtput on a real tablet's tree.
scripts/build-tools.sh >/dev/null
python3 bench/tool_speed.py
