// The oc-like theme: a dark centred panel in small capitals, with the
// block wordmark (or the title) and the countdown above it, the entry rows
// and an info line inside it, and key hints under it.
#include "ui/OcLikeTheme.h"

#include "efi/Version.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "ui/Draw.h"
#include "ui/Logo.h"
#include "ui/OcLikeLayout.h"
#include "ui/Fonts.h"
#include "ui/Presentation.h"
#include "ui/Themes.h"

#define COLOUR_BACKGROUND 0x0A0A0A
#define COLOUR_PANEL 0x141414
#define COLOUR_ROW_SELECTED 0x1E1B29
#define COLOUR_BRAND 0xFFFFFF
#define COLOUR_ACCENT 0xA78BFA
#define COLOUR_BRIGHT 0xECEEF2
#define COLOUR_SOFT 0x9CA3AF
#define COLOUR_MUTED 0x5C6370
#define COLOUR_HIGHLIGHT 0xE0A060
#define COLOUR_ERROR 0xF87171

// Room for one formatted line; the renderers shorten to what fits.
#define LINE_CHARS 160
// The longest key or description of a key hint, and the longest entry
// name the countdown shows in its own colour.
#define HINT_PART_MAX 47
#define COUNTDOWN_NAME_MAX 95

static UINT64 Max64(UINT64 A, UINT64 B) { return A > B ? A : B; }

// ---- Key hints ----

// One "key: description" segment of a hint text.
struct HintSegment {
  const CHAR16 *Key;
  UINTN KeyLength;
  const CHAR16 *Description;
  UINTN DescriptionLength;
};

#define HINT_SEGMENTS_MAX 16

// Cuts Text into segments at runs of two or more spaces and each segment
// at its first ':' or '=' into key and description. Returns the count, or
// 0 when the text is not in hint form.
static UINTN ParseHints(const CHAR16 *Text, HintSegment (&Segments)[HINT_SEGMENTS_MAX]) {
  UINTN Count = 0;
  UINTN Index = 0;
  while (Text[Index] != u'\0') {
    // A segment runs until two spaces in a row or the end.
    const UINTN Start = Index;
    while (Text[Index] != u'\0' && !(Text[Index] == u' ' && Text[Index + 1] == u' ')) {
      Index++;
    }
    const UINTN End = Index;
    while (Text[Index] == u' ') {
      Index++;
    }
    if (End == Start) {
      continue;
    }
    UINTN Separator = Start;
    while (Separator < End && Text[Separator] != u':' && Text[Separator] != u'=') {
      Separator++;
    }
    if (Separator == End || Count == HINT_SEGMENTS_MAX) {
      return 0;
    }
    UINTN KeyEnd = Separator;
    while (KeyEnd > Start && Text[KeyEnd - 1] == u' ') {
      KeyEnd--;
    }
    UINTN DescriptionStart = Separator + 1;
    while (DescriptionStart < End && Text[DescriptionStart] == u' ') {
      DescriptionStart++;
    }
    UINTN DescriptionEnd = End;
    while (DescriptionEnd > DescriptionStart && Text[DescriptionEnd - 1] == u' ') {
      DescriptionEnd--;
    }
    HintSegment &Segment = Segments[Count++];
    Segment = {Text + Start, KeyEnd - Start, Text + DescriptionStart, DescriptionEnd - DescriptionStart};
    if (Segment.KeyLength < 1 || Segment.KeyLength > HINT_PART_MAX || Segment.DescriptionLength < 1 ||
        Segment.DescriptionLength > HINT_PART_MAX) {
      return 0;
    }
  }
  return Count;
}

