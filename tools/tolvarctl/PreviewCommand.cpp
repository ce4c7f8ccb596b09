// tolvarctl preview: draws the boot menu of a configuration the way a device
// of a given resolution would show it, with Tolvar's own menu code running
// on the simulated firmware, and saves the screen as a PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "app/ConfigDiscovery.h"
#include "config/BootEntry.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "platform/BootRamDisk.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmware.h"
#include "sim/SimKeyScript.h"
#include "sim/SimPointer.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/EspMachine.h"
#include "tools/tolvarctl/PreviewText.h"
#include "ui/Confirm.h"
#include "ui/Display.h"
#include "ui/MenuInput.h"
#include "ui/MenuModel.h"
#include "ui/Tools.h"

namespace {

// A text console's cell in the picture (SavePreviewTextPng draws Font8x19).
const UINT32 kPreviewCellWidth = 8;
const UINT32 kPreviewCellHeight = 19;

const char kUsage[] =
    "usage: tolvarctl preview ESP_DIR --size WxH [--console graphics|text] [--fdt FILE.dtb] [--keys KEYS] [--taps TAPS]\n"
    "                         [--no-input] [--log] -o MENU.png\n"
    "\n"
    "Draws the menu the configuration in ESP_DIR (a copy of the EFI system\n"
    "partition, with EFI/Tolvar/tolvar.toml) shows on a screen of WxH pixels,\n"
    "or on a text console of W columns and H rows, and saves it as a PNG.\n"
    "\n"
    "  --console graphics   a graphics screen (the default)\n"
    "  --console text       no graphics device, only the firmware's text console\n"
    "  --fdt FILE.dtb       the firmware's device tree: a panel node's width-mm and\n"
    "                       height-mm give the screen's physical size, as [ui]\n"
    "                       screen_mm does, and the menu is sized in millimetres\n"
    "  --keys KEYS          keys pressed before the picture is taken, e.g.\n"
    "                       \"down down\" or \"wait:3000 down\" (names: up down left\n"
    "                       right home end esc enter space suspend backspace\n"
    "                       delete, a single character, wait:MILLISECONDS);\n"
    "                       \"e end space q\" shows an entry's command line\n"
    "                       being edited\n"
    "  --taps TAPS          a touch screen, tapped at these pixels of the picture,\n"
    "                       e.g. \"400,300 wait:500 400,300\" (X,Y: a tap of 100 ms,\n"
    "                       100 ms apart; wait:MILLISECONDS); taps and keys both\n"
    "                       start at once\n"
    "  --no-input           a device without keyboard or volume keys\n"
    "  --log                print Tolvar's log lines to standard error\n"
    "\n"
    "The picture shows the moment after the last key (or after the last wait):\n"
    "a countdown that is still running shows its remaining seconds. Configured\n"
    "drivers are not run; the status line counts them as started.\n";

struct PreviewOptions {
  std::string EspDir;
  UINT32 Width = 0;
  UINT32 Height = 0;
  bool Text = false;
  std::string Keys;
  bool Touch = false;
  std::string Taps;
  bool NoInput = false;
  bool Log = false;
  std::string Output;
  std::string FirmwareTree;  // empty: the device has no firmware tree
};

bool ParseSize(const char *Text, UINT32 *Width, UINT32 *Height) {
  char *End = nullptr;
  const unsigned long W = std::strtoul(Text, &End, 10);
  if (End == Text || (*End != 'x' && *End != 'X')) {
    return false;
  }
  const char *Rest = End + 1;
  const unsigned long H = std::strtoul(Rest, &End, 10);
  if (End == Rest || *End != '\0' || W == 0 || H == 0 || W > 16384 || H > 16384) {
    return false;
  }
  *Width = static_cast<UINT32>(W);
  *Height = static_cast<UINT32>(H);
  return true;
}

// Returns 0 when parsed, else the exit code (0 for --help is told apart
// through Help).
int ParseOptions(int Argc, char **Argv, PreviewOptions *Options, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    const bool HasValue = Index + 1 < Argc;
    if (Arg == "--help" || Arg == "-h") {
      *Help = true;
      return 0;
    } else if (Arg == "--size" && HasValue) {
      if (!ParseSize(Argv[++Index], &Options->Width, &Options->Height)) {
        std::fprintf(stderr, "tolvarctl preview: bad size '%s' (WIDTHxHEIGHT)\n", Argv[Index]);
        return 2;
      }
    } else if (Arg == "--console" && HasValue) {
      const std::string Console = Argv[++Index];
      if (Console != "graphics" && Console != "text") {
        std::fprintf(stderr, "tolvarctl preview: --console is graphics or text, not '%s'\n", Console.c_str());
        return 2;
      }
      Options->Text = Console == "text";
    } else if (Arg == "--fdt" && HasValue) {
      Options->FirmwareTree = Argv[++Index];
    } else if (Arg == "--keys" && HasValue) {
      Options->Keys = Argv[++Index];
    } else if (Arg == "--taps" && HasValue) {
      Options->Touch = true;
      Options->Taps = Argv[++Index];
    } else if (Arg == "--no-input") {
      Options->NoInput = true;
    } else if (Arg == "--log") {
      Options->Log = true;
    } else if ((Arg == "-o" || Arg == "--output") && HasValue) {
      Options->Output = Argv[++Index];
    } else if (!Arg.empty() && Arg[0] != '-' && Options->EspDir.empty()) {
      Options->EspDir = Arg;
    } else if (Arg == "--size" || Arg == "--console" || Arg == "--fdt" || Arg == "--keys" || Arg == "--taps" || Arg == "-o" || Arg == "--output") {
      std::fprintf(stderr, "tolvarctl preview: %s needs a value\n%s", Arg.c_str(), kUsage);
      return 2;
    } else {
      std::fprintf(stderr, "tolvarctl preview: %s '%s'\n%s", !Arg.empty() && Arg[0] == '-' ? "unknown option" : "unexpected argument",
                   Arg.c_str(), kUsage);
      return 2;
    }
  }
  const char *Missing = Options->EspDir.empty() ? "ESP_DIR" : Options->Width == 0 ? "--size WxH" : Options->Output.empty() ? "-o MENU.png" : nullptr;
  if (Missing != nullptr) {
    std::fprintf(stderr, "tolvarctl preview: missing %s\n%s", Missing, kUsage);
    return 2;
  }
  std::error_code NotFolder;
  if (!std::filesystem::is_directory(Options->EspDir, NotFolder)) {
    std::fprintf(stderr, "tolvarctl preview: '%s' is not a directory\n", Options->EspDir.c_str());
    return 2;
  }
  return 0;
}

