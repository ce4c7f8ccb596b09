#include "ui/Draw.h"

#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/String.h"
#include "efi/protocols/GraphicsOutput.h"
#include "ui/Fonts.h"

// Backgrounds of the centred renderers: the default theme's screen and the
// oc-like theme's.
#define DEFAULT_BACKGROUND 0x0B0C0F
#define OC_LIKE_BACKGROUND 0x0A0A0A

// Every glyph is at most one byte wide.
#define GLYPH_MAX_COLUMNS 8

// Longest console line written; wider consoles get a shorter line.
#define TEXT_LINE_MAX 159

// Output capacities (without the terminating zero) of the shortening helpers.
#define FIT_MAX_CHARS (FIT_TEXT_SIZE - 1)
#define FIT_MAX_CHARS_WITH_DOTS (FIT_MAX_CHARS - 3)
#define TRUNCATE_CAP_SHORT 127
#define TRUNCATE_CAP_LONG 160

struct FontView {
  const UINT8 *Glyphs;    // Rows bytes per glyph
  UINT64 Rows;
  const UINT8 *Advances;  // null: every glyph advances 8
};

static const FontView kFont8x19 = {&Font8x19[0][0], 19, nullptr};
static const FontView kFontCaps7 = {&FontCaps7[0][0], 7, FontCaps7Advance};
static const FontView kFontText10 = {&FontText10[0][0], 10, FontText10Advance};
static const FontView kFont8x16 = {&Font8x16[0][0], 16, nullptr};

static UINTN TextLength(const CHAR16 *Text) { return Text != nullptr ? StrLen(Text) : 0; }

// Characters without a glyph of their own show as "?".
static UINTN GlyphIndex(CHAR16 Char) {
  if (Char < FONT_FIRST_CHAR || Char > FONT_LAST_CHAR) {
    Char = u'?';
  }
  return Char - FONT_FIRST_CHAR;
}

// Every width and every glyph drawn goes through here, so the tables are
// unpacked before any of them is read.
static UINT64 Advance(const FontView &Font, CHAR16 Char) {
  UnpackFontTables();
  return Font.Advances != nullptr ? Font.Advances[GlyphIndex(Char)] : GLYPH_MAX_COLUMNS;
}

// Width of the first Count characters of Text (fewer when it is shorter).
static UINT64 FontWidth(const FontView &Font, const CHAR16 *Text, UINT64 S, UINTN Count) {
  UINT64 Width = 0;
  for (UINTN Index = 0; Index < Count && Text != nullptr && Text[Index] != u'\0'; Index++) {
    Width += S * Advance(Font, Text[Index]);
  }
  return Width;
}

// Graphics drawing needs the device; in text and headless mode it is absent.
// A scale taller than the screen can never fit, and refusing it early keeps
// the size products far from overflowing.
static BOOLEAN CanDraw(const UiContext *Ui, UINT64 S) {
  return Ui->Mode == UI_GRAPHICS && Ui->Gop != nullptr && S != 0 && S <= Ui->Height;
}

// Y + Height <= screen height, written so that a wild Y cannot wrap around.
static BOOLEAN FitsVertically(const UiContext *Ui, UINT64 Y, UINT64 Height) { return Y <= Ui->Height && Height <= Ui->Height - Y; }

