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

namespace {

// One configuration with Entries entries of the kinds a real device has:
// kernels with initrds and command lines, confirmation choices, chooser
// entries, actions.
std::string GenerateConfig(int Entries) {
  std::string Text =
      "version = 1\n\n[boot]\ntimeout = 10\ndefault = \"entry-0\"\nfallback = \"entry-1\"\n\n"
      "[ui]\ntitle = \"Benchmark\"\nscale = 2\nlogo = true\n\n";
  char Line[512];
  for (int Index = 0; Index < Entries; Index++) {
    switch (Index % 4) {
      case 0:
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Linux %d\"  # a kernel\ntype = \"linux\"\n"
                      "path = \"linux/Image-%d\"\ninitrd = \"linux/initrd-%d.img\"\n"
                      "args = \"console=ttyMSM0,115200 root=PARTLABEL=userdata rw loglevel=7 entry=%d\"\n"
                      "dtb = \"firmware\"\n\n",
                      Index, Index, Index, Index, Index);
        break;
      case 1:
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Choose %d\"\npath = '\\EFI\\Other\\loader-%d.efi'\n"
                      "confirm = \"Boot with which options?\"\n"
                      "confirm_titles = [\"Normal\", \"Safe mode\", \"Verbose\"]\n"
                      "confirm_args = [\"\", \"safe=1\", \"verbose=1 debug=1\"]\n\n",
                      Index, Index, Index);
        break;
      case 2:
        std::snprintf(Line, sizeof(Line),
                      "[[entry]]\nid = \"entry-%d\"\ntitle = \"Firmware app %d\"\n"
                      "path = \"fv:462CAA21-7614-4503-836E-8AB6F4662331\"\nenabled = true\n\n",
                      Index, Index);
        break;
      default:
        std::snprintf(Line, sizeof(Line), "[[entry]]\nid = \"entry-%d\"\ntitle = \"Restart %d\"\ntype = \"action\"\n"
                                          "action = \"reset\"\n\n",
                      Index, Index);
        break;
    }
    Text += Line;
  }
  return Text;
}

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
