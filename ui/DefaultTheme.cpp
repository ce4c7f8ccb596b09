// The default theme: the logo and the title over full-width rows
// (landscape) or cards standing on the footer (portrait), in Font8x19.
#include "ui/DefaultTheme.h"

#include "efi/Version.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/GraphicsOutput.h"
#include "ui/DefaultLayout.h"
#include "ui/Draw.h"
#include "ui/Logo.h"
#include "ui/Fonts.h"
#include "ui/Presentation.h"
#include "ui/Themes.h"

// Colours of the default theme.
#define COLOUR_BACKGROUND 0x0B0C0F
#define COLOUR_TEXT 0xF2F3F5
#define COLOUR_DIM 0x7C838D
#define COLOUR_ROW 0x171A20
#define COLOUR_SELECTED 0x2A5BD7
#define COLOUR_EDGE 0xFFFFFF
#define COLOUR_SEPARATOR 0x262A31
#define COLOUR_BADGE_SELECTED 0x1B44A6
#define COLOUR_MESSAGE 0xFF8A80

// Room for one formatted line; every renderer shortens to what fits.
#define MENU_LINE_CHARS 160
// The graphics screens format the configuration message and the landscape
// version line into 256 bytes, so both orientations cut a long message at
// the same place.
#define MENU_MESSAGE_BYTES 256

// Room for an entry's tag, its type word as the configuration writes it.
#define ENTRY_TAG_CHARS 8

static const CHAR16 *EntryTag(const MenuItem *Entry, CHAR16 (&Tag)[ENTRY_TAG_CHARS]) {
  UnicodeSPrint(Tag, sizeof(Tag), "%a", MenuEntryTagWord(Entry));
  return Tag;
}

static UINT64 Max64(UINT64 A, UINT64 B) { return A > B ? A : B; }

// The logo square, centred at Y; its space stays reserved when there is no
// memory to draw it, or no room on the screen for all of it.
static VOID DrawLogo(UiContext *Ui, UINT64 Y, UINT64 Size) {
  if (Size > Ui->Width || Y > Ui->Height || Size > Ui->Height - Y) {
    return;
  }
  PoolPtr<UINT32> Pixels(static_cast<UINT32 *>(AllocatePool(Size * Size * sizeof(UINT32))));
  if (!Pixels) {
    return;
  }
  RasterizeLogo(Pixels.Get(), Size);
  Ui->Gop->Blt(Ui->Gop, reinterpret_cast<EFI_GRAPHICS_OUTPUT_BLT_PIXEL *>(Pixels.Get()), EfiBltBufferToVideo, 0, 0, (Ui->Width - Size) / 2, Y,
               Size, Size, 0);
}

// The separators are half a text pixel thick, but at least one.
static UINT64 SeparatorHeight(const UiContext *Ui) { return Max64(Ui->Scale / 2, 1); }

// ---- Default theme, both orientations ----

// Text wrapped onto at most two lines of small text across the content
// width at Y, on a cleared band two lines high.
static VOID DrawWrappedLine(UiContext *Ui, UINT64 Y, const CHAR16 *Text, UINT32 Colour) {
  const UINT64 Small = MenuSmallScale(Ui);
  const UINT64 Pitch = PortraitSlotPitch(Ui);
  const UINT64 Wc = MenuContentWidth(Ui);
  UiFillRect(Ui, 0, Y, Ui->Width, 2 * Pitch, COLOUR_BACKGROUND);

  UINT64 Max = Wc / (8 * Small);
  Max = Max < 1 ? 1 : (Max > 127 ? 127 : Max);
  const CHAR16 *Source = TextOrEmpty(Text);
  const UINT64 Length = StrLen(Source);
  CHAR16 First[128];
  CHAR16 Second[128];
  Second[0] = u'\0';
  if (Length > Max) {
    // Break at the last space that keeps the first line within Max.
    UINT64 Split = Max;
    for (UINT64 Position = Max; Position >= 1; Position--) {
      if (Source[Position] == u' ') {
        Split = Position;
        break;
      }
    }
    CopyMem(First, Source, Split * sizeof(CHAR16));
    First[Split] = u'\0';
    const CHAR16 *Rest = Source + Split;
    while (*Rest == u' ') {
      Rest++;
    }
    TruncateText(Rest, Max, 127, Second);
  } else {
    CopyMem(First, Source, (Length + 1) * sizeof(CHAR16));
  }
  DrawText8x19Centered(Ui, Ui->Margin, Wc, Y, First, Small, Colour);
  if (Second[0] != u'\0') {
    DrawText8x19Centered(Ui, Ui->Margin, Wc, Y + Pitch, Second, Small, Colour);
  }
}

