// The default theme on a graphics screen, landscape and portrait: the
// layout numbers the footer updates and plug-ins rely on, and the pixels
// of the elements that matter (logo, rows, selection, badges, footer lines).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "efi/Globals.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Draw.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"
#include "ui/Tools.h"

namespace {

const UINT32 kBackground = 0x0B0C0F;
const UINT32 kText = 0xF2F3F5;
const UINT32 kDim = 0x7C838D;
const UINT32 kRow = 0x171A20;
const UINT32 kSelected = 0x2A5BD7;
const UINT32 kEdge = 0xFFFFFF;
const UINT32 kSeparator = 0x262A31;
const UINT32 kBadgeSelected = 0x1B44A6;
const UINT32 kMessage = 0xFF8A80;

class MenuGraphicsScreenTest : public MenuTest {
 protected:
  MenuGraphicsScreenTest() {
    Config.ShowLogo = TRUE;
    AddEntries(3);
  }

  // Pixels of Colour in the rectangle.
  UINTN Count(UINT32 X, UINT32 Y, UINT32 W, UINT32 H, UINT32 Colour) {
    const SimGop &Gop = *Sim.Gop();
    UINTN Found = 0;
    for (UINT32 Row = Y; Row < Y + H; Row++) {
      for (UINT32 Column = X; Column < X + W; Column++) {
        Found += Gop.Pixel(Column, Row) == Colour ? 1 : 0;
      }
    }
    return Found;
  }
  UINT32 Pixel(UINT32 X, UINT32 Y) { return Sim.Gop()->Pixel(X, Y); }

  // Pixels in the square that are neither the background nor one of the
  // logo's 16 levels of white over it.
  UINTN NonLogoPixels(UINT32 X, UINT32 Y, UINT32 Size) {
    std::vector<UINT32> Levels;
    for (UINT32 G = 0; G <= 16; G++) {
      const UINT32 Red = (0x0B * (16 - G) + 255 * G) / 16;
      const UINT32 Green = (0x0C * (16 - G) + 255 * G) / 16;
      const UINT32 Blue = (0x0F * (16 - G) + 255 * G) / 16;
      Levels.push_back((Red << 16) | (Green << 8) | Blue);
    }
    UINTN Found = 0;
    for (UINT32 Row = Y; Row < Y + Size; Row++) {
      for (UINT32 Column = X; Column < X + Size; Column++) {
        Found += std::find(Levels.begin(), Levels.end(), Pixel(Column, Row)) == Levels.end() ? 1 : 0;
      }
    }
    return Found;
  }
};

// A screen narrower than the logo's square: the square's space is kept but
// nothing is drawn off the screen.
TEST_F(MenuGraphicsScreenTest, ALogoWiderThanTheScreenIsNotDrawnOffIt) {
  AddEntries(2);
  Config.ShowLogo = TRUE;
  UseScreen(90, 600, 1, false, 0);
  Sim.ConIn().AddKeyboard();
  Keys("");
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
}

TEST_F(MenuGraphicsScreenTest, Landscape1920x1080) {
  UseScreen(1920, 1080, 2, false, 0);
  Sim.ConIn().AddKeyboard();
  Keys("");
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);

  EXPECT_EQ(Ui.Layout.ContentTop, 460U);
  EXPECT_EQ(Ui.Layout.RowsTop, 498U);
  EXPECT_EQ(Ui.Layout.RowPitch, 57U);
  EXPECT_EQ(Ui.Layout.RowsWidth, 384U);
  EXPECT_EQ(Ui.Layout.RowsX, 768U);
  EXPECT_EQ(Ui.Layout.FooterTop, 830U);
  EXPECT_EQ(Ui.Layout.ContentBottom, 830U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 3U);

  // The logo fills its square in white over the background, and with the
  // product title the title line is left out: the version line follows it.
  EXPECT_GT(Count(798, 60, 324, 324, 0xFFFFFF), 324U * 324 / 20);
  EXPECT_EQ(NonLogoPixels(798, 60, 324), 0U);
  EXPECT_EQ(Sim.Gop()->CountOtherThan(0, 60, 798, 324, kBackground), 0U);
  EXPECT_EQ(Sim.Gop()->CountOtherThan(1122, 60, 798, 324, kBackground), 0U);
  EXPECT_EQ(Count(0, 384, 1920, 76, kText), 0U);
  EXPECT_GT(Count(0, 403, 1920, 38, kDim), 0U);
  EXPECT_EQ(Pixel(768, 460), kSeparator);

