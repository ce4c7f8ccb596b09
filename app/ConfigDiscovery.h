#pragma once

#include "config/Config.h"

// Finds and loads the configuration into the zero-filled Config, makes sure
// there is at least one entry and settles the default entry.
VOID DiscoverConfiguration(BootConfig *Config, EFI_HANDLE ImageHandle);
