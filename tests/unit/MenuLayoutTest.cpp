// The menu's layout for a table of screens: text consoles and landscape and
// portrait graphics screens of many sizes, with and without logo, title,
// configuration message, notice and status line. Drawing, the footer
// updates, the row redraws and tools plug-ins all place themselves by these
// numbers. Plain data in, numbers out: no firmware is involved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Display.h"
#include "ui/MenuLayout.h"
#include "ui/MenuModel.h"

namespace {

enum Console { kText, kLandscape, kPortrait };

// The screen as display setup decides it.
struct Screen {
  Console Kind;
  UINT32 Width, Height;  // pixels, or columns and rows of a text console
  UINT64 Scale, Margin;
};
// The parts of the menu that take room.
struct Contents {
  UINTN Entries;    // "Entry A", "Entry B", ...
  UINTN LongTitle;  // characters of entry 1's title instead; 0: none
  bool Logo;
  const char *Title;
  bool Message, Notice, Status;
};

// The numbers of a layout every presentation fills in, in this order.
struct LayoutNumbers {
  UINT64 LogoY, LogoSize, TitleY, TitleScale, AccentY, VersionY, SourceY;
  UINT64 RowsTop, RowPitch, RowHeight, RowsX, RowsWidth, VisibleRows;
  UINT64 SeparatorY, ContentTop, ContentBottom;
  UINT64 FooterTop, FooterPitch, FooterLines, MessageY, StatusY;
};

struct LayoutCase {
  const char *Name;
  Screen On;
  Contents Shows;
  LayoutNumbers Expected;
};

// Each expected layout in the order of the record:
//   LogoY, LogoSize, TitleY, TitleScale, AccentY, VersionY, SourceY,
//   RowsTop, RowPitch, RowHeight, RowsX, RowsWidth, VisibleRows,
//   SeparatorY, ContentTop, ContentBottom,
//   FooterTop, FooterPitch, FooterLines, MessageY, StatusY.
const LayoutCase kCases[] = {
    {"FullHd", {kLandscape, 1920, 1080, 2, 0}, {3, 0, true, "Tolvar", false, false, true},
     {60, 324, 0, 0, 0, 403, 403,
      498, 57, 0, 768, 384, 3,
      460, 460, 830,
      830, 50, 0, 980, 1030}},
    {"FullHdTitleAndMessage", {kLandscape, 1920, 1080, 2, 0}, {3, 0, true, "Tablet", true, false, true},
     {60, 324, 403, 4, 0, 498, 498,
      593, 57, 0, 768, 384, 3,
      555, 555, 830,
      830, 50, 0, 980, 1030}},
    {"LaptopManyEntriesNoLogo", {kLandscape, 1280, 800, 1, 0}, {12, 40, false, "Tolvar", false, true, true},
     {0, 0, 44, 2, 0, 91, 91,
      138, 28, 0, 432, 416, 12,
      119, 119, 675,
      675, 25, 0, 750, 775}},
    {"SmallLandscapeCutsTheRows", {kLandscape, 800, 480, 1, 0}, {20, 0, true, "Tolvar", true, true, true},
     {26, 144, 0, 0, 0, 179, 179,
      226, 28, 0, 304, 192, 4,
      207, 207, 355,
      355, 25, 0, 430, 455}},
    {"WideRowsStopShortOfTheEdges", {kLandscape, 2560, 1600, 2, 0}, {4, 150, true, "Tolvar", false, false, true},
     {88, 480, 0, 0, 0, 587, 587,
      682, 57, 0, 16, 2528, 4,
      644, 644, 1350,
      1350, 50, 0, 1500, 1550}},
    // Too small for header and row: the header gives way to one whole row
    // above the footer.
    {"TinyLandscapeKeepsOneRow", {kLandscape, 320, 200, 1, 0}, {5, 0, true, "Tablet", false, false, true},
     {0, 0, 0, 0, 0, 0, 0,
      30, 28, 0, 64, 192, 1,
      11, 11, 75,
      75, 25, 0, 150, 175}},
    {"ForcedLandscapeOnAPhone", {kLandscape, 1080, 2400, 4, 0}, {3, 0, true, "Tolvar", false, false, false},
     {133, 324, 0, 0, 0, 495, 495,
      685, 114, 0, 156, 768, 3,
      609, 609, 1895,
      1895, 101, 0, 2198, 2299}},
    {"Phone", {kPortrait, 1080, 2400, 4, 90}, {3, 0, true, "Tolvar", false, false, true},
     {158, 581, 0, 0, 815, 857, 933,
      1104, 221, 209, 0, 0, 3,
      1812, 1028, 1812,
      1869, 152, 2, 2173, 2173}},
    {"PhoneFullFooter", {kPortrait, 1080, 2400, 4, 90}, {12, 0, true, "Tolvar", true, true, true},
     {148, 0, 148, 6, 300, 342, 418,
      579, 221, 209, 0, 0, 4,
      1508, 513, 1508,
      1565, 152, 3, 2021, 2173}},
    {"NarrowPortrait", {kPortrait, 400, 800, 1, 33}, {5, 0, true, "Tolvar", false, false, true},
     {49, 143, 0, 0, 211, 222, 247,
      295, 59, 56, 0, 0, 5,
      606, 275, 606,
      625, 50, 2, 725, 725}},
    {"PortraitWithoutLogo", {kPortrait, 720, 1280, 2, 60}, {3, 60, false, "Tablet", false, true, true},
     {295, 0, 295, 3, 371, 392, 417,
      705, 101, 95, 0, 0, 3,
      1021, 455, 1021,
      1040, 50, 3, 1190, 1190}},
    {"TabletPortraitWithoutStatus", {kPortrait, 1200, 1920, 4, 100}, {8, 0, true, "Tolvar", true, false, false},
     {134, 140, 0, 0, 350, 392, 468,
      639, 221, 209, 0, 0, 3,
      1347, 563, 1347,
      1404, 152, 2, 1708, 1860}},
    // Too small for anything: no row, no header; the status line and the
    // message give way (place 0) and still no card fits.
    {"TinyPortrait", {kPortrait, 100, 200, 1, 8}, {3, 0, true, "Tablet", true, true, true},
     {0, 0, 0, 0, 0, 0, 0,
      9, 59, 56, 0, 0, 0,
      25, 10, 25,
      44, 50, 3, 0, 0}},
    // At scale 7 (display setup chooses 2 here) the header and the status
    // line give way, and the card of 379 pixels still does not fit.
    {"ForcedPortraitOnFullHd", {kPortrait, 1920, 1080, 7, 160}, {3, 0, true, "Tolvar", false, false, true},
     {0, 0, 0, 0, 0, 0, 0,
      232, 400, 379, 0, 0, 0,
      325, 54, 325,
      439, 304, 2, 0, 0}},
    {"ForcedPortraitOnFullHdAtItsScale", {kPortrait, 1920, 1080, 2, 160}, {3, 0, true, "Tolvar", false, false, true},
     {102, 270, 0, 0, 410, 431, 456,
      562, 101, 95, 0, 0, 3,
      878, 494, 878,
      897, 50, 2, 997, 997}},
    {"Console80x24", {kText, 80, 24, 0, 0}, {25, 0, true, "Tolvar", false, true, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 15,
      0, 0, 0,
      19, 1, 0, 22, 23}},
    {"Console80x25", {kText, 80, 25, 0, 0}, {3, 0, true, "Tolvar", true, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 3,
      0, 0, 0,
      20, 1, 0, 23, 24}},
    {"Console100x31", {kText, 100, 31, 0, 0}, {40, 0, true, "Tolvar", false, false, false},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 22,
      0, 0, 0,
      26, 1, 0, 29, 30}},
    {"Console80x9", {kText, 80, 9, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 1,
      0, 0, 0,
      4, 1, 0, 7, 8}},
    {"Console80x4", {kText, 80, 4, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      0, 0, 0, 0, 0, 0,
      0, 0, 0,
      0, 1, 0, 3, 4}},
};

