#pragma once

#include "config/Config.h"
#include "ui/UiContext.h"

// Shows the menu and runs the chosen entries until the exit action.
VOID MenuLoop(UiContext *Ui, BootConfig *Config);
