// The oc-like theme's screens (kOcLikeLandscapePresentation and
// kOcLikePortraitPresentation in ui/Presentation.h) and its key hints.
#pragma once

#include "ui/UiContext.h"

// Draws a hint text such as "Enter: boot    Esc: stop timer" as keys in a
// bright colour, each followed by its description in a muted one, at scale
// S in the box from X to X + W at row Y: right-aligned or centred. The
// segments are separated by two or more spaces and split at their first
// ':' or '=' (not drawn). Draws nothing and returns FALSE when W is 0, the
// text is not in that form (a key or description empty or longer than 47
// characters) or does not fit.
BOOLEAN DrawKeyHints(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, BOOLEAN RightAlign);
