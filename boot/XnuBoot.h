// Handing an XNU entry to the XNU loader that another component installs;
// the boot manager has no loader of its own.
#pragma once

#include "config/BootEntry.h"

// Boots Entry through the XNU loader protocol with Args (may be null), the
// device tree installed for the attempt (null and 0 when none) and the
// ramdisk (the entry's initrd read whole, null and 0 when none), with the
// kexts StageEntryKexts stages for it. Everything staged is freed before
// it returns. A loader that boots does not return; otherwise:
//   EFI_UNSUPPORTED        "xnu: no loader protocol installed; Tolvar does
//                          not provide one"; "xnu: unsupported loader
//                          revision or missing Boot callback"; "xnu: loader
//                          revision 1 cannot accept kexts" (once the kexts
//                          were read and checked)
//   EFI_INVALID_PARAMETER  "kext: invalid configuration; boot refused": a
//                          kit's kext description was faulty
//   StageEntryKexts's statuses
//   the loader's status    Boot returned ("xnu: handing off %u staged
//                          kext(s) to loader" came before)
EFI_STATUS BootXnuEntry(const BootConfig *Config, const BootEntry *Entry, CHAR16 *Args, VOID *DeviceTree, UINTN DeviceTreeSize, VOID *Ramdisk,
                        UINTN RamdiskSize);
