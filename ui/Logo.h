// The product logo, rasterized into a square pixel buffer.
#pragma once

#include "efi/Types.h"

// Fills the Size x Size pixels of Buffer (0xRRGGBB words) with the logo on
// the menu background.
VOID RasterizeLogo(UINT32 *Buffer, UINT64 Size);
