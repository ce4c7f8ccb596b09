#!/usr/bin/env bash
# Builds the fuzz targets (build/fuzz: clang, AddressSanitizer,
# UndefinedBehaviorSanitizer, libFuzzer) and runs each one for a while, one
# after the other, from its seed corpus in tests/fuzz/corpus/. What a run
# finds goes to a scratch directory, build/fuzz/runs/<target>/, made afresh
# each time: the inputs it added under corpus/, a crash, leak or timeout
# input as the single file beside it, with the run's log.
#
#   scripts/fuzz.sh                  every target, 60 seconds each
#   scripts/fuzz.sh -t 300           every target, 300 seconds each
#   scripts/fuzz.sh FuzzPrint ...    only the targets named
#   scripts/fuzz.sh --check          only checks that every target has its
#                                    line below and that the seed folders
#                                    and dictionaries named there exist
#
# Prints per target the executions, the final coverage (libFuzzer's "cov:"
# edges and "ft:" features) and what was found; exits 1 when any target
# found something. JOBS sets the build's parallel jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."

Seconds=60
if [ "${1:-}" = "-t" ]; then
  Seconds="$2"
  shift 2
fi

# Seed corpora, dictionary and input cap of each target. The targets built
# on FuzzedDataProvider without seeds of their own start from nothing.
Options() {
  local Corpus=tests/fuzz/corpus
  case "$1" in
    FuzzTomlParse) echo "-max_len=65536 $Corpus/toml" ;;
    FuzzConfigLoad) echo "-max_len=65536 -dict=tests/fuzz/config.dict $Corpus/config $Corpus/toml" ;;
    FuzzKitLoad) echo "-max_len=65536 -dict=tests/fuzz/kit.dict $Corpus/kit" ;;
    FuzzLoaderEntries) echo "-max_len=65536 $Corpus/loader" ;;
    FuzzDtApply) echo "-max_len=16384 $Corpus/dt" ;;
    FuzzDtbFile) echo "-max_len=65536 $Corpus/dtbfile" ;;
    FuzzDevicePath) echo "-max_len=4096" ;;
    FuzzAcpiTables) echo "-max_len=8192" ;;
    FuzzBlockIoRequests) echo "-max_len=4096 $Corpus/blockio" ;;
    FuzzBootImageScan) echo "-max_len=4096 -rss_limit_mb=4096 $Corpus/bootimage" ;;
    FuzzKextExecutable) echo "-max_len=65536 $Corpus/kext" ;;
    FuzzPrint) echo "-max_len=4096 $Corpus/print" ;;
    FuzzMenuDraw) echo "-max_len=4096 $Corpus/menu" ;;
    *) return 1 ;;
  esac
}

# Every target has its line, and every folder and dictionary a line names
# is there: a misspelt one would make a target start from nothing unseen.
CheckOptions() {
  local Faults=0 Source Target Argument
  for Source in tests/fuzz/*.cpp; do
    Target=$(basename "$Source" .cpp)
    if ! Arguments=$(Options "$Target"); then
      echo "fuzz.sh: $Target has no line in Options" >&2
      Faults=1
      continue
    fi
    for Argument in $Arguments; do
      case "$Argument" in
        -dict=*) Argument=${Argument#-dict=} ;;
        -*) continue ;;
      esac
      if [ ! -e "$Argument" ]; then
        echo "fuzz.sh: $Target names $Argument, which does not exist" >&2
        Faults=1
      fi
    done
  done
  return "$Faults"
}

if [ "${1:-}" = "--check" ]; then
  CheckOptions
  exit
fi
CheckOptions

Targets=("$@")
if [ ${#Targets[@]} -eq 0 ]; then
  for Source in tests/fuzz/*.cpp; do
    Targets+=("$(basename "$Source" .cpp)")
  done
fi

scripts/setup.sh
# -O1 runs the targets two to three times faster than an unoptimised build,
# with the sanitizers' reports as exact.
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTOLVAR_SANITIZE=ON -DTOLVAR_FUZZ=ON "-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link -O1" >/dev/null
cmake --build build/fuzz -j"${JOBS:-$(nproc)}" --target "${Targets[@]}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

Found=0
Summary=()
for Target in "${Targets[@]}"; do
  Run="build/fuzz/runs/$Target"
  rm -rf "$Run"
  mkdir -p "$Run/corpus"
  read -r -a Arguments <<<"$(Options "$Target")"
  Seeds=()
  Flags=()
  for Argument in "${Arguments[@]}"; do
    if [ "${Argument#-}" != "$Argument" ]; then
      Flags+=("$Argument")
    else
      Seeds+=("$Argument")
    fi
  done
  echo "== $Target: ${Seconds}s"
  Status=0
  "build/fuzz/$Target" -max_total_time="$Seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$Run/" "${Flags[@]}" "$Run/corpus" "${Seeds[@]}" >"$Run/log" 2>&1 || Status=$?
  Executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$Run/log" | tail -1)
  Coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$Run/log" | tail -1 || true)
  Findings=$(find "$Run" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | sort)
  if [ "$Status" -ne 0 ] || [ -n "$Findings" ]; then
    Found=1
    Result="FOUND (exit $Status): ${Findings:-see $Run/log}"
    grep -m1 -E 'ERROR: |SUMMARY: ' "$Run/log" || true
  else
    Result="nothing found"
  fi
  Line=$(printf '%-16s %12s executions  %-22s %s' "$Target" "${Executions:-?}" "${Coverage:-cov: ?}" "$Result")
  echo "$Line"
  Summary+=("$Line")
done

echo
echo "== summary (${Seconds}s per target; inputs found in build/fuzz/runs/<target>/corpus)"
printf '%s\n' "${Summary[@]}"
exit "$Found"
