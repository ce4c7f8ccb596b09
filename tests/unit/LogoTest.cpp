// The logo rasterized at the sizes the menu uses: white strokes blended
// over the background in 16 levels, the same drawing at every size, and
// its parts where the artwork puts them.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/unit/TestSupport.h"
#include "ui/Logo.h"

namespace {

const UINT32 kBackground = 0x0B0C0F;

// White over the background at Coverage sixteenths.
UINT32 Level(UINT32 Coverage) {
  const UINT32 Red = (0x0B * (16 - Coverage) + 255 * Coverage) / 16;
  const UINT32 Green = (0x0C * (16 - Coverage) + 255 * Coverage) / 16;
  const UINT32 Blue = (0x0F * (16 - Coverage) + 255 * Coverage) / 16;
  return (Red << 16) | (Green << 8) | Blue;
}

class LogoTest : public SimTest, public ::testing::WithParamInterface<UINT64> {
 protected:
  std::vector<UINT32> Rasterize(UINT64 Size) {
    std::vector<UINT32> Pixels(Size * Size, 0x123456);
    RasterizeLogo(Pixels.data(), Size);
    return Pixels;
  }
  // The pixel under a point of the artwork, in thousandths of the side.
  static UINT32 At(const std::vector<UINT32> &Pixels, UINT64 Size, UINT64 X, UINT64 Y) {
    return Pixels[(Y * Size / 1000) * Size + X * Size / 1000];
  }
  // The coverage of each pixel as its level, -1 for any other colour.
  static int CoverageOf(UINT32 Pixel) {
    for (UINT32 Coverage = 0; Coverage <= 16; Coverage++) {
      if (Pixel == Level(Coverage)) {
        return static_cast<int>(Coverage);
      }
    }
    return -1;
  }
  // The share of the square the drawing covers, 0 to 1.
  static double Ink(const std::vector<UINT32> &Pixels) {
    double Sum = 0;
    for (UINT32 Pixel : Pixels) {
      Sum += CoverageOf(Pixel) / 16.0;
    }
    return Sum / Pixels.size();
  }
};

TEST_P(LogoTest, IsWhiteOverTheBackgroundInSixteenLevels) {
  const UINT64 Size = GetParam();
  const std::vector<UINT32> Pixels = Rasterize(Size);
  std::set<int> Levels;
  for (UINT32 Pixel : Pixels) {
    const int Coverage = CoverageOf(Pixel);
    ASSERT_GE(Coverage, 0) << std::hex << Pixel;
    Levels.insert(Coverage);
  }
  // Every level shows along the strokes' edges, from none to full.
  EXPECT_EQ(Levels.size(), 17U);
  EXPECT_EQ(Level(16), 0xFFFFFFU);
  EXPECT_EQ(Level(0), kBackground);
}

TEST_P(LogoTest, FillsTheSameShareOfItsSquareAtEverySize) {
  const UINT64 Size = GetParam();
  const double Reference = Ink(Rasterize(600));
  EXPECT_GT(Reference, 0.10);
  EXPECT_LT(Reference, 0.30);
  EXPECT_NEAR(Ink(Rasterize(Size)), Reference, Reference * 0.04);
}

TEST_P(LogoTest, PutsTheEmblemAboveTheWordmark) {
  const UINT64 Size = GetParam();
  const std::vector<UINT32> Pixels = Rasterize(Size);
  // Strokes: the dial's top and left, the crown, the T's stem, the l.
  EXPECT_EQ(At(Pixels, Size, 494, 123), 0xFFFFFFU);
  EXPECT_EQ(At(Pixels, Size, 284, 333), 0xFFFFFFU);
  EXPECT_EQ(At(Pixels, Size, 494, 48), 0xFFFFFFU);
  EXPECT_EQ(At(Pixels, Size, 123, 800), 0xFFFFFFU);
  EXPECT_EQ(At(Pixels, Size, 462, 780), 0xFFFFFFU);
  // Room: the corners, the start triangle's middle, between the dial and
  // the wordmark, between the T and the o.
  EXPECT_EQ(At(Pixels, Size, 10, 10), kBackground);
  EXPECT_EQ(At(Pixels, Size, 990, 990), kBackground);
  EXPECT_EQ(At(Pixels, Size, 500, 333), kBackground);
  EXPECT_EQ(At(Pixels, Size, 494, 590), kBackground);
  EXPECT_EQ(At(Pixels, Size, 176, 850), kBackground);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogoTest, ::testing::Values(96, 144, 384, 600));

TEST(LogoTables, HoldTheEmblemAndTheWordmark) {
  ASSERT_TRUE(UnpackLogoPointsNow());
  // Three closed outlines, twelve straight strokes, nine letter strokes,
  // filling the point table.
  UINTN Points = 0;
  for (UINTN Index = 0; Index < LOGO_STROKE_COUNT; Index++) {
    const LogoStroke &Stroke = kLogoStrokes[Index];
    EXPECT_EQ(Stroke.FirstPoint, Points) << Index;
    Points += Stroke.PointCount;
    if (Index < 3) {
      const LogoPoint &First = kLogoPoints[Stroke.FirstPoint];
      const LogoPoint &Last = kLogoPoints[Stroke.FirstPoint + Stroke.PointCount - 1];
      EXPECT_TRUE(First.X == Last.X && First.Y == Last.Y) << Index;
    } else if (Index < 15) {
      EXPECT_EQ(Stroke.PointCount, 2U) << Index;
      EXPECT_EQ(Stroke.HalfWidth, 8U) << Index;
    } else if (Index < 19) {
      // "Tol" heavy, "var" light.
      EXPECT_TRUE(Stroke.HalfWidth == 22 || Stroke.HalfWidth == 25) << Index;
    } else {
      EXPECT_EQ(Stroke.HalfWidth, 7U) << Index;
    }
  }
  EXPECT_EQ(Points, LOGO_POINT_COUNT);
  EXPECT_EQ(kLogoStrokes[0].PointCount, 221U);
  EXPECT_EQ(kLogoStrokes[1].PointCount, 45U);
  EXPECT_EQ(kLogoStrokes[2].PointCount, 85U);
  EXPECT_EQ(kLogoStrokes[0].HalfWidth, 12U);
  EXPECT_EQ(kLogoStrokes[1].HalfWidth, 11U);
  EXPECT_EQ(kLogoStrokes[2].HalfWidth, 11U);
  for (const LogoPoint &Point : kLogoPoints) {
    EXPECT_TRUE(Point.X >= 48 && Point.X <= 940 && Point.Y >= 48 && Point.Y <= 940) << Point.X << "," << Point.Y;
  }
}

}  // namespace