// Draws Length characters of Text with DrawCaps7; returns the width drawn.
static UINT64 DrawCaps7Part(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINTN Length, UINT64 S, UINT32 Fg, UINT32 Bg) {
  CHAR16 Part[LINE_CHARS + 1];
  const UINTN Count = Length < LINE_CHARS ? Length : LINE_CHARS;
  CopyMem(Part, Text, Count * sizeof(CHAR16));
  Part[Count] = u'\0';
  return DrawCaps7(Ui, X, Y, Part, S, Fg, Bg, 0);
}

// The width of the first Count segments at scale S.
static UINT64 HintsWidth(const HintSegment *Segments, UINTN Count, UINT64 S) {
  UINT64 Width = 9 * S * (Count - 1);
  for (UINTN Index = 0; Index < Count; Index++) {
    Width += WidthCaps7(Segments[Index].Key, S, Segments[Index].KeyLength) + 4 * S +
             WidthCaps7(Segments[Index].Description, S, Segments[Index].DescriptionLength);
  }
  return Width;
}

BOOLEAN DrawKeyHints(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, BOOLEAN RightAlign, BOOLEAN FirstThatFit) {
  if (W == 0) {
    return FALSE;
  }
  HintSegment Segments[HINT_SEGMENTS_MAX];
  UINTN Count = ParseHints(TextOrEmpty(Text), Segments);
  if (Count == 0) {
    return FALSE;
  }
  while (FirstThatFit && Count > 1 && HintsWidth(Segments, Count, S) > W) {
    Count--;
  }
  const UINT64 Width = HintsWidth(Segments, Count, S);
  if (Width > W) {
    return FALSE;
  }
  UINT64 Left = RightAlign ? X + W - Width : X + (W - Width) / 2;
  for (UINTN Index = 0; Index < Count; Index++) {
    const HintSegment &Segment = Segments[Index];
    DrawCaps7Part(Ui, Left, Y, Segment.Key, Segment.KeyLength, S, COLOUR_BRIGHT, COLOUR_BACKGROUND);
    Left += WidthCaps7(Segment.Key, S, Segment.KeyLength) + 4 * S;
    DrawCaps7Part(Ui, Left, Y, Segment.Description, Segment.DescriptionLength, S, COLOUR_MUTED, COLOUR_BACKGROUND);
    Left += WidthCaps7(Segment.Description, S, Segment.DescriptionLength) + 9 * S;
  }
  return TRUE;
}

// ---- The screen ----

static VOID DrawWordmark(UiContext *Ui, UINT64 X, UINT64 Y, UINT64 Cell) {
  for (UINT64 Row = 0; Row < WORDMARK_ROWS; Row++) {
    // A run of filled cells is one rectangle.
    UINT64 Column = 0;
    while (Column < WORDMARK_COLUMNS) {
      const UINT32 Bit = 1U << (WORDMARK_COLUMNS - 1 - Column);
      if ((kWordmarkRows[Row] & Bit) == 0) {
        Column++;
        continue;
      }
      UINT64 End = Column;
      while (End < WORDMARK_COLUMNS && (kWordmarkRows[Row] & (1U << (WORDMARK_COLUMNS - 1 - End))) != 0) {
        End++;
      }
      UiFillRect(Ui, X + Column * Cell, Y + Row * Cell, (End - Column) * Cell, Cell, COLOUR_BRAND);
      Column = End;
    }
  }
}

