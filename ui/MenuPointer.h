// The touch screen, where the firmware offers one as an absolute pointer:
// the menu and the confirmation prompt take its taps besides the keys.
#pragma once

#include "efi/Types.h"
#include "ui/UiScreen.h"

struct EFI_ABSOLUTE_POINTER_PROTOCOL;

struct MenuPointer {
  EFI_ABSOLUTE_POINTER_PROTOCOL *Protocol;  // null: no pointer
  BOOLEAN Down;                             // a touch is on, its tap taken
};

// The firmware's first absolute pointer with an input event and a
// coordinate range; Protocol stays null when there is none.
MenuPointer FindMenuPointer();

// Takes one state change of the pointer. Returns TRUE when a touch has just
// begun, with where it is in the screen's units (pixels, or the text
// console's columns and rows) in *X and *Y.
BOOLEAN ReadTap(const UiScreen *Screen, MenuPointer *Pointer, UINT64 *X, UINT64 *Y);

// Forgets every state change the pointer has queued, as the prompt forgets
// keys pressed before it was shown.
VOID FlushTaps(MenuPointer *Pointer);
