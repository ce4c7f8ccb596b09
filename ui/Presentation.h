// A presentation of the menu: how one kind of screen lays out and draws
// the menu. Display setup picks one for the whole run; every display of the
// menu goes through it, so a new theme or kind of screen is one more
// record, not one more branch in each operation.
#pragma once

#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

struct UiPresentation {
  // The layout of a display of Model (see ComputeMenuLayout).
  MenuLayout (*Layout)(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);
  // The static screen by Ui->Layout: background, header, configuration
  // message and status line.
  VOID (*DrawScreen)(UiContext *Ui, const MenuModel *Model);
  // One visible entry row, Index below the layout's VisibleRows.
  VOID (*DrawEntryRow)(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected);
  // Footer line Line, 0 to 2; Text is never null.
  VOID (*DrawFooterLine)(UiContext *Ui, UINTN Line, const CHAR16 *Text);
  // A text wrapped onto at most two lines at footer slot Slot (half a
  // footer line each); nothing on a text console.
  VOID (*DrawMessageLine)(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour);
};

// The text console, and the default theme on a landscape and on a portrait
// screen.
extern const UiPresentation kTextConsolePresentation;
extern const UiPresentation kDefaultLandscapePresentation;
extern const UiPresentation kDefaultPortraitPresentation;
// The oc-like theme on a landscape and on a portrait screen.
extern const UiPresentation kOcLikeLandscapePresentation;
extern const UiPresentation kOcLikePortraitPresentation;
