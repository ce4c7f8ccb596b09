// The drawing primitives on a simulated screen: rectangles and clipping, the
// four fonts' renderers, measuring and shortening text, console lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "efi/Globals.h"
#include "efi/Memory.h"
#include "sim/SimText.h"
#include "tests/unit/TestSupport.h"
#include "ui/Draw.h"
#include "ui/Fonts.h"
#include "ui/UiContext.h"

namespace {

// Must differ from the colours the tests draw with, since Touched() takes a pixel of this colour
// as untouched.
const UINT32 kScreen = 0x123456;  // what the screen holds before drawing
const UINT32 kFg = 0xF2F3F5;
const UINT32 kBg = 0x171A20;
// The centred renderers take no background argument. DrawText8x19Centered is expected to fill its
// cells with this colour, DrawCaps7Centered and DrawText8x16Centered with the next one, although
// Ui.Theme stays 0 throughout.
const UINT32 kDefaultBackground = 0x0B0C0F;
const UINT32 kOcLikeBackground = 0x0A0A0A;

// A rectangle on the screen; W 0 stands for "nothing".
struct Box {
  UINT32 X, Y, W, H;
  // All four fields count, so an expected "nothing" has to be written as four zeros, which is what
  // Touched() returns.
  bool operator==(const Box &Other) const { return X == Other.X && Y == Other.Y && W == Other.W && H == Other.H; }
};

// Lets gtest print the numbers of a failed comparison and not raw bytes. It is found by argument
// lookup, so it has to stay in the namespace of Box.
std::ostream &operator<<(std::ostream &Out, const Box &Value) {
  return Out << "{" << Value.X << ", " << Value.Y << ", " << Value.W << ", " << Value.H << "}";
}

class DrawTest : public SimTest {
 protected:
  // Gop is a reference and must be bound here; Sim belongs to the base class and is therefore
  // already built.
  DrawTest() : Gop(Sim.AddGop(320, 200)) {
    ZeroMem(&Ui, sizeof(Ui));
    Ui.Mode = UI_GRAPHICS;
    Ui.Gop = Gop.Protocol();
    Ui.Width = Gop.Width();
    Ui.Height = Gop.Height();
    Ui.Scale = 1;
    // Uses the function under test to paint the backdrop, so mode, device and size must be set
    // before. The log of Blts is then emptied, and each test counts only its own.
    UiFillRect(&Ui, 0, 0, Ui.Width, Ui.Height, kScreen);
    Gop.ClearBlts();
  }
  ~DrawTest() override {
    // Whatever was asked for, nothing may reach the device off the screen.
    EXPECT_EQ(Gop.RefusedBltCount(), 0U);
  }

  // The smallest rectangle holding every pixel that is not kScreen; W 0
  // when the screen is untouched.
  Box Touched() const {
    // The minimums start at the screen size and the maximums at 0, so the first changed pixel
    // replaces all four. Right and Bottom are one past the last pixel: columns 10 to 39 give Right
    // 40 and a width of 30.
    UINT32 Left = Gop.Width(), Top = Gop.Height(), Right = 0, Bottom = 0;
    for (UINT32 Y = 0; Y < Gop.Height(); Y++) {
      for (UINT32 X = 0; X < Gop.Width(); X++) {
        if (Gop.Pixel(X, Y) != kScreen) {
          Left = std::min(Left, X);
          Top = std::min(Top, Y);
          Right = std::max(Right, X + 1);
          Bottom = std::max(Bottom, Y + 1);
        }
      }
    }
    // A changed pixel makes Right at least 1, so 0 can only mean that none was found.
    return Right == 0 ? Box{0, 0, 0, 0} : Box{Left, Top, Right - Left, Bottom - Top};
  }

  // Compares two places on the same screen, which lets a test draw a reference next to the result.
  // Two untouched regions are equal as well, so a match alone does not show that something was
  // drawn.
  bool SameRegion(UINT32 X1, UINT32 Y1, UINT32 X2, UINT32 Y2, UINT32 W, UINT32 H) const {
    for (UINT32 Y = 0; Y < H; Y++) {
      for (UINT32 X = 0; X < W; X++) {
        if (Gop.Pixel(X1 + X, Y1 + Y) != Gop.Pixel(X2 + X, Y2 + Y)) {
          return false;
        }
      }
    }
    return true;
  }

