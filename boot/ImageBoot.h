// Starting the image of an EFI or Linux entry (booted the same way: a Linux
// kernel is an EFI-stub image).
#pragma once

#include "config/BootEntry.h"

// Loads Entry's Path (from its volume or a firmware volume), hands Args (may
// be null; it must outlive the call) over as the load options and starts
// the image. Returns the image's own status when it was started, else:
//   EFI_NOT_FOUND             the path cannot be resolved
//   other errors              LoadImage's status
EFI_STATUS BootImageEntry(const BootEntry *Entry, CHAR16 *Args);
