/*
 * Draws the menu and its later updates through the presentation table of Ui, and holds the text
 * console's own table. DrawMenuScreen computes Ui->Layout first; row, footer and edit updates
 * place themselves by that stored layout, so it has to run before them. MoveSelection is the one
 * update that changes the layout, by moving FirstRow. Without a presentation the operations draw
 * nothing.
 */
#include "ui/MenuScreen.h"

#include "efi/Version.h"
#include "efi/Globals.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "ui/Draw.h"
#include "ui/Presentation.h"

// Text-console attributes.
#define ATTR_TITLE EFI_WHITE
#define ATTR_DIM EFI_DARKGRAY
#define ATTR_NORMAL EFI_LIGHTGRAY
#define ATTR_SELECTED (EFI_WHITE | (EFI_RED << 4))
#define ATTR_ERROR EFI_LIGHTRED
#define ATTR_NOTICE EFI_YELLOW
#define ATTR_CURSOR (EFI_BLACK | (EFI_LIGHTGRAY << 4))

// Room for one formatted line; every renderer shortens to what fits.
#define MENU_LINE_CHARS 160

// ---- Text console ----

static VOID DrawTextScreen(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != nullptr) {
    Out->EnableCursor(Out, FALSE);
    // Clearing wipes the whole console, which is why DrawMenuScreen calls this before it draws
    // rows and footer.
    Out->ClearScreen(Out);
  }
  CHAR16 Line[MENU_LINE_CHARS];
  if (!Layout->TitleHidden) {
    UnicodeSPrint(Line, sizeof(Line), "%s  (Tolvar %a)", TextOrEmpty(Model->Title), TOLVAR_VERSION);
    UiTextLine(Ui, Layout->TitleY, ATTR_TITLE, Line);
  }
  if (!Layout->VersionHidden) {
    UiTextLine(Ui, Layout->SourceY, ATTR_DIM, TextOrEmpty(Model->ConfigSource));
  }

  if (MenuHasMessage(Model)) {
    FormatMenuMessage(Model, Line, sizeof(Line));
    // The colour follows the same precedence as FormatMenuMessage: a fault wins over a notice.
    UiTextLine(Ui, Layout->MessageY, Model->ConfigError[0] != '\0' ? ATTR_ERROR : ATTR_NOTICE, Line);
  }
  if (Ui->StatusLine[0] != u'\0') {
    UiTextLine(Ui, Layout->StatusY, ATTR_DIM, Ui->StatusLine);
  }
}

static VOID DrawTextEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, UINTN Slot, BOOLEAN Selected) {
  const MenuItem Item = MenuItemAt(Model, Index);
  const MenuItem *Entry = &Item;
  CHAR16 Line[MENU_LINE_CHARS];
  // Numbers shown start at 1, so index 0 reads "1.". The unselected row prints a space in place of
  // the mark, which keeps the titles aligned.
  UnicodeSPrint(Line, sizeof(Line), " %c %u. %s  [%a]", Selected ? u'>' : u' ', (UINT32)(Index + 1), TextOrEmpty(Entry->Title),
                MenuEntryTagWord(Entry));
  UiTextLine(Ui, Ui->Layout.RowsTop + Slot, Selected ? ATTR_SELECTED : ATTR_NORMAL, Line);
}

// Entries above are marked on the blank line over the first row, entries
// below on the line under the last; a line the console is too short for
// carries no mark. Both lines are rewritten, so that a moved window leaves
// no stale mark.
static VOID DrawTextMoreMarks(UiContext *Ui, UINTN Above, UINTN Below) {
  const MenuLayout *Layout = &Ui->Layout;
  CHAR16 Line[24];
  // Below 3 the row above the entries belongs to the source or title line, and at 0 the
  // subtraction would wrap.
  if (Layout->RowsTop >= 3) {
    Line[0] = u'\0';
    if (Above > 0) {
      UnicodeSPrint(Line, sizeof(Line), "   ^ %u more", (UINT32)Above);
    }
    UiTextLine(Ui, Layout->RowsTop - 1, ATTR_DIM, Line);
  }
  // With 25 console rows and 30 entries, the footer starts at 20 and the rows at 3; 16 entries
  // show, so the mark goes on row 19, just above the footer.
  const UINT64 BelowRow = Layout->RowsTop + Layout->VisibleRows;
  if (BelowRow < Layout->FooterTop) {
    Line[0] = u'\0';
    if (Below > 0) {
      UnicodeSPrint(Line, sizeof(Line), "   v %u more", (UINT32)Below);
    }
    UiTextLine(Ui, BelowRow, ATTR_DIM, Line);
  }
}

static VOID DrawTextFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  UiTextLine(Ui, Ui->Layout.FooterTop + Line * Ui->Layout.FooterPitch, ATTR_NORMAL, Text);
}

// The console has no wrapped message lines.
static VOID DrawNoMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour) {
  (VOID) Ui;
  (VOID) Slot;
  (VOID) Text;
  (VOID) Colour;
}

