// Reading files from volumes: handles that carry the simple file system
// protocol. Every file is opened read-only, and every path through these
// functions closes what it opened.
#pragma once

#include "efi/Types.h"
#include "efi/protocols/SimpleFileSystem.h"

// Opens Path (absolute from the volume's root, backslash separators) on
// Volume for reading. A directory opens like a file. The caller closes
// *File.
//   EFI_NOT_FOUND       Volume is null
//   other errors        the firmware's status: no file system on the
//                       handle, the volume cannot be opened, no such file
EFI_STATUS OpenVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, EFI_FILE_PROTOCOL **File);

// The largest file of each kind that is read whole. Each is far beyond what
// real use needs; a larger file is a mistake (or a damaged file system), and
// refusing it costs nothing while reading it can cost minutes or the memory
// the boot needs.
#define FILE_CAP_CONFIG 0x100000ULL          // 1 MiB: tolvar.toml, Kit.toml
#define FILE_CAP_DEVICE_TREE 0x800000ULL     // 8 MiB: DTB files, overlays
#define FILE_CAP_ACPI_TABLE 0x800000ULL      // 8 MiB: one ACPI table
#define FILE_CAP_PLIST 0x800000ULL           // 8 MiB: a kext's property list
#define FILE_CAP_EXECUTABLE 0x10000000ULL    // 256 MiB: driver images, kext executables
#define FILE_CAP_INITRD 0x40000000ULL        // 1 GiB: an initrd or ramdisk

// Reads the whole file, at most MaxSize bytes, into a pool buffer one byte
// longer than the data, that byte being zero, so text can go to parsers as
// a terminated string. *Buffer and *Size are null and 0 on every failure;
// on success the caller frees *Buffer.
//   EFI_BAD_BUFFER_SIZE   the file is larger than MaxSize, logged as
//                         "file %s is %lu bytes, more than the %lu allowed"
//   EFI_DEVICE_ERROR      the file's information cannot be read
//   EFI_NOT_FOUND         Path names a directory (or Volume is null)
//   EFI_OUT_OF_RESOURCES  no memory for the data
//   other errors          OpenVolumeFile's or Read's status
EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, UINT64 MaxSize, VOID **Buffer, UINTN *Size);

// Reads bytes of the file from Offset, at most *Size of them, into Buffer
// and sets *Size to the number read (fewer at the file's end): enough to
// tell a file's kind, or to take one section of a large image, without
// reading all of it. (A directory reads as nothing, or as an error: its
// records do not fit a small buffer.)
//   EFI_NOT_FOUND       Volume is null
//   other errors        OpenVolumeFile's, SetPosition's or Read's status
EFI_STATUS ReadVolumeFileAt(EFI_HANDLE Volume, const CHAR16 *Path, UINT64 Offset, VOID *Buffer, UINTN *Size);

// The names of one directory's entries, each a pool copy, freed with the
// list.
class DirectoryNameList {
 public:
  DirectoryNameList() = default;
  ~DirectoryNameList();
  DirectoryNameList(const DirectoryNameList &) = delete;
  DirectoryNameList &operator=(const DirectoryNameList &) = delete;

  // Copies the Length characters of Name; FALSE when memory runs out.
  BOOLEAN Add(const CHAR16 *Name, UINTN Length);
  // Orders the names with only the ASCII letters' case folded.
  VOID Sort();

  UINTN Count() const { return Count_; }
  const CHAR16 *operator[](UINTN Index) const { return Names_[Index]; }

 private:
  CHAR16 **Names_ = nullptr;
  UINTN Count_ = 0;
  UINTN Room_ = 0;
};

// Every entry name of the directory Path on Volume but "." and "..", in
// *Names (emptied first is not needed: give it a fresh list), sorted as
// DirectoryNameList::Sort does. A read that fails, returns nothing or a
// record too short to name anything ends the list.
//   EFI_NOT_FOUND         Path is no directory (or Volume is null)
//   EFI_DEVICE_ERROR      the directory's information cannot be read
//   EFI_OUT_OF_RESOURCES  no memory for a name
//   other errors          OpenVolumeFile's status
EFI_STATUS ReadDirectoryNames(EFI_HANDLE Volume, const CHAR16 *Path, DirectoryNameList *Names);

// Directory, a backslash (unless it ends in one) and Name, in a pool string
// the caller frees; null without memory.
CHAR16 *DirectoryChildPath(const CHAR16 *Directory, const CHAR16 *Name);
