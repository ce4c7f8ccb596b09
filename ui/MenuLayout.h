// The menu's layout: where one display of a menu model puts its header,
// entry rows, content band and footer on a screen. Plain numbers computed
// from the screen and the model alone, before anything is drawn; drawing,
// the later row and footer updates and tools plug-ins place themselves by
// them.
//
// Pixels on a graphics screen, console rows on a text console. A field the
// presentation has no use for stays 0.
#pragma once

#include "ui/UiScreen.h"

struct MenuModel;

struct MenuLayout {
  // The header: the logo square at LogoY (LogoSize 0: no logo), the title
  // at TitleY in TitleScale (0: left out), the portrait accent bar at
  // AccentY, the version line at VersionY and the configuration source at
  // SourceY (landscape shows both on one line). Rows on a text console.
  // On a screen too short for header and rows the header gives way, logo
  // and title first: TitleHidden (text console; graphics leave TitleScale
  // 0) and VersionHidden leave out the title and the version and source
  // lines, and the portrait accent bar with them.
  UINT64 LogoY;
  UINT64 LogoSize;
  UINT64 TitleY;
  UINT64 TitleScale;
  UINT64 AccentY;
  UINT64 VersionY;
  UINT64 SourceY;
  BOOLEAN TitleHidden;
  BOOLEAN VersionHidden;
  // The rows show a window of VisibleRows consecutive entries from entry
  // FirstRow on: row slot Slot (below VisibleRows) at RowsTop + Slot *
  // RowPitch shows entry FirstRow + Slot. One console row each on a text
  // console; landscape rows span RowsX to RowsX + RowsWidth, portrait
  // cards are RowHeight tall. Every row ends above FooterTop; VisibleRows
  // is 0 only where not even one fits.
  UINT64 RowsTop;
  UINT64 RowPitch;
  UINT64 RowHeight;
  UINT64 RowsX;
  UINT64 RowsWidth;
  UINT64 VisibleRows;
  UINT64 FirstRow;
  // The thin line under the header (landscape) or over the footer
  // (portrait).
  UINT64 SeparatorY;
  // The band between header and footer a tools plug-in may draw into.
  UINT64 ContentTop;
  UINT64 ContentBottom;
  // Footer line Line (0 countdown, 1 hint, 2 notice) at FooterTop + Line *
  // FooterPitch; portrait counts FooterLines of them, two or, with a
  // notice, three. The configuration message at MessageY, the status line
  // at StatusY.
  UINT64 FooterTop;
  UINT64 FooterPitch;
  UINT64 FooterLines;
  UINT64 MessageY;
  UINT64 StatusY;
  // Oc-like: the panel the rows sit in, from PanelTop down RowHeight
  // pixels across RowsX to RowsX + RowsWidth; the brand line (wordmark or
  // title) at BrandY; the box footer line 0 (the countdown) is drawn in;
  // the info line at the panel's foot at InfoY; the version at VersionY.
  UINT64 PanelTop = 0;
  UINT64 BrandY = 0;
  UINT64 CountdownX = 0;
  UINT64 CountdownY = 0;
  UINT64 CountdownWidth = 0;
  UINT64 InfoY = 0;
  // Oc-like: an entry row's box, RowBoxHeight tall, with the title
  // TitleOffset right of RowsX (past the widest number and a gap); the mark
  // of entries hidden below the window at MarksBelowY.
  UINT64 RowBoxHeight = 0;
  UINT64 TitleOffset = 0;
  UINT64 MarksBelowY = 0;
};

// The layout of a display of Model on Screen, by the screen's presentation,
// with the notice line (footer line 2) and the status line shown or not,
// and the window of rows placed to show the default entry. All zero
// headless.
MenuLayout ComputeMenuLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);

// The first entry of the window of Visible rows over Count entries that
// shows Selected: First while that window still shows it, else the nearest
// window that does (Selected at its top or bottom). Without rows (Visible
// 0) the selected entry stands alone.
UINT64 MenuWindowFirst(UINT64 First, UINT64 Visible, UINT64 Count, UINT64 Selected);

// The row slot of the window at (X, Y), in the screen's units (a text
// console's rows are its whole width): TRUE with *Slot when a row is
// there. Rows span RowsX to RowsX + RowsWidth, or the width between the
// margins when RowsWidth is 0, and are RowHeight tall, or RowPitch when
// RowHeight is 0.
BOOLEAN MenuSlotAt(const UiScreen *Screen, const MenuLayout *Layout, UINT64 X, UINT64 Y, UINT64 *Slot);

// The footer line (0 countdown or prompt, 1 hint or choice, 2 notice) at Y:
// TRUE with *Line when Y is on one.
BOOLEAN MenuFooterLineAt(const MenuLayout *Layout, UINT64 Y, UINT64 *Line);

// The text console's layout, as ComputeMenuLayout gives it (the themes'
// are in ui/DefaultLayout.h and ui/OcLikeLayout.h).
MenuLayout TextConsoleLayout(const UiScreen *Screen, const MenuModel *Model, BOOLEAN NoticeShown, BOOLEAN StatusShown);

// The width between the side margins.
inline UINT64 MenuContentWidth(const UiScreen *Screen) { return Screen->Width - 2 * Screen->Margin; }