// The line at the panel's foot: the title, in landscape the configuration
// source and the resolution, and "UEFI" at the right, as far as each fits.
static VOID DrawInfoLine(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 Inner = Layout->RowsWidth > 12 * S ? Layout->RowsWidth - 12 * S : 0;
  const UINT64 X = Layout->RowsX + 6 * S;
  const UINT64 Y = Layout->InfoY;
  const UINT64 Uefi = WidthCaps7(u"UEFI", Sm);
  UINT64 TitleWidth = 0;
  if (Inner / 3 > 0) {
    TitleWidth = DrawCaps7(Ui, X, Y, TextOrEmpty(Model->Title), Sm, COLOUR_ACCENT, COLOUR_PANEL, Inner / 3);
  }
  CHAR16 Resolution[32];
  if (!Ui->Portrait && Inner > 120 * Sm) {
    const UINT64 Spaces = DrawCaps7(Ui, X + TitleWidth, Y, u"   ", Sm, COLOUR_MUTED, COLOUR_PANEL, 0);
    UnicodeSPrint(Resolution, sizeof(Resolution), "   %ux%u", Ui->Width, Ui->Height);
    const UINT64 ResolutionWidth = WidthCaps7(Resolution, Sm);
    const UINT64 Used = ResolutionWidth + Uefi + TitleWidth + Spaces + 18 * Sm;
    CHAR16 Source[FIT_TEXT_SIZE];
    FitCaps7(TextOrEmpty(Model->ConfigSource), Inner > Used ? Inner - Used : 0, Sm, Source);
    const UINT64 SourceWidth = Source[0] != u'\0' ? DrawCaps7(Ui, X + TitleWidth + Spaces, Y, Source, Sm, COLOUR_SOFT, COLOUR_PANEL, 0) : 0;
    if (TitleWidth + Spaces + SourceWidth + ResolutionWidth + Uefi + 12 * Sm < Inner) {
      DrawCaps7(Ui, X + TitleWidth + Spaces + SourceWidth, Y, Resolution, Sm, COLOUR_MUTED, COLOUR_PANEL, 0);
    }
  } else if (Inner > 72 * Sm && Inner > TitleWidth + 12 * Sm + Uefi) {
    UnicodeSPrint(Resolution, sizeof(Resolution), "  %ux%u", Ui->Width, Ui->Height);
    DrawCaps7(Ui, X + TitleWidth, Y, Resolution, Sm, COLOUR_MUTED, COLOUR_PANEL, Inner - (TitleWidth + 12 * Sm + Uefi));
  }
  if (Uefi + 12 * Sm < Inner) {
    DrawCaps7(Ui, X + Inner - Uefi, Y, u"UEFI", Sm, COLOUR_HIGHLIGHT, COLOUR_PANEL, 0);
  }
}

static VOID DrawOcLikeScreen(UiContext *Ui, const MenuModel *Model) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 W = Layout->RowsWidth;
  UiFillRect(Ui, 0, 0, Ui->Width, Ui->Height, COLOUR_BACKGROUND);

  if (Model->ShowLogo) {
    DrawWordmark(Ui, Layout->RowsX, Layout->BrandY, OcLikeWordmarkCell(W));
  } else {
    DrawCaps7(Ui, Layout->RowsX, Layout->BrandY, TextOrEmpty(Model->Title), S, COLOUR_BRAND, COLOUR_BACKGROUND, W / 2);
  }
  UiFillRect(Ui, Layout->RowsX, Layout->PanelTop, W, Layout->RowHeight, COLOUR_PANEL);
  DrawInfoLine(Ui, Model);

  TruncateText(TextOrEmpty(Model->ConfigSource), UI_LINE_SIZE - 1, 160, Ui->SourceLine);
  if (!Ui->Portrait) {
    CHAR16 Source[FIT_TEXT_SIZE];
    FitCaps7(Ui->SourceLine, W / 3, Sm, Source);
    DrawCaps7(Ui, Layout->RowsX, Layout->FooterTop, Source, Sm, COLOUR_MUTED, COLOUR_BACKGROUND, W / 3);
  }

  const UINT64 Body = OcLikeBodyScale(Ui);
  if (Layout->MessageY != 0) {
    CHAR16 Message[LINE_CHARS];
    FormatMenuMessage(Model, Message, sizeof(Message));
    DrawText8x16Centered(Ui, Layout->RowsX, W, Layout->MessageY, Message, Body, COLOUR_ERROR);
  }
  if (Layout->StatusY != 0) {
    DrawText8x16Centered(Ui, Layout->RowsX, W, Layout->StatusY, Ui->StatusLine, Body, COLOUR_MUTED);
  }

  CHAR16 Version[16];
  UnicodeSPrint(Version, sizeof(Version), "%a", TOLVAR_VERSION);
  const UINT64 VersionWidth = WidthCaps7(Version, Sm);
  if (VersionWidth + 12 * Sm < Ui->Width && 14 * Sm < Ui->Height) {
    DrawCaps7(Ui, Ui->Width - VersionWidth - 12 * Sm, Layout->VersionY, Version, Sm, COLOUR_MUTED, COLOUR_BACKGROUND, 0);
  }
}

