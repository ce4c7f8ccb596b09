#include "ui/Logo.h"

// The menu background the logo is drawn on.
#define LOGO_BACKGROUND 0x0B0C0F

VOID RasterizeLogo(UINT32 *Buffer, UINT64 Size) {
  // The vector artwork is not drawn yet: the square keeps the background,
  // so the layout around it is already the final one.
  for (UINT64 Index = 0; Index < Size * Size; Index++) {
    Buffer[Index] = LOGO_BACKGROUND;
  }
}