// What the menu does with the chosen entry that still shows on the screen:
// the confirmation prompt or the tools submenu. Booting is left out.
void FollowChoice(SimFirmware &Sim, UiContext *Ui, BootConfig *Config, const MenuModel *Menu, UINTN Index) {
  if (Sim.Events().Stopped() || Index >= Config->EntryCount) {
    return;
  }
  std::fprintf(stderr, "tolvarctl preview: the keys chose entry %u\n", static_cast<unsigned>(Index + 1));
  BootEntry *Entry = &Config->Entries[Index];
  if (Entry->Confirm != nullptr) {
    UINTN Choice = 0;
    CHAR16 *Args = nullptr;
    const BOOLEAN Confirmed = ConfirmEntry(Ui, Entry, &Choice, &Args);
    // A variant's text is a string of its own.
    PoolPtr<CHAR16> VariantArgs(Confirmed && Args != Entry->Args ? Args : nullptr);
  } else if (Entry->Type == ENTRY_ACTION && Entry->Action == ACTION_TOOLS && Ui->Mode == UI_GRAPHICS) {
    ShowToolsMenu(Ui, Menu);
  }
}

int RunPreview(int Argc, char **Argv) {
  PreviewOptions Options;
  bool Help = false;
  const int Parsed = ParseOptions(Argc, Argv, &Options, &Help);
  if (Help) {
    std::printf("%s", kUsage);
    return 0;
  }
  if (Parsed != 0) {
    return Parsed;
  }

  EspMachine Machine;
  if (!Machine.Build("preview", EspOnly(Options.EspDir, Options.FirmwareTree))) {
    return 2;
  }
  SimFirmware &Sim = Machine.Sim();

  if (Options.Text) {
    Sim.ConOut().SetGeometry(Options.Width, Options.Height);
  } else {
    Sim.AddGop(Options.Width, Options.Height);
  }
  if (!Options.NoInput) {
    Sim.ConIn().AddKeyboard();
  }

  std::string Error;
  UINT64 KeysEnd = 0;
  if (!SimQueueKeyScript(Sim.ConIn(), 0, Options.Keys, &KeysEnd, &Error)) {
    std::fprintf(stderr, "tolvarctl preview: --keys: %s\n", Error.c_str());
    return 2;
  }
  // The touch screen covers the picture: the screen, or the text console's
  // cells as the picture draws them.
  std::unique_ptr<SimPointer> Pointer;
  UINT64 TapsEnd = 0;
  if (Options.Touch) {
    const UINT32 Width = Options.Text ? Options.Width * kPreviewCellWidth : Options.Width;
    const UINT32 Height = Options.Text ? Options.Height * kPreviewCellHeight : Options.Height;
    Pointer = std::make_unique<SimPointer>(Sim.Protocols(), Sim.Events(), Width, Height);
    if (!Pointer->QueueTaps(0, Options.Taps, &TapsEnd, &Error)) {
      std::fprintf(stderr, "tolvarctl preview: --taps: %s\n", Error.c_str());
      return 2;
    }
  }
  Sim.Events().StopWhenIdleAfter(KeysEnd > TapsEnd ? KeysEnd : TapsEnd);

  // As on the device, the model is never freed; the simulated pool goes
  // with the machine.
  BootConfig Config = {};
  UiContext Ui = {};
  // The RAM disk step runs as on a device, which without a boot image in
  // memory says so in the status line.
  PlatformState Platform;
  InitPlatformState(&Platform);
  PublishBootRamDisk(&Platform);
  DiscoverConfiguration(&Config, Sim.ImageHandle(), Platform.RamDiskHandle);
  // Drivers are not run here; the status line counts them as a device
  // that has them would: all started.
  Platform.DriversStarted = Config.DriverCount;
  UiSetup(&Config, &Platform, &Ui);
  const MenuModel Menu = MenuModelFromConfig(&Config);
  // As the menu loop does: 'e' opens an entry's command line for editing.
  PoolPtr<CHAR16> EditedArgs;
  const UINTN Chosen = RunMenu(&Ui, &Menu, TRUE, &EditedArgs);
  FollowChoice(Sim, &Ui, &Config, &Menu, Chosen);

  if (Options.Log) {
    std::fprintf(stderr, "%s", Sim.SerialText().c_str());
  }
  bool Saved = false;
  if (Ui.Mode == UI_GRAPHICS) {
    Saved = Sim.Gop()->SavePng(Options.Output);
  } else if (Ui.Mode == UI_TEXT) {
    Saved = SavePreviewTextPng(Sim.ConOut(), Options.Output);
  } else {
    std::fprintf(stderr, "tolvarctl preview: the configuration shows no menu (console \"none\")\n");
    return 1;
  }
  if (!Saved) {
    std::fprintf(stderr, "tolvarctl preview: cannot write '%s'\n", Options.Output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

extern const TolvarctlCommand kPreviewCommand = {"preview", "draw the boot menu of a configuration as a PNG", RunPreview};