// The console's own cursor would blink wherever output ended; the cursor is
// the one cell shown inverted.
static VOID DrawTextEditLine(UiContext *Ui, LineEditor *Editor) {
  const UINT64 Row = Ui->Layout.FooterTop + 2 * Ui->Layout.FooterPitch;
  CHAR16 Visible[MENU_LINE_CHARS];
  const UINTN Cursor = LineEditorWindow(Editor, Ui->TextColumns > 1 ? Ui->TextColumns - 1 : 1, Visible, MENU_LINE_CHARS);
  UiTextLine(Ui, Row, ATTR_TITLE, Visible);
  // Drawn after the text, over it. At the end of the text the cell holds the terminator, so a
  // space stands in and the cursor stays visible.
  UiTextCell(Ui, Cursor, Row, ATTR_CURSOR, Visible[Cursor] != u'\0' ? Visible[Cursor] : u' ');
}

const UiPresentation kTextConsolePresentation = {TextConsoleLayout,  DrawTextScreen,     DrawTextEntryRow, DrawTextMoreMarks,
                                                 DrawTextFooterLine, DrawNoMessageLine, DrawTextEditLine};

// ---- The operations ----

// Every row of the window, Selected highlighted, and when the window does
// not show every entry the marks of what it hides.
static VOID DrawWindow(UiContext *Ui, const MenuModel *Model, UINTN Selected) {
  const MenuLayout *Layout = &Ui->Layout;
  for (UINTN Slot = 0; Slot < Layout->VisibleRows; Slot++) {
    const UINTN Index = Layout->FirstRow + Slot;
    Ui->Presentation->DrawEntryRow(Ui, Model, Index, Slot, Index == Selected);
  }
  // The count below cannot wrap: MenuWindowFirst keeps FirstRow at or under ItemCount -
  // VisibleRows.
  if (Layout->VisibleRows > 0 && Layout->VisibleRows < Model->ItemCount) {
    Ui->Presentation->DrawMoreMarks(Ui, Layout->FirstRow, Model->ItemCount - Layout->FirstRow - Layout->VisibleRows);
  }
}

VOID DrawMenuScreen(UiContext *Ui, const MenuModel *Model, BOOLEAN HasInput) {
  const UiPresentation *Presentation = Ui->Presentation;
  if (Presentation == nullptr) {
    return;
  }
  // Recomputed for each display, which puts the window back at the default entry; a caller that
  // kept another selection moves to it afterwards with MoveSelection.
  Ui->Layout = ComputeMenuLayout(Ui, Model, Ui->NoticeLine[0] != u'\0', Ui->StatusLine[0] != u'\0');
  Presentation->DrawScreen(Ui, Model);
  DrawWindow(Ui, Model, Model->DefaultIndex);
  DrawFooterLine(Ui, 1, !HasInput ? MENU_HINT_NO_INPUT : (Model->KeyHint != nullptr ? Model->KeyHint : MENU_HINT_KEYS));
  if (Ui->NoticeLine[0] != u'\0') {
    DrawFooterLine(Ui, 2, Ui->NoticeLine);
  }
}

VOID DrawEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected) {
  const MenuLayout *Layout = &Ui->Layout;
  // Entries outside the window are skipped. Testing Index against FirstRow first keeps the
  // subtraction from wrapping.
  if (Ui->Presentation == nullptr || Index < Layout->FirstRow || Index - Layout->FirstRow >= Layout->VisibleRows ||
      Index >= Model->ItemCount) {
    return;
  }
  Ui->Presentation->DrawEntryRow(Ui, Model, Index, Index - Layout->FirstRow, Selected);
}

VOID MoveSelection(UiContext *Ui, const MenuModel *Model, UINTN From, UINTN To) {
  MenuLayout *Layout = &Ui->Layout;
  if (Ui->Presentation == nullptr || From == To) {
    return;
  }
  // With 5 visible rows from entry 0, moving to entry 5 gives First 1, so the whole window is
  // redrawn; moving to entry 4 keeps First 0 and redraws just two rows.
  const UINT64 First = MenuWindowFirst(Layout->FirstRow, Layout->VisibleRows, Model->ItemCount, To);
  if (First == Layout->FirstRow) {
    DrawEntryRow(Ui, Model, From, FALSE);
    DrawEntryRow(Ui, Model, To, TRUE);
    return;
  }
  // Stored before drawing, because DrawWindow reads it, and so does the mapping of a tapped slot
  // to its entry.
  Layout->FirstRow = First;
  DrawWindow(Ui, Model, To);
}

VOID DrawFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  if (Ui->Presentation == nullptr || Line > 2) {
    return;
  }
  Ui->Presentation->DrawFooterLine(Ui, Line, TextOrEmpty(Text));
}

VOID DrawEditLine(UiContext *Ui, LineEditor *Editor) {
  if (Ui->Presentation == nullptr) {
    return;
  }
  Ui->Presentation->DrawEditLine(Ui, Editor);
}

VOID DrawMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour) {
  if (Ui->Presentation == nullptr) {
    return;
  }
  // Text is passed on as it is, without the null handling DrawFooterLine gives its text.
  Ui->Presentation->DrawMessageLine(Ui, Slot, Text, Colour);
}
