// What the serial log tells about the configuration in use: the counts of
// what was loaded, then one line per menu entry.
#pragma once

#include "config/Config.h"

VOID LogConfigSummary(const BootConfig *Config);
