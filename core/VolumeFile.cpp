#include "core/VolumeFile.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

EFI_STATUS OpenVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, EFI_FILE_PROTOCOL **File) {
  *File = nullptr;
  if (Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EFI_STATUS Status = HandleProtocolOf(Volume, &FileSystem);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *RootFile = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &RootFile);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Root(RootFile);
  EFI_FILE_PROTOCOL *Opened = nullptr;
  // Open takes a mutable name for historical reasons; no file system
  // writes to it.
  Status = RootFile->Open(RootFile, &Opened, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0);
  Root.Close();
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *File = Opened;
  return EFI_SUCCESS;
}

// Reads the file's EFI_FILE_INFO into a pool buffer; null when it cannot be
// read, including a record too short to hold the fixed fields.
static EFI_FILE_INFO *ReadFileInfo(EFI_FILE_PROTOCOL *File) {
  UINTN InfoSize = 0;
  EFI_STATUS Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL || InfoSize < SIZE_OF_EFI_FILE_INFO) {
    return nullptr;
  }
  PoolPtr<EFI_FILE_INFO> Info(static_cast<EFI_FILE_INFO *>(AllocateZeroPool(InfoSize)));
  if (!Info) {
    return nullptr;
  }
  Status = File->GetInfo(File, &gEfiFileInfoGuid, &InfoSize, Info.Get());
  if (EFI_ERROR(Status)) {
    return nullptr;
  }
  return Info.Release();
}

EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, UINT64 MaxSize, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;

  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenVolumeFile(Volume, Path, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Opened(File);

  UINT64 FileSize;
  {
    PoolPtr<EFI_FILE_INFO> Info(ReadFileInfo(File));
    if (!Info) {
      return EFI_DEVICE_ERROR;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      return EFI_NOT_FOUND;
    }
    FileSize = Info->FileSize;
  }

  // One more byte for the terminating zero: a cap of MAX_UINTN itself
  // would leave no room for it.
  if (FileSize > MaxSize || FileSize >= MAX_UINTN) {
    LogPrint("file %s is %lu bytes, more than the %lu allowed", Path, FileSize, MaxSize);
    return EFI_BAD_BUFFER_SIZE;
  }
  // Not zero-filled: the read fills it (an initrd can be hundreds of
  // megabytes), and only the terminating zero is set here.
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocatePool((UINTN)FileSize + 1)));
  if (!Data) {
    return EFI_OUT_OF_RESOURCES;
  }
  UINTN ReadSize = (UINTN)FileSize;
  Status = File->Read(File, &ReadSize, Data.Get());
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // A file system that reports more than it was asked for cannot move the
  // terminating zero.
  if (ReadSize > FileSize) {
    ReadSize = (UINTN)FileSize;
  }
  Data.Get()[ReadSize] = 0;
  *Buffer = Data.Release();
  *Size = ReadSize;
  return EFI_SUCCESS;
}
