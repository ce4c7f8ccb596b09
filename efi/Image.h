// Helpers for images this application loads and starts.
#pragma once

#include "efi/Types.h"

// Hands Options (null: none) to a loaded image as its load options, with the
// terminating zero counted. The text must live as long as the image runs.
VOID SetImageLoadOptions(EFI_HANDLE Image, CHAR16 *Options);

// Where this image's own code runs: *Base is the address of its address 0
// (where a debugger places the symbols of the ELF, linked at 0) and *Size
// the bytes of code, data and bss from there. On the firmware it comes from
// the code itself, since the image the firmware loaded need not be the one
// that runs (tolvar.efi unpacks the application into pages of its own); the
// host build gives the simulated loaded image's. FALSE when it is not known.
BOOLEAN RunningImageRange(UINTN *Base, UINTN *Size);
