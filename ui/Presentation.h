// A presentation of the menu: how one kind of screen lays out and draws
// the menu. Display setup picks one for the whole run; every display of the
// menu goes through it, so a new theme or kind of screen is one more
// record, not one more branch in each operation.
#pragma once

#include "ui/LineEditor.h"
#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

struct UiPresentation {
  // The layout of a display of Model (see ComputeMenuLayout).
  MenuLayout (*Layout)(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);
  // The static screen by Ui->Layout: background, header, configuration
  // message and status line.
  VOID (*DrawScreen)(UiContext *Ui, const MenuModel *Model);
  // Entry Index in row slot Slot of the window (below the layout's
  // VisibleRows): the row's place comes from the slot, its number and
  // texts from the entry.
  VOID (*DrawEntryRow)(UiContext *Ui, const MenuModel *Model, UINTN Index, UINTN Slot, BOOLEAN Selected);
  // The marks of a window that does not show every entry: how many entries
  // are hidden above it and below it (one of them not 0), in the room the
  // layout leaves next to the rows; redrawn whenever the window moves.
  VOID (*DrawMoreMarks)(UiContext *Ui, UINTN Above, UINTN Below);
  // Footer line Line, 0 to 2; Text is never null.
  VOID (*DrawFooterLine)(UiContext *Ui, UINTN Line, const CHAR16 *Text);
  // A text wrapped onto at most two lines at footer slot Slot (half a
  // footer line each); nothing on a text console.
  VOID (*DrawMessageLine)(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour);
  // The line being edited, with its cursor, in footer line 2's place: as
  // much of it as the line holds, its window moved to keep the cursor in
  // view (see LineEditorWindow).
  VOID (*DrawEditLine)(UiContext *Ui, LineEditor *Editor);
};

// The text console, and the default theme on a landscape and on a portrait
// screen.
extern const UiPresentation kTextConsolePresentation;
extern const UiPresentation kDefaultLandscapePresentation;
extern const UiPresentation kDefaultPortraitPresentation;
// The oc-like theme on a landscape and on a portrait screen.
extern const UiPresentation kOcLikeLandscapePresentation;
extern const UiPresentation kOcLikePortraitPresentation;
