// What the serial log tells about the configuration in use: the counts of
// what was loaded, then one line per menu entry.
#pragma once

#include "config/Config.h"

// DefaultIndex is the entry flagged "default": the configuration's, or the
// one the boot guard chose for the run.
VOID LogConfigSummary(const BootConfig *Config, UINT64 DefaultIndex);
