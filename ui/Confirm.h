// The confirmation prompt of entries that ask for one, with optional
// argument variants chosen on the device's volume keys.
#pragma once

#include "config/BootEntry.h"
#include "ui/UiContext.h"

// Asks on the menu's footer whether Entry is to be booted. Returns TRUE when
// confirmed; then *Choice is the chosen variant (0 without variants) and
// *Args the argument text to boot with: the entry's own Args, or a new pool
// string of Args and the variant's arguments that the caller frees when it
// differs from Entry->Args. The entry itself is never changed.
BOOLEAN ConfirmEntry(UiContext *Ui, const BootEntry *Entry, UINTN *Choice, CHAR16 **Args);
