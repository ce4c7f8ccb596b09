// The oc-like theme on landscape and portrait screens: the layout numbers
// the footer updates and plug-ins rely on, the wordmark's cells, the rows'
// colours, the countdown's three colours and the key hints.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/PlatformState.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Draw.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"
#include "ui/OcLikeTheme.h"

namespace {

const UINT32 kBackground = 0x0A0A0A;
const UINT32 kPanel = 0x141414;
const UINT32 kRowSelected = 0x1E1B29;
const UINT32 kWhite = 0xFFFFFF;
const UINT32 kAccent = 0xA78BFA;
const UINT32 kBright = 0xECEEF2;
const UINT32 kMuted = 0x5C6370;
const UINT32 kHighlight = 0xE0A060;

class OcLikeThemeTest : public MenuTest {
 protected:
  OcLikeThemeTest() {
    Config.Theme = THEME_OC_LIKE;
    Config.ShowLogo = TRUE;
    Config.PortraitBelow = 800;
    AddEntries(3);
  }

  // A screen of this size as display setup makes it.
  SimGop &Screen(UINT32 Width, UINT32 Height) {
    SimGop &Gop = Sim.AddGop(Width, Height);
    PlatformState Platform;
    InitPlatformState(&Platform);
    UiSetup(&Config, &Platform, &Ui);
    return Gop;
  }