  // Row 1 is selected: edge bar, blue background, bright tag; row 2 is not.
  EXPECT_EQ(Pixel(768, 498), kEdge);
  EXPECT_EQ(Pixel(773, 552), kEdge);
  EXPECT_EQ(Pixel(780, 499), kSelected);
  EXPECT_EQ(Pixel(780, 553), kBackground);  // the gap between rows
  EXPECT_EQ(Pixel(770, 555), kRow);
  EXPECT_GT(Count(784, 507, 300, 38, kText), 0U);
  EXPECT_GT(Count(1088, 507, 48, 38, kText), 0U);
  EXPECT_GT(Count(1088, 564, 48, 38, kDim), 0U);
  EXPECT_EQ(Count(1088, 564, 48, 38, kText), 0U);

  // Countdown, hint, status line.
  EXPECT_GT(Count(0, 830, 1920, 38, kText), 0U);
  EXPECT_GT(Count(0, 880, 1920, 38, kDim), 0U);
  EXPECT_EQ(Sim.Gop()->CountOtherThan(0, 930, 1920, 100, kBackground), 0U);  // no notice, no message
  EXPECT_GT(Count(0, 1030, 1920, 38, kDim), 0U);
}

TEST_F(MenuGraphicsScreenTest, LandscapeTitleAndMessage) {
  Config.Title = Keep(u"Tablet");
  std::snprintf(Config.StatusText, sizeof(Config.StatusText), "default entry 'x' not found");
  UseScreen(1920, 1080, 2, false, 0);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  EXPECT_GT(Count(0, 403, 1920, 76, kText), 0U);
  EXPECT_EQ(Ui.Layout.ContentTop, 403U + 19 + 76 + 57);
  EXPECT_GT(Count(0, 980, 1920, 38, kMessage), 0U);
}

TEST_F(MenuGraphicsScreenTest, AnEntryWithoutATitleStillGetsItsRow) {
  // Tools plug-ins are other drivers; one may leave its title out.
  Config.Entries[1].Title = nullptr;
  UseScreen(1920, 1080, 2, false, 0);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  EXPECT_EQ(Ui.Layout.RowsWidth, 384U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 3U);
  EXPECT_EQ(Pixel(770, 555), kRow);
  EXPECT_GT(Count(784, 564, 48, 38, kText), 0U);  // its number
  EXPECT_GT(Count(1088, 564, 48, 38, kDim), 0U);  // its tag
}

VOID EFIAPI ForgetBlts(EFI_EVENT Event, VOID *Context) {
  (VOID) Event;
  static_cast<SimGop *>(Context)->ClearBlts();
}

bool Inside(const SimGopBlt &Blt, UINT64 X, UINT64 Y, UINT64 W, UINT64 H) {
  return Blt.DestinationX >= X && Blt.DestinationY >= Y && Blt.DestinationX + Blt.Width <= X + W && Blt.DestinationY + Blt.Height <= Y + H;
}

TEST_F(MenuGraphicsScreenTest, ASelectionChangeRedrawsOnlyTheTwoRows) {
  SimGop &Gop = UseScreen(1920, 1080, 2, false, 0);
  Sim.ConIn().AddKeyboard();
  Config.Timeout = -1;
  // Forget the first full display while the menu waits for the key.
  EFI_EVENT Forget = nullptr;
  ASSERT_EQ(gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ForgetBlts, &Gop, &Forget), EFI_SUCCESS);
  ASSERT_EQ(gBS->SetTimer(Forget, TimerRelative, 2500000), EFI_SUCCESS);
  Keys("wait:500 down");
  RunMenu(&Ui, Menu(), FALSE);
  ASSERT_EQ(gBS->CloseEvent(Forget), EFI_SUCCESS);

  UINTN InFirst = 0, InSecond = 0;
  for (const SimGopBlt &Blt : Gop.Blts()) {
    const bool First = Inside(Blt, Ui.Layout.RowsX, Ui.Layout.RowsTop, Ui.Layout.RowsWidth, Ui.Layout.RowPitch);
    const bool Second = Inside(Blt, Ui.Layout.RowsX, Ui.Layout.RowsTop + Ui.Layout.RowPitch, Ui.Layout.RowsWidth, Ui.Layout.RowPitch);
    InFirst += First ? 1 : 0;
    InSecond += Second ? 1 : 0;
    EXPECT_TRUE(First || Second) << "Blt at " << Blt.DestinationX << "," << Blt.DestinationY;
  }
  EXPECT_GT(InFirst, 0U);
  EXPECT_GT(InSecond, 0U);
  EXPECT_EQ(Pixel(768, 555), kEdge);
  EXPECT_EQ(Pixel(780, 499), kRow);
}

