// The menu loop: the menu, the confirmation, the tools and the chosen
// entries, one after another until the exit action.
#pragma once

#include "config/Config.h"
#include "guard/BootGuard.h"
#include "platform/PlatformState.h"
#include "ui/UiContext.h"

// Shows the menu of this run (Config's, with what the platform step and the
// boot guard left for it) and runs the chosen entries until the exit action.
VOID MenuLoop(UiContext *Ui, const BootConfig *Config, const PlatformState *Platform, BootGuardState *Guard);

// Runs the entry at Index with Args and, unless it ends the run, tells its
// outcome in the log and on Ui's notice line. TRUE when the application is
// to end.
BOOLEAN RunChosenEntry(UiContext *Ui, const BootConfig *Config, BootGuardState *Guard, UINTN Index, CHAR16 *Args);
