// Display setup: how the menu is presented for the whole run.
#pragma once

#include "config/Config.h"
#include "platform/PlatformState.h"
#include "ui/UiContext.h"

// Decides how the menu is presented (graphics, text console or headless)
// and fills the context with it and with the status line, which sums up
// Platform's drivers and RAM disk and the kits Config loaded.
VOID UiSetup(BootConfig *Config, const PlatformState *Platform, UiContext *Ui);