static VOID DrawGraphicsMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour) {
  DrawWrappedLine(Ui, Ui->Layout.FooterTop + Slot * PortraitSlotPitch(Ui), Text, Colour);
}

// A mark of hidden entries, 7 small-text pixels high at (X, Y): a
// triangle pointing Up or down and "N more".
#define MARK_TRIANGLE_ROWS 5

static VOID FormatMoreMark(UINTN Hidden, CHAR16 (&Text)[24]) { UnicodeSPrint(Text, sizeof(Text), "%u more", (UINT32)Hidden); }

static VOID DrawMoreMark(UiContext *Ui, UINT64 X, UINT64 Y, BOOLEAN Up, const CHAR16 *Text) {
  const UINT64 Small = DefaultMarkScale(Ui);
  for (UINT64 Row = 0; Row < MARK_TRIANGLE_ROWS; Row++) {
    const UINT64 Half = Up ? Row : MARK_TRIANGLE_ROWS - 1 - Row;
    UiFillRect(Ui, X + (MARK_TRIANGLE_ROWS - 1 - Half) * Small, Y + (Row + 1) * Small, (2 * Half + 1) * Small, Small, COLOUR_DIM);
  }
  DrawCaps7(Ui, X + (2 * MARK_TRIANGLE_ROWS + 1) * Small, Y, Text, Small, COLOUR_DIM, COLOUR_BACKGROUND, 0);
}

// The line being edited in footer line 2's place, Band pixels high, at
// scale S: a window of the content width less a cell on either side.
static VOID DrawDefaultEditLine(UiContext *Ui, LineEditor *Editor, UINT64 S, UINT64 Band) {
  const UINT64 Y = Ui->Layout.FooterTop + 2 * Ui->Layout.FooterPitch;
  UiFillRect(Ui, 0, Y, Ui->Width, Band, COLOUR_BACKGROUND);
  const UINT64 Cell = 8 * S;
  const UINT64 Wc = MenuContentWidth(Ui);
  UINT64 Columns = Wc / Cell > 2 ? Wc / Cell - 2 : 1;
  if (Columns > MENU_LINE_CHARS - 1) {
    Columns = MENU_LINE_CHARS - 1;
  }
  CHAR16 Visible[MENU_LINE_CHARS];
  const UINTN Cursor = LineEditorWindow(Editor, Columns, Visible, MENU_LINE_CHARS);
  const UINT64 Width = Columns * Cell;
  DrawEditText(Ui, Ui->Margin + (Wc > Width ? (Wc - Width) / 2 : 0), Y, Visible, Cursor, TRUE, S, COLOUR_TEXT, COLOUR_BACKGROUND);
}

// ---- Default theme, landscape ----

static VOID DrawLandscapeScreen(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  UiFillRect(Ui, 0, 0, Ui->Width, Ui->Height, COLOUR_BACKGROUND);
  if (Layout->LogoSize > 0) {
    DrawLogo(Ui, Layout->LogoY, Layout->LogoSize);
  }
  if (Layout->TitleScale > 0) {
    DrawText8x19OnScreen(Ui, Layout->TitleY, TextOrEmpty(Model->Title), Layout->TitleScale, COLOUR_TEXT);
  }
  CHAR16 Line[MENU_LINE_CHARS];
  if (!Layout->VersionHidden) {
    UnicodeSPrint(Line, MENU_MESSAGE_BYTES, "version %a  |  %s", TOLVAR_VERSION, TextOrEmpty(Model->ConfigSource));
    DrawText8x19OnScreen(Ui, Layout->VersionY, Line, S, COLOUR_DIM);
  }
  UiFillRect(Ui, Layout->RowsX, Layout->SeparatorY, Layout->RowsWidth, SeparatorHeight(Ui), COLOUR_SEPARATOR);

  FormatMenuMessage(Model, Line, MENU_MESSAGE_BYTES);
  DrawText8x19OnScreen(Ui, Layout->MessageY, Line, S, COLOUR_MESSAGE);
  DrawText8x19OnScreen(Ui, Layout->StatusY, Ui->StatusLine, S, COLOUR_DIM);
}

