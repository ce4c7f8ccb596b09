// Display setup: how the menu is presented for the whole run.
#pragma once

#include "config/Config.h"
#include "platform/PlatformState.h"
#include "ui/UiContext.h"

// Decides how the menu is presented (graphics, text console or headless,
// size, orientation, scale, margin and the presentation) and fills the
// context with it, with an empty layout, and with the status line, which
// sums up Platform's drivers and RAM disk and the kits Config loaded.
VOID UiSetup(const BootConfig *Config, const PlatformState *Platform, UiContext *Ui);

// The presentation UiSetup gives a screen of Mode (UiMode) and, in
// graphics, orientation and theme (ThemeKind); null headless.
const UiPresentation *UiPresentationFor(UINT32 Mode, BOOLEAN Portrait, UINT32 Theme);
