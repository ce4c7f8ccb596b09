// The EDID protocols a graphics driver installs beside its graphics output:
// the display's identification block as the driver read it (discovered)
// and as it is in force (active, possibly overridden by the platform). The
// two records have the same layout.
#pragma once

#include "efi/Types.h"

struct EFI_EDID_ACTIVE_PROTOCOL {
  UINT32 SizeOfEdid;  // 0 when the display gave none
  UINT8 *Edid;
};

struct EFI_EDID_DISCOVERED_PROTOCOL {
  UINT32 SizeOfEdid;
  UINT8 *Edid;
};
