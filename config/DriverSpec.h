// One configured UEFI driver, an element of BootConfig.Drivers.
#pragma once

#include "efi/Types.h"

struct DriverSpec {
  EFI_HANDLE Volume;  // volume the configuration came from; null for the built-in one
  CHAR16 *Path;       // resolved image path
  CHAR16 *Args;       // load options, or null
  BOOLEAN Connect;    // ask for a connection of all controllers after the drivers
  CHAR8 *Source;      // label of where the driver was configured
};