// Renders the first Count characters of Text into one buffer Width pixels
// wide and sends it with a single Blt to (X, Y). The caller has clipped
// Width and the height to the screen.
static VOID BlitGlyphs(UiContext *Ui, const FontView &Font, UINT64 X, UINT64 Y, const CHAR16 *Text, UINTN Count, UINT64 Width, UINT64 S,
                       UINT32 Fg, UINT32 Bg) {
  const UINT64 Height = Font.Rows * S;
  PoolPtr<UINT32> Owner(static_cast<UINT32 *>(AllocatePool(Width * Height * sizeof(UINT32))));
  UINT32 *Pixels = Owner.Get();
  if (Pixels == nullptr) {
    return;
  }
  for (UINT64 Index = 0; Index < Width * Height; Index++) {
    Pixels[Index] = Bg;
  }
  UINT64 Left = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const CHAR16 Char = Text[Index];
    const UINT64 Columns = Advance(Font, Char);
    const UINT8 *Glyph = Font.Glyphs + GlyphIndex(Char) * Font.Rows;
    for (UINT64 Row = 0; Row < Font.Rows; Row++) {
      for (UINT64 Column = 0; Column < Columns; Column++) {
        if ((Glyph[Row] & (0x80 >> Column)) == 0) {
          continue;
        }
        for (UINT64 BlockY = 0; BlockY < S; BlockY++) {
          UINT32 *Line = Pixels + (Row * S + BlockY) * Width + Left + Column * S;
          for (UINT64 BlockX = 0; BlockX < S; BlockX++) {
            Line[BlockX] = Fg;
          }
        }
      }
    }
    Left += Columns * S;
  }
  Ui->Gop->Blt(Ui->Gop, (EFI_GRAPHICS_OUTPUT_BLT_PIXEL *)Pixels, EfiBltBufferToVideo, 0, 0, X, Y, Width, Height, 0);
}

VOID UiFillRect(UiContext *Ui, UINT64 X, UINT64 Y, UINT64 W, UINT64 H, UINT32 Colour) {
  if (Ui->Mode != UI_GRAPHICS || Ui->Gop == nullptr || X >= Ui->Width || Y >= Ui->Height || W == 0 || H == 0) {
    return;
  }
  if (W > Ui->Width - X) {
    W = Ui->Width - X;
  }
  if (H > Ui->Height - Y) {
    H = Ui->Height - Y;
  }
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Pixel;
  CopyMem(&Pixel, &Colour, sizeof(Pixel));
  Ui->Gop->Blt(Ui->Gop, &Pixel, EfiBltVideoFill, 0, 0, X, Y, W, H, 0);
}

VOID UiTextLine(UiContext *Ui, UINT64 Row, UINTN Attribute, const CHAR16 *Text) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == nullptr || Row >= Ui->TextRows) {
    return;
  }
  // One column short of the width: writing the last column makes many
  // consoles wrap, and the next line would scroll the screen.
  UINT64 Length = Ui->TextColumns - 1;
  if (Ui->TextColumns == 0 || Length > TEXT_LINE_MAX) {
    Length = TEXT_LINE_MAX;
  }
  CHAR16 Line[TEXT_LINE_MAX + 1];
  const UINTN TextChars = TextLength(Text);
  for (UINT64 Index = 0; Index < Length; Index++) {
    Line[Index] = Index < TextChars ? Text[Index] : u' ';
  }
  Line[Length] = u'\0';
  ConOut->SetAttribute(ConOut, Attribute);
  ConOut->SetCursorPosition(ConOut, 0, Row);
  ConOut->OutputString(ConOut, Line);
  ConOut->SetAttribute(ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

VOID UiTextCell(UiContext *Ui, UINT64 Column, UINT64 Row, UINTN Attribute, CHAR16 Char) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *ConOut = gST->ConOut;
  if (ConOut == nullptr || Row >= Ui->TextRows || Column + 1 >= Ui->TextColumns || Column >= TEXT_LINE_MAX) {
    return;
  }
  CHAR16 Cell[2] = {Char, u'\0'};
  ConOut->SetAttribute(ConOut, Attribute);
  ConOut->SetCursorPosition(ConOut, Column, Row);
  ConOut->OutputString(ConOut, Cell);
  ConOut->SetAttribute(ConOut, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK));
}

// A monospaced font's text at (X, Y), cut to MaxWidth pixels (0: no limit)
// and to the screen's right edge.
static VOID DrawMonospaced(UiContext *Ui, const FontView &Font, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg,
                           UINT64 MaxWidth) {
  if (!CanDraw(Ui, S)) {
    return;
  }
  const UINT64 CharWidth = GLYPH_MAX_COLUMNS * S;
  UINT64 Count = TextLength(Text);
  if (MaxWidth != 0 && Count * CharWidth > MaxWidth) {
    Count = MaxWidth / CharWidth;
  }
  if (Count == 0 || X >= Ui->Width || !FitsVertically(Ui, Y, Font.Rows * S)) {
    return;
  }
  if (Count > (Ui->Width - X) / CharWidth) {
    Count = (Ui->Width - X) / CharWidth;
  }
  if (Count == 0) {
    return;
  }
  BlitGlyphs(Ui, Font, X, Y, Text, Count, Count * CharWidth, S, Fg, Bg);
}

