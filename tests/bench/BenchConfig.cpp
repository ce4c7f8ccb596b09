// Speed of reading a configuration: TomlParse alone and TomlParse plus
// ConfigLoad, over generated files of growing size (the default case is 200
// entries, a few thousand lines). Reports bytes per second and fits the
// time against the number of entries, which should be linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/Config.h"
#include "config/FreeModel.h"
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
      FreeConfigModel(&Config);
      break;
    }
    FreeConfigModel(&Config);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
  State.SetComplexityN(State.range(0));
}

BENCHMARK(BM_TomlParse)->RangeMultiplier(2)->Range(25, 12800)->Arg(200)->Complexity(benchmark::oN);
BENCHMARK(BM_ParseAndLoad)->RangeMultiplier(2)->Range(25, 12800)->Arg(200)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
