#pragma once

#include "config/Config.h"

// Publishes the configured partition sub-ranges as block devices.
VOID PublishBlockSlices(BootConfig *Config);
