// The menu's layout numbers for a table of screens: text consoles and
// landscape and portrait graphics screens of many sizes, with and without
// logo, title, configuration message, notice and status line. Footer
// updates, row redraws and tools plug-ins all place themselves by these.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "tests/unit/MenuTestSupport.h"
#include "ui/MenuScreen.h"

namespace {

enum Console { kText, kLandscape, kPortrait };

// What the menu shows: the screen, as display setup decides it, and the
// parts of the menu that take room.
struct Screen {
  Console Kind;
  UINT32 Width, Height;  // pixels, or columns and rows of a text console
  UINT64 Scale, Margin;
};
struct Contents {
  UINTN Entries;
  UINTN LongTitle;  // characters of entry 1's title; 0: "Entry A"
  bool Logo;
  const char *Title;
  bool Message, Notice, Status;
};
struct Numbers {
  UINT64 RowsTop, RowPitch, RowHeight, VisibleRows, RowsX, RowsWidth;
  UINT64 ContentTop, ContentBottom, FooterTop, FooterLines;
  bool operator==(const Numbers &Other) const {
    return RowsTop == Other.RowsTop && RowPitch == Other.RowPitch && RowHeight == Other.RowHeight && VisibleRows == Other.VisibleRows &&
           RowsX == Other.RowsX && RowsWidth == Other.RowsWidth && ContentTop == Other.ContentTop &&
           ContentBottom == Other.ContentBottom && FooterTop == Other.FooterTop && FooterLines == Other.FooterLines;
  }
};

std::ostream &operator<<(std::ostream &Out, const Numbers &N) {
  return Out << "{RowsTop " << N.RowsTop << ", RowPitch " << N.RowPitch << ", RowHeight " << N.RowHeight << ", VisibleRows "
             << N.VisibleRows << ", RowsX " << N.RowsX << ", RowsWidth " << N.RowsWidth << ", ContentTop " << N.ContentTop
             << ", ContentBottom " << N.ContentBottom << ", FooterTop " << N.FooterTop << ", FooterLines " << N.FooterLines << "}";
}

struct LayoutCase {
  const char *Name;
  Screen On;
  Contents Shows;
  Numbers Expected;
};

const LayoutCase kCases[] = {
    {"FullHd", {kLandscape, 1920, 1080, 2, 0}, {3, 0, true, "Tolvar", false, false, true},
     {498, 57, 0, 3, 768, 384, 460, 830, 830, 0}},
    {"FullHdTitleAndMessage", {kLandscape, 1920, 1080, 2, 0}, {3, 0, true, "Tablet", true, false, true},
     {593, 57, 0, 3, 768, 384, 555, 830, 830, 0}},
    {"LaptopManyEntriesNoLogo", {kLandscape, 1280, 800, 1, 0}, {12, 40, false, "Tolvar", false, true, true},
     {138, 28, 0, 12, 432, 416, 119, 675, 675, 0}},
    {"SmallLandscapeCutsTheRows", {kLandscape, 800, 480, 1, 0}, {20, 0, true, "Tolvar", true, true, true},
     {226, 28, 0, 4, 304, 192, 207, 355, 355, 0}},
    {"WideRowsStopShortOfTheEdges", {kLandscape, 2560, 1600, 2, 0}, {4, 150, true, "Tolvar", false, false, true},
     {682, 57, 0, 4, 16, 2528, 644, 1350, 1350, 0}},
    // Too small for anything: one row, even where it runs into the footer.
    {"TinyLandscapeKeepsOneRow", {kLandscape, 320, 200, 1, 0}, {5, 0, true, "Tablet", false, false, true},
     {210, 28, 0, 1, 64, 192, 191, 75, 75, 0}},
    {"ForcedLandscapeOnAPhone", {kLandscape, 1080, 2400, 4, 0}, {3, 0, true, "Tolvar", false, false, false},
     {685, 114, 0, 3, 156, 768, 609, 1895, 1895, 0}},
    {"Phone", {kPortrait, 1080, 2400, 4, 90}, {3, 0, true, "Tolvar", false, false, true},
     {1104, 221, 209, 3, 0, 0, 1028, 1812, 1869, 2}},
    {"PhoneFullFooter", {kPortrait, 1080, 2400, 4, 90}, {12, 0, true, "Tolvar", true, true, true},
     {579, 221, 209, 4, 0, 0, 513, 1508, 1565, 3}},
    {"NarrowPortrait", {kPortrait, 400, 800, 1, 33}, {5, 0, true, "Tolvar", false, false, true},
     {295, 59, 56, 5, 0, 0, 275, 606, 625, 2}},
    {"PortraitWithoutLogo", {kPortrait, 720, 1280, 2, 60}, {3, 60, false, "Tablet", false, true, true},
     {705, 101, 95, 3, 0, 0, 455, 1021, 1040, 3}},
    {"TabletPortraitWithoutStatus", {kPortrait, 1200, 1920, 4, 100}, {8, 0, true, "Tolvar", true, false, false},
     {639, 221, 209, 3, 0, 0, 563, 1347, 1404, 2}},
    {"TinyPortrait", {kPortrait, 100, 200, 1, 8}, {3, 0, true, "Tablet", true, true, true},
     {0, 59, 56, 1, 0, 0, 102, 0, 0, 3}},
    {"ForcedPortraitOnFullHd", {kPortrait, 1920, 1080, 7, 160}, {3, 0, true, "Tolvar", false, false, true},
     {0, 400, 379, 1, 0, 0, 715, 21, 135, 2}},
    {"Console80x24", {kText, 80, 24, 0, 0}, {25, 0, true, "Tolvar", false, true, true},
     {3, 0, 0, 16, 0, 0, 0, 0, 19, 0}},
    {"Console80x25", {kText, 80, 25, 0, 0}, {3, 0, true, "Tolvar", true, false, true},
     {3, 0, 0, 3, 0, 0, 0, 0, 20, 0}},
    {"Console100x31", {kText, 100, 31, 0, 0}, {40, 0, true, "Tolvar", false, false, false},
     {3, 0, 0, 23, 0, 0, 0, 0, 26, 0}},
    {"Console80x9", {kText, 80, 9, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {3, 0, 0, 1, 0, 0, 0, 0, 4, 0}},
    {"Console80x4", {kText, 80, 4, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {3, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
};

class MenuLayoutTest : public MenuTest, public ::testing::WithParamInterface<LayoutCase> {
 protected:
  // The layout the menu screen leaves in the context once drawn.
  Numbers LayoutOf(const Screen &On, const Contents &Shows) {
    AddEntries(Shows.Entries);
    if (Shows.LongTitle != 0) {
      Config.Entries[0].Title = Keep(std::u16string(Shows.LongTitle, u'w'));
    }
    Config.ShowLogo = Shows.Logo ? TRUE : FALSE;
    const std::string Title = Shows.Title;
    Config.Title = Keep(std::u16string(Title.begin(), Title.end()));
    if (Shows.Message) {
      std::snprintf(Config.StatusText, sizeof(Config.StatusText), "default entry 'x' not found");
    }
    if (On.Kind == kText) {
      UseTextConsole(On.Width, On.Height);
    } else {
      UseScreen(On.Width, On.Height, On.Scale, On.Kind == kPortrait, On.Margin);
    }
    SetNoticeLine(Shows.Notice ? u"'Linux' returned: Load Error" : u"");
    SetStatusLine(Shows.Status ? u"drivers 0/0  kits 0  ramdisk: none" : u"");
    DrawMenuScreen(&Ui, Menu(), TRUE);
    return {Ui.RowsTop, Ui.RowPitch, Ui.RowHeight, Ui.VisibleRows, Ui.RowsX, Ui.RowsWidth, Ui.ContentTop, Ui.ContentBottom, Ui.FooterTop,
            Ui.FooterLines};
  }
};

TEST_P(MenuLayoutTest, PlacesRowsContentAndFooter) {
  EXPECT_EQ(LayoutOf(GetParam().On, GetParam().Shows), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
