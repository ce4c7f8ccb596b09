// libFuzzer target for the configuration loader: whatever the TOML reader
// accepts goes through ConfigLoad on a simulated machine whose configuration
// volume holds a few files, then the model's invariants are checked, the
// summary is logged, the model is freed and the pool must have got
// everything back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/ConfigSummary.h"
#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/Toml.h"
#include "sim/SimFirmware.h"
#include "tests/fuzz/FuzzFirmware.h"
#include "sim/SimVolume.h"

namespace {

const size_t kMaxInput = 64 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

void CheckText16(const CHAR16 *Text) {
  if (Text == nullptr) {
    return;
  }
  size_t Length = 0;
  while (Text[Length] != 0) {
    // Configuration text reaches the firmware as 7-bit characters only.
    Check(Text[Length] < 0x80);
    Length++;
  }
}

void CheckModel(const BootConfig &Config) {
  Check(strnlen(Config.StatusText, sizeof(Config.StatusText)) < sizeof(Config.StatusText));
  Check(strnlen(Config.BootGuardPlatform, sizeof(Config.BootGuardPlatform)) < sizeof(Config.BootGuardPlatform));
  Check(Config.MaxFailures <= 15);
  Check(Config.FallbackTimeout >= 1);
  Check(Config.PortraitBelow >= 1);
  Check(Config.ConsoleMode <= CONSOLE_NONE && Config.Layout <= LAYOUT_PORTRAIT && Config.Theme <= THEME_OC_LIKE);
  Check(Config.EntryCount == 0 ? Config.DefaultIndex == 0 : Config.DefaultIndex < Config.EntryCount);
  Check(Config.FallbackIndex >= -1 && Config.FallbackIndex < (INT64)Config.EntryCount);
  Check((Config.Entries == nullptr) == (Config.EntryCount == 0));
  CheckText16(Config.Title);
  for (UINTN Index = 0; Index < Config.SliceCount; Index++) {
    Check(Config.Slices[Index].Offset >= 0 && Config.Slices[Index].Length >= 0);
    CheckText16(Config.Slices[Index].Partition);
  }
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    Check(Entry.Type <= ENTRY_XNU && Entry.Action <= ACTION_TOOLS);
    Check(Entry.Type == ENTRY_ACTION || Entry.Action == ACTION_NONE);
    CheckText16(Entry.Title);
    CheckText16(Entry.Path.Text);
    CheckText16(Entry.Args);
    CheckText16(Entry.Confirm);
    Check((Entry.ConfirmCount == 0) == (Entry.ConfirmTitles == nullptr));
    for (UINTN Choice = 0; Choice < Entry.ConfirmCount; Choice++) {
      Check(Entry.ConfirmTitles[Choice] != nullptr && Entry.ConfirmArgs[Choice] != nullptr);
      CheckText16(Entry.ConfirmTitles[Choice]);
    }
    Check(Entry.ConfirmCount == 0 || Entry.Confirm != nullptr);
    Check(Entry.KextCount == 0 || Entry.Type == ENTRY_XNU);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  SimFirmware *Firmware = &FuzzFirmware();
  // A volume keeps every file handle it gave out, so each input gets a
  // fresh one.
  std::unique_ptr<SimVolume> Volume = std::make_unique<SimVolume>(Firmware->Protocols());
  Volume->AddFile("\\EFI\\Tolvar\\tolvar.toml", "version = 1\n");
  Volume->AddFile("\\EFI\\Tolvar\\overlay.dtbo", std::string("\xd0\x0d\xfe\xed", 4));
  Volume->AddFile("\\EFI\\Tolvar\\empty.bin", "");
  Volume->AddDirectory("\\EFI\\Tolvar\\Kits\\A.kit");
  Volume->AddFile("\\EFI\\Tolvar\\Kits\\A.kit\\Kit.toml", "schema = 1\n[kit]\nname = \"A\"\n");

  const UINTN Before = Firmware->Pool().LivePoolCount();
  CHAR8 *Text = static_cast<CHAR8 *>(malloc(Size == 0 ? 1 : Size));
  memcpy(Text, Data, Size);
  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  EFI_STATUS Status = TomlParse(Text, Size, &Root, ErrorText);
  free(Text);
  if (Status != EFI_SUCCESS) {
    return 0;
  }

  BootConfig Config;
  memset(&Config, 0, sizeof(Config));
  Config.ConfigVolume = Volume->Handle();
  ConfigLoad(&Config, Root);
  TomlFree(Root);
  CheckModel(Config);
  LogConfigSummary(&Config, Config.DefaultIndex);
  Check(Volume->OpenHandleCount() == 0);

  ConfigFree(&Config);
  if (Firmware->Pool().LivePoolCount() != Before) {
    fprintf(stderr, "configuration model leaked:\n%s\n", Firmware->Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
