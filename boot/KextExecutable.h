// The check a kext's executable must pass before it is handed to the XNU
// loader: a 64-bit little-endian Mach-O kext bundle for AArch64 whose load
// commands tile their area exactly.
#pragma once

#include "efi/Types.h"

#define MH_MAGIC_64 0xFEEDFACFU
#define CPU_TYPE_ARM64 0x0100000CU
#define MH_KEXT_BUNDLE 11U
#define MACH_HEADER_64_SIZE 32U

// TRUE when the Size bytes at Bytes hold a whole 32-byte header with the
// 64-bit magic, CPU type ARM64, file type MH_KEXT_BUNDLE and a CPU subtype
// of 0 or 2 in its low 24 bits (the capability bits above are free); when
// the load commands' area (its size at offset 20) fits behind the header
// and their number (offset 16) is at most one per 8 bytes of it; and when
// the commands, each at least 8 bytes, a multiple of 8 and inside the area,
// end exactly where the area ends. Reads nothing outside the Size bytes;
// null Bytes fails.
BOOLEAN CheckKextExecutable(const VOID *Bytes, UINTN Size);
