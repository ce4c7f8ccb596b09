// One configured kernel extension for XNU entries: an element of an entry's
// Kexts (entry scope) or of BootConfig.Kexts (kit scope).
#pragma once

#include "efi/Types.h"

struct KextSpec {
  EFI_HANDLE Volume;        // volume the kext's files are read from
  CHAR8 *EntryId;           // kit scope: id of the entry it belongs to; entry scope: null
  CHAR16 *BundlePath;       // resolved path of the .kext bundle directory
  CHAR16 *PlistPath;        // resolved path of the property list inside the bundle
  CHAR16 *ExecutablePath;   // resolved path of the executable, or null
  BOOLEAN Incomplete;       // a path or the id could not be copied; booting with it fails
};
