// The menu loop: the menu, the confirmation, the tools and the chosen
// entries, one after another until the exit action.
#pragma once

#include "config/Config.h"
#include "ui/UiContext.h"

// Shows the menu and runs the chosen entries until the exit action.
VOID MenuLoop(UiContext *Ui, BootConfig *Config);

// Runs the entry at Index with Args and, unless it ends the run, tells its
// outcome in the log and on Ui's notice line. TRUE when the application is
// to end.
BOOLEAN RunChosenEntry(UiContext *Ui, BootConfig *Config, UINTN Index, CHAR16 *Args);
