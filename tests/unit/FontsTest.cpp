// The fonts the image carries packed come out whole: every glyph but the
// space has ink, a proportional glyph advances, and 'H' is drawn as its
// artwork in ui/fonts/Font8x19.txt has it.
#include "ui/Fonts.h"

#include <gtest/gtest.h>

namespace {

template <UINTN Rows>
bool HasInk(const UINT8 (&Glyph)[Rows]) {
  for (UINT8 Row : Glyph) {
    if (Row != 0) {
      return true;
    }
  }
  return false;
}

TEST(FontsTest, UnpackedTablesHoldEveryGlyph) {
  ASSERT_TRUE(UnpackFontTablesNow());
  for (UINTN Glyph = 1; Glyph < FONT_GLYPH_COUNT; Glyph++) {
    SCOPED_TRACE(static_cast<char>(Glyph + FONT_FIRST_CHAR));
    EXPECT_TRUE(HasInk(Font8x16[Glyph]));
    EXPECT_TRUE(HasInk(Font8x19[Glyph]));
    EXPECT_TRUE(HasInk(FontCaps7[Glyph]));
    EXPECT_TRUE(HasInk(FontText10[Glyph]));
    EXPECT_NE(FontCaps7Advance[Glyph], 0);
    EXPECT_NE(FontText10Advance[Glyph], 0);
  }
  EXPECT_FALSE(HasInk(Font8x19[0]));
  const UINT8 H[19] = {0, 0, 0x82, 0x82, 0x82, 0x82, 0x82, 0xFE, 0x82, 0x82, 0x82, 0x82, 0x82, 0x82, 0, 0, 0, 0, 0};
  for (UINTN Row = 0; Row < 19; Row++) {
    EXPECT_EQ(Font8x19['H' - FONT_FIRST_CHAR][Row], H[Row]) << "row " << Row;
  }
}

// The rows the ink of a glyph spans.
template <UINTN Rows>
UINTN InkRows(const UINT8 (&Glyph)[Rows]) {
  UINTN First = Rows;
  UINTN Last = 0;
  for (UINTN Row = 0; Row < Rows; Row++) {
    if (Glyph[Row] != 0) {
      First = First < Row ? First : Row;
      Last = Row;
    }
  }
  return First <= Last ? Last - First + 1 : 0;
}

// The menu sizes text in millimetres by these heights: they are the
// capitals' as the artwork draws them.
TEST(FontsTest, CapitalsSpanTheRowsTheMenuSizesThemBy) {
  ASSERT_TRUE(UnpackFontTablesNow());
  for (char Capital : {'H', 'E', 'T'}) {
    const UINTN Glyph = static_cast<UINTN>(Capital - FONT_FIRST_CHAR);
    EXPECT_EQ(InkRows(Font8x19[Glyph]), static_cast<UINTN>(FONT8X19_CAP_ROWS)) << Capital;
    EXPECT_EQ(InkRows(FontCaps7[Glyph]), static_cast<UINTN>(FONT_CAPS7_CAP_ROWS)) << Capital;
    EXPECT_EQ(InkRows(FontText10[Glyph]), static_cast<UINTN>(FONT_TEXT10_CAP_ROWS)) << Capital;
    EXPECT_EQ(InkRows(Font8x16[Glyph]), static_cast<UINTN>(FONT8X16_CAP_ROWS)) << Capital;
  }
}

}  // namespace
