// The graphics themes as data: one record per theme with its word, its two
// presentations and how it sizes its text, so that a third theme is one
// more record and its own pair of files (layout and drawing).
#pragma once

#include "ui/UiScreen.h"

struct UiTheme {
  UINT32 Kind;        // ThemeKind
  const CHAR8 *Word;  // as the configuration and the log name it
  const UiPresentation *Landscape;
  const UiPresentation *Portrait;
  // The side margin and the automatic text scale for the screen's pixels
  // and orientation.
  VOID (*FitPixels)(UiScreen *Screen);
  // The smallest text scales at which entry titles have capitals at least
  // TitlePixels high and every other text at least TextPixels.
  VOID (*FitDensity)(UiScreen *Screen, UINT64 TitlePixels, UINT64 TextPixels);
};

// The record of theme Kind; the default theme's for a kind no record has.
const UiTheme *UiThemeFor(UINT32 Kind);

// Scale steps: the smallest scale at which a glyph Rows pixels high at
// scale 1 is at least Pixels high, and never below 1.
inline UINT64 ScaleForHeight(UINT64 Pixels, UINT64 Rows) { return Pixels > Rows ? (Pixels + Rows - 1) / Rows : 1; }
