// The device tree an entry boots with: a patched copy of the firmware's tree
// or of the entry's DTB file, installed as the device-tree configuration
// table for one boot attempt.
#pragma once

#include "config/BootEntry.h"

// Builds and installs Entry's device tree when Entry->Dtb is set. On success
// *Installed and *InstalledSize describe the copy (null and 0 when the entry
// has no Dtb); the caller puts the firmware's table back when the attempt
// returns, with ReleaseEntryDeviceTree.
EFI_STATUS InstallEntryDeviceTree(BootConfig *Config, BootEntry *Entry, VOID **Installed, UINTN *InstalledSize);

// Puts FirmwareTree (null: no table) back as the device-tree configuration
// table and releases the copy made for the attempt.
VOID ReleaseEntryDeviceTree(VOID *FirmwareTree, VOID *Installed);
