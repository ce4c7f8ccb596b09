#pragma once

#include "config/Config.h"

// Decides from the boot-attempt cell whether the fallback entry becomes the
// default.
VOID BootGuardDecide(BootConfig *Config);
// Counts the attempt of the XNU entry at Index before it boots.
VOID BootGuardArm(BootConfig *Config, UINTN Index);
