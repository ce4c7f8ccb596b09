#include "ui/MenuScreen.h"

#include "config/EntryWords.h"
#include "core/Version.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/GraphicsOutput.h"
#include "ui/Draw.h"
#include "ui/Logo.h"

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

// Text-console attributes.
#define ATTR_TITLE EFI_WHITE
#define ATTR_DIM EFI_DARKGRAY
#define ATTR_NORMAL EFI_LIGHTGRAY
#define ATTR_SELECTED (EFI_WHITE | (EFI_RED << 4))
#define ATTR_ERROR EFI_LIGHTRED
#define ATTR_NOTICE EFI_YELLOW

// Room for one formatted line; every renderer shortens to what fits.
#define MENU_LINE_CHARS 160
// The graphics screens format the configuration message and the landscape
// version line into 256 bytes, so both orientations cut a long message at
// the same place.
#define MENU_MESSAGE_BYTES 256

// Room for an entry's tag, its type word as the configuration writes it.
#define ENTRY_TAG_CHARS 8

// A type the table does not know shows as the reader's default type.
static const CHAR8 *EntryTagWord(const MenuItem *Entry) { return EntryTypeWord(Entry->Type, "efi"); }

static const CHAR16 *EntryTag(const MenuItem *Entry, CHAR16 (&Tag)[ENTRY_TAG_CHARS]) {
  UnicodeSPrint(Tag, sizeof(Tag), "%a", EntryTagWord(Entry));
  return Tag;
}

static const CHAR16 *TextOrEmpty(const CHAR16 *Text) { return Text != nullptr ? Text : u""; }

static UINT64 Min64(UINT64 A, UINT64 B) { return A < B ? A : B; }
static UINT64 Max64(UINT64 A, UINT64 B) { return A > B ? A : B; }

// Text sizes derived from the scale: h19 is one Font8x19 line, and the
// primed size (one step smaller, but at least 1) serves secondary text.
static UINT64 SmallScale(const UiContext *Ui) { return Max64(Ui->Scale, 2) - 1; }
static UINT64 H19(const UiContext *Ui) { return 19 * Ui->Scale; }
static UINT64 H19Small(const UiContext *Ui) { return 19 * SmallScale(Ui); }
static UINT64 LandscapeLinePitch(const UiContext *Ui) { return H19(Ui) / 3 + H19(Ui); }
static UINT64 MessagePitch(const UiContext *Ui) { return H19Small(Ui) / 3 + H19Small(Ui); }
static UINT64 ContentWidth(const UiContext *Ui) { return Ui->Width - 2 * Ui->Margin; }

// The configuration message: the first configuration fault, else the
// configuration's notice. Empty when there is neither.
static VOID FormatConfigMessage(const MenuModel *Model, CHAR16 *Out, UINTN OutSize) {
  if (Model->ConfigError[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "config error: %a", Model->ConfigError);
  } else if (Model->ConfigNotice[0] != '\0') {
    UnicodeSPrint(Out, OutSize, "%a", Model->ConfigNotice);
  } else {
    Out[0] = u'\0';
  }
}

// The logo square, centred at Y; its space stays reserved when there is no
// memory to draw it.
static VOID DrawLogo(UiContext *Ui, UINT64 Y, UINT64 Size) {
  UINT32 *Pixels = (UINT32 *)AllocatePool(Size * Size * sizeof(UINT32));
  if (Pixels == nullptr) {
    return;
  }
  RasterizeLogo(Pixels, Size);
  Ui->Gop->Blt(Ui->Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Pixels, EfiBltBufferToVideo, 0, 0, (Ui->Width - Size) / 2, Y, Size, Size, 0);
  FreePool(Pixels);
}

static BOOLEAN TitleIsProductName(const MenuModel *Model) { return StrCmp(TextOrEmpty(Model->Title), u"Tolvar") == 0; }

// ---- Text console ----

