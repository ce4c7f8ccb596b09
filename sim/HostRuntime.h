// How the host build stops: a failed assertion in the application's code
// ends in DebugAssertHalt (efi/Debug.h); a test that breaks the simulated
// firmware's contract (freeing memory it never got, a second simulation)
// ends in SimFatal. Both print to the host's stderr and abort(), which a
// death test can catch.
#pragma once

#include "efi/Types.h"

[[noreturn]] void SimFatal(const char *Format, ...) __attribute__((format(printf, 1, 2)));

// The CRC-32 of UEFI's tables and GPT headers (the one CalculateCrc32 gives).
UINT32 SimCrc32(const VOID *Data, UINTN Size);