static VOID DrawOcLikeEntryRow(UiContext *Ui, const MenuModel *Model, UINTN Index, UINTN Slot, BOOLEAN Selected) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const MenuItem Item = MenuItemAt(Model, Index);
  const MenuItem *Entry = &Item;
  const UINT64 Top = Layout->RowsTop + Slot * Layout->RowPitch;
  const UINT32 Background = Selected ? COLOUR_ROW_SELECTED : COLOUR_PANEL;
  UiFillRect(Ui, Layout->RowsX, Top, Layout->RowsWidth, Layout->RowBoxHeight, Background);
  // A box taller than 13 text pixels, for a finger, holds the texts in its
  // middle.
  const UINT64 Y = Top + (Layout->RowBoxHeight - 13 * S) / 2;
  // Capitals 4 text pixels down and titles 2 share their baseline.
  const UINT64 CapsY = Y + 4 * S;
  if (Selected) {
    DrawCaps7(Ui, Layout->RowsX + 6 * S, CapsY, u">", S, COLOUR_ACCENT, Background, 0);
  }
  CHAR16 Number[24];
  UnicodeSPrint(Number, sizeof(Number), "%u", (UINT32)(Index + 1));
  DrawCaps7(Ui, Layout->RowsX + 18 * S, CapsY, Number, S, Selected ? COLOUR_ACCENT : COLOUR_MUTED, Background, 0);

  const CHAR16 *Tag = OcLikeEntryTag(Entry->Type);
  const UINT64 TagWidth = WidthCaps7(Tag, S);
  const UINT64 TitleX = Layout->RowsX + Layout->TitleOffset;
  const UINT64 Right = Layout->RowsX + Layout->RowsWidth;
  const UINT64 Room = Right > TitleX + TagWidth + 12 * S ? Right - (TitleX + TagWidth + 12 * S) : 0;
  if (Room > 0) {
    CHAR16 Title[FIT_TEXT_SIZE];
    FitText10(TextOrEmpty(Entry->Title), Room, S, Title);
    DrawText10(Ui, TitleX, Y + 2 * S, Title, S, Selected ? COLOUR_BRIGHT : COLOUR_SOFT, Background, Room);
  }
  if (Tag[0] != u'\0') {
    DrawCaps7(Ui, Right - TagWidth - 6 * S, CapsY, Tag, S, Selected ? COLOUR_HIGHLIGHT : COLOUR_MUTED, Background, 0);
  }
}

// The marks of a window that hides entries, where the hidden entries are:
// "^ N MORE" in the panel's gap above the rows, "v N MORE" in the band under
// the last row.
static VOID DrawOcLikeMoreMarks(UiContext *Ui, UINTN Above, UINTN Below) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = OcLikeMarkScale(Ui);
  const UINT64 Gap = Layout->RowsTop > Layout->PanelTop ? Layout->RowsTop - Layout->PanelTop : 0;
  const UINT64 Y = Layout->PanelTop + (Gap > 7 * S ? (Gap - 7 * S) / 2 : 0);
  UiFillRect(Ui, Layout->RowsX, Layout->PanelTop, Layout->RowsWidth, Gap, COLOUR_PANEL);
  UiFillRect(Ui, Layout->RowsX, Layout->MarksBelowY, Layout->RowsWidth, 7 * S + Ui->Scale, COLOUR_PANEL);
  CHAR16 Text[24];
  if (Above > 0) {
    UnicodeSPrint(Text, sizeof(Text), "^ %u MORE", (UINT32)Above);
    DrawCaps7(Ui, Layout->RowsX + 6 * Ui->Scale, Y, Text, S, COLOUR_MUTED, COLOUR_PANEL, 0);
  }
  if (Below > 0) {
    UnicodeSPrint(Text, sizeof(Text), "v %u MORE", (UINT32)Below);
    DrawCaps7(Ui, Layout->RowsX + 6 * Ui->Scale, Layout->MarksBelowY + Ui->Scale / 2, Text, S, COLOUR_MUTED, COLOUR_PANEL, 0);
  }
}

