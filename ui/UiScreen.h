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
  UINT64 TextColumns;                 // text console only
  UINT64 TextRows;
  const UiPresentation *Presentation; // null: headless, nothing is drawn
};
