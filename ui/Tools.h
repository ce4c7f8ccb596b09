// The tools submenu: lists the menu plug-ins other drivers installed and
// runs the one chosen.
#pragma once

#include "efi/protocols/MenuPlugin.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

// Runs the submenu, with the title, logo and source of the main menu Menu,
// until "Back" is chosen. Graphics mode only.
VOID ShowToolsMenu(UiContext *Ui, const MenuModel *Menu);

// The footer callback handed to a running plug-in: draws Text as footer
// line 0, 1 or 2; does nothing outside a plug-in's Run.
VOID EFIAPI MenuPluginStatus(VOID *Context, UINTN Line, const CHAR16 *Text);
