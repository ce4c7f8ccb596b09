// The image's data as tools/elf2efi.py carries it: deflated in the file,
// unpacked by the entry point before anything else reads it.
#pragma once

#include "efi/Types.h"

// Unpacks the data between __PackedStart and __PackedEnd (efi/fw/aa64.lds)
// in place and relocates its pointers to where the image was loaded. FALSE
// when the packed bytes are damaged or there is no memory to unpack them;
// the data is then unusable and the image must not go on.
BOOLEAN UnpackImageData();
