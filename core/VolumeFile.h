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
