// libFuzzer target for the kit loader: the input is a kit's Kit.toml, loaded
// with KitLoad from a simulated volume that holds a few files the kit may
// name, on a machine whose tree, vendor and protocols some conditions
// match. Then the contributions' invariants are checked, the model is freed
// and the pool must have got everything back.
#include <libfdt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/DriverSpec.h"
#include "config/DtPatch.h"
#include "config/KextSpec.h"
#include "config/Kit.h"
#include "sim/SimFirmware.h"
#include "tests/fuzz/FuzzFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"

namespace {

const size_t kMaxInput = 64 * 1024;
const char16_t kKitPath[] = u"\\EFI\\Tolvar\\Kits\\f.kit";

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

std::u16string Text(const CHAR16 *Text) { return Text == nullptr ? std::u16string() : std::u16string(Text); }

// A label the kit gave: "kit " and at most 75 characters of its name.
void CheckLabel(const CHAR8 *Label) {
  Check(Label != nullptr && std::strncmp(Label, "kit ", 4) == 0 && std::strlen(Label) <= 79);
}

// 7-bit text, no "." or ".." piece, no ':' in a kext's path.
void CheckKextPath(const std::u16string &Path) {
  Check(!Path.empty() && Path[0] == u'\\');
  size_t Start = 1;
  for (size_t Index = 1; Index <= Path.size(); Index++) {
    if (Index == Path.size() || Path[Index] == u'\\') {
      const std::u16string Piece = Path.substr(Start, Index - Start);
      Check(!Piece.empty() && Piece != u"." && Piece != u"..");
      Start = Index + 1;
    } else {
      Check(Path[Index] >= 0x20 && Path[Index] < 0x7F && Path[Index] != u':');
    }
  }
}

void CheckKits(const BootConfig &Config) {
  Check(Config.KitsLoaded + Config.KitsSkipped == 1);
  if (Config.KitsSkipped == 1) {
    // A kit that is skipped contributes nothing.
    Check(Config.DriverCount == 0 && Config.DtPatchCount == 0 && Config.AcpiTableCount == 0 && Config.KextCount == 0);
    Check(!Config.KextConfigError);
  }
  for (UINTN Index = 0; Index < Config.DriverCount; Index++) {
    CheckLabel(Config.Drivers[Index].Source);
    Check(Config.Drivers[Index].Path.Text != nullptr);
  }
  for (UINTN Index = 0; Index < Config.DtPatchCount; Index++) {
    const DtPatch &Patch = Config.DtPatches[Index];
    CheckLabel(Patch.Source);
    Check(Patch.Op <= DT_OP_OVERLAY);
    Check(Patch.Op != DT_OP_OVERLAY || Patch.Value != nullptr || Patch.ValueSize == 0);
  }
  for (UINTN Index = 0; Index < Config.AcpiTableCount; Index++) {
    CheckLabel(Config.AcpiTables[Index].Source);
    Check(Config.AcpiTables[Index].Path.Text != nullptr);
  }
  for (UINTN Index = 0; Index < Config.KextCount; Index++) {
    const KextSpec &Kext = Config.Kexts[Index];
    Check(!Kext.Incomplete);  // no allocation fails here
    Check(Kext.EntryId != nullptr && Kext.EntryId[0] != '\0');
    const std::u16string Bundle = Text(Kext.Bundle.Text);
    CheckKextPath(Bundle);
    Check(Bundle.size() > 5 && Bundle.compare(Bundle.size() - 5, 5, u".kext") == 0);
    // The plist and the executable stay inside the bundle.
    const std::u16string Plist = Text(Kext.Plist.Text);
    CheckKextPath(Plist);
    Check(Plist.compare(0, Bundle.size() + 1, Bundle + u"\\") == 0);
    if (Kext.Executable.Text != nullptr) {
      const std::u16string Executable = Text(Kext.Executable.Text);
      CheckKextPath(Executable);
      Check(Executable.compare(0, Bundle.size() + 1, Bundle + u"\\") == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  SimFirmware *Firmware = &FuzzFirmware();
  static SimFirmwareTree *Tree = [] {
    std::vector<UINT8> Blob(512);
    fdt_create(Blob.data(), static_cast<int>(Blob.size()));
    fdt_finish_reservemap(Blob.data());
    fdt_begin_node(Blob.data(), "");
    fdt_property_string(Blob.data(), "compatible", "fuzz,board");
    fdt_end_node(Blob.data());
    fdt_finish(Blob.data());
    Blob.resize(fdt_totalsize(Blob.data()));
    return new SimFirmwareTree(FuzzFirmware(), Blob);
  }();
  (void)Tree;

  // A volume keeps every file handle it gave out, so each input gets a
  // fresh one.
  std::unique_ptr<SimVolume> Volume = std::make_unique<SimVolume>(Firmware->Protocols());
  Volume->AddFile("\\EFI\\Tolvar\\Kits\\f.kit\\Kit.toml", std::string(reinterpret_cast<const char *>(Data), Size));
  Volume->AddFile("\\EFI\\Tolvar\\Kits\\f.kit\\overlay.dtbo", std::string("\xd0\x0d\xfe\xed", 4));
  Volume->AddFile("\\EFI\\Tolvar\\Kits\\f.kit\\empty.bin", "");
  Volume->AddDirectory("\\EFI\\Tolvar\\Kits\\f.kit\\Foo.kext\\Contents");

  const UINTN Before = Firmware->Pool().LivePoolCount();
  BootConfig Config;
  memset(&Config, 0, sizeof(Config));
  Config.ConfigVolume = Volume->Handle();
  KitLoad(&Config, Volume->Handle(), kKitPath);
  CheckKits(Config);
  Check(Volume->OpenHandleCount() == 0);

  ConfigFree(&Config);
  if (Firmware->Pool().LivePoolCount() != Before) {
    fprintf(stderr, "kit load leaked:\n%s\n", Firmware->Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
