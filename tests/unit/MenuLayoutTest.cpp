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

struct LayoutCase {
  const char *Name;
  Screen On;
  Contents Shows;
  MenuLayout Expected;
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
    // Too small for anything: one row, even where it runs into the footer.
    {"TinyLandscapeKeepsOneRow", {kLandscape, 320, 200, 1, 0}, {5, 0, true, "Tablet", false, false, true},
     {11, 96, 116, 2, 0, 163, 163,
      210, 28, 0, 64, 192, 1,
      191, 191, 75,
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
    // Too small for anything: one row, over the header and the footer.
    {"TinyPortrait", {kPortrait, 100, 200, 1, 8}, {3, 0, true, "Tablet", true, true, true},
     {10, 0, 10, 1, 38, 49, 74,
      0, 59, 56, 0, 0, 1,
      0, 102, 0,
      0, 50, 3, 150, 200}},
    {"ForcedPortraitOnFullHd", {kPortrait, 1920, 1080, 7, 160}, {3, 0, true, "Tolvar", false, false, true},
     {54, 0, 54, 10, 310, 383, 535,
      0, 400, 379, 0, 0, 1,
      21, 715, 21,
      135, 304, 2, 743, 743}},
    {"Console80x24", {kText, 80, 24, 0, 0}, {25, 0, true, "Tolvar", false, true, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 16,
      0, 0, 0,
      19, 1, 0, 22, 23}},
    {"Console80x25", {kText, 80, 25, 0, 0}, {3, 0, true, "Tolvar", true, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 3,
      0, 0, 0,
      20, 1, 0, 23, 24}},
    {"Console100x31", {kText, 100, 31, 0, 0}, {40, 0, true, "Tolvar", false, false, false},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 23,
      0, 0, 0,
      26, 1, 0, 29, 30}},
    {"Console80x9", {kText, 80, 9, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 1,
      0, 0, 0,
      4, 1, 0, 7, 8}},
    {"Console80x4", {kText, 80, 4, 0, 0}, {5, 0, true, "Tolvar", false, false, true},
     {0, 0, 0, 0, 0, 0, 1,
      3, 0, 0, 0, 0, 1,
      0, 0, 0,
      0, 1, 0, 3, 4}},
};

#define LAYOUT_FIELDS(X)                                                                                                             \
  X(LogoY) X(LogoSize) X(TitleY) X(TitleScale) X(AccentY) X(VersionY) X(SourceY) X(RowsTop) X(RowPitch) X(RowHeight) X(RowsX) \
      X(RowsWidth) X(VisibleRows) X(SeparatorY) X(ContentTop) X(ContentBottom) X(FooterTop) X(FooterPitch) X(FooterLines)     \
          X(MessageY) X(StatusY)

std::string Describe(const MenuLayout &Layout) {
  std::string Text;
#define DESCRIBE(Field) Text += std::string(Text.empty() ? "" : ", ") + #Field " " + std::to_string(Layout.Field);
  LAYOUT_FIELDS(DESCRIBE)
#undef DESCRIBE
  return Text;
}

class MenuLayoutTest : public ::testing::TestWithParam<LayoutCase> {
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

TEST_P(MenuLayoutTest, PlacesHeaderRowsContentAndFooter) {
  EXPECT_EQ(Describe(LayoutOf(GetParam().On, GetParam().Shows)), Describe(GetParam().Expected));
}

INSTANTIATE_TEST_SUITE_P(Screens, MenuLayoutTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &Info) { return std::string(Info.param.Name); });

}  // namespace
