#include "platform/BootRamDisk.h"

#include <libfdt.h>

#include "core/Log.h"
#include "core/MemorySpace.h"
#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/DevicePath.h"
#include "platform/BlockRequest.h"
#include "platform/BootImageScan.h"

namespace {

const EFI_GUID kRamDiskVendorGuid = RAM_DISK_VENDOR_GUID;

#pragma pack(push, 1)
struct RamDiskDevicePath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
#pragma pack(pop)

// The one RAM disk of the run. It is handed to the booted system with the
// device, so it lives in static storage, never freed.
struct RamDiskDevice {
  UINT64 Base;  // physical address of the ramdisk's first byte
  UINT64 Size;  // the ramdisk's own bytes; the published length rounds this up
  EFI_BLOCK_IO_PROTOCOL BlockIo;
  EFI_BLOCK_IO_MEDIA Media;
  RamDiskDevicePath DevicePath;
};

RamDiskDevice mRamDisk;

// Bytes 0 and 4 of the ramdisk, for the log and the status text.
UINT32 RamDiskWord(UINT64 Address) {
  UINT32 Word;
  CopyMem(&Word, reinterpret_cast<const VOID *>(static_cast<UINTN>(Address)), sizeof(Word));
  return Word;
}

VOID SetStatusText(PlatformState *State, const CHAR16 *Text) { StrCpyS(State->RamDiskStatusText, RAM_DISK_STATUS_TEXT_SIZE, Text); }

// Step 1 and 2: the initrd range the firmware's tree names in /chosen.
BOOLEAN FindChosenInitrd(UINT64 *Start, UINT64 *End) {
  VOID *Tree = nullptr;
  EFI_STATUS Status = EfiGetSystemConfigurationTable(&gFdtTableGuid, &Tree);
  if (EFI_ERROR(Status) || Tree == nullptr || fdt_check_header(Tree) != 0) {
    LogPrint("boot ramdisk: no valid firmware FDT: %r", Status);
    return FALSE;
  }
  const int Chosen = fdt_path_offset(Tree, "/chosen");
  if (Chosen < 0) {
    LogPrint("boot ramdisk: FDT has no /chosen");
    return FALSE;
  }
  int StartLength = 0;
  int EndLength = 0;
  const VOID *StartCell = fdt_getprop(Tree, Chosen, "linux,initrd-start", &StartLength);
  const VOID *EndCell = fdt_getprop(Tree, Chosen, "linux,initrd-end", &EndLength);
  if (StartCell == nullptr || EndCell == nullptr || (StartLength != 4 && StartLength != 8) || (EndLength != 4 && EndLength != 8)) {
    LogPrint("boot ramdisk: /chosen has no valid initrd range");
    return FALSE;
  }
  *Start = FdtReadCell(StartCell, (UINTN)StartLength / 4);
  *End = FdtReadCell(EndCell, (UINTN)EndLength / 4);
  if (*Start == 0 || !RamDiskRangeUsable(*Start, *End)) {
    LogPrint("boot ramdisk: invalid initrd range 0x%lx-0x%lx", *Start, *End);
    return FALSE;
  }
  // The tree's word is not enough to read there: a range in device
  // registers or in no memory at all faults, or reads what is not a disk.
  if (!RangeIsMemory(*Start, *End)) {
    LogPrint("boot ramdisk: initrd range 0x%lx-0x%lx is not in memory", *Start, *End);
    return FALSE;
  }
  return TRUE;
}

// Step 4: fills the record for [Start, End), installs the device and
// connects it.
VOID PublishRange(PlatformState *State, UINT64 Start, UINT64 End, const CHAR8 *Source) {
  State->RamDiskNamed = TRUE;
  if (!RamDiskRangeUsable(Start, End)) {
    LogPrint("boot ramdisk: unusable range 0x%lx-0x%lx", Start, End);
    SetStatusText(State, u"ramdisk: unusable range");
    return;
  }
  // The length is rounded up, not the end: a ramdisk that starts off a
  // block boundary keeps all of its bytes.
  const UINT64 Size = End - Start;
  const UINT64 Length = (Size + RAM_DISK_BLOCK_SIZE - 1) & ~(UINT64)(RAM_DISK_BLOCK_SIZE - 1);
  RamDiskDevice *Disk = &mRamDisk;
  ZeroMem(Disk, sizeof(*Disk));
  Disk->Base = Start;
  Disk->Size = Size;
  Disk->Media.MediaId = RAM_DISK_MEDIA_ID;
  Disk->Media.MediaPresent = TRUE;
  Disk->Media.ReadOnly = TRUE;
  Disk->Media.BlockSize = RAM_DISK_BLOCK_SIZE;
  Disk->Media.IoAlign = 1;
  Disk->Media.LastBlock = Length / RAM_DISK_BLOCK_SIZE - 1;
  Disk->BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION;
  Disk->BlockIo.Media = &Disk->Media;
  Disk->BlockIo.Reset = BlockIoResetNothing;
  Disk->BlockIo.ReadBlocks = RamDiskReadBlocks;
  Disk->BlockIo.WriteBlocks = RamDiskWriteBlocks;
  Disk->BlockIo.FlushBlocks = BlockIoFlushNothing;
  Disk->DevicePath.Vendor.Header = {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}};
  Disk->DevicePath.Vendor.Guid = kRamDiskVendorGuid;
  Disk->DevicePath.End = {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};

