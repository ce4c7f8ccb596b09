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

// The rule for paths inside a kext bundle (and for the bundle itself once
// one leading separator is dropped): TRUE when Text is not empty, no piece
// between '/' or '\' separators is empty, "." or "..", and every byte is
// printable ASCII other than ':'. So "Contents/MacOS/x" and "a b/c" pass;
// "", "/a", "a/", "a//b", "a/../b" and "c:x" do not. Null Text fails.
BOOLEAN IsSafeRelativePath(const CHAR8 *Text);

// What a resolved path names.
enum BootPathKind : UINT32 {
  BOOT_PATH_FILE = 0,         // Text on Volume
  BOOT_PATH_FV_FILE = 1,      // "\fv:" and a GUID: the file FvFile of whichever firmware volume holds it
  BOOT_PATH_FV_BAD_GUID = 2,  // "\fv:" and text that is no GUID: names no file
};

// A path of the model: an image, initrd, DTB, driver, ACPI table or kext
// file. Zero-filled, it is "no path".
struct BootPath {
  EFI_HANDLE Volume;  // where a file path is read; null for the built-in configuration
  CHAR16 *Text;       // the resolved path, as messages show it; null: no path. Owned by the model
  UINT32 Kind;        // BootPathKind, decided once from Text
  EFI_GUID FvFile;    // the file's name, for BOOT_PATH_FV_FILE
};

// A BootPath for the resolved Text (taken over, may be null) on Volume: a
// text beginning with "\fv:" (exactly so) names a firmware-volume file.
BootPath MakeBootPath(EFI_HANDLE Volume, CHAR16 *Text);

// MakeBootPath of ResolveConfigPath(Base, Text). Text null, or memory that
// runs out, gives no path.
BootPath ResolveBootPath(EFI_HANDLE Volume, const CHAR16 *Base, const CHAR8 *Text);

// The device path LoadImage wants for Path: the volume's device path
// followed by a file-path node, or, for a firmware-volume file, the device
// path of the first firmware volume (in handle order) that holds the file,
// followed by a firmware-file node; Path->Volume is not used then. Null for
// no path, a file path without a volume, a file path longer than
// MAX_FILE_PATH_NODE_CHARS, bad GUID text, a GUID no firmware volume holds,
// or no memory.
EFI_DEVICE_PATH_PROTOCOL *BootPathToDevicePath(const BootPath *Path);

// 8-bit text to CHAR16, bytes of 0x80 and above becoming '?'. Null for
// null Text or no memory.
CHAR16 *AsciiToUnicodeDup(const CHAR8 *Text);

// Compares with only the ASCII letters folded to upper case. Returns the
// difference of the first differing (folded) characters, 0 when equal; a
// prefix compares lower than the longer string.
INTN StrCaseCompare(const CHAR16 *First, const CHAR16 *Second);
