#pragma once

#include "config/Config.h"

// Decides from the boot-attempt cell whether the fallback entry becomes the
// default.
VOID BootGuardDecide(BootConfig *Config);
