// The menu's four bitmap fonts. Their artwork is kept as text in
// ui/fonts/*.txt; the build turns it into these tables (tools/fontgen.py).
//
// Each font has one glyph per printable ASCII character 32..126, glyph c - 32
// for character c. A glyph row is one byte, bit 7 the leftmost pixel.
#pragma once

#include "efi/Types.h"

#define FONT_FIRST_CHAR 32
#define FONT_LAST_CHAR 126
#define FONT_GLYPH_COUNT (FONT_LAST_CHAR - FONT_FIRST_CHAR + 1)

// How many rows a capital letter's ink spans at scale 1 in each font: the
// height a reader sees, which the menu's sizes in millimetres are about.
#define FONT8X19_CAP_ROWS 12
#define FONT_CAPS7_CAP_ROWS 5
#define FONT_TEXT10_CAP_ROWS 7
#define FONT8X16_CAP_ROWS 10

// Every table, in the order fontgen.py writes them (the generated file
// holds it to that). The image carries them as a raw deflate stream
// (stored: the image's data is deflated as a whole); UnpackFontTables fills
// this record once, and whatever reads a table calls it first.
struct FontTables {
  // The oc-like theme's error and status lines: 8 pixels wide, ink in rows
  // 1 to 14.
  UINT8 Font8x16[FONT_GLYPH_COUNT][16];
  // All text of the default theme: 8 pixels wide, ink in rows 1 to 17.
  UINT8 Font8x19[FONT_GLYPH_COUNT][19];
  // The oc-like theme's small text, capitals only: ink in columns 0 to 5.
  UINT8 FontCaps7[FONT_GLYPH_COUNT][7];
  UINT8 FontCaps7Advance[FONT_GLYPH_COUNT];
  // The oc-like theme's entry titles: ink in columns 0 to 6, descenders in
  // rows 8 and 9.
  UINT8 FontText10[FONT_GLYPH_COUNT][10];
  UINT8 FontText10Advance[FONT_GLYPH_COUNT];
};

extern FontTables gFontTables;
extern BOOLEAN gFontTablesUnpacked;
// The record as a raw deflate stream (generated).
extern const UINT8 kPackedFontTables[];
extern const UINTN kPackedFontTablesSize;

// Fills gFontTables from kPackedFontTables; FALSE (the tables stay blank, so
// text draws as nothing) when there is no memory for the decompressor, in
// which case the next call tries again.
BOOLEAN UnpackFontTablesNow();
inline VOID UnpackFontTables() {
  if (!gFontTablesUnpacked) {
    UnpackFontTablesNow();
  }
}

// The tables by their own names, read-only.
static constexpr const UINT8 (&Font8x16)[FONT_GLYPH_COUNT][16] = gFontTables.Font8x16;
static constexpr const UINT8 (&Font8x19)[FONT_GLYPH_COUNT][19] = gFontTables.Font8x19;
static constexpr const UINT8 (&FontCaps7)[FONT_GLYPH_COUNT][7] = gFontTables.FontCaps7;
static constexpr const UINT8 (&FontCaps7Advance)[FONT_GLYPH_COUNT] = gFontTables.FontCaps7Advance;
static constexpr const UINT8 (&FontText10)[FONT_GLYPH_COUNT][10] = gFontTables.FontText10;
static constexpr const UINT8 (&FontText10Advance)[FONT_GLYPH_COUNT] = gFontTables.FontText10Advance;