  UINTN Count(UINT64 X, UINT64 Y, UINT64 W, UINT64 H, UINT32 Colour) {
    UINTN Found = 0;
    for (UINT64 Row = Y; Row < Y + H; Row++) {
      for (UINT64 Column = X; Column < X + W; Column++) {
        Found += Pixel(Column, Row) == Colour ? 1 : 0;
      }
    }
    return Found;
  }
  UINT32 Pixel(UINT64 X, UINT64 Y) { return Sim.Gop()->Pixel(static_cast<UINT32>(X), static_cast<UINT32>(Y)); }
};

struct Numbers {
  UINT64 Scale, RowsX, RowsWidth, RowPitch, VisibleRows, BrandY, CountdownX, CountdownY, CountdownWidth, PanelTop, RowHeight, RowsTop,
      InfoY, FooterTop, StatusY, VersionY;
};

void ExpectLayout(const UiContext &Ui, const Numbers &Expected) {
  const MenuLayout &L = Ui.Layout;
  const Numbers Got = {Ui.Scale,     L.RowsX,     L.RowsWidth, L.RowPitch, L.VisibleRows, L.BrandY,    L.CountdownX, L.CountdownY,
                       L.CountdownWidth, L.PanelTop, L.RowHeight, L.RowsTop,  L.InfoY,       L.FooterTop, L.StatusY,    L.VersionY};
  const UINT64 *A = &Got.Scale;
  const UINT64 *B = &Expected.Scale;
  for (size_t Index = 0; Index < sizeof(Numbers) / sizeof(UINT64); Index++) {
    EXPECT_EQ(A[Index], B[Index]) << "field " << Index;
  }
}

TEST_F(OcLikeThemeTest, Landscape1920x1080) {
  Screen(1920, 1080);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
  // Scale 3: small text at 2, rows 42 apart, the panel 56 % of the screen.
  ExpectLayout(Ui, {3, 422, 1075, 42, 3, 344, 640, 363, 857, 403, 199, 422, 563, 616, 678, 1052});
  EXPECT_EQ(Ui.Layout.ContentTop, 403U);
  EXPECT_EQ(Ui.Layout.ContentBottom, 616U);

  // The wordmark in cells of 1075 / 125 = 8 pixels: the T's bar, the gap
  // after it, the O, the R's right leg.
  EXPECT_EQ(Count(422, 344, 24, 8, kWhite), 24U * 8);
  EXPECT_EQ(Count(446, 344, 8, 8, kWhite), 0U);
  EXPECT_EQ(Count(454, 344, 8, 40, kWhite), 8U * 40);
  EXPECT_EQ(Count(422 + 24 * 8, 344 + 8, 8, 8, kWhite), 64U);
  EXPECT_EQ(Count(0, 344, 1920, 40, kWhite), Count(422, 344, 200, 40, kWhite));

  // The panel, the selected first row with its marker and number, the
  // plain second row, the type tags.
  EXPECT_EQ(Pixel(422, 403), kPanel);
  EXPECT_EQ(Pixel(423, 423), kRowSelected);
  EXPECT_EQ(Pixel(423, 461), kPanel);
  EXPECT_EQ(Pixel(423, 465), kPanel);
  EXPECT_GT(Count(440, 434, 21, 21, kAccent), 0U);
  EXPECT_GT(Count(476, 434, 21, 21, kAccent), 0U);
  EXPECT_GT(Count(476, 476, 21, 21, kMuted), 0U);
  EXPECT_GT(Count(1400, 434, 79, 21, kHighlight), 0U);
  EXPECT_GT(Count(1400, 476, 79, 21, kMuted), 0U);
  // The info line: "UEFI" at its right end.
  EXPECT_GT(Count(1400, 563, 79, 14, kHighlight), 0U);
}

TEST_F(OcLikeThemeTest, Portrait1080x2400) {
  Screen(1080, 2400);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  EXPECT_EQ(Sim.Gop()->RefusedBltCount(), 0U);
  ExpectLayout(Ui, {4, 77, 926, 56, 3, 957, 77, 999, 926, 1039, 262, 1065, 1253, 1315, 1384, 2372});
  // Cells of 926 / 125 = 7 pixels.
  EXPECT_EQ(Count(77, 957, 21, 7, kWhite), 21U * 7);
  EXPECT_EQ(Count(98, 957, 7, 7, kWhite), 0U);
  EXPECT_EQ(Count(105, 957, 7, 35, kWhite), 7U * 35);
}

TEST_F(OcLikeThemeTest, Landscape1280x720WithTitleAndMessage) {
  Config.ShowLogo = FALSE;
  Config.Title = Keep(u"Tablet");
  std::snprintf(Config.StatusText, sizeof(Config.StatusText), "default entry 'x' not found");
  Screen(1280, 720);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  // Scale 2: small text at 1; the title (64 pixels) is the brand, the
  // countdown box starts 12 after it; message and status under the footer.
  ExpectLayout(Ui, {2, 282, 716, 28, 3, 238, 358, 238, 640, 265, 131, 278, 372, 403, 464, 706});
  EXPECT_EQ(Ui.Layout.MessageY, 445U);
  EXPECT_GT(Count(282, 445, 716, 16, 0xF87171), 0U);
  EXPECT_GT(Count(282, 464, 716, 16, kMuted), 0U);
  EXPECT_GT(Count(282, 238, 64, 14, kWhite), 0U);
  EXPECT_EQ(Count(346, 238, 934, 14, kWhite), 0U);
}

TEST_F(OcLikeThemeTest, WithoutTheLogoTheTitleStandsFlushLeftAtMostHalfThePanel) {
  Config.ShowLogo = FALSE;
  Config.Title = Keep(std::u16string(60, u'M'));
  Screen(1920, 1080);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  const MenuLayout &L = Ui.Layout;
  EXPECT_GT(Count(L.RowsX, L.BrandY, 21, 21, kWhite), 0U);
  EXPECT_GT(Count(L.RowsX, L.BrandY, L.RowsWidth / 2, 21, kWhite), 0U);
  EXPECT_EQ(Count(L.RowsX + L.RowsWidth / 2, L.BrandY, L.RowsWidth / 2, 21, kWhite), 0U);
  EXPECT_EQ(Count(0, L.BrandY, L.RowsX, 21, kWhite), 0U);
  // The countdown starts after what is drawn of the title.
  EXPECT_LE(L.CountdownX, L.RowsX + L.RowsWidth / 2 + 18);
  EXPECT_GE(L.CountdownWidth, L.RowsWidth / 2 - 18);
}

TEST_F(OcLikeThemeTest, LinuxAndUnknownEntriesShowNoTag) {
  Config.Entries[1].Type = ENTRY_LINUX;
  Config.Entries[2].Type = 7;
  Screen(1920, 1080);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  const UINT64 Right = Ui.Layout.RowsX + Ui.Layout.RowsWidth;
  for (UINT64 Row : {1, 2}) {
    EXPECT_EQ(Count(Right - 200, Ui.Layout.RowsTop + Row * 42, 200, 39, kMuted), 0U) << Row;
  }
}

TEST_F(OcLikeThemeTest, TheWindowScrollsToTheSelectionAndMarksWhatItHides) {
  AddEntries(27);  // 30 in all, more than 1280x720 shows
  Sim.ConIn().AddKeyboard();
  Screen(1280, 720);
  Keys("end");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 29U);
  const MenuLayout &L = Ui.Layout;
  ASSERT_GT(L.VisibleRows, 0U);
  ASSERT_LT(L.VisibleRows, 30U);
  EXPECT_EQ(L.FirstRow + L.VisibleRows, 30U);
  // The last slot is the highlighted row; the gap above the rows says how
  // many entries are hidden above, and nothing is hidden below.
  const UINT64 LastSlotY = L.RowsTop + (L.VisibleRows - 1) * L.RowPitch;
  EXPECT_GT(Count(L.RowsX, LastSlotY, L.RowsWidth, L.RowPitch / 2, kRowSelected), 0U);
  const UINT64 Gap = L.RowsTop - L.PanelTop;
  EXPECT_GT(Count(L.RowsX, L.PanelTop, L.RowsWidth / 2, Gap, kMuted), 0U);
  EXPECT_EQ(Count(L.RowsX + L.RowsWidth / 2, L.PanelTop, L.RowsWidth / 2, Gap, kMuted), 0U);
}