#define LAYOUT_FIELDS(X)                                                                                                             \
  X(LogoY) X(LogoSize) X(TitleY) X(TitleScale) X(AccentY) X(VersionY) X(SourceY) X(RowsTop) X(RowPitch) X(RowHeight) X(RowsX) \
      X(RowsWidth) X(VisibleRows) X(SeparatorY) X(ContentTop) X(ContentBottom) X(FooterTop) X(FooterPitch) X(FooterLines)     \
          X(MessageY) X(StatusY)

template <typename Numbers>
std::string Describe(const Numbers &Layout) {
  std::string Text;
#define DESCRIBE(Field) Text += std::string(Text.empty() ? "" : ", ") + #Field " " + std::to_string(Layout.Field);
  LAYOUT_FIELDS(DESCRIBE)
#undef DESCRIBE
  return Text;
}

class MenuOnScreen {
 protected:
  // The layout of the case's menu on its screen; the model's texts live
  // as long as the test.
  MenuLayout LayoutOf(const Screen &On, const Contents &Shows) {
    UiScreen Target = {};
    Target.Mode = On.Kind == kText ? UI_TEXT : UI_GRAPHICS;
    if (On.Kind == kText) {
      Target.TextColumns = On.Width;
      Target.TextRows = On.Height;
    } else {
      Target.Width = On.Width;
      Target.Height = On.Height;
      Target.Scale = On.Scale;
      Target.Margin = On.Margin;
      Target.Portrait = On.Kind == kPortrait ? 1 : 0;
    }
    Target.Presentation = UiPresentationFor(Target.Mode, Target.Portrait, THEME_DEFAULT);

    Titles_.reserve(Shows.Entries);
    for (UINTN Index = 0; Index < Shows.Entries; Index++) {
      Titles_.push_back(Index == 0 && Shows.LongTitle != 0 ? std::u16string(Shows.LongTitle, u'w')
                                                           : u"Entry " + std::u16string(1, u'A' + Index % 26));
      Items_.push_back({"e", Titles_.back().c_str(), 0});
    }
    const std::string Title = Shows.Title;
    Title_.assign(Title.begin(), Title.end());
    MenuModel Model = {};
    Model.Items = Items_.data();
    Model.ItemCount = Items_.size();
    Model.Title = Title_.c_str();
    Model.ConfigSource = u"config: \\EFI\\Tolvar\\tolvar.toml";
    Model.ConfigError = Shows.Message ? "default entry 'x' not found" : "";
    Model.ConfigNotice = "";
    Model.ShowLogo = Shows.Logo ? TRUE : FALSE;
    return ComputeMenuLayout(&Target, &Model, Shows.Notice ? TRUE : FALSE, Shows.Status ? TRUE : FALSE);
  }

