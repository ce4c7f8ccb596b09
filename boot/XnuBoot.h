// Handing an XNU entry to the XNU loader that another component installs;
// the boot manager has no loader of its own.
#pragma once

#include "config/BootEntry.h"

// Boots Entry through the XNU loader protocol with Args (may be null), the
// device tree installed for the attempt (null when none) and the ramdisk
// (the entry's initrd, null when none).
//   EFI_UNSUPPORTED  no XNU loader protocol is installed
EFI_STATUS BootXnuEntry(const BootConfig *Config, const BootEntry *Entry, CHAR16 *Args, VOID *DeviceTree, UINTN DeviceTreeSize, VOID *Ramdisk,
                        UINTN RamdiskSize);
