// The presentation state handed to every menu display: the screen display
// setup decided once (the base, so that a context serves wherever only the
// screen is needed), the layout of the display shown now, and the status
// and notice lines.
#pragma once

#include "ui/MenuLayout.h"
#include "ui/UiScreen.h"

#define UI_LINE_SIZE 96

struct UiContext : UiScreen {
  MenuLayout Layout;  // each display computes its own
  CHAR16 StatusLine[UI_LINE_SIZE];
  CHAR16 NoticeLine[UI_LINE_SIZE];
  CHAR16 SourceLine[UI_LINE_SIZE];  // the configuration's source, for the oc-like footer
};
