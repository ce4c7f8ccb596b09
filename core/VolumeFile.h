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

// The largest file ReadVolumeFile reads: 1 GiB.
#define READ_VOLUME_FILE_MAX_SIZE 0x40000000ULL

// Reads the whole file into a pool buffer one byte longer than the data,
// that byte being zero, so text can go to parsers as a terminated string.
// *Buffer and *Size are null and 0 on every failure; on success the caller
// frees *Buffer.
//   EFI_BAD_BUFFER_SIZE   the file is larger than READ_VOLUME_FILE_MAX_SIZE
//   EFI_DEVICE_ERROR      the file's information cannot be read
//   EFI_NOT_FOUND         Path names a directory (or Volume is null)
//   EFI_OUT_OF_RESOURCES  no memory for the data
//   other errors          OpenVolumeFile's or Read's status
EFI_STATUS ReadVolumeFile(EFI_HANDLE Volume, const CHAR16 *Path, VOID **Buffer, UINTN *Size);