 private:
  std::vector<std::u16string> Titles_;
  std::vector<MenuItem> Items_;
  std::u16string Title_;
};

class MenuLayoutTest : public ::testing::TestWithParam<LayoutCase>, public MenuOnScreen {};

TEST_P(MenuLayoutTest, PlacesHeaderRowsContentAndFooter) {
  EXPECT_EQ(Describe(LayoutOf(GetParam().On, GetParam().Shows)), Describe(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &Info) { return std::string(Info.param.Name); });

// Screens from absurd to large, consoles of 1 to 9 rows: every row drawn
// is whole, above the footer and under what is left of the header, and no
// number has wrapped around.
struct FitCase {
  const char *Name;
  Screen On;
  Contents Shows;
  UINT64 VisibleRows;
};

const FitCase kFitCases[] = {
    {"Landscape1x1", {kLandscape, 1, 1, 1, 0}, {3, 0, true, "Tolvar", true, true, true}, 0},
    {"Landscape64x48", {kLandscape, 64, 48, 1, 0}, {3, 0, true, "Tolvar", true, true, true}, 0},
    {"Landscape320x240", {kLandscape, 320, 240, 1, 0}, {3, 0, true, "Tolvar", false, false, true}, 1},
    {"Landscape640x360", {kLandscape, 640, 360, 1, 0}, {3, 0, true, "Tablet", false, false, true}, 3},
    {"Landscape800x600", {kLandscape, 800, 600, 1, 0}, {30, 0, true, "Tolvar", false, false, true}, 7},
    {"Landscape1920x1080", {kLandscape, 1920, 1080, 2, 0}, {5, 0, true, "Tablet", false, false, true}, 4},
    {"Portrait1x1", {kPortrait, 1, 1, 1, 0}, {3, 0, true, "Tolvar", true, true, true}, 0},
    {"Portrait48x64", {kPortrait, 48, 64, 1, 4}, {3, 0, true, "Tolvar", true, true, true}, 0},
    {"Portrait240x320", {kPortrait, 240, 320, 1, 20}, {5, 0, true, "Tolvar", false, false, true}, 1},
    {"Portrait1600x2560", {kPortrait, 1600, 2560, 5, 133}, {5, 0, true, "Tolvar", false, false, true}, 3},
    {"Portrait1080x2400", {kPortrait, 1080, 2400, 4, 90}, {30, 0, true, "Tolvar", false, false, true}, 5},
    {"Console1x1", {kText, 1, 1, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 0},
    {"Console80x1", {kText, 80, 1, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 0},
    {"Console80x5", {kText, 80, 5, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 0},
    {"Console80x6", {kText, 80, 6, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 1},
    {"Console80x7", {kText, 80, 7, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 1},
    {"Console80x8", {kText, 80, 8, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 1},
    {"Console80x9", {kText, 80, 9, 0, 0}, {3, 0, true, "Tolvar", false, false, true}, 1},
};

class MenuFitTest : public ::testing::TestWithParam<FitCase>, public MenuOnScreen {};

TEST_P(MenuFitTest, RowsAreWholeAboveTheFooterAndUnderTheHeader) {
  const FitCase &Case = GetParam();
  const MenuLayout Layout = LayoutOf(Case.On, Case.Shows);
  SCOPED_TRACE(Describe(Layout));
  EXPECT_EQ(Layout.VisibleRows, Case.VisibleRows);
#define NOT_WRAPPED(Field) EXPECT_LT(Layout.Field, 1ULL << 32) << #Field;
  LAYOUT_FIELDS(NOT_WRAPPED)
#undef NOT_WRAPPED
  EXPECT_LT(Layout.FirstRow, 1ULL << 32);
  if (Layout.VisibleRows == 0) {
    return;
  }
  const UINT64 S = Case.On.Scale;
  const UINT64 H = 19 * S;
  switch (Case.On.Kind) {
    case kText:
      EXPECT_LE(Layout.RowsTop + Layout.VisibleRows, Layout.FooterTop);
      if (!Layout.TitleHidden) {
        EXPECT_LT(Layout.TitleY, Layout.RowsTop);
      }
      if (!Layout.VersionHidden) {
        EXPECT_LT(Layout.SourceY, Layout.RowsTop);
      }
      break;
    case kLandscape:
      // The last row's colour ends one text pixel above its pitch.
      EXPECT_LE(Layout.RowsTop + Layout.VisibleRows * Layout.RowPitch - S, Layout.FooterTop);
      if (!Layout.VersionHidden) {
        EXPECT_LE(Layout.VersionY + H, Layout.RowsTop);
      }
      break;
    case kPortrait:
      EXPECT_LE(Layout.RowsTop + (Layout.VisibleRows - 1) * Layout.RowPitch + Layout.RowHeight, Layout.FooterTop);
      if (!Layout.VersionHidden) {
        EXPECT_LE(Layout.SourceY + 19 * (S > 2 ? S - 1 : 1), Layout.RowsTop);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuFitTest, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase> &Info) { return std::string(Info.param.Name); });

// The window of rows over a longer list: it moves only when the selection
// would leave it, and then just far enough.
struct WindowCase {
  UINT64 First, Visible, Count, Selected;
  UINT64 Expected;
};

TEST(MenuWindowTest, MovesOnlyToKeepTheSelectionInView) {
  const WindowCase Cases[] = {
      {0, 7, 30, 0, 0},    {0, 7, 30, 6, 0},   {0, 7, 30, 7, 1},    {0, 7, 30, 29, 23}, {23, 7, 30, 22, 22},
      {23, 7, 30, 25, 23}, {10, 7, 30, 0, 0},  {0, 3, 3, 2, 0},     {0, 16, 25, 24, 9}, {9, 16, 25, 16, 9},
      {5, 0, 30, 12, 12},  {40, 7, 30, 29, 23}, {0, 5, 5, 4, 0},
  };
  for (const WindowCase &Case : Cases) {
    EXPECT_EQ(MenuWindowFirst(Case.First, Case.Visible, Case.Count, Case.Selected), Case.Expected)
        << "first " << Case.First << ", " << Case.Visible << " of " << Case.Count << ", selected " << Case.Selected;
  }
}

}  // namespace