static VOID DrawLandscapeEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, UINTN Slot, BOOLEAN Selected) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const MenuItem Item = MenuItemAt(Model, Index);
  const MenuItem *Entry = &Item;
  const UINT64 Y = Layout->RowsTop + Slot * Layout->RowPitch;
  const UINT32 Background = Selected ? COLOUR_SELECTED : COLOUR_ROW;
  // A gap of one text pixel below each row.
  UiFillRect(Ui, Layout->RowsX, Y, Layout->RowsWidth, Layout->RowPitch - S, Background);
  if (Selected) {
    UiFillRect(Ui, Layout->RowsX, Y, 3 * S, Layout->RowPitch - S, COLOUR_EDGE);
  }
  CHAR16 TagText[ENTRY_TAG_CHARS];
  const CHAR16 *Tag = EntryTag(Entry, TagText);
  const UINT64 TagLength = StrLen(Tag);
  const UINT64 TextY = Y + (Layout->RowPitch - 19 * S) / 2;
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, sizeof(Line), "%u  %s", (UINT32)(Index + 1), TextOrEmpty(Entry->Title));
  DrawText8x19(Ui, Layout->RowsX + 8 * S, TextY, Line, S, COLOUR_TEXT, Background, Layout->RowsWidth - (TagLength + 3) * 8 * S);
  DrawText8x19(Ui, Layout->RowsX + Layout->RowsWidth - 8 * S * (TagLength + 1), TextY, Tag, S, Selected ? COLOUR_TEXT : COLOUR_DIM,
               Background, 0);
}

// Entries above are marked in the line of space between the separator and
// the first row, entries below in the band under the last row, each on the
// side of the entries it stands for.
static VOID DrawLandscapeMoreMarks(UiContext *Ui, UINTN Above, UINTN Below) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Top = Layout->SeparatorY + SeparatorHeight(Ui);
  const UINT64 Band = Layout->RowsTop > Top ? Layout->RowsTop - Top : 0;
  UiFillRect(Ui, Layout->RowsX, Top, Layout->RowsWidth, Band, COLOUR_BACKGROUND);
  const UINT64 Mark = 7 * DefaultMarkScale(Ui);
  const UINT64 Y = Top + (Band > Mark ? (Band - Mark) / 2 : 0);
  CHAR16 Text[24];
  if (Above > 0) {
    FormatMoreMark(Above, Text);
    DrawMoreMark(Ui, Layout->RowsX + 8 * Ui->Scale, Y, TRUE, Text);
  }
  // The last row's gap of one text pixel, then the band; where the footer
  // leaves no room for the band there is no mark.
  const UINT64 BelowY = Layout->RowsTop + Layout->VisibleRows * Layout->RowPitch;
  const UINT64 BelowBand = DefaultMoreMarkBand(Ui);
  if (BelowY + BelowBand > Layout->FooterTop) {
    return;
  }
  UiFillRect(Ui, Layout->RowsX, BelowY, Layout->RowsWidth, BelowBand, COLOUR_BACKGROUND);
  if (Below > 0) {
    FormatMoreMark(Below, Text);
    DrawMoreMark(Ui, Layout->RowsX + 8 * Ui->Scale, BelowY + DefaultMarkScale(Ui), FALSE, Text);
  }
}

static VOID DrawLandscapeFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  const UINT64 Y = Ui->Layout.FooterTop + Line * Ui->Layout.FooterPitch;
  UiFillRect(Ui, 0, Y, Ui->Width, MenuLineHeight(Ui), COLOUR_BACKGROUND);
  DrawText8x19OnScreen(Ui, Y, Text, Ui->Scale, Line == 0 ? COLOUR_TEXT : COLOUR_DIM);
}

static VOID DrawLandscapeEditLine(UiContext *Ui, LineEditor *Editor) { DrawDefaultEditLine(Ui, Editor, Ui->Scale, MenuLineHeight(Ui)); }