static VOID DrawTextScreen(UiContext *Ui, const MenuModel *Model) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Out = gST->ConOut;
  if (Out != nullptr) {
    Out->EnableCursor(Out, FALSE);
    Out->ClearScreen(Out);
  }
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, sizeof(Line), "%s  (Tolvar %a)", TextOrEmpty(Model->Title), TOLVAR_VERSION);
  UiTextLine(Ui, 0, ATTR_TITLE, Line);
  UiTextLine(Ui, 1, ATTR_DIM, TextOrEmpty(Model->ConfigSource));

  Ui->RowsTop = 3;
  Ui->FooterTop = Ui->TextRows > 5 ? Ui->TextRows - 5 : 0;
  Ui->VisibleRows = Min64(Model->ItemCount, Max64(Ui->TextRows, 9) - 8);

  if (Model->ConfigError[0] != '\0') {
    FormatConfigMessage(Model, Line, sizeof(Line));
    UiTextLine(Ui, Ui->FooterTop + 3, ATTR_ERROR, Line);
  } else if (Model->ConfigNotice[0] != '\0') {
    FormatConfigMessage(Model, Line, sizeof(Line));
    UiTextLine(Ui, Ui->FooterTop + 3, ATTR_NOTICE, Line);
  }
  if (Ui->StatusLine[0] != u'\0') {
    UiTextLine(Ui, Ui->FooterTop + 4, ATTR_DIM, Ui->StatusLine);
  }
}

static VOID DrawTextEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected) {
  const MenuItem *Entry = &Model->Items[Index];
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, sizeof(Line), " %c %u. %s  [%a]", Selected ? u'>' : u' ', (UINT32)(Index + 1), TextOrEmpty(Entry->Title),
                EntryTagWord(Entry));
  UiTextLine(Ui, Ui->RowsTop + Index, Selected ? ATTR_SELECTED : ATTR_NORMAL, Line);
}

// ---- Default theme, landscape ----

static VOID DrawLandscapeScreen(UiContext *Ui, const MenuModel *Model) {
  const UINT64 S = Ui->Scale;
  const UINT64 H = H19(Ui);
  UiFillRect(Ui, 0, 0, Ui->Width, Ui->Height, COLOUR_BACKGROUND);
  UINT64 Y = Ui->Height / 18;

  if (Model->ShowLogo) {
    UINT64 Logo = Min64(Ui->Width, Ui->Height) * 3;
    Logo = Logo < 960 ? 96 : Logo / 10;
    DrawLogo(Ui, Y, Logo);
    Y += H / 2 + Logo;
  }
  if (!(Model->ShowLogo && TitleIsProductName(Model))) {
    DrawText8x19OnScreen(Ui, Y, TextOrEmpty(Model->Title), 2 * S, COLOUR_TEXT);
    Y += H / 2 + 38 * S;
  }
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, MENU_MESSAGE_BYTES, "version %a  |  %s", TOLVAR_VERSION, TextOrEmpty(Model->ConfigSource));
  DrawText8x19OnScreen(Ui, Y, Line, S, COLOUR_DIM);
  Y += H + H / 2;
  Ui->ContentTop = Y;

  // Rows are as wide as the longest title needs, within the screen.
  UINT64 Characters = 24;
  for (UINTN Index = 0; Index < Model->ItemCount; Index++) {
    // A tools plug-in may come without a title.
    const UINT64 Length = StrLen(TextOrEmpty(Model->Items[Index].Title));
    if (Length + 12 >= Characters) {
      Characters = Length + 12;
    }
  }
  const UINT64 Room = Ui->Width > 16 * S ? Ui->Width - 16 * S : 0;
  Ui->RowsWidth = Min64(8 * S * Characters, Room);
  Ui->RowsX = (Ui->Width - Ui->RowsWidth) / 2;
  Ui->RowPitch = H + H / 2;

  UiFillRect(Ui, Ui->RowsX, Ui->ContentTop, Ui->RowsWidth, Max64(S / 2, 1), COLOUR_SEPARATOR);
  Ui->RowsTop = Ui->ContentTop + H;

  const UINT64 Pitch = LandscapeLinePitch(Ui);
  Ui->FooterTop = Ui->Height > 5 * Pitch ? Ui->Height - 5 * Pitch : 0;
  Ui->ContentBottom = Ui->FooterTop;
  const UINT64 Fit = Ui->RowPitch + Ui->RowsTop < Ui->FooterTop ? (Ui->FooterTop - Ui->RowsTop) / Ui->RowPitch : 1;
  Ui->VisibleRows = Min64(Model->ItemCount, Fit);

  FormatConfigMessage(Model, Line, MENU_MESSAGE_BYTES);
  DrawText8x19OnScreen(Ui, Ui->FooterTop + 3 * Pitch, Line, S, COLOUR_MESSAGE);
  DrawText8x19OnScreen(Ui, Ui->FooterTop + 4 * Pitch, Ui->StatusLine, S, COLOUR_DIM);
}

