// One configured UEFI driver, an element of BootConfig.Drivers.
#pragma once

#include "core/Paths.h"

struct DriverSpec {
  BootPath Path;      // the image, on the volume the configuration came from
  CHAR16 *Args;       // load options, or null
  BOOLEAN Connect;    // ask for a connection of all controllers after the drivers
  CHAR8 *Source;      // label of where the driver was configured
};
