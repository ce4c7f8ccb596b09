#include "platform/DtbChoice.h"

#include <libfdt.h>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "platform/DtApply.h"

UINT32 DtbMatchRank(const VOID *Firmware, const VOID *Candidate) {
  // A tree is made for the machine its first string names: a board's tree
  // for that board, a SoC's generic tree for any board of the SoC. Sharing
  // only a later string (the SoC) makes it another board's tree.
  const char *Own = fdt_stringlist_get(Candidate, 0, "compatible", 0, nullptr);
  const int Index = Own != nullptr ? fdt_stringlist_search(Firmware, 0, "compatible", Own) : -1;
  return Index >= 0 ? static_cast<UINT32>(Index) : DTB_NO_MATCH;
}

// A name longer than ".dtb" that ends in it, letter case ignored.
static BOOLEAN IsDtbName(const CHAR16 *Name) {
  const UINTN Length = StrLen(Name);
  return Length > 4 && StrCaseCompare(Name + Length - 4, u".dtb") == 0 ? TRUE : FALSE;
}

// The firmware's string of Rank, for the log; "" when there is none.
static const CHAR8 *DtbMachineString(const VOID *Firmware, UINT32 Rank) {
  const char *Machine = fdt_stringlist_get(Firmware, 0, "compatible", static_cast<int>(Rank), nullptr);
  return Machine != nullptr ? Machine : "";
}

namespace {

// The best file so far: its rank, its path and its bytes.
struct DtbBest {
  UINT32 Rank;
  PoolPtr<CHAR16> Path;
  PoolPtr<VOID> *Chosen;
  UINTN *Size;
};

// Ranks the .dtb files of Directory in name order, keeping the best in
// *Best; with Subfolders, each other name that is a folder has its own
// files ranked at its place in that order (Debian installs dtbs/VENDOR/).
EFI_STATUS DtbRankFolder(EFI_HANDLE Volume, const CHAR16 *Directory, const VOID *Firmware, BOOLEAN Subfolders, DtbBest *Best) {
  DirectoryNameList Names;
  EFI_STATUS Status = ReadDirectoryNames(Volume, Directory, &Names);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // The first of equal rank stays, and nothing after a file of rank 0 can
  // do better.
  for (UINTN Index = 0; Index < Names.Count() && Best->Rank != 0; Index++) {
    PoolPtr<CHAR16> Path(DirectoryChildPath(Directory, Names[Index]));
    if (!Path) {
      return EFI_OUT_OF_RESOURCES;
    }
    if (!IsDtbName(Names[Index])) {
      // A plain file reads as no folder (Not Found) and is passed over.
      if (Subfolders && DtbRankFolder(Volume, Path.Get(), Firmware, FALSE, Best) == EFI_OUT_OF_RESOURCES) {
        return EFI_OUT_OF_RESOURCES;
      }
      continue;
    }
    VOID *Data = nullptr;
    UINTN DataSize = 0;
    Status = ReadVolumeFile(Volume, Path.Get(), FILE_CAP_DEVICE_TREE, &Data, &DataSize);
    if (EFI_ERROR(Status)) {
      LogPrint("dt: auto passes over %s: %r", Path.Get(), Status);
      continue;
    }
    PoolPtr<VOID> File(Data);
    if (!DtIsOpenableTree(Data, DataSize)) {
      LogPrint("dt: auto passes over %s: not a flattened device tree", Path.Get());
      continue;
    }
    UINT32 Rank = DtbMatchRank(Firmware, Data);
    if (Rank < Best->Rank) {
      Best->Rank = Rank;
      Best->Path = static_cast<PoolPtr<CHAR16> &&>(Path);
      *Best->Chosen = static_cast<PoolPtr<VOID> &&>(File);
      *Best->Size = DataSize;
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS ChooseMachineDtb(EFI_HANDLE Volume, const CHAR16 *Directory, const VOID *Firmware, PoolPtr<VOID> *Chosen,
                            UINTN *Size) {
  Chosen->Reset();
  *Size = 0;
  if (Firmware == nullptr) {
    LogPrint("dt: auto %s needs the firmware's device tree, and none is installed", Directory);
    return EFI_NOT_FOUND;
  }
  DtbBest Best = {DTB_NO_MATCH, PoolPtr<CHAR16>(), Chosen, Size};
  EFI_STATUS Status = DtbRankFolder(Volume, Directory, Firmware, TRUE, &Best);
  if (Status == EFI_OUT_OF_RESOURCES) {
    Chosen->Reset();
    *Size = 0;
    return Status;
  }
  if (EFI_ERROR(Status)) {
    LogPrint("dt: cannot read %s: %r", Directory, Status);
    return Status;
  }
  if (Best.Rank == DTB_NO_MATCH) {
    // Every string, so that the reader sees which file would have fitted.
    CHAR8 Strings[192] = "";
    for (int Index = 0;; Index++) {
      const char *Machine = fdt_stringlist_get(Firmware, 0, "compatible", Index, nullptr);
      const UINTN Length = AsciiStrLen(Strings);
      if (Machine == nullptr || Length + AsciiStrLen(Machine) + 8 > sizeof(Strings)) {
        if (Machine != nullptr) {
          AsciiStrCatS(Strings, sizeof(Strings), ", ...");
        }
        break;
      }
      AsciiSPrint(Strings + Length, sizeof(Strings) - Length, "%a'%a'", Index == 0 ? "" : ", ", Machine);
    }
    LogPrint("dt: no DTB in %s matches the firmware's compatible %a", Directory, Strings[0] != '\0' ? Strings : "''");
    return EFI_NOT_FOUND;
  }
  LogPrint("dt: auto chose %s for the firmware's compatible '%a'", Best.Path.Get(), DtbMachineString(Firmware, Best.Rank));
  return EFI_SUCCESS;
}
