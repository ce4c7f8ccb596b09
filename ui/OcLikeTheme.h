// The oc-like theme's screens (kOcLikeLandscapePresentation and
// kOcLikePortraitPresentation in ui/Presentation.h), how it sizes them, and
// its key hints.
#pragma once

#include "ui/UiContext.h"

// The margin and automatic scale: a fourteenth (portrait) or sixteenth
// (landscape) of the width on each side; a scale step per 240 pixels of
// width in portrait, per 360 of height in landscape.
VOID OcLikeThemeFitPixels(UiScreen *Screen);

// Entry titles are FontText10 (capitals 7 rows high) at the screen's scale,
// beside numbers and tags in FontCaps7 (5 rows); the small text is
// FontCaps7 and the message lines Font8x16 (10 rows), each at its own scale.
VOID OcLikeThemeFitDensity(UiScreen *Screen, UINT64 TitlePixels, UINT64 TextPixels);

// Draws a hint text such as "Enter: boot    Esc: stop timer" as keys in a
// bright colour, each followed by its description in a muted one, at scale
// S in the box from X to X + W at row Y: right-aligned or centred. The
// segments are separated by two or more spaces and split at their first
// ':' or '=' (not drawn). Draws nothing and returns FALSE when W is 0, the
// text is not in that form (a key or description empty or longer than 47
// characters) or does not fit; with FirstThatFit, as many of the first
// segments as fit (at least the first).
BOOLEAN DrawKeyHints(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, BOOLEAN RightAlign,
                     BOOLEAN FirstThatFit = FALSE);
