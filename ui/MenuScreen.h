// The menu screen: header, one row per visible entry, three footer lines
// (countdown or prompt, key hint, notice), the configuration message and
// the status line, on the text console or in graphics.
//
// Every display lays the whole screen out afresh, leaves the layout in
// Ui->Layout for the later row and footer updates and for tools plug-ins,
// and draws it through the screen's presentation. Nothing is drawn or laid
// out headless.
#pragma once

#include "ui/LineEditor.h"
#include "ui/MenuModel.h"
#include "ui/UiContext.h"

// The hint of footer line 1 depends on whether a key can be pressed at all.
#define MENU_HINT_KEYS u"Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer"
#define MENU_HINT_NO_INPUT u"No input device: the default entry boots when the timer ends"
// The tools submenu's: its entries open, and the main menu's key 'e' is
// told here, where the main hint line has no room for it.
#define MENU_HINT_TOOLS u"Up/Down: select    Enter: open    e in the menu: edit the command line"
// Where a touch screen is the only input.
#define MENU_HINT_TOUCH u"Tap an entry to select it, tap it again to boot"

// Lays out, clears and draws the static screen, the window of entries with
// DefaultIndex selected, footer line 1 with the hint for HasInput (the
// model's own key hint when it has one) and, when
// NoticeLine is not empty, footer line 2 with it.
VOID DrawMenuScreen(UiContext *Ui, const MenuModel *Model, BOOLEAN HasInput);

// Draws entry Index in its row of the window; an entry the window does not
// show is not drawn.
VOID DrawEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected);

// Moves the highlight from entry From to entry To: redraws the two rows
// while the window shows To, else moves the window just far enough to show
// it and redraws the window with its marks.
VOID MoveSelection(UiContext *Ui, const MenuModel *Model, UINTN From, UINTN To);

// Replaces footer line Line: 0 countdown or prompt, 1 key hint or choice,
// 2 notice. Higher lines are ignored.
VOID DrawFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text);

// Draws the line being edited, with its cursor, in the place of footer
// line 2, its window scrolled to keep the cursor in view.
VOID DrawEditLine(UiContext *Ui, LineEditor *Editor);

// Graphics footer slot Slot (half a footer line each): a text wrapped onto
// at most two lines across the content width.
VOID DrawMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour);
