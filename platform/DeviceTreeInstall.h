// The device tree an entry boots with: a patched copy of the firmware's tree
// or of the entry's DTB file, installed as the device-tree configuration
// table for one boot attempt.
#pragma once

#include "config/BootEntry.h"
#include "platform/DtApply.h"

// The room a working copy has beyond its source tree and its patches' values.
#define DT_WORKING_ROOM 65536

// Builds and installs Entry's device tree when Entry->Dtb is set: a copy of
// the firmware's tree ("firmware") or of the DTB file on Entry->Volume, in
// EfiACPIReclaimMemory pages so that it survives the hand-over, with the
// global patches and then the entry's applied and packed, published under
// the device-tree table GUID. Patches that fail are only logged.
//
// The caller remembers the firmware's table before the call and, once the
// attempt is over, gives it back with ReleaseEntryDeviceTree. On success
// *Installed and *InstalledSize describe the packed copy (null and 0 when
// the entry has no Dtb: nothing is touched then, not even for global
// patches). On failure nothing stays allocated and the firmware's table is
// untouched:
//   "dt: cannot read %s: %r"         the read status
//   "dt: %s is not a flattened device tree"
//                                    EFI_VOLUME_CORRUPTED (not openable, as
//                                    DtIsOpenableTree says)
//   "dt: entry wants the firmware DTB but none is installed"
//                                    EFI_NOT_FOUND
//   (no message)                     the page allocation's status, or
//                                    EFI_OUT_OF_RESOURCES for a working size
//                                    beyond 2 GiB; EFI_VOLUME_CORRUPTED when
//                                    the copy cannot be opened; the status of
//                                    InstallConfigurationTable
EFI_STATUS InstallEntryDeviceTree(BootConfig *Config, BootEntry *Entry, VOID **Installed, UINTN *InstalledSize);

// Puts FirmwareTree (null: no table) back as the device-tree configuration
// table and frees the pages of Installed, the copy made for the attempt.
// The pages are kept when the firmware refuses to put its table back, since
// the table may still point at them.
VOID ReleaseEntryDeviceTree(VOID *FirmwareTree, VOID *Installed);
