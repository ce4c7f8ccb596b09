#pragma once

#include "efi/Types.h"

// The handle of the published boot RAM disk, or null.
extern EFI_HANDLE RamDiskHandle;
// What the menu's status line says about the RAM disk.
extern CHAR16 RamDiskStatusText[64];

// Publishes the ramdisk of the boot image as a read-only block device when
// one is found.
VOID PublishBootRamDisk();
