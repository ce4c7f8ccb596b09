// Display setup: which presentation a machine gets, its orientation, text
// scale and margin, the mode line in the log and the status line.
#include <gtest/gtest.h>

#include <string>

#include "config/Config.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "platform/PlatformState.h"
#include "sim/SimText.h"
#include "tests/unit/TestSupport.h"
#include "ui/Display.h"
#include "ui/UiContext.h"

namespace {

// Shared base for the display setup cases. The pattern is to add or break simulated devices first,
// fill Config, call UiSetup once the inputs stand, then read Ui and the last log line. gtest
// builds a fresh fixture per case, so a screen added by one case is not there for the next.
class DisplaySetupTest : public SimTest {
 protected:
  DisplaySetupTest() {
    // Clearing comes first, as it would wipe PortraitBelow if it ran later. Cases that set no
    // theme, layout, scale or console mode rely on these zeros, which give the default theme and
    // an automatic choice.
    ZeroMem(&Config, sizeof(Config));
    // The limit is in thousandths of the height. 1600x2560 gives 625 and is portrait, while
    // 800x1000 gives exactly 800 and stays landscape.
    Config.PortraitBelow = 800;
    InitPlatformState(&Platform);
  }

  // Expects the mode line to be the last thing UiSetup logs. With an empty log it returns an empty
  // string, since back() on an empty vector is undefined, and the comparison then fails with a
  // readable message.
  std::string LastLogLine() const {
    std::vector<std::string> Lines = LogLines();
    return Lines.empty() ? std::string() : Lines.back();
  }