// 800 x 600 at scale 1 with the logo shows 7 of 30 entries: rows from y
// 269, 28 pixels apart, x 304 to 495; the mark of entries above sits in the
// line between the separator at y 250 and the first row, the mark of those
// below in the band under the last row, from y 465 to the footer at 475.
TEST_F(MenuGraphicsScreenTest, AWindowThatHidesEntriesSaysHowMany) {
  AddEntries(27);
  UseScreen(800, 600, 1, false, 0);
  Config.Timeout = -1;
  Sim.ConIn().AddKeyboard();
  DrawMenuScreen(&Ui, Menu(), TRUE);
  ASSERT_EQ(Ui.Layout.VisibleRows, 7U);
  ASSERT_EQ(Ui.Layout.RowsTop, 269U);
  ASSERT_EQ(Ui.Layout.SeparatorY, 250U);
  ASSERT_EQ(Ui.Layout.RowsX, 304U);
  EXPECT_EQ(Ui.Layout.FirstRow, 0U);
  EXPECT_EQ(Count(304, 251, 192, 18, kDim), 0U);  // nothing above
  EXPECT_GT(Count(304, 465, 192, 9, kDim), 0U);   // 23 below
  EXPECT_EQ(Pixel(310, 270), kSelected);

  // End: the window shows entries 24 to 30, the last one selected.
  Keys("end");
  RunMenu(&Ui, Menu(), FALSE);
  EXPECT_EQ(Ui.Layout.FirstRow, 23U);
  EXPECT_EQ(Pixel(310, 270 + 6 * 28), kSelected);
  EXPECT_EQ(Pixel(310, 270), kRow);
  EXPECT_GT(Count(304, 251, 192, 18, kDim), 0U);  // 23 above
  EXPECT_EQ(Count(304, 465, 192, 9, kDim), 0U);   // nothing below
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
}

// 1080 x 2400 portrait at scale 4 shows 5 of 12 cards, from y 662, 221
// pixels apart and 209 tall: the marks sit 6 pixels (two small-text
// pixels) above the first card and below the last.
TEST_F(MenuGraphicsScreenTest, APortraitWindowMarksAboveAndBelowItsCards) {
  AddEntries(9);
  UseScreen(1080, 2400, 4, true, 90);
  Config.Timeout = -1;
  Sim.ConIn().AddKeyboard();
  DrawMenuScreen(&Ui, Menu(), TRUE);
  ASSERT_EQ(Ui.Layout.VisibleRows, 5U);
  ASSERT_EQ(Ui.Layout.RowsTop, 662U);
  const UINT32 Above = 662 - 27;            // seven small-text pixels and two of space
  const UINT32 Below = 662 + 5 * 221 - 12 + 6;
  EXPECT_EQ(Count(90, Above, 900, 21, kDim), 0U);
  EXPECT_GT(Count(90, Below, 900, 21, kDim), 0U);

  Keys("end");
  RunMenu(&Ui, Menu(), FALSE);
  EXPECT_EQ(Ui.Layout.FirstRow, 7U);
  EXPECT_GT(Count(90, Above, 900, 21, kDim), 0U);
  EXPECT_EQ(Count(90, Below, 900, 21, kDim), 0U);
  EXPECT_EQ(Pixel(100, 662 + 4 * 221 + 1), kSelected);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
}

TEST_F(MenuGraphicsScreenTest, AllEntriesShownMeansNoMarks) {
  UseScreen(800, 600, 1, false, 0);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  ASSERT_EQ(Ui.Layout.VisibleRows, 3U);
  ASSERT_EQ(Ui.Layout.SeparatorY, 250U);
  EXPECT_EQ(Sim.Gop()->CountOtherThan(0, 251, 800, 18, kBackground), 0U);
}

