#include "platform/DtbChoice.h"

#include <libfdt.h>

#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/String.h"
#include "platform/DtApply.h"

UINT32 DtbMatchRank(const VOID *Firmware, const VOID *Candidate) {
  int CandidateLength = 0;
  const VOID *CandidateList = fdt_getprop(Candidate, 0, "compatible", &CandidateLength);
  if (CandidateList == nullptr) {
    return DTB_NO_MATCH;
  }
  for (UINT32 Index = 0;; Index++) {
    const char *Machine = fdt_stringlist_get(Firmware, 0, "compatible", static_cast<int>(Index), nullptr);
    if (Machine == nullptr) {
      return DTB_NO_MATCH;
    }
    if (fdt_stringlist_contains(static_cast<const char *>(CandidateList), CandidateLength, Machine)) {
      return Index;
    }
  }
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

EFI_STATUS ChooseMachineDtb(EFI_HANDLE Volume, const CHAR16 *Directory, const VOID *Firmware, PoolPtr<VOID> *Chosen,
                            UINTN *Size) {
  Chosen->Reset();
  *Size = 0;
  if (Firmware == nullptr) {
    LogPrint("dt: auto %s needs the firmware's device tree, and none is installed", Directory);
    return EFI_NOT_FOUND;
  }
  DirectoryNameList Names;
  EFI_STATUS Status = ReadDirectoryNames(Volume, Directory, &Names);
  if (EFI_ERROR(Status)) {
    LogPrint("dt: cannot read %s: %r", Directory, Status);
    return Status;
  }

  UINT32 BestRank = DTB_NO_MATCH;
  PoolPtr<CHAR16> BestPath;
  // Names come sorted, so the first of equal rank stays, and nothing
  // after a file of rank 0 can do better.
  for (UINTN Index = 0; Index < Names.Count() && BestRank != 0; Index++) {
    if (!IsDtbName(Names[Index])) {
      continue;
    }
    PoolPtr<CHAR16> Path(DirectoryChildPath(Directory, Names[Index]));
    if (!Path) {
      return EFI_OUT_OF_RESOURCES;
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
    if (Rank < BestRank) {
      BestRank = Rank;
      BestPath = static_cast<PoolPtr<CHAR16> &&>(Path);
      *Chosen = static_cast<PoolPtr<VOID> &&>(File);
      *Size = DataSize;
    }
  }

  if (BestRank == DTB_NO_MATCH) {
    LogPrint("dt: no DTB in %s matches the firmware's compatible '%a'", Directory, DtbMachineString(Firmware, 0));
    return EFI_NOT_FOUND;
  }
  LogPrint("dt: auto chose %s for the firmware's compatible '%a'", BestPath.Get(), DtbMachineString(Firmware, BestRank));
  return EFI_SUCCESS;
}
