// libFuzzer target for an entry's DTB file as it is read from disk: the
// input is the file on the configuration volume, and a fixed configuration
// names it as an entry's `dtb` with global patches (alias paths, an overlay
// with a fix-up into the tree's symbols, deletions) and the entry's own.
// InstallEntryDeviceTree reads, checks, opens, patches, packs and installs
// it; Restore() ends the attempt.
//
// Checked: a file libfdt calls sound is installed, stays sound and carries
// the entry's /chosen value; whatever happens, the firmware's table is back
// after Restore(), no page range stays allocated, the volume has every file
// handle back and, once the model is freed, so has the pool.
#include <libfdt.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/Toml.h"
#include "core/Log.h"
#include "efi/Guids.h"
#include "platform/DeviceTreeInstall.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"
#include "tests/fuzz/DtbSoundness.h"

namespace {

// Far beyond real trees (a few hundred KiB at most), small enough for
// libFuzzer to run many inputs a second.
const size_t kMaxInput = 1024 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

// The configuration: patches that follow aliases and paths of the tree,
// create, delete and overlay, then the entry's own and its /chosen value.
const char kConfig[] =
    "version = 1\n"
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"bootargs\"\nvalue = \"global\"\n"
    "[[dt_patch]]\nop = \"add-node\"\nnode = \"/soc/added@1\"\n"
    "[[dt_patch]]\nnode = \"serial0\"\nprop = \"status\"\nvalue = \"okay\"\n"
    "[[dt_patch]]\nnode = \"mmc/part\"\nprop = \"reg\"\nvalue = [1, 2]\n"
    "[[dt_patch]]\nop = \"delete-prop\"\nnode = \"/memory\"\nprop = \"reg\"\n"
    "[[dt_patch]]\nop = \"overlay\"\nfile = \"overlay.dtbo\"\n"
    "[[dt_patch]]\nop = \"delete-node\"\nnode = \"/soc/old\"\n"
    "[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"board.dtb\"\n"
    "[[entry.dt_patch]]\nnode = \"/soc/added@1\"\nprop = \"compatible\"\nvalue = [\"a\", \"b\"]\n"
    "[entry.chosen]\nbootargs = \"entry\"\n\"linux,initrd-start\" = 4096\n";

// An overlay as a board kit would carry: one fragment by path, one by a
// label of the tree's symbols.
std::string BuildOverlay() {
  std::vector<char> Blob(4096);
  void *Fdt = Blob.data();
  fdt_create(Fdt, static_cast<int>(Blob.size()));
  fdt_finish_reservemap(Fdt);
  fdt_begin_node(Fdt, "");
  fdt_begin_node(Fdt, "fragment@0");
  fdt_property_string(Fdt, "target-path", "/soc");
  fdt_begin_node(Fdt, "__overlay__");
  fdt_property_string(Fdt, "status", "okay");
  fdt_begin_node(Fdt, "panel");
  fdt_property_string(Fdt, "compatible", "sim,panel");
  fdt_end_node(Fdt);
  fdt_end_node(Fdt);
  fdt_end_node(Fdt);
  fdt_begin_node(Fdt, "fragment@1");
  fdt_property_u32(Fdt, "target", 0xffffffff);
  fdt_begin_node(Fdt, "__overlay__");
  fdt_property_u32(Fdt, "sim,touched", 1);
  fdt_end_node(Fdt);
  fdt_end_node(Fdt);
  fdt_begin_node(Fdt, "__fixups__");
  fdt_property_string(Fdt, "uart", "/fragment@1:target:0");
  fdt_end_node(Fdt);
  fdt_end_node(Fdt);
  fdt_finish(Fdt);
  return std::string(Blob.data(), fdt_totalsize(Fdt));
}

// The firmware's own tree, which must be in the table again after the
// attempt.
std::vector<UINT8> FirmwareTree() {
  std::vector<UINT8> Blob(1024);
  void *Fdt = Blob.data();
  fdt_create(Fdt, static_cast<int>(Blob.size()));
  fdt_finish_reservemap(Fdt);
  fdt_begin_node(Fdt, "");
  fdt_property_string(Fdt, "model", "firmware");
  fdt_end_node(Fdt);
  fdt_finish(Fdt);
  Blob.resize(fdt_totalsize(Fdt));
  return Blob;
}

TomlNode *ParseConfig() {
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  Check(TomlParse(kConfig, sizeof(kConfig) - 1, &Root, Error) == EFI_SUCCESS);
  return Root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  static const std::string Overlay = BuildOverlay();
  static const std::vector<UINT8> FirmwareBlob = FirmwareTree();

  // A fresh machine per input: nothing of one input stays for the next.
  // The log is kept only when an input is rerun by hand to see what
  // happened.
  const bool ShowLog = getenv("TOLVAR_FUZZ_LOG") != nullptr;
  SimFirmwareOptions Options;
  Options.SerialPort = ShowLog;
  SimFirmware Firmware(Options);
  LogFindSerialPort();
  SimFirmwareTree FirmwareTable(Firmware, FirmwareBlob);
  SimVolume Volume(Firmware.Protocols());
  Volume.AddFile("\\EFI\\Tolvar\\overlay.dtbo", Overlay);
  Volume.AddFile("\\EFI\\Tolvar\\board.dtb", std::string(reinterpret_cast<const char *>(Data), Size));

  const UINTN PoolBefore = Firmware.Pool().LivePoolCount();
  BootConfig Config;
  memset(&Config, 0, sizeof(Config));
  Config.ConfigVolume = Volume.Handle();
  TomlNode *Root = ParseConfig();
  ConfigLoad(&Config, Root);
  TomlFree(Root);
  Check(Config.EntryCount == 1 && Config.DtPatchCount == 7 && Config.Entries[0].DtbSource == DTB_FILE);

  const bool Sound = DtbFileIsSound(Data, Size);
  {
    InstalledDeviceTree Installed;
    EFI_STATUS Status = InstallEntryDeviceTree(&Config, &Config.Entries[0], &Installed);
    if (ShowLog) {
      fputs(Firmware.SerialText().c_str(), stderr);
    }
    if (Status == EFI_SUCCESS) {
      Check(Installed.Tree() != nullptr);
      Check(Firmware.ConfigTables().Find(gFdtTableGuid) == Installed.Tree());
      Check(Installed.Size() == fdt_totalsize(Installed.Tree()));
      Check(Firmware.Pool().LivePageRangeCount() == 1);
      const UINTN Room = EFI_PAGES_TO_SIZE(Firmware.Pool().LivePageRanges()[0].Pages);
      Check(Installed.Size() <= Room);
      if (Sound) {
        Check(fdt_check_full(Installed.Tree(), Installed.Size()) == 0);
        int Chosen = fdt_path_offset(Installed.Tree(), "/chosen");
        int Length = 0;
        const void *Value = Chosen < 0 ? nullptr : fdt_getprop(Installed.Tree(), Chosen, "bootargs", &Length);
        Check(Value != nullptr && Length == 6 && memcmp(Value, "entry", 6) == 0);
      }
    } else {
      // A sound file is refused only for want of memory, which the
      // simulation has plenty of here.
      Check(!Sound);
      Check(Installed.Tree() == nullptr && Installed.Size() == 0);
      Check(Firmware.ConfigTables().Find(gFdtTableGuid) == FirmwareTable.Address());
      Check(Firmware.Pool().LivePageRangeCount() == 0);
    }
    Installed.Restore();
    Check(Installed.Tree() == nullptr);
    Check(Firmware.ConfigTables().Find(gFdtTableGuid) == FirmwareTable.Address());
    Check(Firmware.Pool().LivePageRangeCount() == 0);
  }
  Check(Volume.OpenHandleCount() == 0);
  LogSerialPort = nullptr;
  // The firmware's own tree is never written to.
  Check(FirmwareTable.Bytes() == FirmwareBlob);

  ConfigFree(&Config);
  if (Firmware.Pool().LivePoolCount() != PoolBefore) {
    fprintf(stderr, "the device-tree installation leaked:\n%s\n", Firmware.Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
