// Starting the image of an EFI or Linux entry (booted the same way: a Linux
// kernel is an EFI-stub image), with its initrd published for the stub.
#pragma once

#include "config/BootEntry.h"

// Publishes the initrd when InitrdData is not null, loads Entry's Path from
// Entry's Volume (or a firmware volume), hands Args (may be null) over as the
// load options and starts the image. *InitrdHandle is set when the initrd
// was published, for the caller to withdraw after the image has returned,
// whatever the result. Args and the initrd data must outlive the call.
// Returns the image's own status when it was started, else:
//   EFI_ALREADY_STARTED, ...  the initrd could not be published
//   EFI_NOT_FOUND             the path cannot be resolved
//   other errors              LoadImage's status
EFI_STATUS BootImageEntry(BootEntry *Entry, CHAR16 *Args, VOID *InitrdData, UINTN InitrdSize, EFI_HANDLE *InitrdHandle);