TEST_F(MenuGraphicsScreenTest, Portrait1080x2400) {
  UseScreen(1080, 2400, 4, true, 90);
  Sim.ConIn().AddKeyboard();
  Keys("");
  RunMenu(&Ui, Menu(), TRUE);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);

  EXPECT_EQ(Ui.Layout.FooterLines, 2U);
  EXPECT_EQ(Ui.Layout.FooterTop, 1869U);
  EXPECT_EQ(Ui.Layout.RowHeight, 209U);
  EXPECT_EQ(Ui.Layout.RowPitch, 221U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 3U);
  EXPECT_EQ(Ui.Layout.RowsTop, 1104U);
  EXPECT_EQ(Ui.Layout.ContentTop, 1028U);
  EXPECT_EQ(Ui.Layout.ContentBottom, 1812U);

  // A 581-pixel logo centred over the header, no title under it.
  EXPECT_GT(Count(249, 158, 581, 581, 0xFFFFFF), 581U * 581 / 20);
  EXPECT_EQ(NonLogoPixels(249, 158, 581), 0U);
  EXPECT_EQ(Count(90, 739, 900, 190, kText), 0U);
  EXPECT_EQ(Pixel(450, 815), kSelected);  // the accent bar
  EXPECT_EQ(Pixel(449, 815), kBackground);
  EXPECT_EQ(Pixel(90, 1812), kSeparator);

  // Card 1 selected with its edge bar and badge; card 2 plain.
  EXPECT_EQ(Pixel(90, 1104), kEdge);
  EXPECT_EQ(Pixel(100, 1105), kSelected);
  EXPECT_EQ(Pixel(128, 1151), kBadgeSelected);
  EXPECT_GT(Count(128, 1151, 114, 114, kText), 0U);  // the number
  EXPECT_EQ(Pixel(100, 1326), kRow);
  EXPECT_EQ(Pixel(128, 1372), kSeparator);
  EXPECT_GT(Count(280, 1142, 700, 76, kText), 0U);   // title
  EXPECT_GT(Count(280, 1256, 200, 57, kText), 0U);   // selected tag
  EXPECT_GT(Count(280, 1477, 200, 57, kDim), 0U);    // unselected tag

  EXPECT_GT(Count(90, 1869, 900, 57, kText), 0U);   // countdown
  EXPECT_GT(Count(90, 2021, 900, 57, kDim), 0U);    // hint
  EXPECT_GT(Count(90, 2173, 900, 57, kDim), 0U);    // status line
}

TEST_F(MenuGraphicsScreenTest, PortraitWithoutRoomForTheLogoShowsTheTitleAndWrapsMessages) {
  AddEntries(9);
  SetNoticeLine(u"'Linux' returned: Load Error");
  std::snprintf(Config.StatusText, sizeof(Config.StatusText),
                "entry 'linux': confirm_titles and confirm_args must be arrays of strings of equal length, with confirm");
  UseScreen(1080, 2400, 4, true, 90);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  EXPECT_EQ(Ui.Layout.FooterLines, 3U);
  EXPECT_EQ(Ui.Layout.FooterTop, 1565U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 4U);
  EXPECT_EQ(Ui.Layout.RowsTop, 579U);
  // The header is centred above the rows, with the title since no logo fits.
  EXPECT_GT(Count(90, 148, 900, 114, kText), 0U);
  // The message takes two lines at slots 6 and 7; the status line follows.
  EXPECT_GT(Count(90, 2021, 900, 57, kMessage), 0U);
  EXPECT_GT(Count(90, 2097, 900, 57, kMessage), 0U);
  EXPECT_EQ(Count(0, 2173, 1080, 227, kMessage), 0U);
  EXPECT_GT(Count(90, 2173, 900, 57, kDim), 0U);
  EXPECT_GT(Count(90, 1717, 900, 57, kDim), 0U);  // the notice, footer line 2
}

TEST_F(MenuGraphicsScreenTest, PortraitCutsTheMessageWhereLandscapeDoes) {
  // 173 characters of message; a 256-byte buffer keeps the first 127. The
  // first line ends at the space after the a's (112 characters fit at scale
  // 1 in 900 pixels), leaving 32 b's, 256 pixels centred, for the second.
  std::snprintf(Config.StatusText, sizeof(Config.StatusText), "%s %s", std::string(80, 'a').c_str(), std::string(78, 'b').c_str());
  UseScreen(1080, 2400, 1, true, 90);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  const UINT32 Second = static_cast<UINT32>(Ui.Layout.FooterTop + 5 * 25);  // slot 5 of 19-pixel lines, pitch 25
  EXPECT_GT(Count(90, Second - 25, 900, 19, kMessage), 0U);
  EXPECT_GT(Count(412, Second, 256, 19, kMessage), 0U);
  EXPECT_EQ(Count(0, Second, 412, 19, kMessage), 0U);
  EXPECT_EQ(Count(668, Second, 412, 19, kMessage), 0U);
}

}  // namespace
