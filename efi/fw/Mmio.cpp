// Device registers on the firmware: volatile accesses at their physical
// addresses, and the barrier instructions themselves.
#include "efi/Mmio.h"

UINT32 MmioRead32(UINTN Address) { return *reinterpret_cast<volatile const UINT32 *>(Address); }

VOID MmioWrite32(UINTN Address, UINT32 Value) { *reinterpret_cast<volatile UINT32 *>(Address) = Value; }

// The "memory" clobber keeps the compiler from moving accesses across the
// barrier as well.
VOID MmioStoreBarrier() { __asm__ __volatile__("dsb st" ::: "memory"); }

VOID MmioFullBarrier() { __asm__ __volatile__("dsb sy" ::: "memory"); }

VOID MmioLoadBarrier() { __asm__ __volatile__("dmb ld" ::: "memory"); }
