#include "ui/MenuLayout.h"

#include "efi/String.h"
#include "ui/MenuModel.h"
#include "ui/Presentation.h"

static UINT64 Min64(UINT64 A, UINT64 B) { return A < B ? A : B; }

MenuLayout ComputeMenuLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown) {
  if (Screen->Presentation == nullptr) {
    return MenuLayout{};
  }
  MenuLayout Layout = Screen->Presentation->Layout(Screen, Model, NoticeShown, StatusShown);
  Layout.FirstRow = MenuWindowFirst(0, Layout.VisibleRows, Model->ItemCount, Model->DefaultIndex);
  return Layout;
}

UINT64 MenuWindowFirst(UINT64 First, UINT64 Visible, UINT64 Count, UINT64 Selected) {
  if (Visible == 0) {
    return Selected;
  }
  if (Selected < First) {
    First = Selected;
  } else if (Selected - First >= Visible) {
    First = Selected - Visible + 1;
  }
  // A window never reaches past the last entry.
  return Count > Visible && First > Count - Visible ? Count - Visible : First;
}

BOOLEAN MenuSlotAt(const UiScreen *Screen, const MenuLayout *Layout, UINT64 X, UINT64 Y, UINT64 *Slot) {
  const UINT64 Pitch = Layout->RowPitch > 0 ? Layout->RowPitch : 1;
  const UINT64 Height = Layout->RowHeight > 0 ? Layout->RowHeight : Pitch;
  if (Y < Layout->RowsTop || (Y - Layout->RowsTop) / Pitch >= Layout->VisibleRows || (Y - Layout->RowsTop) % Pitch >= Height) {
    return FALSE;
  }
  if (Screen->Mode == UI_GRAPHICS) {
    const UINT64 Left = Layout->RowsWidth > 0 ? Layout->RowsX : Screen->Margin;
    const UINT64 Width = Layout->RowsWidth > 0 ? Layout->RowsWidth : MenuContentWidth(Screen);
    if (X < Left || X - Left >= Width) {
      return FALSE;
    }
  }
  *Slot = (Y - Layout->RowsTop) / Pitch;
  return TRUE;
}

BOOLEAN MenuFooterLineAt(const MenuLayout *Layout, UINT64 Y, UINT64 *Line) {
  const UINT64 Pitch = Layout->FooterPitch > 0 ? Layout->FooterPitch : 1;
  if (Y < Layout->FooterTop || (Y - Layout->FooterTop) / Pitch > 2) {
    return FALSE;
  }
  *Line = (Y - Layout->FooterTop) / Pitch;
  return TRUE;
}

// ---- Text console ----

MenuLayout TextConsoleLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown) {
  (VOID) NoticeShown;
  (VOID) StatusShown;
  MenuLayout Layout = {};
  Layout.FooterTop = Screen->TextRows > 5 ? Screen->TextRows - 5 : 0;
  Layout.FooterPitch = 1;
  Layout.MessageY = Layout.FooterTop + 3;
  Layout.StatusY = Layout.FooterTop + 4;
  // Title, source and a blank line above the rows; on a console too short
  // for a row under them they give way from the bottom up.
  UINT64 Header = 3;
  while (Header > 0 && Layout.FooterTop <= Header && Model->ItemCount > 0) {
    Header--;
  }
  Layout.TitleY = 0;
  Layout.SourceY = 1;
  Layout.TitleHidden = Header < 1;
  Layout.VersionHidden = Header < 2;
  Layout.RowsTop = Header;
  UINT64 Fit = Layout.FooterTop > Header ? Layout.FooterTop - Header : 0;
  // Entries hidden below are marked on the line under the last row: the
  // window leaves that line free where it can.
  if (Fit > 1 && Fit < Model->ItemCount) {
    Fit--;
  }
  Layout.VisibleRows = Min64(Model->ItemCount, Fit);
  return Layout;
}
