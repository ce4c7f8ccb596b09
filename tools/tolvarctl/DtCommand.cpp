// tolvarctl dt: the device tree an entry would boot with, made by the same
// installation code the boot manager runs, on a simulated machine whose
// firmware tree is a given DTB file.
#include <libfdt.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/ConfigDiscovery.h"
#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DtPatch.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/DtApply.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/DtNearMiss.h"
#include "tools/tolvarctl/EspMachine.h"
#include "tools/tolvarctl/HostFile.h"

namespace {

const char kUsage[] =
    "usage: tolvarctl dt ESP_DIR --entry ID [--fdt IN.dtb] -o OUT.dtb\n"
    "\n"
    "Writes the device tree the entry with id ID of ESP_DIR's \\EFI\\Tolvar\\tolvar.toml\n"
    "would boot with: its own dtb file, or with dtb = \"firmware\" the tree IN.dtb\n"
    "standing for the firmware's, or with dtb = \"auto:DIR\" the file of DIR chosen\n"
    "for the machine IN.dtb describes, with the global and the entry's patches\n"
    "applied. Prints the boot manager's log lines of the run, the choice among them;\n"
    "a patch that would create a node beside one of the same name and another unit\n"
    "address gets a line \"did you mean\" on standard error.\n";

struct DtOptions {
  std::string EspDir;
  std::string EntryId;
  std::string FirmwareTree;  // empty: the machine has no firmware tree
  std::string Output;
};

bool ParseOptions(int Argc, char **Argv, DtOptions *Options) {
  for (int Index = 1; Index < Argc; Index++) {
    std::string Argument = Argv[Index];
    bool HasValue = Index + 1 < Argc;
    if (Argument == "--entry" && HasValue) {
      Options->EntryId = Argv[++Index];
    } else if (Argument == "--fdt" && HasValue) {
      Options->FirmwareTree = Argv[++Index];
    } else if ((Argument == "-o" || Argument == "--output") && HasValue) {
      Options->Output = Argv[++Index];
    } else if (Argument.rfind("-", 0) != 0 && Options->EspDir.empty()) {
      Options->EspDir = Argument;
    } else {
      if (Argument.rfind("-", 0) == 0 && Argument != "--entry" && Argument != "--fdt" && Argument != "-o" && Argument != "--output") {
        std::fprintf(stderr, "tolvarctl dt: unknown option '%s'\n", Argument.c_str());
      } else {
        std::fprintf(stderr, "tolvarctl dt: %s\n", HasValue ? ("unexpected argument '" + Argument + "'").c_str() : (Argument + " needs a value").c_str());
      }
      return false;
    }
  }
  const char *Missing = Options->EspDir.empty()    ? "ESP_DIR"
                        : Options->EntryId.empty() ? "--entry ID"
                        : Options->Output.empty()  ? "-o OUT.dtb"
                                                   : nullptr;
  if (Missing != nullptr) {
    std::fprintf(stderr, "tolvarctl dt: missing %s\n", Missing);
  }
  return Missing == nullptr;
}

bool WriteHostFile(const std::string &Path, const void *Data, size_t Size) {
  std::ofstream Out(Path, std::ios::binary | std::ios::trunc);
  Out.write(static_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  return static_cast<bool>(Out);
}

BootEntry *FindEntry(BootConfig *Config, const std::string &Id) {
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    BootEntry *Entry = &Config->Entries[Index];
    if (Entry->Id != nullptr && Id == Entry->Id) {
      return Entry;
    }
  }
  return nullptr;
}

std::string StatusName(EFI_STATUS Status) {
  CHAR8 Text[64];
  AsciiSPrint(Text, sizeof(Text), "%r", Status);
  return Text;
}

// Says which patches would create a node beside one of the same name and
// another unit address in Tree, the tree they are applied to, as the
// patches before them leave it.
void WarnNearMisses(DtPatchedTree *Tree, const DtPatch *Patches, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const DtPatch &Patch = Patches[Index];
    if (Patch.Op == DT_OP_OVERLAY) {
      Tree->ApplyOverlay(Patch.Value, static_cast<size_t>(Patch.ValueSize));
      continue;
    }
    if ((Patch.Op != DT_OP_SET && Patch.Op != DT_OP_ADD_NODE) || Patch.Node == nullptr) {
      continue;
    }
    DtNearMiss Miss;
    if (Tree->NearMiss(Patch.Node, Patch.Op == DT_OP_ADD_NODE, &Miss)) {
      std::fprintf(stderr, "tolvarctl dt: %s: dt_patch %s would create %s; did you mean %s?\n",
                   Patch.Source != nullptr ? Patch.Source : "?", Patch.Node, Miss.Created.c_str(), Miss.Sibling.c_str());
    }
    Tree->MakeNodes(Patch.Node);
  }
}