static VOID DrawLandscapeEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected) {
  const UINT64 S = Ui->Scale;
  const MenuItem *Entry = &Model->Items[Index];
  const UINT64 Y = Ui->RowsTop + Index * Ui->RowPitch;
  const UINT32 Background = Selected ? COLOUR_SELECTED : COLOUR_ROW;
  UiFillRect(Ui, Ui->RowsX, Y, Ui->RowsWidth, Ui->RowPitch - S, Background);
  if (Selected) {
    UiFillRect(Ui, Ui->RowsX, Y, 3 * S, Ui->RowPitch - S, COLOUR_EDGE);
  }
  CHAR16 TagText[ENTRY_TAG_CHARS];
  const CHAR16 *Tag = EntryTag(Entry, TagText);
  const UINT64 TagLength = StrLen(Tag);
  const UINT64 TextY = Y + (Ui->RowPitch - 19 * S) / 2;
  CHAR16 Line[MENU_LINE_CHARS];
  UnicodeSPrint(Line, sizeof(Line), "%u  %s", (UINT32)(Index + 1), TextOrEmpty(Entry->Title));
  DrawText8x19(Ui, Ui->RowsX + 8 * S, TextY, Line, S, COLOUR_TEXT, Background, Ui->RowsWidth - (TagLength + 3) * 8 * S);
  DrawText8x19(Ui, Ui->RowsX + Ui->RowsWidth - 8 * S * (TagLength + 1), TextY, Tag, S, Selected ? COLOUR_TEXT : COLOUR_DIM, Background,
               0);
}

static VOID DrawLandscapeFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  const UINT64 Y = Ui->FooterTop + Line * LandscapeLinePitch(Ui);
  UiFillRect(Ui, 0, Y, Ui->Width, H19(Ui), COLOUR_BACKGROUND);
  DrawText8x19OnScreen(Ui, Y, Text, Ui->Scale, Line == 0 ? COLOUR_TEXT : COLOUR_DIM);
}

// ---- Default theme, portrait ----

UINT64 DrawPortraitHeader(UiContext *Ui, const MenuModel *Model, BOOLEAN Draw, UINT64 Y, UINT64 LogoSize) {
  const UINT64 S = Ui->Scale;
  const UINT64 Small = SmallScale(Ui);
  const UINT64 H = H19(Ui);
  const UINT64 HSmall = H19Small(Ui);
  const UINT64 Wc = ContentWidth(Ui);
  UINT64 Top = Y;

  if (LogoSize > 0) {
    if (Draw) {
      DrawLogo(Ui, Top, LogoSize);
    }
    Top += LogoSize + H;
  }
  // Under the logo the product name would only repeat what the logo says.
  if (!(LogoSize > 0 && TitleIsProductName(Model))) {
    const CHAR16 *Title = TextOrEmpty(Model->Title);
    const UINT64 TitleScale = Wc < StrLen(Title) * 12 * S ? S : 3 * S / 2;
    if (Draw) {
      DrawText8x19Centered(Ui, Ui->Margin, Wc, Top, Title, TitleScale, COLOUR_TEXT);
    }
    Top += H / 2 + 19 * TitleScale;
  }
  const UINT64 Bar = Max64(S, 2);
  if (Draw) {
    UiFillRect(Ui, (Ui->Width - Wc / 5) / 2, Top, Wc / 5, Bar, COLOUR_SELECTED);
  }
  const UINT64 VersionY = Top + Bar + H / 2;
  const UINT64 SourceY = VersionY + HSmall + HSmall / 3;
  if (Draw) {
    CHAR16 Line[MENU_LINE_CHARS];
    UnicodeSPrint(Line, sizeof(Line), "version %a", TOLVAR_VERSION);
    DrawText8x19Centered(Ui, Ui->Margin, Wc, VersionY, Line, Small, COLOUR_DIM);
    DrawText8x19Centered(Ui, Ui->Margin, Wc, SourceY, TextOrEmpty(Model->ConfigSource), Small, COLOUR_DIM);
  }
  return SourceY + HSmall - Y;
}

