// Block slices: sub-ranges of partitions published as block devices of
// their own, so the firmware mounts what lies inside them.
#pragma once

#include "config/Config.h"

// Publishes the configured partition sub-ranges ([[block_slice]]) as block
// devices.
VOID PublishBlockSlices(const BootConfig *Config);
