// Speed of reading a configuration: TomlParse alone and TomlParse plus
// ConfigLoad, over generated files of growing size (200 entries make a few
// thousand lines, 1,600 about 264 KB). Reports bytes per second and fits the
// time against the number of entries, which should be linear.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/Config.h"
#include "config/Toml.h"
#include "sim/SimFirmware.h"
#include "tests/bench/ConfigText.h"

namespace {

SimFirmware &Firmware() {
  // No serial port: the log is not what is measured.
  static SimFirmware *Instance = [] {
    SimFirmwareOptions Options;
    Options.SerialPort = false;
    return new SimFirmware(Options);
  }();
  return *Instance;
}

TomlNode *Parse(const std::string &Text, benchmark::State &State) {
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  if (TomlParse(reinterpret_cast<const CHAR8 *>(Text.data()), Text.size(), &Root, Error) != EFI_SUCCESS) {
    State.SkipWithError(reinterpret_cast<const char *>(Error));
    return nullptr;
  }
  return Root;
}

void BM_TomlParse(benchmark::State &State) {
  Firmware();
  const std::string Text = GenerateConfig(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TomlNode *Root = Parse(Text, State);
    if (Root == nullptr) {
      break;
    }
    TomlFree(Root);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
  State.SetComplexityN(State.range(0));
  State.counters["lines"] = static_cast<double>(std::count(Text.begin(), Text.end(), '\n'));
}

void BM_ParseAndLoad(benchmark::State &State) {
  Firmware();
  const std::string Text = GenerateConfig(static_cast<int>(State.range(0)));
  for (auto _ : State) {
    TomlNode *Root = Parse(Text, State);
    if (Root == nullptr) {
      break;
    }
    BootConfig Config;
    std::memset(&Config, 0, sizeof(Config));
    ConfigLoad(&Config, Root);
    TomlFree(Root);
    if (Config.StatusText[0] != '\0') {
      State.SkipWithError(reinterpret_cast<const char *>(Config.StatusText));
      ConfigFree(&Config);
      break;
    }
    ConfigFree(&Config);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
  State.SetComplexityN(State.range(0));
}

// 1,250 against 10,000 and 1,600 against 12,800 entries: eight times the
// entries, which a linear load reads in about eight times the time
// (scripts/bench.sh prints the ratios).
void EntryCounts(benchmark::internal::Benchmark *Bench) {
  for (int Entries : {25, 200, 1250, 1600, 3200, 6400, 10000, 12800}) {
    Bench->Arg(Entries);
  }
}

BENCHMARK(BM_TomlParse)->Apply(EntryCounts)->Complexity(benchmark::oN);
BENCHMARK(BM_ParseAndLoad)->Apply(EntryCounts)->Complexity(benchmark::oN);

}  // namespace

// The simulated pool is the host's malloc, which hands large blocks back to
// the kernel at every free and takes page faults to get them again, a cost
// that grows faster than the blocks; a firmware pool keeps its pages. The
// run keeps them too, so that it times the reader and the loader.
int main(int Argc, char **Argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  benchmark::Initialize(&Argc, Argv);
  if (benchmark::ReportUnrecognizedArguments(Argc, Argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
