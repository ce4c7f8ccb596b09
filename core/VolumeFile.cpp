#include "core/VolumeFile.h"

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

namespace {

// Closes an open file when the scope ends.
class FileCloser {
 public:
  explicit FileCloser(EFI_FILE_PROTOCOL *File) : File_(File) {}
  ~FileCloser() { File_->Close(File_); }
  FileCloser(const FileCloser &) = delete;
  FileCloser &operator=(const FileCloser &) = delete;

 private:
  EFI_FILE_PROTOCOL *File_;
};

}  // namespace

EFI_STATUS OpenVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, EFI_FILE_PROTOCOL **File) {
  *File = nullptr;
  if (Volume == nullptr) {
    return EFI_NOT_FOUND;
  }
  VOID *Interface = nullptr;
  EFI_STATUS Status = gBS->HandleProtocol(Volume, &gEfiSimpleFileSystemProtocolGuid, &Interface);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = static_cast<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *>(Interface);
  EFI_FILE_PROTOCOL *Root = nullptr;
  Status = FileSystem->OpenVolume(FileSystem, &Root);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  EFI_FILE_PROTOCOL *Opened = nullptr;
  // Open takes a mutable name for historical reasons; no file system
  // writes to it.
  Status = Root->Open(Root, &Opened, const_cast<CHAR16 *>(Path), EFI_FILE_MODE_READ, 0);
  Root->Close(Root);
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

EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, VOID **Buffer, UINTN *Size) {
  *Buffer = nullptr;
  *Size = 0;

  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenVolumeFile(Volume, Path, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileCloser Closer(File);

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

  // One more byte for the terminating zero; a size that leaves no room for
  // it cannot be allocated anyway.
  if (FileSize >= MAX_UINTN) {
    return EFI_OUT_OF_RESOURCES;
  }
  PoolPtr<UINT8> Data(static_cast<UINT8 *>(AllocateZeroPool((UINTN)FileSize + 1)));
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
  *Buffer = Data.Release();
  *Size = ReadSize;
  return EFI_SUCCESS;
}
