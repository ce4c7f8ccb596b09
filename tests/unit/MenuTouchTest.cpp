// The menu and the confirmation prompt on a touch screen: a tap on a row
// selects it, a tap on the selected row boots it, a tap on the prompt's
// choice line answers it, and a tap anywhere stops the countdown.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "efi/Memory.h"
#include "sim/SimPointer.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/Confirm.h"
#include "ui/MenuInput.h"
#include "ui/MenuLayout.h"
#include "ui/MenuScreen.h"

namespace {

const UINT32 kSelected = 0x2A5BD7;
const UINT32 kRow = 0x171A20;

class MenuTouchTest : public MenuTest {
 protected:
  MenuTouchTest() { Config.ShowLogo = TRUE; }

  // A touch screen over a screen of Width x Height pixels (for a text
  // console, ten pixels a cell).
  void AddTouchScreen(UINT32 Width, UINT32 Height) { Pointer_ = std::make_unique<SimPointer>(Sim.Protocols(), Sim.Events(), Width, Height); }

  // Queues Taps from now on; the machine stops waiting once they and the
  // keys are over.
  void Taps(const std::string &Script, const std::string &KeyScript = "") {
    std::string Error;
    UINT64 TapsEnd = 0;
    ASSERT_TRUE(Pointer_->QueueTaps(Sim.ClockMicroseconds(), Script, &TapsEnd, &Error)) << Error;
    if (!KeyScript.empty()) {
      Keys(KeyScript);
    }
    UINT64 KeysEnd = Sim.ClockMicroseconds();
    Sim.Events().StopWhenIdleAfter(std::max(TapsEnd, KeysEnd) + 1000000);
  }

  std::unique_ptr<SimPointer> Pointer_;
};

// Landscape 1920 x 1080 at scale 2 with three entries: rows from y 498,
// 57 pixels apart, x 768 to 1151.
TEST_F(MenuTouchTest, ATapSelectsARowAndASecondTapBootsIt) {
  AddEntries(3);
  UseScreen(1920, 1080, 2, false, 0);
  Sim.ConIn().AddKeyboard();
  AddTouchScreen(1920, 1080);
  Taps("wait:500 960,590 wait:500 960,590");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 1U);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: tap, booting 1");
  EXPECT_EQ(Sim.Gop()->Pixel(780, 556), kSelected);  // row 2 highlighted
  EXPECT_EQ(Sim.Gop()->Pixel(780, 499), kRow);
  EXPECT_TRUE(LogLinesStarting("menu: timeout").empty());
}

TEST_F(MenuTouchTest, ATapBesideTheRowsOnlyStopsTheCountdown) {
  AddEntries(3);
  Config.Timeout = 2;
  UseScreen(1920, 1080, 2, false, 0);
  Sim.ConIn().AddKeyboard();
  AddTouchScreen(1920, 1080);
  // Left and right of the rows, on the header and on the footer.
  Taps("wait:500 100,520 1200,520 960,420 960,900 wait:10000");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_TRUE(Sim.Events().Stopped());
  EXPECT_TRUE(LogLinesStarting("menu: timeout").empty());
  EXPECT_TRUE(LogLinesStarting("menu: tap").empty());
}

TEST_F(MenuTouchTest, TapsFindTheEntriesOfAScrolledWindow) {
  // 25 entries on a 24-row console: End shows entries 11 to 25 in rows 3
  // to 17; the touch screen has ten pixels a cell.
  AddEntries(25);
  UseTextConsole(80, 24);
  Sim.ConIn().AddKeyboard();
  AddTouchScreen(800, 240);
  Keys("end");
  Taps("wait:500 200,45 wait:300 200,45");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 11U);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: tap, booting 11");
  EXPECT_EQ(Sim.ConOut().ScreenLine(4), " > 12. Entry L  [efi]");
}

TEST_F(MenuTouchTest, WithOnlyATouchScreenTheHintSaysTap) {
  AddEntries(2);
  Config.Timeout = -1;
  UseTextConsole(80, 25);
  AddTouchScreen(800, 250);
  Taps("wait:500 100,35 wait:300 100,35");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "Tap an entry to select it, tap it again to boot");
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: tap, booting 0");
}

TEST_F(MenuTouchTest, AKeyboardKeepsTheKeyHint) {
  AddEntries(2);
  UseTextConsole(80, 25);
  Sim.ConIn().AddKeyboard();
  AddTouchScreen(800, 250);
  Keys("enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_EQ(Sim.ConOut().ScreenLine(21), "Up/Down: select    Enter: boot    1-9: boot entry    Esc: stop timer");
}

// The prompt on a text console of 80 x 25: its choice line is row 21; ten
// pixels a cell.
struct PromptCase {
  const char *Taps;
  BOOLEAN Confirmed;
  UINTN Choice;
};

class TouchPromptTest : public MenuTouchTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(TouchPromptTest, TheChoiceLineAnswersThePrompt) {
  BootEntry &Entry = AddEntry("recovery", u"Recovery");
  SetConfirm(Entry, u"Boot recovery?", {{u"Normal", u"quiet"}, {u"Verbose", u"debug"}});
  UseTextConsole(80, 25);
  AddTouchScreen(800, 250);
  DrawMenuScreen(&Ui, Menu(), FALSE);
  Taps(std::string("wait:600 ") + GetParam().Taps);
  UINTN Choice = 99;
  CHAR16 *Args = nullptr;
  const BOOLEAN Confirmed = ConfirmEntry(&Ui, &Entry, &Choice, &Args);
  EXPECT_EQ(Confirmed, GetParam().Confirmed);
  if (Confirmed) {
    EXPECT_EQ(Choice, GetParam().Choice);
    FreePool(Args);
  }
}

INSTANTIATE_TEST_SUITE_P(Taps, TouchPromptTest,
                         ::testing::Values(PromptCase{"700,215 400,215", TRUE, 0},      // ">" to the first choice, then choose it
                                           PromptCase{"100,215 400,215", TRUE, 1},      // "<" wraps to the last choice
                                           PromptCase{"400,215", FALSE, 0},             // "Cancel" chosen
                                           PromptCase{"700,215 400,100", FALSE, 0}));  // a tap off the line cancels

TEST_F(MenuTouchTest, TapsBeforeThePromptAreForgotten) {
  BootEntry &Entry = AddEntry("recovery", u"Recovery");
  Entry.Confirm = Keep(u"Really?");
  UseTextConsole(80, 25);
  AddTouchScreen(800, 250);
  DrawMenuScreen(&Ui, Menu(), FALSE);
  // A tap off the choice line during the pause would cancel; the tap on
  // the choice line after it confirms.
  Taps("wait:100 400,100 wait:400 400,215");
  UINTN Choice = 99;
  CHAR16 *Args = nullptr;
  EXPECT_TRUE(ConfirmEntry(&Ui, &Entry, &Choice, &Args));
  EXPECT_EQ(LogLinesStarting("menu: confirmed").size(), 1U);
}

}  // namespace
