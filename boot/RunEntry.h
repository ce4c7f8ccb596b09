// Doing what the user chose: an action, or one boot attempt of an image
// entry with its preparations made and undone in a fixed order.
#pragma once

#include "config/Config.h"
#include "ui/UiContext.h"

// Runs Config's entry Index with Args (the entry's own Args or the text the
// confirmation built; may be null). Everything installed for the attempt is
// withdrawn before it returns, and Ui's notice line tells the outcome.
// Returns TRUE when the entry is the exit action and the application must
// end; FALSE when the menu is to be shown again.
BOOLEAN RunEntry(UiContext *Ui, BootConfig *Config, UINTN Index, CHAR16 *Args);