const UiPresentation kDefaultLandscapePresentation = {DefaultLandscapeLayout,  DrawLandscapeScreen,     DrawLandscapeEntryRow,
                                                      DrawLandscapeMoreMarks, DrawLandscapeFooterLine, DrawGraphicsMessageLine,
                                                      DrawLandscapeEditLine};

// ---- Default theme, portrait ----

static VOID DrawPortraitHeader(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Small = MenuSmallScale(Ui);
  const UINT64 Wc = MenuContentWidth(Ui);
  if (Layout->LogoSize > 0) {
    DrawLogo(Ui, Layout->LogoY, Layout->LogoSize);
  }
  if (Layout->TitleScale > 0) {
    DrawText8x19Centered(Ui, Ui->Margin, Wc, Layout->TitleY, TextOrEmpty(Model->Title), Layout->TitleScale, COLOUR_TEXT);
  }
  UiFillRect(Ui, (Ui->Width - Wc / 5) / 2, Layout->AccentY, Wc / 5, PortraitAccentHeight(Ui), COLOUR_SELECTED);
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, sizeof(Line), "version %a", TOLVAR_VERSION);
  DrawText8x19Centered(Ui, Ui->Margin, Wc, Layout->VersionY, Line, Small, COLOUR_DIM);
  DrawText8x19Centered(Ui, Ui->Margin, Wc, Layout->SourceY, TextOrEmpty(Model->ConfigSource), Small, COLOUR_DIM);
}

static VOID DrawPortraitScreen(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  UiFillRect(Ui, 0, 0, Ui->Width, Ui->Height, COLOUR_BACKGROUND);
  UiFillRect(Ui, Ui->Margin, Layout->SeparatorY, MenuContentWidth(Ui), SeparatorHeight(Ui), COLOUR_SEPARATOR);
  if (!Layout->VersionHidden) {
    DrawPortraitHeader(Ui, Model);
  }

  CHAR16 Message[MENU_LINE_CHARS];
  FormatMenuMessage(Model, Message, MENU_MESSAGE_BYTES);
  if (Message[0] != u'\0' && Layout->MessageY != 0) {
    DrawWrappedLine(Ui, Layout->MessageY, Message, COLOUR_MESSAGE);
  }
  if (Ui->StatusLine[0] != u'\0' && Layout->StatusY != 0) {
    DrawWrappedLine(Ui, Layout->StatusY, Ui->StatusLine, COLOUR_DIM);
  }
}

static VOID DrawPortraitEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, UINTN Slot, BOOLEAN Selected) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const UINT64 H = MenuLineHeight(Ui);
  const UINT64 Wc = MenuContentWidth(Ui);
  const MenuItem Item = MenuItemAt(Model, Index);
  const MenuItem *Entry = &Item;
  const UINT64 Top = Layout->RowsTop + Slot * Layout->RowPitch;
  const UINT32 Background = Selected ? COLOUR_SELECTED : COLOUR_ROW;
  UiFillRect(Ui, Ui->Margin, Top, Wc, Layout->RowHeight, Background);
  if (Selected) {
    UiFillRect(Ui, Ui->Margin, Top, 2 * S, Layout->RowHeight, COLOUR_EDGE);
  }
  // A card taller than its texts, for a finger, holds them in its middle.
  const UINT64 RowHeight = PortraitCardContentHeight(Ui);
  const UINT64 Y = Top + (Layout->RowHeight - RowHeight) / 2;

  const UINT64 Badge = 57 * S / 2;
  const UINT64 BadgeX = Ui->Margin + H / 2;
  const UINT64 BadgeY = Y + (RowHeight - Badge) / 2;
  const UINT32 BadgeColour = Selected ? COLOUR_BADGE_SELECTED : COLOUR_SEPARATOR;
  UiFillRect(Ui, BadgeX, BadgeY, Badge, Badge, BadgeColour);
  CHAR16 Number[24];
  UnicodeSPrint(Number, sizeof(Number), "%u", (UINT32)(Index + 1));
  const UINT64 NumberWidth = StrLen(Number) * 8 * S;
  const UINT64 NumberX = NumberWidth < Badge ? BadgeX + (Badge - NumberWidth) / 2 : BadgeX;
  DrawText8x19(Ui, NumberX, Y + (RowHeight - 19 * S) / 2, Number, S, COLOUR_TEXT, BadgeColour, Badge);

  const UINT64 TitleX = BadgeX + Badge + H / 2;
  const UINT64 Right = Ui->Margin + Wc;
  const UINT64 Characters = Right > TitleX + H / 2 ? (Right - TitleX - H / 2) / (8 * S) : 0;
  CHAR16 Title[128];
  TruncateText(TextOrEmpty(Entry->Title), Characters, 127, Title);
  DrawText8x19(Ui, TitleX, Y + H / 2, Title, S, COLOUR_TEXT, Background, 0);
  CHAR16 Tag[ENTRY_TAG_CHARS];
  DrawText8x19(Ui, TitleX, Y + RowHeight - MenuSmallLineHeight(Ui) - H / 2, EntryTag(Entry, Tag), MenuSmallScale(Ui),
               Selected ? COLOUR_TEXT : COLOUR_DIM, Background, 0);
}

