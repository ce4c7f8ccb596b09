// Memory-mapped device registers: 32-bit loads and stores and the AArch64
// barriers that order them around a device's command and status registers.
//
// On the firmware these are volatile accesses at the physical address (the
// UEFI environment maps memory one to one). The host build links the
// simulation's versions instead, which reach the device models registered
// for the address.
#pragma once

#include "efi/Types.h"

// The 32-bit register at Address (4-byte aligned).
UINT32 MmioRead32(UINTN Address);
VOID MmioWrite32(UINTN Address, UINT32 Value);

// dsb st: stores before it complete before anything after it.
VOID MmioStoreBarrier();
// dsb sy: every access before it completes before anything after it.
VOID MmioFullBarrier();
// dmb ld: loads before it are ordered before the accesses after it.
VOID MmioLoadBarrier();
