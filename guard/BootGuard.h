// The boot guard: counts boot attempts of XNU entries that the booted
// system did not confirm, and makes the fallback entry the default after
// too many.
#pragma once

#include "config/Config.h"

// The guard counts unconfirmed XNU attempts against a fallback entry. It
// stays out of the way when the machine booted from a boot image's RAM disk,
// when counting is off, and when there is no fallback to fall to.
BOOLEAN BootGuardApplies(const BootConfig *Config, BOOLEAN RamDiskPublished);

// Decides from the boot-attempt cell whether the fallback entry becomes the
// default. Runs only when BootGuardApplies; it alone sets GuardActive.
VOID BootGuardDecide(BootConfig *Config);

// Counts the attempt of the entry at Index before it boots. Does nothing
// unless the guard is active for this run and the entry is an XNU entry.
VOID BootGuardArm(BootConfig *Config, UINTN Index);
