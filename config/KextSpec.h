// One configured kernel extension for XNU entries: an element of an entry's
// Kexts (entry scope) or of BootConfig.Kexts (kit scope). All three paths
// are on the same volume, the one the kext's files are read from.
#pragma once

#include "core/Paths.h"

struct KextSpec {
  CHAR8 *EntryId;           // kit scope: id of the entry it belongs to; entry scope: null
  BootPath Bundle;          // the .kext bundle directory
  BootPath Plist;           // the property list inside the bundle
  BootPath Executable;      // the executable inside the bundle, or no path
  BOOLEAN Incomplete;       // a path or the id could not be copied; booting with it fails
  UINT64 Line;              // the line of its table in its file, for the tools
};
