// The CRC-32 of gzip, PNG and Ethernet (reflected polynomial 0xEDB88320),
// which is also the one of UEFI's CalculateCrc32; here for data of tens of
// megabytes, where the firmware's byte-at-a-time loop would cost more than
// unpacking it.
#pragma once

#include "efi/Types.h"

// The CRC-32 of Size bytes at Data, going on from Crc (0 to start; the CRC
// of earlier bytes to continue): Crc32(Crc32(0, A), B) is the CRC of A
// followed by B.
UINT32 Crc32(UINT32 Crc, const VOID *Data, UINTN Size);