// ---- Footer lines ----

// "Booting NAME in ..." split around the name; FALSE for any other text.
static BOOLEAN SplitCountdown(const CHAR16 *Text, UINTN *NameStart, UINTN *NameEnd) {
  static const CHAR16 kPrefix[] = u"Booting ";
  const UINTN PrefixLength = sizeof(kPrefix) / sizeof(kPrefix[0]) - 1;
  if (StrnCmp(Text, kPrefix, PrefixLength) != 0) {
    return FALSE;
  }
  // The last " in " ends the name, which may hold one itself.
  UINTN End = 0;
  for (UINTN Index = PrefixLength; Text[Index] != u'\0'; Index++) {
    if (StrnCmp(Text + Index, u" in ", 4) == 0) {
      End = Index;
    }
  }
  if (End <= PrefixLength || End - PrefixLength > COUNTDOWN_NAME_MAX) {
    return FALSE;
  }
  *NameStart = PrefixLength;
  *NameEnd = End;
  return TRUE;
}

// Footer line 0 in the countdown box: the countdown with the entry's name
// highlighted, or a prompt, as large as fits.
static VOID DrawCountdownLine(UiContext *Ui, const CHAR16 *Text) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 Box = Layout->CountdownWidth;
  const UINT64 Start = Ui->Portrait ? Sm : Ui->Scale;
  UINT64 Height = 9 * Start;
  if (Layout->CountdownY < Layout->PanelTop && Layout->CountdownY + Height > Layout->PanelTop) {
    Height = Layout->PanelTop - Layout->CountdownY;
  }
  UiFillRect(Ui, Layout->CountdownX, Layout->CountdownY, Box, Height, COLOUR_BACKGROUND);
  if (Box == 0 || Text[0] == u'\0') {
    return;
  }
  UINT64 K = Start;
  if (!Ui->Portrait && WidthCaps7(Text, K) > Box) {
    K = Sm;
  }
  // Smaller, but where the screen's size is known never below the small
  // text, which is as small as reads.
  const UINT64 Floor = Ui->MinRowPitch != 0 ? Sm : 1;
  while (K > Floor && WidthCaps7(Text, K) > Box) {
    K--;
  }
  const UINT64 Y = Layout->CountdownY + 7 * (Start - K);
  const UINT64 Width = WidthCaps7(Text, K);
  UINTN NameStart = 0;
  UINTN NameEnd = 0;
  if (Width <= Box && SplitCountdown(Text, &NameStart, &NameEnd)) {
    UINT64 X = Layout->CountdownX + (Ui->Portrait ? (Box - Width) / 2 : Box - Width);
    X += DrawCaps7Part(Ui, X, Y, Text, NameStart, K, COLOUR_MUTED, COLOUR_BACKGROUND);
    X += DrawCaps7Part(Ui, X, Y, Text + NameStart, NameEnd - NameStart, K, COLOUR_HIGHLIGHT, COLOUR_BACKGROUND);
    DrawCaps7(Ui, X, Y, Text + NameEnd, K, COLOUR_MUTED, COLOUR_BACKGROUND, 0);
    return;
  }
  const UINT32 Colour = StrCmp(Text, u"Select an entry") == 0 ? COLOUR_MUTED : COLOUR_HIGHLIGHT;
  if (Ui->Portrait) {
    DrawCaps7Centered(Ui, Layout->CountdownX, Box, Y, Text, K, Colour);
    return;
  }
  CHAR16 Fitted[FIT_TEXT_SIZE];
  FitCaps7(Text, Box, K, Fitted);
  const UINT64 FittedWidth = WidthCaps7(Fitted, K);
  DrawCaps7(Ui, Layout->CountdownX + (Box > FittedWidth ? Box - FittedWidth : 0), Y, Fitted, K, Colour, COLOUR_BACKGROUND, Box);
}

