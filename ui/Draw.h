// The drawing primitives every menu element is built from: rectangles and
// bitmap-font text through the graphics device's Blt, and whole lines on
// the text console.
//
// Coordinates and sizes are pixels (console rows for UiTextLine), colours
// 0xRRGGBB, scales S at least 1. Nothing here fails visibly: requests off
// the screen or without memory draw nothing, Blt results are ignored.
// Every text element costs one pool buffer and one Blt of the whole string.
#pragma once

#include "efi/Types.h"
#include "ui/UiContext.h"

// Character capacity of the Out buffers of FitCaps7 and FitText10 (160
// characters and the terminating zero).
#define FIT_TEXT_SIZE 161

// Fills a rectangle, clipped to the screen.
VOID UiFillRect(UiContext *Ui, UINT64 X, UINT64 Y, UINT64 W, UINT64 H, UINT32 Colour);

// Writes console row Row in full (text mode): Text cut or padded with
// spaces to the console width less one column, in Attribute; the
// attribute goes back to light grey on black afterwards.
VOID UiTextLine(UiContext *Ui, UINT64 Row, UINTN Attribute, const CHAR16 *Text);

// Writes one cell of the console (text mode), as UiTextLine would have
// written it there: nothing in the last column or past the line's length.
VOID UiTextCell(UiContext *Ui, UINT64 Column, UINT64 Row, UINTN Attribute, CHAR16 Char);

// A line being edited at (X, Y), in Font8x19 (Tall) or Font8x16: Text in Fg
// on Bg, then the cursor, the cell of column Cursor (a blank one just past
// the text) in Bg on Fg. Cut to the screen's right edge.
VOID DrawEditText(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINTN Cursor, BOOLEAN Tall, UINT64 S, UINT32 Fg, UINT32 Bg);

// One line in Font8x19 at (X, Y), cut to MaxWidth pixels (0: no limit) and
// to the screen's right edge.
VOID DrawText8x19(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth);

// Font8x19 text shortened with "..." to fit W and centred in [X, X + W),
// on the default theme's background.
VOID DrawText8x19Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg);

// Font8x19 text centred on the whole screen width, on the default theme's
// background.
VOID DrawText8x19OnScreen(UiContext *Ui, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg);

// One line in FontCaps7 at (X, Y), as many whole glyphs as fit MaxWidth
// (0: no limit) and the screen. Returns the width drawn, 0 when nothing was.
UINT64 DrawCaps7(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth);

// FontCaps7 text shortened with FitCaps7 to W and centred in [X, X + W),
// on the oc-like theme's background.
VOID DrawCaps7Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg);

// One line in FontText10 at (X, Y), as many whole glyphs as fit MaxWidth
// (0: no limit) and the screen.
VOID DrawText10(UiContext *Ui, UINT64 X, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg, UINT32 Bg, UINT64 MaxWidth);

// Font8x16 text shortened with "..." to W / (8 S) characters and centred in
// [X, X + W), on the oc-like theme's background.
VOID DrawText8x16Centered(UiContext *Ui, UINT64 X, UINT64 W, UINT64 Y, const CHAR16 *Text, UINT64 S, UINT32 Fg);

// Width in pixels of Text (at most its first Count characters) at scale S.
UINT64 WidthCaps7(const CHAR16 *Text, UINT64 S, UINTN Count = MAX_UINTN);
UINT64 WidthText10(const CHAR16 *Text, UINT64 S, UINTN Count = MAX_UINTN);

// Shortens Text (only its first 160 characters count) to at most MaxWidth
// pixels at scale S, ending it in "..." when something had to go. Out holds
// FIT_TEXT_SIZE characters and is always terminated.
VOID FitCaps7(const CHAR16 *Text, UINT64 MaxWidth, UINT64 S, CHAR16 *Out);
VOID FitText10(const CHAR16 *Text, UINT64 MaxWidth, UINT64 S, CHAR16 *Out);

// Shortens Src to at most min(MaxChars, Cap) characters, ending it in
// "..." when something had to go and MaxChars leaves room for more than the
// dots. Cap is 127 or 160; with 127 only the first 127 characters of Src
// count. Out holds Cap + 1 characters and is always terminated.
VOID TruncateText(const CHAR16 *Src, UINTN MaxChars, UINTN Cap, CHAR16 *Out);
