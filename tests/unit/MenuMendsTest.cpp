// What holds on every screen, whether its physical size is known or not:
// a row where one fits, numbers that leave their titles room, marks of
// hidden entries on their side, and cards that have the room on a tall
// tablet.
#include <algorithm>
#include <vector>

#include "platform/PlatformState.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Draw.h"
#include "ui/MenuScreen.h"

namespace {

const UINT32 kMuted = 0x5C6370;  // oc-like numbers and marks
const UINT32 kDim = 0x7C838D;    // default-theme marks

class MenuMendsTest : public MenuTest {
 protected:
  MenuMendsTest() {
    Config.ShowLogo = TRUE;
    Config.PortraitBelow = 800;
    Config.Timeout = -1;
  }
  // A screen of this size as display setup makes it.
  void Screen(UINT32 Width, UINT32 Height) {
    Sim.AddGop(Width, Height);
    PlatformState Platform;
    InitPlatformState(&Platform);
    UiSetup(&Config, &Platform, &Ui);
    DrawMenuScreen(&Ui, Menu(), TRUE);
  }
  // Pixels of Colour in the rectangle.
  UINTN Count(UINT64 X, UINT64 Y, UINT64 W, UINT64 H, UINT32 Colour) {
    UINTN Found = 0;
    for (UINT64 Row = Y; Row < Y + H && Row < Ui.Height; Row++) {
      for (UINT64 Column = X; Column < X + W && Column < Ui.Width; Column++) {
        Found += Sim.Gop()->Pixel(static_cast<UINT32>(Column), static_cast<UINT32>(Row)) == Colour ? 1 : 0;
      }
    }
    return Found;
  }
};

TEST_F(MenuMendsTest, ForcedPortraitOnAFullHdScreenShowsEntryRows) {
  Config.Layout = LAYOUT_PORTRAIT;
  AddEntries(3);
  Screen(1920, 1080);
  EXPECT_EQ(Ui.Layout.VisibleRows, 3U);
  // The cards are on the screen, above the footer.
  EXPECT_LE(Ui.Layout.RowsTop + 3 * Ui.Layout.RowPitch, Ui.Layout.FooterTop);
  EXPECT_GT(Count(Ui.Margin, Ui.Layout.RowsTop, MenuContentWidth(&Ui), Ui.Layout.RowHeight, 0x2A5BD7), 0U);
}

// A watch-sized screen: text of the millimetres asked for leaves no room
// for a card even without header, status line and message, so the scale
// gives way until one fits.
TEST_F(MenuMendsTest, AScaleThatLeavesNoRowGivesWay) {
  Config.ScreenWidthMm = 20;
  Config.ScreenHeightMm = 30;
  AddEntries(3);
  Screen(320, 480);
  EXPECT_GE(Ui.Layout.VisibleRows, 1U);
  EXPECT_LT(Ui.Scale, 3U);  // the 2.2 mm of a title would take scale 3
  EXPECT_LE(Ui.Layout.RowsTop + Ui.Layout.RowHeight, Ui.Layout.FooterTop);
}

TEST_F(MenuMendsTest, AnElevenInchTabletShowsAllFiveCardsUnderAHeaderOfAThirdAtMost) {
  AddEntries(5);
  Screen(1600, 2560);
  EXPECT_EQ(Ui.Layout.VisibleRows, 5U);
  EXPECT_LE(Ui.Layout.RowsTop, 2560U / 3 + Ui.Layout.RowPitch);
  EXPECT_LE(Ui.Layout.ContentTop, 2560U / 3);
}

// Every entry's number ends a gap of at least 0.4 of the title's capital
// height (7 text pixels, so 3 at scale 3) before its title begins.
TEST_F(MenuMendsTest, OcLikeNumbersOfTwoDigitsLeaveTheirTitlesAGap) {
  Config.Theme = THEME_OC_LIKE;
  AddEntries(12);
  Screen(1920, 1080);
  const UINT64 S = Ui.Scale;
  ASSERT_EQ(S, 3U);
  ASSERT_GE(Ui.Layout.VisibleRows, 10U);
  // Row 10 ("10"): the number's muted pixels, then nothing until the title.
  const UINT64 Y = Ui.Layout.RowsTop + 9 * Ui.Layout.RowPitch;
  const UINT64 TitleX = Ui.Layout.RowsX + Ui.Layout.TitleOffset;
  UINT64 NumberEnd = 0;
  for (UINT64 X = Ui.Layout.RowsX; X < TitleX; X++) {
    if (Count(X, Y, 1, 13 * S, kMuted) > 0) {
      NumberEnd = X + 1;
    }
  }
  EXPECT_GT(NumberEnd, Ui.Layout.RowsX + 18 * S);
  EXPECT_GE(TitleX, NumberEnd + 3 * S - S);  // the advance's own blank column counts
  EXPECT_GE(Ui.Layout.TitleOffset, 18 * S + WidthCaps7(u"10", S) + 3 * S);
}

TEST_F(MenuMendsTest, ThreeOcLikeEntriesKeepTheirColumns) {
  Config.Theme = THEME_OC_LIKE;
  AddEntries(3);
  Screen(1920, 1080);
  EXPECT_EQ(Ui.Layout.TitleOffset, 30 * Ui.Scale);
}

TEST_F(MenuMendsTest, OcLikeMarksEntriesBelowUnderTheRows) {
  Config.Theme = THEME_OC_LIKE;
  AddEntries(40);
  Screen(1920, 1080);
  ASSERT_LT(Ui.Layout.VisibleRows, 40U);
  const UINT64 RowsEnd = Ui.Layout.RowsTop + Ui.Layout.VisibleRows * Ui.Layout.RowPitch;
  // Nothing above the rows, the mark under them, above the info line.
  EXPECT_EQ(Count(Ui.Layout.RowsX, Ui.Layout.PanelTop, Ui.Layout.RowsWidth, Ui.Layout.RowsTop - Ui.Layout.PanelTop, kMuted), 0U);
  EXPECT_GT(Count(Ui.Layout.RowsX, RowsEnd, Ui.Layout.RowsWidth, Ui.Layout.InfoY - RowsEnd, kMuted), 0U);
  EXPECT_GT(Ui.Layout.InfoY, RowsEnd);
}

TEST_F(MenuMendsTest, DefaultLandscapeMarksEntriesBelowUnderTheRows) {
  AddEntries(40);
  Screen(1920, 1080);
  ASSERT_LT(Ui.Layout.VisibleRows, 40U);
  const UINT64 RowsEnd = Ui.Layout.RowsTop + Ui.Layout.VisibleRows * Ui.Layout.RowPitch;
  const UINT64 Above = Ui.Layout.SeparatorY + 1;
  EXPECT_EQ(Count(Ui.Layout.RowsX, Above, Ui.Layout.RowsWidth, Ui.Layout.RowsTop - Above, kDim), 0U);
  EXPECT_GT(Count(Ui.Layout.RowsX, RowsEnd, Ui.Layout.RowsWidth, Ui.Layout.FooterTop - RowsEnd, kDim), 0U);
}

}  // namespace