// Footer line 1: a confirmation choice, or the key hints (in landscape
// beside the configuration's source).
static VOID DrawHintLine(UiContext *Ui, const CHAR16 *Text) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 S = Ui->Scale;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 W = Layout->RowsWidth;
  const UINT64 Y = Layout->FooterTop;
  UiFillRect(Ui, 0, Y, Ui->Width, 7 * S + 2 * Sm, COLOUR_BACKGROUND);
  if (Text[0] == u'\0') {
    return;
  }
  if (Text[0] == u'<') {
    UINT64 K = S;
    while (K > Sm && WidthCaps7(Text, K) > W) {
      K--;
    }
    DrawCaps7Centered(Ui, Layout->RowsX, W, Y + 7 * (S - K) / 2, Text, K, COLOUR_HIGHLIGHT);
    return;
  }
  if (!Ui->Portrait) {
    CHAR16 Source[FIT_TEXT_SIZE];
    FitCaps7(Ui->SourceLine, W / 3, Sm, Source);
    DrawCaps7(Ui, Layout->RowsX, Y, Source, Sm, COLOUR_MUTED, COLOUR_BACKGROUND, W / 3);
    const UINT64 HintsX = Layout->RowsX + 6 * Sm + W / 3;
    const UINT64 Right = Layout->RowsX + W;
    if (Right > HintsX && DrawKeyHints(Ui, HintsX, Right - HintsX, Y, Text, Sm, TRUE)) {
      return;
    }
    UiFillRect(Ui, 0, Y, Ui->Width, 7 * S + 2 * Sm, COLOUR_BACKGROUND);
  }
  // Text sized for the eye may leave room for only the first hints: the
  // keys those name are the ones that matter most.
  if (!DrawKeyHints(Ui, Layout->RowsX, W, Y, Text, Sm, FALSE) &&
      !(Ui->MinRowPitch != 0 && DrawKeyHints(Ui, Layout->RowsX, W, Y, Text, Sm, FALSE, TRUE))) {
    DrawCaps7Centered(Ui, Layout->RowsX, W, Y, Text, Sm, COLOUR_MUTED);
  }
}

// Footer line 2: the notice, or the key hints of a prompt.
static VOID DrawNoticeLine(UiContext *Ui, const CHAR16 *Text) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 Y = Layout->FooterTop + Layout->FooterPitch;
  const UINT64 LineHeight = Max64(7 * Sm, 16 * OcLikeBodyScale(Ui)) + 2 * Sm;
  UiFillRect(Ui, 0, Y, Ui->Width, LineHeight, COLOUR_BACKGROUND);
  if (Text[0] == u'\0') {
    return;
  }
  if (!DrawKeyHints(Ui, Layout->RowsX, Layout->RowsWidth, Y, Text, Sm, FALSE)) {
    DrawText8x16Centered(Ui, Layout->RowsX, Layout->RowsWidth, Y, Text, OcLikeBodyScale(Ui), COLOUR_ERROR);
  }
}

static VOID DrawOcLikeFooterLine(UiContext *Ui, UINTN Line, const CHAR16 *Text) {
  if (Line == 0) {
    DrawCountdownLine(Ui, Text);
  } else if (Line == 1) {
    DrawHintLine(Ui, Text);
  } else {
    DrawNoticeLine(Ui, Text);
  }
}

