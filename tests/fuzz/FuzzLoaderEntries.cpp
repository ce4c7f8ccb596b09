// libFuzzer target for the installed systems' entries: the input is one
// entry file in /loader/entries and, the same bytes, one image in
// /EFI/Linux, read by ReadLoaderEntries from a simulated volume that holds
// a few files they may name. Every entry listed must be whole, the version
// comparison must be an order on the input's two halves, the model is freed
// and the pool must have got everything back.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DtPatch.h"
#include "config/LoaderEntries.h"
#include "config/VersionCompare.h"
#include "sim/SimFirmware.h"
#include "sim/SimVolume.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

const size_t kMaxInput = 64 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

int Sign(INTN Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }

// The two halves of the input, split at its first newline, as versions.
void CheckVersionOrder(const std::string &Input) {
  const size_t Newline = Input.find('\n');
  const std::string First = Input.substr(0, Newline);
  const std::string Second = Newline == std::string::npos ? std::string() : Input.substr(Newline + 1);
  Check(CompareVersions(First.c_str(), First.c_str()) == 0);
  Check(Sign(CompareVersions(First.c_str(), Second.c_str())) == -Sign(CompareVersions(Second.c_str(), First.c_str())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  SimFirmware *Firmware = &FuzzFirmware();
  const std::string Input(reinterpret_cast<const char *>(Data), Size);
  CheckVersionOrder(Input.c_str());

  // A volume keeps every file handle it gave out, so each input gets a
  // fresh one.
  std::unique_ptr<SimVolume> Volume = std::make_unique<SimVolume>(Firmware->Protocols());
  Volume->AddFile("\\loader\\entries\\fuzz+1-2.conf", Input);
  Volume->AddFile("\\EFI\\Linux\\fuzz.efi", Input);
  Volume->AddFile("\\dtbs\\a.dtbo", std::string("\xd0\x0d\xfe\xed", 4));
  Volume->AddFile("\\vmlinuz", "MZ");

  const UINTN Before = Firmware->Pool().LivePoolCount();
  BootConfig Config;
  memset(&Config, 0, sizeof(Config));
  Config.EspVolume = Volume->Handle();
  const UINTN Listed = ReadLoaderEntries(&Config);
  Check(Listed == Config.EntryCount && Listed <= 2);
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    Check(Entry.Id != nullptr && std::strcmp(Entry.Id, "fuzz") == 0);
    Check(Entry.Title != nullptr && Entry.OriginFile != nullptr && Entry.Path.Text != nullptr);
    Check(Entry.Type == ENTRY_LINUX || Entry.Type == ENTRY_EFI);
    Check(Entry.Origin == ORIGIN_LOADER_ENTRY || (Entry.Origin == ORIGIN_UKI && Entry.Args == nullptr));
    Check(Entry.Path.Volume == Volume->Handle());
    for (UINTN Patch = 0; Patch < Entry.DtPatchCount; Patch++) {
      Check(Entry.DtPatches[Patch].Value != nullptr && Entry.DtPatches[Patch].File != nullptr);
    }
  }

  ConfigFree(&Config);
  if (Firmware->Pool().LivePoolCount() != Before) {
    fprintf(stderr, "loader entries leaked:\n%s\n", Firmware->Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
