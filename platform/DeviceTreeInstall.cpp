#include "platform/DeviceTreeInstall.h"

#include <libfdt.h>

#include "config/DtPatch.h"
#include "core/Log.h"
#include "core/VolumeFile.h"
#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "platform/DtApply.h"

namespace {

// The copy installed for the running attempt, so that its pages can be
// given back by address alone. One attempt runs at a time.
VOID *mInstalledTree;
UINTN mInstalledPages;

// fdt_open_into takes the buffer size as an int.
constexpr UINT64 kMaxWorkingSize = 0x7FFFFFFF;

// Adds the value sizes of a patch list to *Size; FALSE when the sum leaves
// the range fdt_open_into can take.
BOOLEAN DtAddPatchSizes(const DtPatch *List, UINTN Count, UINT64 *Size) {
  for (UINTN Index = 0; Index < Count; Index++) {
    if (List[Index].ValueSize > kMaxWorkingSize - *Size) {
      return FALSE;
    }
    *Size += List[Index].ValueSize;
  }
  return TRUE;
}

// The source tree: the entry's file (handed out in *File for the caller to
// free) or the firmware's own table.
EFI_STATUS DtLoadSource(const BootEntry *Entry, const VOID **Source, UINT64 *SourceSize, VOID **File) {
  *File = nullptr;
  if (StrCmp(Entry->Dtb, u"firmware") != 0) {
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVolumeFile(Entry->Volume, Entry->Dtb, &Data, &Size);
    if (EFI_ERROR(Status)) {
      LogPrint("dt: cannot read %s: %r", Entry->Dtb, Status);
      return Status;
    }
    if (!DtIsOpenableTree(Data, Size)) {
      LogPrint("dt: %s is not a flattened device tree", Entry->Dtb);
      FreePool(Data);
      return EFI_VOLUME_CORRUPTED;
    }
    *File = Data;
    *Source = Data;
    *SourceSize = Size;
    return EFI_SUCCESS;
  }
  VOID *Firmware = nullptr;
  // The firmware's table carries no size; its header is all there is.
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&gFdtTableGuid, &Firmware)) || Firmware == nullptr ||
      !DtIsOpenableTree(Firmware, MAX_UINTN)) {
    LogPrint("dt: entry wants the firmware DTB but none is installed");
    return EFI_NOT_FOUND;
  }
  *Source = Firmware;
  *SourceSize = fdt_totalsize(Firmware);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS InstallEntryDeviceTree(BootConfig *Config, BootEntry *Entry, VOID **Installed, UINTN *InstalledSize) {
  *Installed = nullptr;
  *InstalledSize = 0;
  // No Dtb: the firmware's tree is left exactly as it is, global patches or
  // not.
  if (Entry->Dtb == nullptr) {
    return EFI_SUCCESS;
  }

  const VOID *Source = nullptr;
  UINT64 SourceSize = 0;
  VOID *File = nullptr;
  EFI_STATUS Status = DtLoadSource(Entry, &Source, &SourceSize, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<VOID> FileOwner(File);

  // Room for every patch value to land in the tree, overlays included.
  UINT64 WorkingSize = SourceSize + DT_WORKING_ROOM;
  if (SourceSize > kMaxWorkingSize - DT_WORKING_ROOM ||
      !DtAddPatchSizes(Config->DtPatches, Config->DtPatchCount, &WorkingSize) ||
      !DtAddPatchSizes(Entry->DtPatches, Entry->DtPatchCount, &WorkingSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN Pages = EFI_SIZE_TO_PAGES(WorkingSize);
  EFI_PHYSICAL_ADDRESS Address = 0;
  Status = gBS->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, Pages, &Address);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  VOID *Copy = reinterpret_cast<VOID *>(static_cast<UINTN>(Address));

  int Opened = fdt_open_into(Source, Copy, static_cast<int>(WorkingSize));
  FileOwner.Reset();
  if (Opened != 0) {
    gBS->FreePages(Address, Pages);
    return EFI_VOLUME_CORRUPTED;
  }

  DtApplyPatches(Copy, Config->DtPatches, Config->DtPatchCount);
  DtApplyPatches(Copy, Entry->DtPatches, Entry->DtPatchCount);
  fdt_pack(Copy);

  Status = gBS->InstallConfigurationTable(&gFdtTableGuid, Copy);
  if (EFI_ERROR(Status)) {
    gBS->FreePages(Address, Pages);
    return Status;
  }
  LogPrint("dt: installed %u bytes, %u global + %u entry patch(es)", fdt_totalsize(Copy),
           static_cast<UINT32>(Config->DtPatchCount), static_cast<UINT32>(Entry->DtPatchCount));
  mInstalledTree = Copy;
  mInstalledPages = Pages;
  *Installed = Copy;
  *InstalledSize = fdt_totalsize(Copy);
  return EFI_SUCCESS;
}

VOID ReleaseEntryDeviceTree(VOID *FirmwareTree, VOID *Installed) {
  EFI_STATUS Status = gBS->InstallConfigurationTable(&gFdtTableGuid, FirmwareTree);
  // Without a firmware table, EFI_NOT_FOUND means the booted image already
  // took ours away; nothing points at the copy then either.
  BOOLEAN Restored = !EFI_ERROR(Status) || (FirmwareTree == nullptr && Status == EFI_NOT_FOUND);
  if (Installed == nullptr || Installed != mInstalledTree) {
    return;
  }
  if (Restored) {
    gBS->FreePages(static_cast<EFI_PHYSICAL_ADDRESS>(reinterpret_cast<UINTN>(Installed)), mInstalledPages);
  }
  mInstalledTree = nullptr;
  mInstalledPages = 0;
}
