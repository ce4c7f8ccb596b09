// Starting the image of an EFI or Linux entry (booted the same way: a Linux
// kernel is an EFI-stub image).
#pragma once

#include "config/BootEntry.h"

// Loads Entry's Path (from its volume or a firmware volume), hands a copy of
// Args (may be null) over as the load options and starts the image; the
// copy is freed when the image has returned, Args itself is never handed
// out. A Linux entry's gzip'd kernel is unpacked first and loaded from
// memory (boot/CompressedKernel.h). Returns the image's own status when it
// was started, else:
//   EFI_NOT_FOUND             the path cannot be resolved
//   EFI_OUT_OF_RESOURCES      no memory for the copy of Args or the kernel
//   EFI_UNSUPPORTED           a kernel compressed other than with gzip
//   other errors              reading or unpacking a gzip'd kernel
//                             (GunzipKernel's statuses), LoadImage's status
EFI_STATUS BootImageEntry(const BootEntry *Entry, CHAR16 *Args);
