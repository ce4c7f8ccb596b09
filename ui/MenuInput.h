// One display of the menu: draws it, runs the countdown and reads keys until
// an entry is chosen.
#pragma once

#include "efi/Owners.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

// Shows the menu of Model and returns the index of the entry to boot.
// FirstShow is set only for the first display of a run: only then does the
// configured timeout count down when a keyboard is present. With EditedArgs
// the key 'e' opens the arguments of an editable entry (EditableEntryAt)
// for editing; when the entry is chosen by Enter in the editor,
// *EditedArgs owns the edited text to boot it with, else it stays empty.
UINTN RunMenu(UiContext *Ui, const MenuModel *Model, BOOLEAN FirstShow, PoolPtr<CHAR16> *EditedArgs = nullptr);

// The number of text-input devices with a device path (a console splitter's
// virtual handle has none and does not count); 0 without ConIn.
UINTN CountInputDevices();