  EFI_HANDLE Handle = nullptr;
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, &Disk->DevicePath,
                                                             &gEfiBlockIoProtocolGuid, &Disk->BlockIo, nullptr);
  if (EFI_ERROR(Status)) {
    LogPrint("boot ramdisk: install failed: %r", Status);
    SetStatusText(State, u"ramdisk: BlockIo install failed");
    return;
  }
  const UINT32 FirstWord = RamDiskWord(Start);
  LogPrint("boot ramdisk: initrd 0x%lx-0x%lx, %u bytes, first words %08x %08x", Start, Start + Length, (UINT32)Length, FirstWord,
           RamDiskWord(Start + 4));
  UnicodeSPrint(State->RamDiskStatusText, sizeof(State->RamDiskStatusText), "ramdisk: %u MiB (%a, %04x)", (UINT32)(Length >> 20), Source,
                FirstWord & 0xFFFF);
  State->RamDiskHandle = Handle;
  gBS->ConnectController(Handle, nullptr, nullptr, TRUE);
}

}  // namespace

UINT64 FdtReadCell(const VOID *Cell, UINTN Cells) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Cell);
  const UINTN Count = Cells == 2 ? 8 : 4;
  UINT64 Value = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    Value = (Value << 8) | Bytes[Index];
  }
  return Value;
}

BOOLEAN RamDiskRangeUsable(UINT64 Start, UINT64 End) {
  return End > Start && End <= RAM_DISK_MAX_END && End - Start >= RAM_DISK_BLOCK_SIZE ? TRUE : FALSE;
}

VOID PublishBootRamDisk(PlatformState *State) {
  UINT64 Start = 0;
  UINT64 End = 0;
  if (FindChosenInitrd(&Start, &End)) {
    PublishRange(State, Start, End, "firmware FDT");
    return;
  }
  BootImageRamdisk Ramdisk;
  if (!FindBootImageInMemory(&Ramdisk)) {
    LogPrint("boot ramdisk: no /chosen initrd and no boot image buffer");
    SetStatusText(State, u"ramdisk: not found in FDT or memory");
    return;
  }
  PublishRange(State, Ramdisk.Start, Ramdisk.End, "boot.img buffer");
}

BOOLEAN BootRamDiskPresent() {
  LogQuiet Quiet;
  UINT64 Start = 0;
  UINT64 End = 0;
  BootImageRamdisk Ramdisk;
  return FindChosenInitrd(&Start, &End) || FindBootImageInMemory(&Ramdisk) ? TRUE : FALSE;
}

EFI_STATUS EFIAPI RamDiskReadBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  (VOID) This;
  const RamDiskDevice *Disk = &mRamDisk;
  if (BufferSize % RAM_DISK_BLOCK_SIZE != 0 || BufferSize == 0 || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (MediaId != RAM_DISK_MEDIA_ID) {
    return EFI_MEDIA_CHANGED;
  }
  if (!BlockRangeFits(Lba, BufferSize / RAM_DISK_BLOCK_SIZE, Disk->Media.LastBlock)) {
    return EFI_INVALID_PARAMETER;
  }
  // Lba is at most LastBlock, so the offset lies inside the published
  // length. What lies past the ramdisk in its last block is not its memory.
  const UINT64 Offset = Lba * RAM_DISK_BLOCK_SIZE;
  const UINT64 Left = Offset < Disk->Size ? Disk->Size - Offset : 0;
  const UINTN Copied = BufferSize < Left ? BufferSize : (UINTN)Left;
  CopyMem(Buffer, reinterpret_cast<const VOID *>(static_cast<UINTN>(Disk->Base + Offset)), Copied);
  ZeroMem(static_cast<UINT8 *>(Buffer) + Copied, BufferSize - Copied);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskWriteBlocks(EFI_BLOCK_IO_PROTOCOL *This, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  (VOID) This;
  (VOID) MediaId;
  (VOID) Lba;
  (VOID) BufferSize;
  (VOID) Buffer;
  return EFI_WRITE_PROTECTED;
}
