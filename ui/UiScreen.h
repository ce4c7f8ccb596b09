// The screen the menu is presented on, as display setup decides it once for
// the whole run: graphics, text console or headless, its size, text scale,
// orientation, theme and margin, and the presentation that lays the menu out
// and draws it there.
#pragma once

#include "efi/Types.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;
struct UiPresentation;

enum UiMode : UINT32 { UI_GRAPHICS = 0, UI_TEXT = 1, UI_HEADLESS = 2 };

struct UiScreen {
  UINT32 Mode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop;  // graphics only
  UINT32 Width;                       // pixels, graphics only
  UINT32 Height;
  UINT64 Scale;                       // of the menu's text, at least 1 in graphics
  UINT8 Portrait;
  UINT32 Theme;                       // ThemeKind
  UINT64 Margin;                      // pixels left free on each side
  // Where the screen's physical size is known (graphics only): its visible
  // area in millimetres, in the orientation of the pixels, and what that
  // asks of the menu. All 0 when it is not known.
  UINT32 WidthMm;
  UINT32 HeightMm;
  UINT32 SizeSource;                  // ScreenSizeSource
  UINT64 SmallScale;                  // secondary text; 0: the theme derives it from Scale
  UINT64 BodyScale;                   // the oc-like theme's Font8x16 lines; 0: derived
  UINT64 MinRowPitch;                 // pixels from one entry row to the next, at least
  UINT64 MinRowHeight;                // pixels of an entry row's tap target, at least
  UINT64 TextColumns;                 // text console only
  UINT64 TextRows;
  const UiPresentation *Presentation; // null: headless, nothing is drawn
};