// The marks sit just above the first card and in the space between the
// last card and the footer's separator.
static VOID DrawPortraitMoreMarks(UiContext *Ui, UINTN Above, UINTN Below) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Small = MenuSmallScale(Ui);
  const UINT64 Mark = 7 * DefaultMarkScale(Ui);
  const UINT64 X = Ui->Margin + MenuLineHeight(Ui) / 2;
  const UINT64 Wc = MenuContentWidth(Ui);
  CHAR16 Text[24];
  if (Layout->RowsTop >= Mark + 2 * Small) {
    const UINT64 Y = Layout->RowsTop - Mark - 2 * Small;
    UiFillRect(Ui, Ui->Margin, Y, Wc, Mark, COLOUR_BACKGROUND);
    if (Above > 0) {
      FormatMoreMark(Above, Text);
      DrawMoreMark(Ui, X, Y, TRUE, Text);
    }
  }
  const UINT64 Y = Layout->RowsTop + (Layout->VisibleRows - 1) * Layout->RowPitch + Layout->RowHeight + 2 * Small;
  UiFillRect(Ui, Ui->Margin, Y, Wc, Mark, COLOUR_BACKGROUND);
  if (Below > 0) {
    FormatMoreMark(Below, Text);
    DrawMoreMark(Ui, X, Y, FALSE, Text);
  }
}

static VOID DrawPortraitFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  DrawWrappedLine(Ui, Ui->Layout.FooterTop + Line * Ui->Layout.FooterPitch, Text, Line == 0 ? COLOUR_TEXT : COLOUR_DIM);
}

// Small text, as the other footer lines.
static VOID DrawPortraitEditLine(UiContext *Ui, LineEditor *Editor) {
  DrawDefaultEditLine(Ui, Editor, MenuSmallScale(Ui), 2 * PortraitSlotPitch(Ui));
}

const UiPresentation kDefaultPortraitPresentation = {DefaultPortraitLayout,  DrawPortraitScreen,     DrawPortraitEntryRow,
                                                     DrawPortraitMoreMarks, DrawPortraitFooterLine, DrawGraphicsMessageLine,
                                                     DrawPortraitEditLine};


// ---- Sizes ----

VOID DefaultThemeFitPixels(UiScreen *Screen) {
  // A taller screen than wide, at its width's scale, would leave no room
  // for the cards between header and footer: the height bounds the scale
  // as in landscape.
  const UINT64 ByHeight = Screen->Height >= 540 ? Screen->Height / 540 : 1;
  if (Screen->Portrait) {
    const UINT64 ByWidth = Screen->Width >= 270 ? Screen->Width / 270 : 1;
    Screen->Margin = Screen->Width / 12;
    Screen->Scale = ByWidth < ByHeight ? ByWidth : ByHeight;
  } else {
    Screen->Margin = 0;
    Screen->Scale = ByHeight;
  }
}

VOID DefaultThemeFitDensity(UiScreen *Screen, UINT64 TitlePixels, UINT64 TextPixels) {
  Screen->Scale = ScaleForHeight(TitlePixels, FONT8X19_CAP_ROWS);
  Screen->SmallScale = ScaleForHeight(TextPixels, FONT8X19_CAP_ROWS);
}