VOID DrawMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour) {
  if (Ui->Mode != UI_GRAPHICS) {
    return;
  }
  const UINT64 Small = SmallScale(Ui);
  const UINT64 Pitch = MessagePitch(Ui);
  const UINT64 Wc = ContentWidth(Ui);
  const UINT64 Y = Ui->FooterTop + Slot * Pitch;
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

static VOID DrawPortraitScreen(UiContext *Ui, const MenuModel *Model) {
  const UINT64 S = Ui->Scale;
  const UINT64 H = H19(Ui);
  const UINT64 HSmall = H19Small(Ui);
  const UINT64 Wc = ContentWidth(Ui);
  UiFillRect(Ui, 0, 0, Ui->Width, Ui->Height, COLOUR_BACKGROUND);

  CHAR16 Message[MENU_LINE_CHARS];
  FormatConfigMessage(Model, Message, MENU_MESSAGE_BYTES);
  Ui->FooterLines = Ui->NoticeLine[0] != u'\0' ? 3 : 2;
  const UINT64 Lines = Ui->FooterLines + (Message[0] != u'\0' ? 1 : 0) + (Ui->StatusLine[0] != u'\0' ? 1 : 0);
  const UINT64 Pitch = MessagePitch(Ui);

  const UINT64 Bottom32 = Ui->Height - Ui->Height / 32;
  Ui->FooterTop = Bottom32 > Lines * 2 * Pitch ? Bottom32 - Lines * 2 * Pitch : 0;
  UiFillRect(Ui, Ui->Margin, Ui->FooterTop > HSmall ? Ui->FooterTop - HSmall : 0, Wc, Max64(S / 2, 1), COLOUR_SEPARATOR);

  Ui->RowHeight = (H & ~1ULL) + H + HSmall;
  Ui->RowPitch = Ui->RowHeight + 3 * S;
  const UINT64 TopPad = Ui->Height / 20;
  const UINT64 Bottom = Ui->FooterTop > 2 * HSmall ? Ui->FooterTop - 2 * HSmall : 0;

  // The rows sit at the bottom, just above the footer; the header is
  // centred in what is left above them.
  const UINT64 Header0 = DrawPortraitHeader(Ui, Model, FALSE, 0, 0);
  UINT64 Rows = 1;
  if (Bottom > H + TopPad + Header0) {
    Rows = Max64(1, (Bottom - H - TopPad - Header0) / Ui->RowPitch);
  }
  Ui->VisibleRows = Min64(Rows, Model->ItemCount);
  Ui->RowsTop = Bottom + 3 * S > Ui->VisibleRows * Ui->RowPitch ? Bottom - Ui->VisibleRows * Ui->RowPitch + 3 * S : 0;
  const UINT64 Avail = Ui->RowsTop > H + TopPad ? Ui->RowsTop - (H + TopPad) : 0;

  UINT64 Logo = 0;
  if (Model->ShowLogo) {
    const UINT64 Need = DrawPortraitHeader(Ui, Model, FALSE, 0, 1) + 19 * S - 1;
    if (Avail > Need) {
      const UINT64 Size = Min64(Min64(Wc * 8 / 10, Ui->Height / 4), Avail - Need);
      Logo = Size >= 128 ? Size : 0;
    }
  }
  const UINT64 Header = DrawPortraitHeader(Ui, Model, FALSE, 0, Logo);
  const UINT64 HeaderY = Avail > Header ? TopPad + (Avail - Header) / 2 : TopPad;
  DrawPortraitHeader(Ui, Model, TRUE, HeaderY, Logo);
  Ui->ContentTop = HeaderY + Header + H / 2;
  Ui->ContentBottom = Ui->FooterTop > HSmall ? Ui->FooterTop - HSmall : Ui->FooterTop;

  UINTN Slot = 2 * Ui->FooterLines;
  if (Message[0] != u'\0') {
    DrawMessageLine(Ui, Slot, Message, COLOUR_MESSAGE);
    Slot += 2;
  }
  if (Ui->StatusLine[0] != u'\0') {
    DrawMessageLine(Ui, Slot, Ui->StatusLine, COLOUR_DIM);
  }
}

static VOID DrawPortraitEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected) {
  const UINT64 S = Ui->Scale;
  const UINT64 H = H19(Ui);
  const UINT64 Wc = ContentWidth(Ui);
  const MenuItem *Entry = &Model->Items[Index];
  const UINT64 Y = Ui->RowsTop + Index * Ui->RowPitch;
  const UINT32 Background = Selected ? COLOUR_SELECTED : COLOUR_ROW;
  UiFillRect(Ui, Ui->Margin, Y, Wc, Ui->RowHeight, Background);
  if (Selected) {
    UiFillRect(Ui, Ui->Margin, Y, 2 * S, Ui->RowHeight, COLOUR_EDGE);
  }

  const UINT64 Badge = 57 * S / 2;
  const UINT64 BadgeX = Ui->Margin + H / 2;
  const UINT64 BadgeY = Y + (Ui->RowHeight - Badge) / 2;
  const UINT32 BadgeColour = Selected ? COLOUR_BADGE_SELECTED : COLOUR_SEPARATOR;
  UiFillRect(Ui, BadgeX, BadgeY, Badge, Badge, BadgeColour);
  CHAR16 Number[24];
  UnicodeSPrint(Number, sizeof(Number), "%u", (UINT32)(Index + 1));
  const UINT64 NumberWidth = StrLen(Number) * 8 * S;
  const UINT64 NumberX = NumberWidth < Badge ? BadgeX + (Badge - NumberWidth) / 2 : BadgeX;
  DrawText8x19(Ui, NumberX, Y + (Ui->RowHeight - 19 * S) / 2, Number, S, COLOUR_TEXT, BadgeColour, Badge);

  const UINT64 TitleX = BadgeX + Badge + H / 2;
  const UINT64 Right = Ui->Margin + Wc;
  const UINT64 Characters = Right > TitleX + H / 2 ? (Right - TitleX - H / 2) / (8 * S) : 0;
  CHAR16 Title[128];
  TruncateText(TextOrEmpty(Entry->Title), Characters, 127, Title);
  DrawText8x19(Ui, TitleX, Y + H / 2, Title, S, COLOUR_TEXT, Background, 0);
  CHAR16 Tag[ENTRY_TAG_CHARS];
  DrawText8x19(Ui, TitleX, Y + Ui->RowHeight - H19Small(Ui) - H / 2, EntryTag(Entry, Tag), SmallScale(Ui), Selected ? COLOUR_TEXT : COLOUR_DIM,
               Background, 0);
}