VOID DrawText8x19(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth) {
  DrawMonospaced(Ui, kFont8x19, X, Y, Text, S, Fg, Bg, MaxWidth);
}

VOID DrawEditText(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINTN Cursor, BOOLEAN Tall, UINT64 S, UINT32 Fg, UINT32 Bg) {
  const FontView &Font = Tall ? kFont8x19 : kFont8x16;
  DrawMonospaced(Ui, Font, X, Y, Text, S, Fg, Bg, 0);
  const CHAR16 Cell[2] = {Cursor < TextLength(Text) ? Text[Cursor] : u' ', u'\0'};
  DrawMonospaced(Ui, Font, X + Cursor * GLYPH_MAX_COLUMNS * S, Y, Cell, S, Bg, Fg, 0);
}

VOID DrawText8x19Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg) {
  if (!CanDraw(Ui, S)) {
    return;
  }
  const UINT64 CharWidth = GLYPH_MAX_COLUMNS * S;
  CHAR16 Fitted[TRUNCATE_CAP_SHORT + 1];
  TruncateText(Text, W / CharWidth, TRUNCATE_CAP_SHORT, Fitted);
  DrawText8x19(Ui, X + (W - StrLen(Fitted) * CharWidth) / 2, Y, Fitted, S, Fg, DEFAULT_BACKGROUND, 0);
}

VOID DrawText8x19OnScreen(UiContext *Ui, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg) {
  if (!CanDraw(Ui, S)) {
    return;
  }
  UINT64 Width = TextLength(Text) * GLYPH_MAX_COLUMNS * S;
  if (Width >= Ui->Width) {
    Width = Ui->Width;
  }
  DrawText8x19(Ui, (Ui->Width - Width) / 2, Y, Text, S, Fg, DEFAULT_BACKGROUND, Ui->Width);
}

// The proportional fonts: whole glyphs from the start as long as they fit
// both MaxWidth and the screen. Returns the width drawn.
static UINT64 DrawProportional(UiContext *Ui, const FontView &Font, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg,
                               UINT64 MaxWidth) {
  if (!CanDraw(Ui, S) || TextLength(Text) == 0 || X >= Ui->Width || !FitsVertically(Ui, Y, Font.Rows * S)) {
    return 0;
  }
  UINT64 Limit = Ui->Width - X;
  if (MaxWidth != 0 && MaxWidth < Limit) {
    Limit = MaxWidth;
  }
  UINT64 Width = 0;
  UINTN Count = 0;
  while (Text[Count] != u'\0' && Width + S * Advance(Font, Text[Count]) <= Limit) {
    Width += S * Advance(Font, Text[Count]);
    Count++;
  }
  if (Width == 0 || Count == 0) {
    return 0;
  }
  BlitGlyphs(Ui, Font, X, Y, Text, Count, Width, S, Fg, Bg);
  return Width;
}

UINT64 DrawCaps7(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth) {
  return DrawProportional(Ui, kFontCaps7, X, Y, Text, S, Fg, Bg, MaxWidth);
}

VOID DrawText10(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth) {
  DrawProportional(Ui, kFontText10, X, Y, Text, S, Fg, Bg, MaxWidth);
}

VOID DrawCaps7Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg) {
  if (W == 0 || !CanDraw(Ui, S)) {
    return;
  }
  CHAR16 Fitted[FIT_TEXT_SIZE];
  FitCaps7(Text, W, S, Fitted);
  const UINT64 Width = WidthCaps7(Fitted, S);
  DrawCaps7(Ui, Width > W ? X : X + (W - Width) / 2, Y, Fitted, S, Fg, OC_LIKE_BACKGROUND, W);
}

