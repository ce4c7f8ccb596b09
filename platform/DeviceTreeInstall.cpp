#include "platform/DeviceTreeInstall.h"

#include <libfdt.h>

#include "config/DtPatch.h"
#include "core/Log.h"
#include "core/VolumeFile.h"
#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "efi/protocols/DtFixup.h"
#include "platform/DtApply.h"
#include "platform/DtbChoice.h"

namespace {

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

// The source tree: the entry's file (kept in *File) or FirmwareTable, the
// firmware's own.
EFI_STATUS DtLoadSource(const BootEntry *Entry, VOID *FirmwareTable, const VOID **Source, UINT64 *SourceSize,
                        PoolPtr<VOID> *File) {
  if (Entry->DtbSource == DTB_AUTO) {
    // The firmware's tree names the machine; one that libfdt cannot open
    // names none.
    const VOID *Machine = FirmwareTable != nullptr && DtIsOpenableTree(FirmwareTable, MAX_UINTN) ? FirmwareTable : nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ChooseMachineDtb(Entry->Dtb.Volume, Entry->Dtb.Text, Machine, File, &Size);
    if (EFI_ERROR(Status)) {
      return Status;
    }
    *Source = File->Get();
    *SourceSize = Size;
    return EFI_SUCCESS;
  }
  if (Entry->DtbSource == DTB_FILE) {
    VOID *Data = nullptr;
    UINTN Size = 0;
    EFI_STATUS Status = ReadVolumeFile(Entry->Dtb.Volume, Entry->Dtb.Text, FILE_CAP_DEVICE_TREE, &Data, &Size);
    if (EFI_ERROR(Status)) {
      LogPrint("dt: cannot read %s: %r", Entry->Dtb.Text, Status);
      return Status;
    }
    File->Reset(Data);
    if (!DtIsOpenableTree(Data, Size)) {
      LogPrint("dt: %s is not a flattened device tree", Entry->Dtb.Text);
      File->Reset();
      return EFI_VOLUME_CORRUPTED;
    }
    *Source = Data;
    *SourceSize = Size;
    return EFI_SUCCESS;
  }
  // The firmware's table carries no size; its header is all there is.
  if (FirmwareTable == nullptr || !DtIsOpenableTree(FirmwareTable, MAX_UINTN)) {
    LogPrint("dt: entry wants the firmware DTB but none is installed");
    return EFI_NOT_FOUND;
  }
  *Source = FirmwareTable;
  *SourceSize = fdt_totalsize(FirmwareTable);
  return EFI_SUCCESS;
}

// How often Fixup is called at most: a firmware that keeps answering
// "buffer too small" is not followed for ever.
constexpr UINTN kFixupRounds = 4;

// The firmware's fix-ups on a tree that did not come from it, when the
// firmware offers EFI_DT_FIXUP_PROTOCOL. They work on a copy, which moves
// to larger pages when the firmware asks for more room; only a result that
// is a whole tree replaces the tree in *Pages (*WorkingSize bytes), so a
// failing or broken fix-up leaves the tree as the patches left it and the
// boot goes on, as with a failing patch. The outcome is logged in one line.
VOID DtApplyFirmwareFixups(PageRange *Pages, UINT64 *WorkingSize) {
  EFI_DT_FIXUP_PROTOCOL *Fixup = nullptr;
  if (EFI_ERROR(LocateProtocolOf(&Fixup))) {
    return;
  }
  PageRange Fixed;
  EFI_STATUS Status = Fixed.Allocate(EfiACPIReclaimMemory, Pages->Pages());
  if (EFI_ERROR(Status)) {
    LogPrint("dt: firmware fix-ups failed: %r", Status);
    return;
  }
  CopyMem(Fixed.Base(), Pages->Base(), static_cast<UINTN>(*WorkingSize));
  UINT64 FixedSize = *WorkingSize;
  const UINT32 Flags = EFI_DT_APPLY_FIXUPS | EFI_DT_RESERVE_MEMORY;
  UINTN Size = static_cast<UINTN>(FixedSize);
  Status = Fixup->Fixup(Fixup, Fixed.Base(), &Size, Flags);
  for (UINTN Round = 1; Status == EFI_BUFFER_TOO_SMALL && Round < kFixupRounds; Round++) {
    // Less than the tree has already, or more than libfdt can address, is
    // no size to grow to.
    if (Size <= FixedSize || Size > kMaxWorkingSize) {
      break;
    }
    PageRange Grown;
    Status = Grown.Allocate(EfiACPIReclaimMemory, EFI_SIZE_TO_PAGES(Size));
    if (EFI_ERROR(Status)) {
      break;
    }
    if (fdt_open_into(Fixed.Base(), Grown.Base(), static_cast<int>(Size)) != 0) {
      Status = EFI_VOLUME_CORRUPTED;
      break;
    }
    Fixed = static_cast<PageRange &&>(Grown);
    FixedSize = Size;
    Status = Fixup->Fixup(Fixup, Fixed.Base(), &Size, Flags);
  }
  if (EFI_ERROR(Status)) {
    LogPrint("dt: firmware fix-ups failed: %r", Status);
    return;
  }
  const CHAR8 *Fault = DtTreeFault(Fixed.Base(), static_cast<UINTN>(FixedSize));
  if (Fault != nullptr) {
    LogPrint("dt: firmware fix-up result refused: %a", Fault);
    return;
  }
  LogPrint("dt: firmware fix-ups applied");
  *Pages = static_cast<PageRange &&>(Fixed);
  *WorkingSize = FixedSize;
}

}  // namespace

