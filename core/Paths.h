// Turning configuration paths into volume paths and device paths, and the
// two string helpers the configuration code leans on. Every string and
// device path returned is a pool buffer the caller frees with FreePool.
#pragma once

#include "efi/Types.h"
#include "efi/protocols/DevicePath.h"

// The longest path a file-path device-path node can hold: its 16-bit length
// covers the 4-byte header, the characters and their terminating zero.
#define MAX_FILE_PATH_NODE_CHARS 32764

// Configuration path text (8-bit, either separator) to a volume path.
// Text beginning with "fv:" (exactly so) or a separator ignores Base; other
// text is taken relative to Base (normally \EFI\Tolvar), or to the root when
// Base is null. Separators become backslashes and runs of them collapse;
// bytes of 0x80 and above become '_'; dot segments stay as written.
// "fv:GUID" therefore becomes "\fv:GUID". Null for null Text or no memory.
CHAR16 *ResolveConfigPath(const CHAR16 *Base, const CHAR8 *Text);

// The device path LoadImage wants for Path: the volume's device path
// followed by a file-path node, or, for "\fv:" and a 36-character GUID, the
// device path of the first firmware volume (in handle order) that holds
// the file, followed by a firmware-file node; Volume is not used then. Null
// for a null Path, a null Volume with a plain path, a plain path longer
// than MAX_FILE_PATH_NODE_CHARS, bad GUID text, a GUID no firmware volume
// holds, or no memory.
EFI_DEVICE_PATH_PROTOCOL *BootPathToDevicePath(EFI_HANDLE Volume, const CHAR16 *Path);

// 8-bit text to CHAR16, bytes of 0x80 and above becoming '?'. Null for
// null Text or no memory.
CHAR16 *AsciiToUnicodeDup(const CHAR8 *Text);

// Compares with only the ASCII letters folded to upper case. Returns the
// difference of the first differing (folded) characters, 0 when equal; a
// prefix compares lower than the longer string.
INTN StrCaseCompare(const CHAR16 *First, const CHAR16 *Second);