VOID DrawText8x16Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg) {
  if (!CanDraw(Ui, S)) {
    return;
  }
  const UINT64 CharWidth = GLYPH_MAX_COLUMNS * S;
  if (CharWidth - 1 >= W) {
    return;
  }
  CHAR16 Fitted[TRUNCATE_CAP_LONG + 1];
  TruncateText(Text, W / CharWidth, TRUNCATE_CAP_LONG, Fitted);
  UINT64 Count = StrLen(Fitted);
  if (Count == 0) {
    return;
  }
  const UINT64 Left = X + (W - Count * CharWidth) / 2;
  if (Left >= Ui->Width || !FitsVertically(Ui, Y, kFont8x16.Rows * S)) {
    return;
  }
  if (Count > (Ui->Width - Left) / CharWidth) {
    Count = (Ui->Width - Left) / CharWidth;
  }
  if (Count == 0) {
    return;
  }
  BlitGlyphs(Ui, kFont8x16, Left, Y, Fitted, Count, Count * CharWidth, S, Fg, OC_LIKE_BACKGROUND);
}

UINT64 WidthCaps7(const CHAR16 *Text, UINT64 S, UINTN Count) { return FontWidth(kFontCaps7, Text, S, Count); }

UINT64 WidthText10(const CHAR16 *Text, UINT64 S, UINTN Count) { return FontWidth(kFontText10, Text, S, Count); }

// The longest prefix of at most MaxCount characters no wider than MaxWidth.
static UINTN FittingPrefix(const FontView &Font, const CHAR16 *Text, UINTN MaxCount, UINT64 MaxWidth, UINT64 S) {
  UINT64 Width = 0;
  UINTN Count = 0;
  while (Count < MaxCount && Text[Count] != u'\0' && Width + S * Advance(Font, Text[Count]) <= MaxWidth) {
    Width += S * Advance(Font, Text[Count]);
    Count++;
  }
  return Count;
}

static VOID FitProportional(const FontView &Font, const CHAR16 *Text, UINT64 MaxWidth, UINT64 S, CHAR16 *Out) {
  Out[0] = u'\0';
  if (MaxWidth == 0 || S == 0 || Text == nullptr) {
    return;
  }
  UINTN Length = TextLength(Text);
  if (Length > FIT_MAX_CHARS) {
    Length = FIT_MAX_CHARS;
  }
  if (FontWidth(Font, Text, S, Length) <= MaxWidth) {
    CopyMem(Out, Text, Length * sizeof(CHAR16));
    Out[Length] = u'\0';
    return;
  }
  const UINT64 Dots = FontWidth(Font, u"...", S, 3);
  if (MaxWidth > Dots) {
    const UINTN Count = FittingPrefix(Font, Text, FIT_MAX_CHARS_WITH_DOTS, MaxWidth - Dots, S);
    CopyMem(Out, Text, Count * sizeof(CHAR16));
    CopyMem(Out + Count, u"...", 4 * sizeof(CHAR16));
    return;
  }
  const UINTN Count = FittingPrefix(Font, Text, Length, MaxWidth, S);
  CopyMem(Out, Text, Count * sizeof(CHAR16));
  Out[Count] = u'\0';
}

VOID FitCaps7(const CHAR16 *Text, UINT64 MaxWidth, UINT64 S, CHAR16 *Out) { FitProportional(kFontCaps7, Text, MaxWidth, S, Out); }

VOID FitText10(const CHAR16 *Text, UINT64 MaxWidth, UINT64 S, CHAR16 *Out) { FitProportional(kFontText10, Text, MaxWidth, S, Out); }

VOID TruncateText(const CHAR16 *Src, UINTN MaxChars, UINTN Cap, CHAR16 *Out) {
  Out[0] = u'\0';
  if (MaxChars == 0) {
    return;
  }
  const UINTN Limit = MaxChars < Cap ? MaxChars : Cap;
  UINTN Length = TextLength(Src);
  if (Cap == TRUNCATE_CAP_SHORT && Length > TRUNCATE_CAP_SHORT) {
    Length = TRUNCATE_CAP_SHORT;
  }
  UINTN Keep = Length;
  BOOLEAN Dots = FALSE;
  if (Length > Limit) {
    Keep = MaxChars <= 3 ? Limit : Limit - 3;
    Dots = MaxChars > 3;
  }
  CopyMem(Out, Src, Keep * sizeof(CHAR16));
  Out[Keep] = u'\0';
  if (Dots) {
    CopyMem(Out + Keep, u"...", 4 * sizeof(CHAR16));
  }
}
