// One display of the menu: draws it, runs the countdown and reads keys until
// an entry is chosen.
#pragma once

#include "ui/MenuModel.h"
#include "ui/UiContext.h"

// Shows the menu of Model and returns the index of the entry to boot.
// FirstShow is set only for the first display of a run: only then does the
// configured timeout count down when a keyboard is present.
UINTN RunMenu(UiContext *Ui, const MenuModel *Model, BOOLEAN FirstShow);

// The number of text-input devices with a device path (a console splitter's
// virtual handle has none and does not count); 0 without ConIn.
UINTN CountInputDevices();