// A message slot of the oc-like footer: one Font8x16 line across the panel
// per slot, from the configuration message's place on.
static VOID DrawOcLikeMessageLine(UiContext *Ui, UINTN Slot, const CHAR16 *Text, UINT32 Colour) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 Body = OcLikeBodyScale(Ui);
  const UINT64 Pitch = 16 * Body + 7 * Sm / 2;
  const UINT64 Foot = Max64(7 * Sm, 16 * Body) + 2 * Sm + 7 * Ui->Scale + 7 * Sm + 7 * Sm / 2;
  const UINT64 Y = Layout->FooterTop + Foot + Slot * Pitch;
  UiFillRect(Ui, 0, Y, Ui->Width, Pitch, COLOUR_BACKGROUND);
  DrawText8x16Centered(Ui, Layout->RowsX, Layout->RowsWidth, Y, TextOrEmpty(Text), Body, Colour);
}

// The line being edited in the notice's place, in its Font8x16 across the
// panel's width: the small capitals of the other lines would hide case.
static VOID DrawOcLikeEditLine(UiContext *Ui, LineEditor *Editor) {
  const MenuLayout *Layout = &Ui->Layout;
  const UINT64 Sm = OcLikeSmallScale(Ui);
  const UINT64 Body = OcLikeBodyScale(Ui);
  const UINT64 Y = Layout->FooterTop + Layout->FooterPitch;
  UiFillRect(Ui, 0, Y, Ui->Width, Max64(7 * Sm, 16 * Body) + 2 * Sm, COLOUR_BACKGROUND);
  const UINT64 Columns = Layout->RowsWidth / (8 * Body);
  CHAR16 Visible[FIT_TEXT_SIZE];
  const UINTN Cursor = LineEditorWindow(Editor, Columns > 0 ? Columns : 1, Visible, FIT_TEXT_SIZE);
  DrawEditText(Ui, Layout->RowsX, Y, Visible, Cursor, FALSE, Body, COLOUR_BRIGHT, COLOUR_BACKGROUND);
}

const UiPresentation kOcLikeLandscapePresentation = {OcLikeLayout,         DrawOcLikeScreen,     DrawOcLikeEntryRow,
                                                     DrawOcLikeMoreMarks, DrawOcLikeFooterLine, DrawOcLikeMessageLine,
                                                     DrawOcLikeEditLine};
const UiPresentation kOcLikePortraitPresentation = {OcLikeLayout,         DrawOcLikeScreen,     DrawOcLikeEntryRow,
                                                    DrawOcLikeMoreMarks, DrawOcLikeFooterLine, DrawOcLikeMessageLine,
                                                    DrawOcLikeEditLine};

// ---- Sizes ----

VOID OcLikeThemeFitPixels(UiScreen *Screen) {
  const UINT64 Width = Screen->Width;
  const UINT64 Height = Screen->Height;
  if (Screen->Portrait) {
    Screen->Margin = Width / 14;
    Screen->Scale = Width < 480 ? 2 : Width / 240;
  } else {
    Screen->Margin = Width / 16;
    Screen->Scale = Height >= 720 ? Height / 360 : 2;
  }
}

VOID OcLikeThemeFitDensity(UiScreen *Screen, UINT64 TitlePixels, UINT64 TextPixels) {
  const UINT64 Title = ScaleForHeight(TitlePixels, FONT_TEXT10_CAP_ROWS);
  const UINT64 Caps = ScaleForHeight(TextPixels, FONT_CAPS7_CAP_ROWS);
  Screen->Scale = Title > Caps ? Title : Caps;
  Screen->SmallScale = Caps;
  Screen->BodyScale = ScaleForHeight(TextPixels, FONT8X16_CAP_ROWS);
}
