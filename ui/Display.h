#pragma once

#include "config/Config.h"
#include "ui/UiContext.h"

// Decides how the menu is presented (graphics, text console or headless)
// and fills the context with it and with the status line.
VOID UiSetup(BootConfig *Config, UiContext *Ui);