// ---- The operations ----

VOID DrawMenuScreen(UiContext *Ui, const MenuModel *Model, BOOLEAN HasInput) {
  // The oc-like theme comes later; until then its screens use the default
  // theme.
  if (Ui->Mode == UI_HEADLESS) {
    return;
  }
  if (Ui->Mode == UI_TEXT) {
    DrawTextScreen(Ui, Model);
  } else if (Ui->Portrait) {
    DrawPortraitScreen(Ui, Model);
  } else {
    DrawLandscapeScreen(Ui, Model);
  }
  for (UINTN Index = 0; Index < Model->ItemCount; Index++) {
    DrawEntryRow(Ui, Model, Index, Index == Model->DefaultIndex);
  }
  DrawFooterLine(Ui, 1, HasInput ? MENU_HINT_KEYS : MENU_HINT_NO_INPUT);
  if (Ui->NoticeLine[0] != u'\0') {
    DrawFooterLine(Ui, 2, Ui->NoticeLine);
  }
}

VOID DrawEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, BOOLEAN Selected) {
  if (Ui->Mode == UI_HEADLESS || Index >= Ui->VisibleRows || Index >= Model->ItemCount) {
    return;
  }
  if (Ui->Mode == UI_TEXT) {
    DrawTextEntryRow(Ui, Model, Index, Selected);
  } else if (Ui->Portrait) {
    DrawPortraitEntryRow(Ui, Model, Index, Selected);
  } else {
    DrawLandscapeEntryRow(Ui, Model, Index, Selected);
  }
}

VOID DrawFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  if (Ui->Mode == UI_HEADLESS || Line > 2) {
    return;
  }
  if (Ui->Mode == UI_TEXT) {
    UiTextLine(Ui, Ui->FooterTop + Line, ATTR_NORMAL, TextOrEmpty(Text));
  } else if (Ui->Portrait) {
    DrawMessageLine(Ui, 2 * Line, Text, Line == 0 ? COLOUR_TEXT : COLOUR_DIM);
  } else {
    DrawLandscapeFooterLine(Ui, Line, TextOrEmpty(Text));
  }
}