// The run on the simulated machine; its log is printed by the caller.
int RunDt(EspMachine &Machine, const DtOptions &Options) {
  SimFirmwareTree *Firmware = Machine.FirmwareTree();
  BootConfig Config;
  ZeroMem(&Config, sizeof(Config));
  if (LoadConfigFromVolume(&Config, Machine.Esp()) != CONFIG_LOADED) {
    std::fprintf(stderr, "tolvarctl dt: no usable \\EFI\\Tolvar\\tolvar.toml in %s\n", Options.EspDir.c_str());
    return 1;
  }
  BootEntry *Entry = FindEntry(&Config, Options.EntryId);
  if (Entry == nullptr) {
    std::fprintf(stderr, "tolvarctl dt: no entry with id '%s'\n", Options.EntryId.c_str());
    return 1;
  }
  if (Entry->Type == ENTRY_ACTION) {
    std::fprintf(stderr, "tolvarctl dt: entry '%s' is an action and boots no device tree\n", Options.EntryId.c_str());
    return 1;
  }
  if (Entry->DtbSource == DTB_NONE) {
    // The entry boots with the firmware's tree exactly as it is.
    if (!Firmware) {
      std::fprintf(stderr, "tolvarctl dt: entry '%s' has no dtb and the machine no firmware tree\n",
                   Options.EntryId.c_str());
      return 1;
    }
    if (!WriteHostFile(Options.Output, Firmware->Bytes().data(), fdt_totalsize(Firmware->Address()))) {
      std::fprintf(stderr, "tolvarctl dt: cannot write %s\n", Options.Output.c_str());
      return 1;
    }
    return 0;
  }

  // The tree the patches go to: the firmware's or the entry's own file.
  const void *Tree = Firmware ? Firmware->Address() : nullptr;
  VOID *FileData = nullptr;
  UINTN FileSize = 0;
  if (Entry->DtbSource == DTB_FILE) {
    EFI_STATUS Read = ReadVolumeFile(Entry->Dtb.Volume, Entry->Dtb.Text, FILE_CAP_DEVICE_TREE, &FileData, &FileSize);
    Tree = !EFI_ERROR(Read) && DtIsOpenableTree(FileData, FileSize) ? FileData : nullptr;
  }
  PoolPtr<VOID> OwnTree(FileData);
  if (Tree != nullptr) {
    DtPatchedTree Patched(Tree);
    WarnNearMisses(&Patched, Config.DtPatches, Config.DtPatchCount);
    WarnNearMisses(&Patched, Entry->DtPatches, Entry->DtPatchCount);
  }

  InstalledDeviceTree Installed;
  EFI_STATUS Status = InstallEntryDeviceTree(&Config, Entry, &Installed);
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "tolvarctl dt: the entry's device tree was not installed: %s\n", StatusName(Status).c_str());
    return 1;
  }
  bool Written = WriteHostFile(Options.Output, Installed.Tree(), Installed.Size());
  Installed.Restore();
  if (!Written) {
    std::fprintf(stderr, "tolvarctl dt: cannot write %s\n", Options.Output.c_str());
    return 1;
  }
  return 0;
}

int RunDtCommand(int Argc, char **Argv) {
  DtOptions Options;
  if (Argc >= 2 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!ParseOptions(Argc, Argv, &Options)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::error_code NotFolder;
  if (!std::filesystem::is_directory(Options.EspDir, NotFolder)) {
    std::fprintf(stderr, "tolvarctl dt: %s is not a directory\n", Options.EspDir.c_str());
    return 1;
  }
  EspMachine Machine;
  if (!Machine.Build("dt", EspOnly(Options.EspDir, Options.FirmwareTree))) {
    return 1;
  }
  // The configuration model is never freed on a device; the simulated pool
  // takes it back with the machine.
  const int Result = RunDt(Machine, Options);
  for (const std::string &Line : Machine.LogLines()) {
    std::printf("%s\n", Line.c_str());
  }
  return Result;
}

}  // namespace

extern const TolvarctlCommand kDtCommand = {"dt", "write the device tree an entry would boot with", RunDtCommand};
