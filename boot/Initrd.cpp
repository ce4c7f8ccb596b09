#include "boot/Initrd.h"

#include "core/VolumeFile.h"
#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"

// Spelled out rather than taken from gLinuxEfiInitrdMediaGuid: a constant
// built from another object would need a constructor at start-up.
const INITRD_MEDIA_DEVICE_PATH InitrdMediaDevicePath = {
    {{MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, {sizeof(VENDOR_DEVICE_PATH), 0}},
     {0x5568E427, 0x68FC, 0x4F3D, {0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68}}},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {END_DEVICE_PATH_LENGTH, 0}},
};

// The firmware keeps the pointers it is given; the device path stays valid
// for the whole run, so withdrawing with the same pointers always matches.
static VOID *InitrdDevicePathInterface() { return const_cast<INITRD_MEDIA_DEVICE_PATH *>(&InitrdMediaDevicePath); }

EFI_STATUS PublishInitrd(INITRD_LOAD_FILE2 *Record, const VOID *Data, UINTN Size, EFI_HANDLE *Handle) {
  // A second initrd on the same path would leave the stub to pick one.
  EFI_DEVICE_PATH_PROTOCOL *Remaining = static_cast<EFI_DEVICE_PATH_PROTOCOL *>(InitrdDevicePathInterface());
  EFI_HANDLE Existing = nullptr;
  EFI_STATUS Status = gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Existing);
  if (!EFI_ERROR(Status) && IsDevicePathEnd(Remaining)) {
    return EFI_ALREADY_STARTED;
  }

  Record->InitrdData = Data;
  Record->InitrdSize = Size;
  EFI_HANDLE NewHandle = nullptr;
  Status = gBS->InstallMultipleProtocolInterfaces(&NewHandle, &gEfiDevicePathProtocolGuid, InitrdDevicePathInterface(),
                                                  &gEfiLoadFile2ProtocolGuid, Record, nullptr);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Handle = NewHandle;
  return EFI_SUCCESS;
}

VOID WithdrawInitrd(INITRD_LOAD_FILE2 *Record, EFI_HANDLE Handle) {
  gBS->UninstallMultipleProtocolInterfaces(Handle, &gEfiDevicePathProtocolGuid, InitrdDevicePathInterface(), &gEfiLoadFile2ProtocolGuid,
                                           Record, nullptr);
}

EFI_STATUS EntryInitrd::Read(const BootPath *Path) {
  Withdraw();
  VOID *Data = nullptr;
  EFI_STATUS Status = ReadVolumeFile(Path->Volume, Path->Text, FILE_CAP_INITRD, &Data, &Size_);
  Data_.Reset(Data);
  return Status;
}

// Size rounded up to a multiple of 4 bytes; FALSE when that overflows.
static BOOLEAN InitrdPaddedSize(UINTN Size, UINTN *Padded) {
  if (Size > MAX_UINTN - 3) {
    return FALSE;
  }
  *Padded = (Size + 3) & ~static_cast<UINTN>(3);
  return TRUE;
}

EFI_STATUS EntryInitrd::Append(const BootPath *Path, UINTN *PartSize) {
  Withdraw();
  *PartSize = 0;
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Path->Volume, Path->Text, FILE_CAP_INITRD, &Data, &Size);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  PoolPtr<VOID> Part(Data);
  UINTN Start = 0;
  UINTN PartRoom = 0;
  // One byte more stays zero behind the data, as with a file read whole.
  if (!InitrdPaddedSize(Size_, &Start) || !InitrdPaddedSize(Size, &PartRoom) || PartRoom >= MAX_UINTN - Start) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<UINT8> Joined(static_cast<UINT8 *>(AllocateZeroPool(Start + PartRoom + 1)));
  if (!Joined) {
    return EFI_OUT_OF_RESOURCES;
  }
  CopyMem(Joined.Get(), Data_.Get(), Size_);
  CopyMem(Joined.Get() + Start, Data, Size);
  Data_.Reset(Joined.Release());
  Size_ = Start + PartRoom;
  *PartSize = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI InitrdLoadFile(EFI_LOAD_FILE2_PROTOCOL *This, EFI_DEVICE_PATH_PROTOCOL *FilePath, BOOLEAN BootPolicy, UINTN *BufferSize,
                                 VOID *Buffer) {
  if (BootPolicy) {
    return EFI_UNSUPPORTED;
  }
  if (BufferSize == nullptr || !IsDevicePathValid(FilePath, 0)) {
    return EFI_INVALID_PARAMETER;
  }
  // The firmware hands over what follows the handle's own path: only a
  // request for exactly the initrd media path is served.
  if (!IsDevicePathEnd(FilePath)) {
    return EFI_NOT_FOUND;
  }
  const INITRD_LOAD_FILE2 *Record = reinterpret_cast<const INITRD_LOAD_FILE2 *>(This);
  if (Buffer != nullptr && *BufferSize >= Record->InitrdSize) {
    CopyMem(Buffer, Record->InitrdData, (UINTN)Record->InitrdSize);
    *BufferSize = (UINTN)Record->InitrdSize;
    return EFI_SUCCESS;
  }
  *BufferSize = (UINTN)Record->InitrdSize;
  return EFI_BUFFER_TOO_SMALL;
}