struct CountdownCase {
  const char *Name;
  std::u16string Text;
  bool Split;       // three pieces: muted, highlighted name, muted
  UINT32 Colour;    // else the one colour of the whole line
};

class OcLikeCountdownTest : public OcLikeThemeTest, public ::testing::WithParamInterface<CountdownCase> {};

TEST_P(OcLikeCountdownTest, ColoursTheLine) {
  const CountdownCase &Case = GetParam();
  Screen(1920, 1080);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  DrawFooterLine(&Ui, 0, Case.Text.c_str());
  const MenuLayout &L = Ui.Layout;
  const UINT64 Right = L.CountdownX + L.CountdownWidth;
  const UINTN Muted = Count(L.CountdownX, L.CountdownY, L.CountdownWidth, 27, kMuted);
  const UINTN Highlight = Count(L.CountdownX, L.CountdownY, L.CountdownWidth, 27, kHighlight);
  if (!Case.Split) {
    EXPECT_GT(Count(L.CountdownX, L.CountdownY, L.CountdownWidth, 27, Case.Colour), 0U);
    EXPECT_EQ(Case.Colour == kMuted ? Highlight : Muted, 0U);
    return;
  }
  // Right-aligned at scale 3: "Booting " muted, the name highlighted, the
  // rest muted.
  const UINT64 Width = WidthCaps7(Case.Text.c_str(), 3);
  const UINT64 NameX = Right - Width + WidthCaps7(u"Booting ", 3);
  const UINT64 NameEnd = NameX + WidthCaps7(u"Recovery", 3);
  EXPECT_GT(Count(Right - Width, L.CountdownY, NameX - (Right - Width), 27, kMuted), 0U);
  EXPECT_EQ(Count(NameX, L.CountdownY, NameEnd - NameX, 27, kHighlight), Highlight);
  EXPECT_GT(Highlight, 0U);
  EXPECT_GT(Count(NameEnd, L.CountdownY, Right - NameEnd, 27, kMuted), 0U);
  EXPECT_EQ(Count(NameX, L.CountdownY, NameEnd - NameX, 27, kMuted), 0U);
  EXPECT_EQ(Count(L.CountdownX, L.CountdownY, Right - Width - L.CountdownX, 27, kMuted), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OcLikeCountdownTest,
    ::testing::Values(CountdownCase{"Countdown", u"Booting Recovery in 5 s", true, 0},
                      CountdownCase{"LongName", u"Booting " + std::u16string(96, u'A') + u" in 5 s", false, kHighlight},
                      CountdownCase{"Stopped", u"Select an entry", false, kMuted},
                      CountdownCase{"Prompt", u"Boot the recovery system?", false, kHighlight}),
    [](const ::testing::TestParamInfo<CountdownCase> &Info) { return std::string(Info.param.Name); });

struct HintCase {
  const char *Name;
  std::u16string Text;
  std::vector<std::pair<std::u16string, std::u16string>> Segments;  // none: not drawn
};

class OcLikeKeyHintsTest : public OcLikeThemeTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(OcLikeKeyHintsTest, DrawsKeysBrightAndDescriptionsMuted) {
  const HintCase &Case = GetParam();
  Screen(1920, 1080);
  UiFillRect(&Ui, 0, 0, 1920, 1080, kBackground);
  const UINT64 S = 2, X = 100, W = 1700, Y = 500;
  const BOOLEAN Drawn = DrawKeyHints(&Ui, X, W, Y, Case.Text.c_str(), S, TRUE);
  EXPECT_EQ(Drawn != FALSE, !Case.Segments.empty());
  if (Case.Segments.empty()) {
    EXPECT_EQ(Sim.Gop()->CountOtherThan(0, 0, 1920, 1080, kBackground), 0U);
    return;
  }
  // Right-aligned: walk the segments from the left edge of the whole.
  UINT64 Width = 9 * S * (Case.Segments.size() - 1);
  for (const auto &Segment : Case.Segments) {
    Width += WidthCaps7(Segment.first.c_str(), S) + 4 * S + WidthCaps7(Segment.second.c_str(), S);
  }
  UINT64 Left = X + W - Width;
  EXPECT_EQ(Sim.Gop()->CountOtherThan(0, Y, Left, 14, kBackground), 0U);
  for (const auto &Segment : Case.Segments) {
    const UINT64 Key = WidthCaps7(Segment.first.c_str(), S);
    const UINT64 Description = WidthCaps7(Segment.second.c_str(), S);
    EXPECT_GT(Count(Left, Y, Key, 14, kBright), 0U);
    EXPECT_EQ(Count(Left, Y, Key, 14, kMuted), 0U);
    EXPECT_GT(Count(Left + Key + 4 * S, Y, Description, 14, kMuted), 0U);
    EXPECT_EQ(Count(Left + Key, Y, 4 * S + Description, 14, kBright), 0U);
    Left += Key + 4 * S + Description + 9 * S;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, OcLikeKeyHintsTest,
    ::testing::Values(HintCase{"MenuKeys",
                               u"Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer",
                               {{u"Up/Down", u"select"}, {u"Enter", u"boot"}, {u"1-9", u"boot entry"}, {u"Esc", u"stop timer"}}},
                      HintCase{"NoInput",
                               u"No input device: the default entry boots when the timer ends",
                               {{u"No input device", u"the default entry boots when the timer ends"}}},
                      HintCase{"PromptKeys", u"Power key = confirm     any other key = cancel", {{u"Power key", u"confirm"}, {u"any other key", u"cancel"}}},
                      HintCase{"NoSeparator", u"'Linux' returned: Load Error  and more", {}},
                      HintCase{"PlainText", u"Select an entry", {}},
                      HintCase{"TooLong", u"Key: " + std::u16string(48, u'x'), {}}),
    [](const ::testing::TestParamInfo<HintCase> &Info) { return std::string(Info.param.Name); });

TEST_F(OcLikeThemeTest, AConfirmationChoiceTooWideForThePanelShrinksToTheSmallScale) {
  Screen(1920, 1080);
  DrawMenuScreen(&Ui, Menu(), TRUE);
  const MenuLayout &L = Ui.Layout;
  // 3 x 7 pixels a letter at scale 3 do not fit 1075 pixels, 2 x 7 do.
  const std::u16string Choice = u"<  " + std::u16string(48, u'M') + u"  >";
  ASSERT_GT(WidthCaps7(Choice.c_str(), 3), L.RowsWidth);
  ASSERT_LE(WidthCaps7(Choice.c_str(), 2), L.RowsWidth);
  DrawFooterLine(&Ui, 1, Choice.c_str());
  // Moved down by 7 * (3 - 2) / 2 = 3 and centred over the panel.
  const UINT64 Width = WidthCaps7(Choice.c_str(), 2);
  const UINT64 X = L.RowsX + (L.RowsWidth - Width) / 2;
  EXPECT_EQ(Count(0, L.FooterTop, 1920, 3, kHighlight), 0U);
  EXPECT_GT(Count(X, L.FooterTop + 3, Width, 14, kHighlight), 0U);
  EXPECT_EQ(Count(0, L.FooterTop, X, 25, kHighlight), 0U);
  EXPECT_EQ(Count(X + Width, L.FooterTop, 1920 - X - Width, 25, kHighlight), 0U);
}

}  // namespace