EFI_STATUS InstallEntryDeviceTree(const BootConfig *Config, const BootEntry *Entry, InstalledDeviceTree *Installed) {
  Installed->Restore();
  // No tree: the firmware's tree is left exactly as it is, global patches
  // or not.
  if (Entry->DtbSource == DTB_NONE) {
    return EFI_SUCCESS;
  }

  // Taken before anything changes: this is what comes back after the
  // attempt, whatever the booted image does to the table.
  VOID *FirmwareTable = nullptr;
  EfiGetSystemConfigurationTable(&gFdtTableGuid, &FirmwareTable);

  const VOID *Source = nullptr;
  UINT64 SourceSize = 0;
  PoolPtr<VOID> File;
  EFI_STATUS Status = DtLoadSource(Entry, FirmwareTable, &Source, &SourceSize, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }

  // Room for every patch value to land in the tree, overlays included.
  UINT64 WorkingSize = SourceSize + DT_WORKING_ROOM;
  if (SourceSize > kMaxWorkingSize - DT_WORKING_ROOM ||
      !DtAddPatchSizes(Config->DtPatches, Config->DtPatchCount, &WorkingSize) ||
      !DtAddPatchSizes(Entry->DtPatches, Entry->DtPatchCount, &WorkingSize)) {
    return EFI_OUT_OF_RESOURCES;
  }
  PageRange Pages;
  Status = Pages.Allocate(EfiACPIReclaimMemory, EFI_SIZE_TO_PAGES(WorkingSize));
  if (EFI_ERROR(Status)) {
    return Status;
  }

  int Opened = fdt_open_into(Source, Pages.Base(), static_cast<int>(WorkingSize));
  File.Reset();
  if (Opened != 0) {
    return EFI_VOLUME_CORRUPTED;
  }

  UINTN GlobalApplied = DtApplyPatches(Pages.Base(), Config->DtPatches, Config->DtPatchCount);
  UINTN EntryApplied = DtApplyPatches(Pages.Base(), Entry->DtPatches, Entry->DtPatchCount);
  // A file knows nothing of what the firmware found at boot; the
  // firmware's own tree has it already.
  if (Entry->DtbSource != DTB_FIRMWARE) {
    DtApplyFirmwareFixups(&Pages, &WorkingSize);
  }
  VOID *Copy = Pages.Base();
  fdt_pack(Copy);
  // What the operating system gets must be a whole tree: a source that
  // only looked like one, or an edit that broke it, stops the attempt here.
  const CHAR8 *Fault = DtTreeFault(Copy, static_cast<UINTN>(WorkingSize));
  if (Fault != nullptr) {
    LogPrint("dt: the tree for the entry is not valid (%a) and is not installed", Fault);
    return EFI_VOLUME_CORRUPTED;
  }

  Status = gBS->InstallConfigurationTable(&gFdtTableGuid, Copy);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Counts only what took effect: a failed patch has its own line above.
  LogPrint("dt: installed %u bytes, %u global + %u entry patch(es)", fdt_totalsize(Copy),
           static_cast<UINT32>(GlobalApplied), static_cast<UINT32>(EntryApplied));
  Installed->FirmwareTable_ = FirmwareTable;
  Installed->Pages_ = static_cast<PageRange &&>(Pages);
  Installed->Size_ = fdt_totalsize(Copy);
  return EFI_SUCCESS;
}

VOID InstalledDeviceTree::Restore() {
  if (!Pages_) {
    return;
  }
  EFI_STATUS Status = gBS->InstallConfigurationTable(&gFdtTableGuid, FirmwareTable_);
  // Without a firmware table, EFI_NOT_FOUND means the booted image already
  // took ours away; nothing points at the copy then either.
  BOOLEAN Restored = !EFI_ERROR(Status) || (FirmwareTable_ == nullptr && Status == EFI_NOT_FOUND);
  if (Restored) {
    Pages_.Free();
  } else {
    Pages_.Release();
  }
  FirmwareTable_ = nullptr;
  Size_ = 0;
}
