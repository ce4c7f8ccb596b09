// The default theme's screens (kDefaultLandscapePresentation and
// kDefaultPortraitPresentation in ui/Presentation.h) and how it sizes them.
#pragma once

#include "ui/UiScreen.h"

// The margin and automatic scale: a twelfth of the width on each side in
// portrait, none in landscape; a scale step per 540 pixels of height, and
// in portrait also per 270 of width.
VOID DefaultThemeFitPixels(UiScreen *Screen);

// Entry titles and all other text are Font8x19 (capitals 12 rows high): the
// screen's scale for the titles, the small scale for secondary text.
VOID DefaultThemeFitDensity(UiScreen *Screen, UINT64 TitlePixels, UINT64 TextPixels);
