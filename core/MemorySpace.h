// What the firmware knows of the physical address space: whether a range
// is memory the application may read, and whether it is device registers
// the firmware itself has mapped. An address the firmware describes as
// neither can fault when touched.
#pragma once

#include "efi/Types.h"

// TRUE when all of [Start, End) lies in memory-map descriptors of memory:
// loader, boot-services and runtime code and data, conventional, ACPI
// reclaim and NVS, and persistent memory. Device registers, reserved and
// unusable memory and ranges the map does not list are not. FALSE too when
// the map cannot be had.
BOOLEAN RangeIsMemory(UINT64 Start, UINT64 End);

// TRUE when the firmware knows all of [Start, End) as memory-mapped I/O:
// asked through the DXE services table's GetMemorySpaceDescriptor when the
// firmware publishes that table, else found in the memory map's MMIO
// descriptors (which list only the regions runtime services need).
BOOLEAN RangeIsKnownMmio(UINT64 Start, UINT64 End);
