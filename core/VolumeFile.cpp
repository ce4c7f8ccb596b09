#include "core/VolumeFile.h"

#include "core/Log.h"
#include "core/Paths.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Sort.h"
#include "efi/String.h"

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

EFI_STATUS ReadVolumeFileAt(EFI_HANDLE Volume, const CHAR16 *Path, UINT64 Offset, VOID *Buffer, UINTN *Size) {
  const UINTN Room = *Size;
  *Size = 0;
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenVolumeFile(Volume, Path, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Opened(File);
  if (Offset != 0) {
    Status = File->SetPosition(File, Offset);
    if (EFI_ERROR(Status)) {
      return Status;
    }
  }
  UINTN ReadSize = Room;
  Status = File->Read(File, &ReadSize, Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Size = ReadSize < Room ? ReadSize : Room;
  return EFI_SUCCESS;
}

// Room for the first names of a directory; the list doubles from there.
static const UINTN kFirstNameRoom = 16;

// One directory entry at a time: the fixed part of EFI_FILE_INFO and a name
// of up to 255 characters with its zero.
static const UINTN kDirectoryInfoSize = 592;
static_assert(SIZE_OF_EFI_FILE_INFO + 256 * sizeof(CHAR16) == kDirectoryInfoSize, "room for a 255-character name");

DirectoryNameList::~DirectoryNameList() {
  for (UINTN Index = 0; Index < Count_; Index++) {
    FreePool(Names_[Index]);
  }
  FreePool(Names_);
}

BOOLEAN DirectoryNameList::Add(const CHAR16 *Name, UINTN Length) {
  if (Count_ == Room_) {
    const UINTN Room = Room_ == 0 ? kFirstNameRoom : Room_ * 2;
    CHAR16 **Grown = static_cast<CHAR16 **>(ReallocatePool(Room_ * sizeof(CHAR16 *), Room * sizeof(CHAR16 *), Names_));
    if (Grown == nullptr) {
      return FALSE;
    }
    Names_ = Grown;
    Room_ = Room;
  }
  CHAR16 *Copy = static_cast<CHAR16 *>(AllocateZeroPool((Length + 1) * sizeof(CHAR16)));
  if (Copy == nullptr) {
    return FALSE;
  }
  CopyMem(Copy, Name, Length * sizeof(CHAR16));
  Names_[Count_++] = Copy;
  return TRUE;
}

static INTN EFIAPI CompareNames(const VOID *First, const VOID *Second) {
  return StrCaseCompare(*static_cast<CHAR16 *const *>(First), *static_cast<CHAR16 *const *>(Second));
}

VOID DirectoryNameList::Sort() {
  CHAR16 *Scratch = nullptr;
  QuickSort(Names_, Count_, sizeof(CHAR16 *), CompareNames, &Scratch);
}

EFI_STATUS ReadDirectoryNames(EFI_HANDLE Volume, const CHAR16 *Path, DirectoryNameList *Names) {
  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status = OpenVolumeFile(Volume, Path, &File);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  FileHandle Directory(File);
  {
    PoolPtr<EFI_FILE_INFO> Info(ReadFileInfo(File));
    if (!Info) {
      return EFI_DEVICE_ERROR;
    }
    // Reading a plain file would hand out its bytes as names.
    if ((Info->Attribute & EFI_FILE_DIRECTORY) == 0) {
      return EFI_NOT_FOUND;
    }
  }
  alignas(EFI_FILE_INFO) UINT8 Buffer[kDirectoryInfoSize];
  const EFI_FILE_INFO *Entry = reinterpret_cast<const EFI_FILE_INFO *>(Buffer);
  for (;;) {
    UINTN Size = sizeof(Buffer);
    if (EFI_ERROR(File->Read(File, &Size, Buffer)) || Size <= SIZE_OF_EFI_FILE_INFO) {
      break;
    }
    // The name need not be terminated inside what the driver returned.
    const UINTN Room = ((Size < sizeof(Buffer) ? Size : sizeof(Buffer)) - SIZE_OF_EFI_FILE_INFO) / sizeof(CHAR16);
    const CHAR16 *Name = Entry->FileName;
    const UINTN Length = StrnLenS(Name, Room);
    if (Name[0] == u'.' && (Length == 1 || (Length == 2 && Name[1] == u'.'))) {
      continue;
    }
    if (!Names->Add(Name, Length)) {
      return EFI_OUT_OF_RESOURCES;
    }
  }
  Names->Sort();
  return EFI_SUCCESS;
}

CHAR16 *DirectoryChildPath(const CHAR16 *Directory, const CHAR16 *Name) {
  const UINTN DirectoryLength = StrLen(Directory);
  const UINTN Size = (DirectoryLength + StrLen(Name) + 2) * sizeof(CHAR16);
  CHAR16 *Path = static_cast<CHAR16 *>(AllocatePool(Size));
  if (Path != nullptr) {
    StrCpyS(Path, Size / sizeof(CHAR16), Directory);
    if (DirectoryLength == 0 || Directory[DirectoryLength - 1] != u'\\') {
      StrCatS(Path, Size / sizeof(CHAR16), u"\\");
    }
    StrCatS(Path, Size / sizeof(CHAR16), Name);
  }
  return Path;
}
