// A monotonic clock for timing the application's own steps.
//
// On the firmware it is the CPU's generic timer (CNTVCT_EL0 at the rate in
// CNTFRQ_EL0), which every AArch64 UEFI machine runs; the host build links
// the simulation's version, which reads its virtual clock.
#pragma once

#include "efi/Types.h"

// Microseconds since an arbitrary start that does not change during a run;
// 0 when the machine reports no timer rate.
UINT64 ReadClockMicroseconds();