  // Each set bit of the glyph rows is an S x S block of Fg at (X, Y), every
  // other pixel of the Columns x Rows cell is Bg.
  void ExpectGlyph(const UINT8 *Rows, UINT32 RowCount, UINT32 Columns, UINT32 X, UINT32 Y, UINT32 S, UINT32 Fg, UINT32 Bg) const {
    // ASSERT_EQ leaves this helper at the first wrong pixel, so a misplaced glyph gives one
    // message and not hundreds; the calling test goes on.
    for (UINT32 Row = 0; Row < RowCount * S; Row++) {
      for (UINT32 Column = 0; Column < Columns * S; Column++) {
        // The highest bit is the leftmost column, and dividing by S maps S screen pixels to one
        // glyph bit. At scale 3, column 5 gives 5 / 3 = 1 and the mask 0x40.
        const bool Ink = (Rows[Row / S] & (0x80 >> (Column / S))) != 0;
        ASSERT_EQ(Gop.Pixel(X + Column, Y + Row), Ink ? Fg : Bg) << "glyph pixel " << Column << "," << Row;
      }
    }
  }

  SimGop &Gop;
  UiContext Ui;
};

struct RectCase {
  const char *Name;
  // 64-bit inputs, wider than the fields of Box, so that cases can pass sizes far beyond any
  // screen.
  UINT64 X, Y, W, H;
  Box Painted;  // W 0: nothing
};

class DrawRectTest : public DrawTest, public ::testing::WithParamInterface<RectCase> {};

TEST_P(DrawRectTest, FillsTheClippedRectangle) {
  const RectCase &Case = GetParam();
  UiFillRect(&Ui, Case.X, Case.Y, Case.W, Case.H, 0xFF0000);
  EXPECT_EQ(Touched(), Case.Painted);
  // A rectangle that is clipped away entirely must not cause a device call, not even one of zero
  // size.
  EXPECT_EQ(Gop.Blts().size(), Case.Painted.W != 0 ? 1U : 0U);
  if (Case.Painted.W != 0) {
    EXPECT_EQ(Gop.Pixel(Case.Painted.X, Case.Painted.Y), 0xFF0000U);
  }
}

// PastTheRightEdge keeps 320 - 300 = 20 of its 50 columns. In HugeSizes the sum 1 + ~0ULL wraps to
// 0, so clipping by comparing X + W with the width would go wrong; the expected result is the 319
// x 199 pixels that remain.
const RectCase kRectCases[] = {
    {"Inside", 10, 20, 30, 40, {10, 20, 30, 40}},
    {"WholeScreen", 0, 0, 320, 200, {0, 0, 320, 200}},
    {"PastTheRightEdge", 300, 10, 50, 5, {300, 10, 20, 5}},
    {"PastTheBottomEdge", 5, 190, 10, 500, {5, 190, 10, 10}},
    {"HugeSizes", 1, 1, ~0ULL, ~0ULL, {1, 1, 319, 199}},
    {"StartsPastTheRightEdge", 320, 10, 5, 5, {0, 0, 0, 0}},
    {"StartsPastTheBottomEdge", 10, 200, 5, 5, {0, 0, 0, 0}},
    {"ZeroWidth", 10, 10, 0, 5, {0, 0, 0, 0}},
    {"ZeroHeight", 10, 10, 5, 0, {0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Rectangles, DrawRectTest, ::testing::ValuesIn(kRectCases),
                         [](const ::testing::TestParamInfo<RectCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DrawTest, ColoursAreRrGgBbWords) {
  // The three bytes all differ, so swapping two colour channels would change the word that is read
  // back.
  UiFillRect(&Ui, 0, 0, 1, 1, 0x2A5BD7);
  EXPECT_EQ(Gop.Pixel(0, 0), 0x2A5BD7U);
}

TEST_F(DrawTest, NothingIsDrawnOutsideGraphicsMode) {
  for (UINT32 Mode : {UI_TEXT, UI_HEADLESS}) {
    // Ui.Gop still points to a working screen, so it is the mode alone that has to stop the
    // drawing. DrawCaps7 must then report a width of 0 too.
    Ui.Mode = Mode;
    UiFillRect(&Ui, 0, 0, 10, 10, 0xFF0000);
    DrawText8x19(&Ui, 0, 0, u"A", 1, kFg, kBg, 0);
    EXPECT_EQ(DrawCaps7(&Ui, 0, 0, u"A", 1, kFg, kBg, 0), 0U);
    DrawText10(&Ui, 0, 0, u"A", 1, kFg, kBg, 0);
    DrawText8x16Centered(&Ui, 0, 100, 0, u"A", 1, kFg);
  }
  EXPECT_TRUE(Gop.Blts().empty());
}

TEST_F(DrawTest, Text8x19PaintsScaledGlyphsInOneBlt) {
  DrawText8x19(&Ui, 10, 20, u"Hi", 3, kFg, kBg, 0);
  // ASSERT, because the next line reads element 0.
  ASSERT_EQ(Gop.Blts().size(), 1U);
  EXPECT_EQ(Gop.Blts()[0].Operation, EfiBltBufferToVideo);
  EXPECT_EQ(Touched(), (Box{10, 20, 2 * 8 * 3, 19 * 3}));
  // The glyph table starts at the space, character 32, so 'H' (72) is entry 40. Each cell is 8 * 3
  // = 24 pixels wide, which puts the 'i' at 10 + 24.
  ExpectGlyph(Font8x19['H' - 32], 19, 8, 10, 20, 3, kFg, kBg);
  ExpectGlyph(Font8x19['i' - 32], 19, 8, 10 + 24, 20, 3, kFg, kBg);
}

TEST_F(DrawTest, CharactersWithoutAGlyphShowAsQuestionMarks) {
  // Real question marks at the top serve as reference for each font. The others follow 30 rows
  // apart, more than the 19 rows of a glyph, so the cells do not overlap.
  DrawText8x19(&Ui, 0, 0, u"?", 1, kFg, kBg, 0);
  DrawText8x19(&Ui, 0, 30, u"\u00e9", 1, kFg, kBg, 0);
  DrawText8x19(&Ui, 0, 60, u"\t", 1, kFg, kBg, 0);
  DrawText10(&Ui, 20, 0, u"?", 1, kFg, kBg, 0);
  DrawText10(&Ui, 20, 30, u"\u00e9", 1, kFg, kBg, 0);
  DrawText10(&Ui, 20, 60, u"\x7f", 1, kFg, kBg, 0);
  EXPECT_TRUE(SameRegion(0, 0, 0, 30, 8, 19));
  EXPECT_TRUE(SameRegion(0, 0, 0, 60, 8, 19));
  EXPECT_TRUE(SameRegion(20, 0, 20, 30, 8, 10));
  EXPECT_TRUE(SameRegion(20, 0, 20, 60, 8, 10));
  EXPECT_EQ(Gop.CountOtherThan(0, 0, 8, 19, kBg), Gop.CountOtherThan(0, 30, 8, 19, kBg));
  // Rules out that the cells are equal merely because all of them are plain background.
  EXPECT_GT(Gop.CountOtherThan(0, 0, 8, 19, kBg), 0U);
}

struct Text8x19Case {
  const char *Name;
  UINT64 X, Y;
  const char16_t *Text;
  // A MaxWidth of 0 means no limit except the screen edge.
  UINT64 S, MaxWidth;
  Box Drawn;
};

class DrawText8x19Test : public DrawTest, public ::testing::WithParamInterface<Text8x19Case> {};

TEST_P(DrawText8x19Test, CutsToTheWidthAndTheScreen) {
  const Text8x19Case &Case = GetParam();
  DrawText8x19(&Ui, Case.X, Case.Y, Case.Text, Case.S, kFg, kBg, Case.MaxWidth);
  EXPECT_EQ(Touched(), Case.Drawn);
}

// Width is cut to whole characters: a limit of 20 gives 20 / 8 = 2 of them, 16 pixels. Height is
// not cut: at Y 181 the 19 rows end exactly at 200, at 182 the line is dropped. In WildY the sum Y
// + 19 wraps round to 13 and would look as if it were on the screen. Scale 11 needs 209 rows and
// draws nothing.
const Text8x19Case kText8x19Cases[] = {
    {"Whole", 0, 0, u"ABCD", 1, 0, {0, 0, 32, 19}},
    {"MaxWidthKeepsWholeCharacters", 0, 0, u"ABCDEFGH", 1, 20, {0, 0, 16, 19}},
    {"MaxWidthWideEnough", 0, 0, u"ABCD", 2, 64, {0, 0, 64, 38}},
    {"MaxWidthBelowOneCharacter", 0, 0, u"ABCD", 2, 15, {0, 0, 0, 0}},
    {"RightEdge", 300, 0, u"ABCDEF", 1, 0, {300, 0, 16, 19}},
    {"PastTheRightEdge", 320, 0, u"A", 1, 0, {0, 0, 0, 0}},
    {"NoRoomForOneCharacter", 315, 0, u"A", 1, 0, {0, 0, 0, 0}},
    {"BottomEdgeFits", 0, 181, u"A", 1, 0, {0, 181, 8, 19}},
    {"BottomEdgeDoesNotFit", 0, 182, u"A", 1, 0, {0, 0, 0, 0}},
    {"WildY", 0, ~0ULL - 5, u"A", 1, 0, {0, 0, 0, 0}},
    {"Empty", 0, 0, u"", 1, 0, {0, 0, 0, 0}},
    {"ScaleTallerThanTheScreen", 0, 0, u"A", 11, 0, {0, 0, 0, 0}},
};

INSTANTIATE_TEST_SUITE_P(Lines, DrawText8x19Test, ::testing::ValuesIn(kText8x19Cases),
                         [](const ::testing::TestParamInfo<Text8x19Case> &Info) { return std::string(Info.param.Name); });

TEST_F(DrawTest, Text8x19CentredInABoxIsShortenedWithDots) {
  DrawText8x19Centered(&Ui, 10, 100, 0, u"Hi", 1, kFg);
  EXPECT_EQ(Touched(), (Box{10 + (100 - 16) / 2, 0, 16, 19}));
  // The corner of the first cell, at 10 + 42, is a blank pixel of the 'H' and so shows the
  // background that the function chose.
  EXPECT_EQ(Gop.Pixel(52, 0), kDefaultBackground);

  // Five characters fit 40 pixels: two and the dots.
  DrawText8x19Centered(&Ui, 0, 40, 40, u"Abcdefgh", 1, kFg);
  // Draws the expected short form as a reference. It needs the same background as the centred
  // call, as SameRegion() compares every pixel of the cells.
  DrawText8x19(&Ui, 0, 80, u"Ab...", 1, kFg, kDefaultBackground, 0);
  EXPECT_TRUE(SameRegion(0, 40, 0, 80, 40, 19));
}

TEST_F(DrawTest, Text8x19OnScreenIsCentredAndCutToTheScreen) {
  DrawText8x19OnScreen(&Ui, 0, u"Tolvar", 2, kFg);
  EXPECT_EQ(Touched(), (Box{(320 - 96) / 2, 0, 96, 38}));
  // Touched() looks at the whole screen, so the first line must be wiped or its pixels would widen
  // the second box.
  UiFillRect(&Ui, 0, 0, 320, 200, kScreen);
  // 50 characters at 16 pixels: only the first 20 fit, from the left edge.
  DrawText8x19OnScreen(&Ui, 100, u"12345678901234567890123456789012345678901234567890", 2, kFg);
  EXPECT_EQ(Touched(), (Box{0, 100, 320, 38}));
}

TEST_F(DrawTest, Caps7DrawsCapitalsForLowerCaseAndReturnsItsWidth) {
  // A 6, B 6, c 6 (as C) at scale 2.
  EXPECT_EQ(DrawCaps7(&Ui, 0, 0, u"ABC", 2, kFg, kBg, 0), 36U);
  EXPECT_EQ(DrawCaps7(&Ui, 0, 20, u"abc", 2, kFg, kBg, 0), 36U);
  // Equal pixels prove that lower case uses the capitals' glyphs, with 3 * 6 * 2 = 36 columns and
  // 7 * 2 = 14 rows. The second line starts at row 20, hence the total height of 34 below.
  EXPECT_TRUE(SameRegion(0, 0, 0, 20, 36, 14));
  EXPECT_EQ(Touched(), (Box{0, 0, 36, 34}));
  ExpectGlyph(FontCaps7['A' - 32], 7, 6, 0, 0, 2, kFg, kBg);
}

struct ProportionalCase {
  const char *Name;
  bool Caps7;
  UINT64 X;
  const char16_t *Text;
  UINT64 S, MaxWidth;
  // In screen pixels, with the scale already applied.
  UINT64 Width;  // drawn, 0 for nothing
};

class DrawProportionalTest : public DrawTest, public ::testing::WithParamInterface<ProportionalCase> {};

TEST_P(DrawProportionalTest, TakesWholeGlyphsThatFit) {
  const ProportionalCase &Case = GetParam();
  UINT64 Returned = 0;
  if (Case.Caps7) {
    Returned = DrawCaps7(&Ui, Case.X, 10, Case.Text, Case.S, kFg, kBg, Case.MaxWidth);
    // Only DrawCaps7 has its returned width checked; for DrawText10 the painted box alone is
    // compared.
    EXPECT_EQ(Returned, Case.Width);
  } else {
    DrawText10(&Ui, Case.X, 10, Case.Text, Case.S, kFg, kBg, Case.MaxWidth);
  }
  const UINT32 Rows = Case.Caps7 ? 7 : 10;
  // When nothing is drawn the box has to be all zeros, because X and the row 10 would otherwise
  // make it differ from what Touched() returns.
  const Box Expected = Case.Width == 0 ? Box{0, 0, 0, 0} : Box{static_cast<UINT32>(Case.X), 10, static_cast<UINT32>(Case.Width), Rows * static_cast<UINT32>(Case.S)};
  EXPECT_EQ(Touched(), Expected);
}

const ProportionalCase kProportionalCases[] = {
    // FontCaps7: I 3, M 7, W 7, space 4; FontText10: i 4, m 6, W 8.
    {"Caps7Whole", true, 0, u"MI W", 1, 0, 21},
    {"Caps7MaxWidthBelowTheFirstGlyph", true, 0, u"MI", 2, 13, 0},
    {"Caps7MaxWidthCutsAtAGlyph", true, 0, u"MIM", 2, 26, 20},
    {"Caps7RightEdge", true, 310, u"MIM", 1, 0, 10},
    {"Caps7PastTheRightEdge", true, 320, u"M", 1, 0, 0},
    {"Caps7ZeroScale", true, 0, u"M", 0, 0, 0},
    {"Caps7Empty", true, 0, u"", 1, 0, 0},
    {"Text10Whole", false, 0, u"imW", 1, 0, 18},
    {"Text10MaxWidth", false, 0, u"imW", 3, 31, 30},
    {"Text10RightEdge", false, 305, u"imW", 1, 0, 10},
};

INSTANTIATE_TEST_SUITE_P(Fonts, DrawProportionalTest, ::testing::ValuesIn(kProportionalCases),
                         [](const ::testing::TestParamInfo<ProportionalCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DrawTest, Caps7CentredUsesTheFittedText) {
  // "HELLO" is 6+5+5+5+6 = 27 at scale 1; centred in 101 pixels from 10.
  DrawCaps7Centered(&Ui, 10, 101, 0, u"hello", 1, kFg);
  EXPECT_EQ(Touched(), (Box{10 + (101 - 27) / 2, 0, 27, 7}));
  EXPECT_EQ(Gop.Pixel(10 + 37, 0), kOcLikeBackground);
  UiFillRect(&Ui, 0, 0, 320, 200, kScreen);
  // Too wide: shortened to the box, dots included.
  DrawCaps7Centered(&Ui, 0, 20, 50, u"HELLO", 1, kFg);
  CHAR16 Fitted[FIT_TEXT_SIZE];
  // Repeats the shortening that the centred call should have done. H, E and the dots take 6 + 5 +
  // 9 = 20 pixels, exactly the box, so the text starts at its left edge and can be compared with a
  // plain drawing.
  FitCaps7(u"HELLO", 20, 1, Fitted);
  EXPECT_EQ(SimUtf16ToUtf8(Fitted), "HE...");
  DrawCaps7(&Ui, 0, 100, Fitted, 1, kFg, kOcLikeBackground, 0);
  EXPECT_TRUE(SameRegion(0, 50, 0, 100, 20, 7));
}

TEST_F(DrawTest, Text8x16CentredNeedsRoomForOneCharacter) {
  // One character at scale 2 is 16 pixels wide, one more than the box.
  DrawText8x16Centered(&Ui, 0, 15, 0, u"A", 2, kFg);
  EXPECT_TRUE(Gop.Blts().empty());
  DrawText8x16Centered(&Ui, 0, 100, 0, u"Abc", 2, kFg);
  EXPECT_EQ(Touched(), (Box{(100 - 48) / 2, 0, 48, 32}));
  ExpectGlyph(Font8x16['A' - 32], 16, 8, 26, 0, 2, kFg, kOcLikeBackground);
  UiFillRect(&Ui, 0, 0, 320, 200, kScreen);
  // Off the bottom: nothing; near the right edge: cut to the screen.
  DrawText8x16Centered(&Ui, 0, 100, 185, u"A", 1, kFg);
  EXPECT_TRUE(Touched() == (Box{0, 0, 0, 0}));
  // Centring uses the box and the full text, before the screen cuts it: 80 of 100 pixels leave 10
  // on each side, so the text starts at 300. The 20 columns left there hold two characters.
  DrawText8x16Centered(&Ui, 290, 100, 0, u"ABCDEFGHIJ", 1, kFg);
  EXPECT_EQ(Touched(), (Box{300, 0, 16, 16}));
}

TEST_F(DrawTest, TextWithoutMemoryIsSkipped) {
  // Makes one allocation fail. The renderer needs a buffer for its single Blt and must skip the
  // text without it; the second, identical call then draws, so the failure leaves nothing behind.
  Sim.Pool().FailAllocation(1);
  DrawText8x19(&Ui, 0, 0, u"A", 1, kFg, kBg, 0);
  EXPECT_TRUE(Gop.Blts().empty());
  DrawText8x19(&Ui, 0, 0, u"A", 1, kFg, kBg, 0);
  EXPECT_EQ(Gop.Blts().size(), 1U);
}

TEST_F(DrawTest, WidthsAddTheAdvances) {
  EXPECT_EQ(WidthCaps7(u"MI W", 1), 21U);
  EXPECT_EQ(WidthCaps7(u"mi w", 3), 63U);
  EXPECT_EQ(WidthCaps7(u"MI W", 2, 2), 20U);
  EXPECT_EQ(WidthCaps7(u"...", 1), 9U);
  EXPECT_EQ(WidthText10(u"imW", 1), 18U);
  EXPECT_EQ(WidthText10(u"imW", 2, 1), 8U);
  EXPECT_EQ(WidthText10(u"", 2), 0U);
}

// ---- Shortening ----

std::u16string Repeat(char16_t Char, size_t Count) { return std::u16string(Count, Char); }

std::string Fit(bool Caps7, const std::u16string &Text, UINT64 MaxWidth, UINT64 S) {
  CHAR16 Out[FIT_TEXT_SIZE];
  // Pre-filled with a non-zero pattern, so a result without its terminator would show up as extra
  // characters in the comparison.
  SetMem(Out, sizeof(Out), 0x55);
  if (Caps7) {
    FitCaps7(Text.c_str(), MaxWidth, S, Out);
  } else {
    FitText10(Text.c_str(), MaxWidth, S, Out);
  }
  return SimUtf16ToUtf8(Out);
}

struct FitCase {
  const char *Name;
  bool Caps7;
  std::u16string Text;
  UINT64 MaxWidth, S;
  std::string Expected;
};

// Built on SimTest and not DrawTest, since shortening only measures text and needs no screen.
class FitTest : public SimTest, public ::testing::WithParamInterface<FitCase> {};

TEST_P(FitTest, ShortensByPixelWidth) {
  const FitCase &Case = GetParam();
  EXPECT_EQ(Fit(Case.Caps7, Case.Text, Case.MaxWidth, Case.S), Case.Expected);
}

// FontCaps7: H 6, E 5, L 5, O 6, I 3, "..." 9. FontText10: H 6, e 5, l 4, o 5, "..." 12.
const FitCase kFitCases[] = {
    {"Caps7Fits", true, u"HELLO", 27, 1, "HELLO"},
    {"Caps7Dots", true, u"HELLO", 26, 1, "HEL..."},
    {"Caps7DotsAtScale2", true, u"HELLO", 40, 2, "HE..."},
    {"Caps7NoRoomForDots", true, u"HELLO", 9, 1, "H"},
    {"Caps7NoRoomForAnything", true, u"HELLO", 5, 1, ""},
    {"Caps7ZeroWidth", true, u"HELLO", 0, 1, ""},
    {"Caps7ZeroScale", true, u"HELLO", 100, 0, ""},
    // 200 narrow characters: only the first 160 count; those fit whole.
    {"Caps7LongTextFirst160Fit", true, Repeat(u'I', 200), 480, 1, std::string(160, 'I')},
    // Those 160 do not fit: what fits beside the dots remains.
    {"Caps7LongTextShortened", true, Repeat(u'I', 200), 479, 1, std::string(156, 'I') + "..."},
    {"Caps7LongTextNarrowBox", true, Repeat(u'I', 200), 30, 1, "IIIIIII..."},
    {"Text10Fits", false, u"Hello", 24, 1, "Hello"},
    {"Text10Dots", false, u"Hello", 23, 1, "He..."},
    {"Text10NoRoomForDots", false, u"Hello", 12, 1, "He"},
    {"Text10LongTextShortened", false, Repeat(u'i', 200), 639, 1, std::string(156, 'i') + "..."},
};

INSTANTIATE_TEST_SUITE_P(Cases, FitTest, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase> &Info) { return std::string(Info.param.Name); });

struct TruncateCase {
  const char *Name;
  std::u16string Source;
  UINTN MaxChars, Cap;
  std::string Expected;
};

class TruncateTest : public SimTest, public ::testing::WithParamInterface<TruncateCase> {};

TEST_P(TruncateTest, ShortensByCharacterCount) {
  const TruncateCase &Case = GetParam();
  // Room for the largest Cap in the table, 160 characters, and the terminator.
  CHAR16 Out[161];
  SetMem(Out, sizeof(Out), 0x55);
  TruncateText(Case.Source.c_str(), Case.MaxChars, Case.Cap, Out);
  EXPECT_EQ(SimUtf16ToUtf8(Out), Case.Expected);
}

// Dots count towards MaxChars and appear only from 4 on: 4 gives one letter and three dots, 3
// gives three letters. With Cap 127 the rest of the source is not looked at, so 127 characters
// come back without dots; with Cap 160 the longer source is noticed and becomes 157 and the dots.
const TruncateCase kTruncateCases[] = {
    {"Fits", u"Linux", 5, 127, "Linux"},
    {"ThreeKeepsThreeWithoutDots", u"Linux", 3, 127, "Lin"},
    {"FourKeepsOneAndDots", u"Linux", 4, 127, "L..."},
    {"TwoKeepsTwo", u"Linux", 2, 160, "Li"},
    {"Zero", u"Linux", 0, 127, ""},
    {"Cap127LooksAtTheFirst127Only", Repeat(u'x', 200), 200, 127, std::string(127, 'x')},
    {"Cap127StillShortensToMaxChars", Repeat(u'x', 200), 100, 127, std::string(97, 'x') + "..."},
    {"Cap160ShortensLongText", Repeat(u'x', 200), 200, 160, std::string(157, 'x') + "..."},
    {"Cap160ExactlyFits", Repeat(u'x', 160), 500, 160, std::string(160, 'x')},
};

INSTANTIATE_TEST_SUITE_P(Cases, TruncateTest, ::testing::ValuesIn(kTruncateCases),
                         [](const ::testing::TestParamInfo<TruncateCase> &Info) { return std::string(Info.param.Name); });

// ---- Console lines ----

class TextLineTest : public SimTest {
 protected:
  TextLineTest() {
    ZeroMem(&Ui, sizeof(Ui));
    Ui.Mode = UI_TEXT;
  }
  // Sets the simulated console and the size stored in Ui together, as UiSetup is not run here to
  // copy one to the other.
  void UseConsole(UINTN Columns, UINTN Rows) {
    Sim.ConOut().SetGeometry(Columns, Rows);
    Ui.TextColumns = Columns;
    Ui.TextRows = Rows;
  }
  UiContext Ui;
};

TEST_F(TextLineTest, WritesTheWidthLessOneColumnInTheAttribute) {
  for (UINTN Columns : {80, 200}) {
    UseConsole(Columns, 25);
    // One column less than the console, but 159 at most: 80 gives 79 and 200 gives 159. Leaving
    // the last column free keeps the cursor from wrapping to the next row, which the check of row
    // 4 confirms.
    const UINTN Length = Columns == 80 ? 79 : 159;
    UiTextLine(&Ui, 3, EFI_TEXT_ATTR(EFI_WHITE, EFI_RED), u"Boot Linux");
    EXPECT_EQ(Sim.ConOut().ScreenLine(3), "Boot Linux");
    // The background sits in the upper four bits: red 4 and white 15 make 0x4F. The colour reaches
    // column Length - 1, far past the text, so the line is padded.
    EXPECT_EQ(Sim.ConOut().AttributeAt(0, 3), 0x4F);
    EXPECT_EQ(Sim.ConOut().AttributeAt(Length - 1, 3), 0x4F) << Columns;
    EXPECT_EQ(Sim.ConOut().AttributeAt(Length, 3), 0x07) << Columns;
    // The console's former attribute must be back afterwards, or later output would take the
    // line's colour.
    EXPECT_EQ(Sim.ConOut().Mode().Attribute, 0x07);
    EXPECT_EQ(Sim.ConOut().ScreenLine(4), "");
  }
}

TEST_F(TextLineTest, OverwritesTheWholeLineAndCutsLongText) {
  UseConsole(20, 5);
  UiTextLine(&Ui, 1, EFI_LIGHTGRAY, u"a long first line of text");
  EXPECT_EQ(Sim.ConOut().ScreenLine(1), "a long first line o");
  // Padding has to cover the longer text from before; without it the row would read "shortg first
  // line o". Column 18 is the last of the 19 that are written.
  UiTextLine(&Ui, 1, EFI_YELLOW, u"short");
  EXPECT_EQ(Sim.ConOut().ScreenLine(1), "short");
  EXPECT_EQ(Sim.ConOut().AttributeAt(18, 1), EFI_YELLOW);
  EXPECT_EQ(Sim.ConOut().ScreenLine(2), "");
}

TEST_F(TextLineTest, RowsPastTheConsoleAndAMissingConsoleWriteNothing) {
  UseConsole(80, 10);
  // Rows count from 0, so row 10 is the first one outside a console of 10.
  UiTextLine(&Ui, 10, EFI_WHITE, u"beyond");
  EXPECT_EQ(Sim.ConOut().RawText(), u"");
  gST->ConOut = nullptr;
  // Row 2 lies inside the console, so only the null pointer in the system table can stop this
  // write.
  UiTextLine(&Ui, 2, EFI_WHITE, u"no console");
  EXPECT_EQ(Sim.ConOut().RawText(), u"");
}

}  // namespace