  BootConfig Config;
  PlatformState Platform;
  UiContext Ui;
};

struct GraphicsCase {
  const char *Name;
  UINT32 Width, Height;
  UINT32 Theme, Layout;
  // Input from the configuration; 0 lets setup pick the scale, any other value in the table is
  // expected back unchanged in Scale.
  UINT64 ConfiguredScale;
  UINT64 Scale, Margin;
  bool Portrait;
  const char *LogLine;
};

// The expected margins agree with whole-number divisions of the width. Portrait gives 1080 / 12 =
// 90 with the default theme and 1080 / 14 = 77 with the oc-like one; landscape gives 0 and 1920 /
// 16 = 120. The configured scale of 40 leaves the margin at 120, so the margin does not follow the
// scale.
const GraphicsCase kGraphicsCases[] = {
    {"PhonePanelDefault", 1080, 2400, THEME_DEFAULT, LAYOUT_AUTO, 0, 4, 90, true, "ui: graphics 1080x2400, scale 4, portrait layout, default theme"},
    {"PhonePanelOcLike", 1080, 2400, THEME_OC_LIKE, LAYOUT_AUTO, 0, 4, 77, true, "ui: graphics 1080x2400, scale 4, portrait layout, oc-like theme"},
    {"FullHdDefault", 1920, 1080, THEME_DEFAULT, LAYOUT_AUTO, 0, 2, 0, false, "ui: graphics 1920x1080, scale 2, landscape layout, default theme"},
    {"FullHdOcLike", 1920, 1080, THEME_OC_LIKE, LAYOUT_AUTO, 0, 3, 120, false, "ui: graphics 1920x1080, scale 3, landscape layout, oc-like theme"},
    {"NarrowPortraitDefault", 400, 800, THEME_DEFAULT, LAYOUT_AUTO, 0, 1, 33, true, "ui: graphics 400x800, scale 1, portrait layout, default theme"},
    {"NarrowPortraitOcLike", 400, 800, THEME_OC_LIKE, LAYOUT_AUTO, 0, 2, 28, true, "ui: graphics 400x800, scale 2, portrait layout, oc-like theme"},
    {"SmallLandscapeOcLike", 1024, 600, THEME_OC_LIKE, LAYOUT_AUTO, 0, 2, 64, false, "ui: graphics 1024x600, scale 2, landscape layout, oc-like theme"},
    {"SmallLandscapeDefault", 800, 480, THEME_DEFAULT, LAYOUT_AUTO, 0, 1, 0, false, "ui: graphics 800x480, scale 1, landscape layout, default theme"},
    {"ZeroHeightIsLandscape", 640, 0, THEME_DEFAULT, LAYOUT_AUTO, 0, 1, 0, false, "ui: graphics 640x0, scale 1, landscape layout, default theme"},
    // Exactly 0.8 of the height is not below it.
    {"RatioAtThresholdIsLandscape", 800, 1000, THEME_DEFAULT, LAYOUT_AUTO, 0, 1, 0, false, "ui: graphics 800x1000, scale 1, landscape layout, default theme"},
    // The height bounds the scale, so that the cards have room.
    {"ForcedPortrait", 1920, 1080, THEME_DEFAULT, LAYOUT_PORTRAIT, 0, 2, 160, true, "ui: graphics 1920x1080, scale 2, portrait layout, default theme"},
    {"TallTabletDefault", 1600, 2560, THEME_DEFAULT, LAYOUT_AUTO, 0, 4, 133, true, "ui: graphics 1600x2560, scale 4, portrait layout, default theme"},
    {"ForcedLandscape", 1080, 2400, THEME_DEFAULT, LAYOUT_LANDSCAPE, 0, 4, 0, false, "ui: graphics 1080x2400, scale 4, landscape layout, default theme"},
    {"ConfiguredScaleHasNoUpperBound", 1920, 1080, THEME_OC_LIKE, LAYOUT_AUTO, 40, 40, 120, false, "ui: graphics 1920x1080, scale 40, landscape layout, oc-like theme"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that SimTest already has.
class DisplaySetupGraphicsTest : public DisplaySetupTest, public ::testing::WithParamInterface<GraphicsCase> {};

TEST_P(DisplaySetupGraphicsTest, ChoosesOrientationScaleAndMargin) {
  const GraphicsCase &Case = GetParam();
  // The screen has to exist before UiSetup runs, because setup searches for it. The reference is
  // kept to compare protocol pointers afterwards.
  SimGop &Gop = Sim.AddGop(Case.Width, Case.Height);
  Config.Theme = Case.Theme;
  Config.Layout = Case.Layout;
  Config.Scale = Case.ConfiguredScale;

  UiSetup(&Config, &Platform, &Ui);

  EXPECT_EQ(Ui.Mode, UI_GRAPHICS);
  EXPECT_EQ(Ui.Gop, Gop.Protocol());
  EXPECT_EQ(Ui.Width, Case.Width);
  EXPECT_EQ(Ui.Height, Case.Height);
  // Portrait is compared as a number, so a true value has to be exactly 1.
  EXPECT_EQ(Ui.Portrait, Case.Portrait ? 1 : 0);
  EXPECT_EQ(Ui.Scale, Case.Scale);
  EXPECT_EQ(Ui.Margin, Case.Margin);
  EXPECT_EQ(Ui.Theme, Case.Theme);
  EXPECT_EQ(LastLogLine(), Case.LogLine);
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Screens, DisplaySetupGraphicsTest, ::testing::ValuesIn(kGraphicsCases),
                         [](const ::testing::TestParamInfo<GraphicsCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DisplaySetupTest, FindsAScreenThatIsNotOnTheConsoleHandle) {
  // The graphics protocol sits on a handle other than the console's, so looking at the console
  // handle alone would end in text mode here.
  SimGop &Gop = Sim.AddGop(1280, 720, /*OnConsoleHandle=*/false);
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(Ui.Mode, UI_GRAPHICS);
  EXPECT_EQ(Ui.Gop, Gop.Protocol());
  EXPECT_EQ(LastLogLine(), "ui: graphics 1280x720, scale 1, landscape layout, default theme");
}

struct ConsoleCase {
  const char *Name;
  UINT32 ConsoleMode;
  bool Screen;            // a 1920 x 1080 graphics device exists
  // Read only when Screen is true, as there is no mode record to damage otherwise.
  bool ScreenIncomplete;  // ... but its mode information is missing
  bool QueryModeFails;
  bool NoConOut;
  UINT32 Mode;
  const char *LogLine;
};

// Together the rows fix the order graphics, text, headless. CONSOLE_TEXT skips the first step,
// CONSOLE_NONE skips both, and CONSOLE_GRAPHICS still drops to text when there is no screen. 80x25
// is the simulated console's size when a case does not set one.
const ConsoleCase kConsoleCases[] = {
    {"GraphicsWithoutScreenFallsBackToText", CONSOLE_GRAPHICS, false, false, false, false, UI_TEXT, "ui: text console 80x25"},
    {"AutoWithoutScreenIsText", CONSOLE_AUTO, false, false, false, false, UI_TEXT, "ui: text console 80x25"},
    {"TextIgnoresTheScreen", CONSOLE_TEXT, true, false, false, false, UI_TEXT, "ui: text console 80x25"},
    {"NoneIsHeadlessEvenWithAScreen", CONSOLE_NONE, true, false, false, false, UI_HEADLESS, "ui: headless (no GOP, no text console)"},
    {"IncompleteScreenFallsBackToText", CONSOLE_AUTO, true, true, false, false, UI_TEXT, "ui: text console 80x25"},
    {"FailingQueryModeIsHeadless", CONSOLE_AUTO, false, false, true, false, UI_HEADLESS, "ui: headless (no GOP, no text console)"},
    {"NoConsoleIsHeadless", CONSOLE_TEXT, false, false, false, true, UI_HEADLESS, "ui: headless (no GOP, no text console)"},
};

class DisplaySetupConsoleTest : public DisplaySetupTest, public ::testing::WithParamInterface<ConsoleCase> {};

TEST_P(DisplaySetupConsoleTest, FallsBackInOrder) {
  const ConsoleCase &Case = GetParam();
  if (Case.Screen) {
    SimGop &Gop = Sim.AddGop(1920, 1080);
    if (Case.ScreenIncomplete) {
      // Leaves the protocol in place but without the record that holds the resolution, so setup
      // has to check Info before it reads a size.
      Gop.Protocol()->Mode->Info = nullptr;
    }
  }
  if (Case.QueryModeFails) {
    Sim.ConOut().FailQueryMode(EFI_DEVICE_ERROR);
  }
  if (Case.NoConOut) {
    // Replaces the pointer in the system table itself, so it must happen before UiSetup looks
    // there.
    gST->ConOut = nullptr;
  }
  Config.ConsoleMode = Case.ConsoleMode;

  UiSetup(&Config, &Platform, &Ui);

  EXPECT_EQ(Ui.Mode, Case.Mode);
  // Also holds for rows where a screen exists but was ignored or incomplete: the protocol must not
  // stay behind in Ui once another mode is chosen.
  EXPECT_EQ(Ui.Gop, nullptr);
  EXPECT_EQ(Ui.Scale, 0U);
  // A headless result keeps both sizes at 0, also when the console exists but its mode query
  // failed.
  EXPECT_EQ(Ui.TextColumns, Case.Mode == UI_TEXT ? 80U : 0U);
  EXPECT_EQ(Ui.TextRows, Case.Mode == UI_TEXT ? 25U : 0U);
  EXPECT_EQ(LastLogLine(), Case.LogLine);
}

INSTANTIATE_TEST_SUITE_P(Consoles, DisplaySetupConsoleTest, ::testing::ValuesIn(kConsoleCases),
                         [](const ::testing::TestParamInfo<ConsoleCase> &Info) { return std::string(Info.param.Name); });

TEST_F(DisplaySetupTest, TextConsoleReportsItsOwnSize) {
  // A size other than 80x25 shows that the numbers come from the console and are not assumed.
  Sim.ConOut().SetGeometry(100, 31);
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(Ui.Mode, UI_TEXT);
  EXPECT_EQ(Ui.TextColumns, 100U);
  EXPECT_EQ(Ui.TextRows, 31U);
  EXPECT_EQ(LastLogLine(), "ui: text console 100x31");
}

TEST_F(DisplaySetupTest, SetupStartsFromAClearedContext) {
  // Fills the context with a non-zero pattern, so a field that setup neither clears nor sets keeps
  // it and fails a check below.
  SetMem(&Ui, sizeof(Ui), 0x5A);
  // Headless mode has no screen or console to measure, so zeros in Margin and Layout must come
  // from the clearing. The theme is still copied from Config.
  Config.ConsoleMode = CONSOLE_NONE;
  Config.Theme = THEME_OC_LIKE;
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(Ui.Mode, UI_HEADLESS);
  EXPECT_EQ(Ui.Presentation, nullptr);
  EXPECT_EQ(Ui.Theme, static_cast<UINT32>(THEME_OC_LIKE));
  EXPECT_EQ(Ui.Margin, 0U);
  EXPECT_EQ(Ui.Layout.VisibleRows, 0U);
  EXPECT_EQ(Ui.NoticeLine[0], u'\0');
}

using StatusLineTest = DisplaySetupTest;

TEST_F(StatusLineTest, SummarisesDriversKitsAndTheRamDiskInEveryMode) {
  Platform.DriversStarted = 2;
  Platform.DriversFailed = 1;
  Config.KitsLoaded = 3;
  StrCpyS(Platform.RamDiskStatusText, RAM_DISK_STATUS_TEXT_SIZE, u"ramdisk: 12 MiB at 0x80000000");
  Platform.RamDiskNamed = TRUE;
  // Both passes use the same Ui, so the second also shows that the line is built anew and not
  // appended to. No screen was added, hence the first pass ends in text mode. In "drivers 2/1" the
  // started count stands before the failed one.
  for (UINT32 Mode : {CONSOLE_AUTO, CONSOLE_NONE}) {
    Config.ConsoleMode = Mode;
    UiSetup(&Config, &Platform, &Ui);
    EXPECT_EQ(SimUtf16ToUtf8(Ui.StatusLine), "drivers 2/1  kits 3  ramdisk: 12 MiB at 0x80000000");
  }
}

TEST_F(StatusLineTest, SaysWhenSecureBootIsOn) {
  // The words appear only when the flag is set; nothing is printed for the off state. No RAM disk
  // part comes between, as RamDiskNamed was not set.
  Platform.SecureBoot = TRUE;
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(SimUtf16ToUtf8(Ui.StatusLine), "drivers 0/0  kits 0  secure boot");
}

TEST_F(StatusLineTest, StartsWithNothingLoaded) {
  // The platform record as the main sequence starts it: no RAM disk, and
  // on a normal start no word of one.
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(SimUtf16ToUtf8(Ui.StatusLine), "drivers 0/0  kits 0");
}

TEST_F(StatusLineTest, NamesTheRamDiskOnlyWhenOneWasFoundPublishedOrNot) {
  struct Case {
    const char16_t *Text;
    BOOLEAN Named;
    const char *Line;
  };
  // The list still uses Case as the type; inside the loop the name means the variable. The first
  // entry has a text but Named is FALSE, so its line stops after the kits: the flag decides, not
  // the text.
  for (const Case &Case : {Case{u"ramdisk: not found in FDT or memory", FALSE, "drivers 0/0  kits 0"},
                           Case{u"ramdisk: unusable range", TRUE, "drivers 0/0  kits 0  ramdisk: unusable range"},
                           Case{u"ramdisk: BlockIo install failed", TRUE, "drivers 0/0  kits 0  ramdisk: BlockIo install failed"}}) {
    // Platform lives on across the passes, so text and flag are both written each time.
    StrCpyS(Platform.RamDiskStatusText, RAM_DISK_STATUS_TEXT_SIZE, Case.Text);
    Platform.RamDiskNamed = Case.Named;
    UiSetup(&Config, &Platform, &Ui);
    EXPECT_EQ(SimUtf16ToUtf8(Ui.StatusLine), Case.Line);
  }
}

}  // namespace
