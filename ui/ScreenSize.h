// The screen's physical size, for a menu sized in millimetres rather than
// pixels: from the configuration, the firmware tree's panel node or the
// display's EDID, in that order; unknown when none of them says.
#pragma once

#include "config/Config.h"
#include "efi/Types.h"
#include "ui/UiScreen.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

enum ScreenSizeSource : UINT32 {
  SCREEN_SIZE_UNKNOWN = 0,
  SCREEN_SIZE_CONFIG = 1,  // [ui] screen_mm
  SCREEN_SIZE_PANEL = 2,   // width-mm and height-mm of a panel in the firmware tree
  SCREEN_SIZE_EDID = 3,    // the display's EDID
};

struct ScreenSize {
  UINT32 WidthMm;  // both 0 when unknown
  UINT32 HeightMm;
  UINT32 Source;   // ScreenSizeSource
};

// The image size of an EDID block of Size bytes: the first detailed
// timing's millimetres, else the basic block's centimetres. FALSE when the
// block is not an EDID or gives no size.
BOOLEAN EdidImageSizeMm(const UINT8 *Edid, UINTN Size, UINT32 *WidthMm, UINT32 *HeightMm);

// The first node of the flattened tree Fdt that is not disabled and has
// both width-mm and height-mm (not 0): TRUE with them.
BOOLEAN DtPanelSizeMm(const VOID *Fdt, UINT32 *WidthMm, UINT32 *HeightMm);

// The size of the screen Gop shows on (null: no EDID to ask), from the
// first source that gives one.
ScreenSize FindScreenSize(const BootConfig *Config, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop);

// Where a size came from, for the log: "[ui] screen_mm", "the firmware's
// panel node", "EDID".
const CHAR8 *ScreenSizeSourceText(UINT32 Source);

// The physical size of Screen as the log and the tools tell it: "68x151 mm
// from [ui] screen_mm, 15.9 px/mm" (pixels per millimetre up the screen);
// empty when the size is not known.
#define SCREEN_SIZE_TEXT_SIZE 96
VOID ScreenSizeText(const UiScreen *Screen, CHAR8 *Out, UINTN OutSize);
