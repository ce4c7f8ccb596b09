// Instruction budgets of the steps a user waits for: loading a 1,600-entry
// configuration (parse, model, tree freed; and 12,800 entries, which should
// take eight times the instructions), the first full menu display at
// 1920x1080 and at 1080x2400 with a selection change and a countdown tick
// after it, and installing a device tree with 50 patches. Counted by
// callgrind: scripts/bench.sh runs this under valgrind and prints each part's
// count. Without valgrind it only runs; it measures and asserts nothing.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/Toml.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "tests/bench/ConfigText.h"
#include "tests/unit/DtTestSupport.h"
#include "ui/Display.h"
#include "ui/MenuModel.h"
#include "ui/MenuScreen.h"

namespace {

// The three-entry menu of the boot benchmark.
const char kMenuConfig[] =
    "version = 1\n[boot]\ntimeout = 5\ndefault = \"debian\"\n[ui]\ntitle = \"Tolvar\"\nlogo = true\n"
    "[[entry]]\nid = \"debian\"\ntitle = \"Debian GNU/Linux\"\ntype = \"linux\"\npath = \"vmlinuz\"\n"
    "initrd = \"initrd.img\"\nargs = \"console=ttyAMA0 quiet\"\n"
    "[[entry]]\nid = \"recovery\"\ntitle = \"Recovery\"\npath = \"EFI\\\\Recovery\\\\recovery.efi\"\n"
    "[[entry]]\nid = \"off\"\ntitle = \"Power off\"\ntype = \"action\"\naction = \"shutdown\"\n";

SimFirmwareOptions QuietFirmware() {
  // No serial port: the log is not what is measured.
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  return Options;
}

// Parses Text into Config as the configuration discovery does; false (with
// the message on stderr) when the text does not load cleanly.
bool LoadConfig(const std::string &Text, BootConfig *Config) {
  std::memset(Config, 0, sizeof(*Config));
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  if (TomlParse(Text.data(), Text.size(), &Root, Error) != EFI_SUCCESS) {
    std::fprintf(stderr, "bench: %s\n", Error);
    return false;
  }
  ConfigLoad(Config, Root);
  TomlFree(Root);
  if (Config->StatusText[0] != '\0') {
    std::fprintf(stderr, "bench: %s\n", reinterpret_cast<const char *>(Config->StatusText));
    return false;
  }
  return true;
}

bool MeasureConfigLoad(int Entries) {
  SimFirmware Sim(QuietFirmware());
  const std::string Text = GenerateConfig(Entries);
  BootConfig Config;
  char Name[64];
  std::snprintf(Name, sizeof(Name), "config-load-%d-entries", Entries);
  CALLGRIND_ZERO_STATS;
  const bool Loaded = LoadConfig(Text, &Config);
  CALLGRIND_DUMP_STATS_AT(Name);
  const bool Complete = Loaded && Config.EntryCount == static_cast<UINTN>(Entries);
  ConfigFree(&Config);
  if (Loaded && !Complete) {
    std::fprintf(stderr, "bench: not all %d entries were loaded\n", Entries);
  }
  return Complete;
}

// The first display of the menu on a Width x Height screen, then what one
// key and one second of the countdown redraw.
bool MeasureMenu(UINT32 Width, UINT32 Height) {
  SimFirmware Sim(QuietFirmware());
  Sim.AddGop(Width, Height);
  BootConfig Config;
  if (!LoadConfig(kMenuConfig, &Config)) {
    return false;
  }
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiContext Ui = {};
  UiSetup(&Config, &Platform, &Ui);
  MenuModel Model = MenuModelFromConfig(&Config);
  if (Ui.Mode != UI_GRAPHICS || Ui.Width != Width || Ui.Height != Height) {
    std::fprintf(stderr, "bench: the menu is not in graphics at %ux%u\n", Width, Height);
    ConfigFree(&Config);
    return false;
  }

  char Name[64];
  std::snprintf(Name, sizeof(Name), "menu-first-display-%ux%u", Width, Height);
  CALLGRIND_ZERO_STATS;
  DrawMenuScreen(&Ui, &Model, TRUE);
  CALLGRIND_DUMP_STATS_AT(Name);

  std::snprintf(Name, sizeof(Name), "menu-selection-change-%ux%u", Width, Height);
  CALLGRIND_ZERO_STATS;
  MoveSelection(&Ui, &Model, 0, 1);
  CALLGRIND_DUMP_STATS_AT(Name);

  std::snprintf(Name, sizeof(Name), "menu-countdown-tick-%ux%u", Width, Height);
  CALLGRIND_ZERO_STATS;
  DrawFooterLine(&Ui, 0, u"Booting Debian GNU/Linux in 4 s");
  CALLGRIND_DUMP_STATS_AT(Name);
  ConfigFree(&Config);
  return true;
}

// A firmware tree of a few hundred nodes, and global patches that switch
// devices on, set properties of /chosen and add nodes, for an entry that
// boots with the firmware's tree.
bool MeasureDeviceTree(int Patches) {
  SimFirmware Sim(QuietFirmware());
  DtTestNode Soc{"soc", {{"#address-cells", DtCell(1)}, {"#size-cells", DtCell(1)}}, {}};
  for (int Index = 0; Index < 200; Index++) {
    char Node[32];
    std::snprintf(Node, sizeof(Node), "device@%x", 0x1000 * Index);
    Soc.Children.push_back({Node,
                            {{"compatible", DtText("vendor,device-" + std::to_string(Index % 16))},
                             {"reg", DtCell(0x1000 * Index)},
                             {"status", DtText("disabled")}},
                            {}});
  }
  DtTestNode Root{"",
                  {{"model", DtText("bench")}, {"compatible", DtText("vendor,board")}},
                  {{"chosen", {{"bootargs", DtText("firmware")}}, {}}, Soc}};
  SimFirmwareTree Firmware(Sim, DtBuildTree(Root));

  std::string Text = "version = 1\n";
  char Patch[256];
  char LastSet[64] = "", LastAdded[64] = "";
  for (int Index = 0; Index < Patches; Index++) {
    switch (Index % 3) {
      case 0:
        std::snprintf(Patch, sizeof(Patch), "[[dt_patch]]\nnode = \"/soc/device@%x\"\nprop = \"status\"\nvalue = \"okay\"\n",
                      0x1000 * Index);
        std::snprintf(LastSet, sizeof(LastSet), "/soc/device@%x", 0x1000 * Index);
        break;
      case 1:
        std::snprintf(Patch, sizeof(Patch), "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"bench,%d\"\nvalue = [1, 2, 3]\n", Index);
        break;
      default:
        std::snprintf(Patch, sizeof(Patch), "[[dt_patch]]\nop = \"add-node\"\nnode = \"/soc/added-%d\"\n", Index);
        std::snprintf(LastAdded, sizeof(LastAdded), "/soc/added-%d", Index);
        break;
    }
    Text += Patch;
  }
  Text += "[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"firmware\"\n";
  BootConfig Config;
  if (!LoadConfig(Text, &Config)) {
    return false;
  }
  if (Config.DtPatchCount != static_cast<UINTN>(Patches)) {
    std::fprintf(stderr, "bench: %zu device-tree patches, not %d\n", static_cast<size_t>(Config.DtPatchCount), Patches);
    return false;
  }
  InstalledDeviceTree Installed;
  char Name[64];
  std::snprintf(Name, sizeof(Name), "dt-install-%d-patches", Patches);
  CALLGRIND_ZERO_STATS;
  EFI_STATUS Status = InstallEntryDeviceTree(&Config, &Config.Entries[0], &Installed);
  CALLGRIND_DUMP_STATS_AT(Name);
  // A count of patches that failed would measure nothing: the last of each
  // kind must be in the installed tree.
  const void *Tree = Installed.Tree();
  const int Device = Tree != nullptr ? fdt_path_offset(Tree, LastSet) : -1;
  const char *Switched = Device >= 0 ? static_cast<const char *>(fdt_getprop(Tree, Device, "status", nullptr)) : nullptr;
  const bool Applied = !EFI_ERROR(Status) && Switched != nullptr && std::strcmp(Switched, "okay") == 0 &&
                       fdt_path_offset(Tree, LastAdded) >= 0;
  Installed.Restore();
  ConfigFree(&Config);
  if (!Applied) {
    std::fprintf(stderr, "bench: the device tree was not installed with its patches\n");
    return false;
  }
  return true;
}

}  // namespace

int main() {
  const bool Ok = MeasureConfigLoad(1600) && MeasureConfigLoad(12800) && MeasureMenu(1920, 1080) && MeasureMenu(1080, 2400) && MeasureDeviceTree(50);
  return Ok ? 0 : 1;
}
