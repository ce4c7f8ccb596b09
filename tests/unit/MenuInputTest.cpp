// The menu's countdown and keys, seen through what it logs and returns; the
// screen is left out here (headless), the screen tests cover it.
#include <gtest/gtest.h>

#include "efi/Globals.h"
#include "tests/unit/MenuTestSupport.h"
#include "ui/MenuInput.h"

namespace {

// Drives RunMenu on simulated firmware: a test fills Config, adds a keyboard or not, queues a key
// script with Keys and then makes the one blocking call. The returned index often cannot tell a
// timeout from a key press, since both may pick the same entry, so the "menu: " log lines settle
// how the choice came about. Sim.Events() adds whether the wait had to be stopped because the
// script ran dry, and whether events were left open. Two parameterised suites at the end cover
// very long times and the key bindings.
class MenuInputTest : public MenuTest {};

TEST_F(MenuInputTest, TimeoutZeroBootsTheDefaultWithoutATimer) {
  AddEntries(3);
  Config.DefaultIndex = 2;
  Config.Timeout = 0;
  Sim.ConIn().AddKeyboard();
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 2U);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 3 entries, default 2 'e3', timeout 0 ms, input yes, rotate 0 ms",
                                      "menu: timeout 0, booting default"}));
  // The simulated clock has not moved at all, so the default was chosen without waiting even once.
  EXPECT_EQ(Sim.ClockMicroseconds(), 0U);
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(MenuInputTest, TimeoutZeroDrawsNothingTheBootWouldReplace) {
  AddEntries(2);
  Config.Timeout = 0;
  Sim.ConIn().AddKeyboard();
  SimGop &Gop = UseScreen(1280, 720, 1, false, 0);
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_TRUE(Gop.Blts().empty());
  // The display is logged even though nothing reached the screen.
  EXPECT_EQ(LogLinesStarting("menu: shown").size(), 1u);
  // A later display, with time to choose, is drawn.
  Config.Timeout = 5;
  // Needed because a later display (FALSE) with a keyboard has no countdown: without a key the run
  // would end only when the simulation stops the wait.
  Keys("enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), FALSE), 0U);
  EXPECT_FALSE(Gop.Blts().empty());
}

TEST_F(MenuInputTest, CountdownEndsByBootingTheDefault) {
  AddEntries(3);
  Config.DefaultIndex = 1;
  Config.Timeout = 3;
  Sim.ConIn().AddKeyboard();
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 1U);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 3 entries, default 1 'e2', timeout 3000 ms, input yes, rotate 0 ms",
                                      "menu: timeout, booting default 1"}));
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(MenuInputTest, FirstKeyStopsTheCountdownForGood) {
  AddEntries(3);
  Config.Timeout = 3;
  Sim.ConIn().AddKeyboard();
  // One key at 1 s, then a minute of nothing: no timeout may follow.
  Keys("wait:1000 esc wait:60000");
  // Entry 0 is also what a timeout would return, so this value proves little; the stopped wait and
  // the absent timeout line below carry the test.
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_TRUE(Sim.Events().Stopped());
  EXPECT_TRUE(LogLinesStarting("menu: timeout").empty());
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(MenuInputTest, LaterDisplaysWaitForAKeyUnlessThereIsNone) {
  AddEntries(2);
  Config.Timeout = 3;
  // With a keyboard present neither time applies: the log shows -1 ms, not 3000 or 4000.
  Config.FallbackTimeout = 4;
  Sim.ConIn().AddKeyboard();
  Keys("wait:60000");
  EXPECT_EQ(RunMenu(&Ui, Menu(), FALSE), 0U);
  EXPECT_TRUE(Sim.Events().Stopped());
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: shown 2 entries, default 0 'e1', timeout -1 ms, input yes, rotate 0 ms");
}

TEST_F(MenuInputTest, WithoutKeyboardTheFallbackTimeoutCountsDown) {
  AddEntries(3);
  // -1 means no countdown of its own; with no keyboard added, the 7 s fallback takes over and is
  // logged as 7000 ms.
  Config.Timeout = -1;
  Config.FallbackTimeout = 7;
  Config.DefaultIndex = 1;
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 1U);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 3 entries, default 1 'e2', timeout 7000 ms, input no, rotate 2000 ms",
                                      "menu: timeout, booting default 1"}));
}

TEST_F(MenuInputTest, FirstKeyTakesTheHighlightBackToTheDefault) {
  AddEntries(4);
  Config.Rotate = 1;
  Config.DefaultIndex = 1;
  Sim.ConIn().AddKeyboard();
  // At one step a second the highlight moves twice in 2500 ms. Among four entries two steps cannot
  // come round to entry 1 again, so booting 1 shows that the key reset the highlight before enter
  // acted on it.
  Keys("wait:2500 enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 1U);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), "menu: enter, booting 1");
}

TEST_F(MenuInputTest, AFailedWaitReturnsTheHighlightedEntry) {
  AddEntries(3);
  Sim.ConIn().AddKeyboard();
  // Moves the highlight from 0 to 2 and ends the countdown; then the script is empty and the wait
  // fails. The result is the highlighted entry 2, not the default 0.
  Keys("down down");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 2U);
  EXPECT_TRUE(Sim.Events().Stopped());
}

TEST_F(MenuInputTest, WithoutConInOnlyTheTimerIsWaitedOn) {
  AddEntries(3);
  Config.Timeout = -1;
  Config.FallbackTimeout = 2;
  Config.DefaultIndex = 1;
  // A keyboard handle exists, but without ConIn no key could be read.
  Sim.ConIn().AddKeyboard();
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *ConIn = gST->ConIn;
  // ConIn is null just for the two calls below and is put back before the checks, so that neither
  // they nor the teardown meet a null pointer.
  gST->ConIn = nullptr;
  const UINTN Chosen = RunMenu(&Ui, Menu(), TRUE);
  const UINTN Inputs = CountInputDevices();
  gST->ConIn = ConIn;
  EXPECT_EQ(Chosen, 1U);
  EXPECT_EQ(Inputs, 0U);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 3 entries, default 1 'e2', timeout 2000 ms, input no, rotate 2000 ms",
                                      "menu: timeout, booting default 1"}));
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(MenuInputTest, CountsOnlyInputDevicesWithADevicePath) {
  EXPECT_EQ(CountInputDevices(), 0U);
  Sim.ConIn().AddKeyboard();
  // The devices are counted afresh on each call, so a keyboard added after the first call is seen.
  EXPECT_EQ(CountInputDevices(), 1U);
}

// Times are in seconds. Keyboard decides which one counts down: Timeout when true, FallbackTimeout
// when false and Timeout is -1. ShownLine must match a whole log line, CountdownLine need only
// occur somewhere in the console text.
struct HugeTimeCase {
  INT64 Timeout;
  UINT64 FallbackTimeout;
  UINT64 Rotate;
  bool Keyboard;
  const char *ShownLine;
  const char *CountdownLine;
};

// WithParamInterface, not TestWithParam: MenuTest already brings the test base class, and a second
// one would be ambiguous.
class MenuHugeTimeTest : public MenuTest, public ::testing::WithParamInterface<HugeTimeCase> {};

// Seconds the configuration takes as they are must not overflow when turned
// into milliseconds: an endless-looking countdown stays one, it never wraps
// into an immediate boot.
TEST_P(MenuHugeTimeTest, HugeTimesStayHuge) {
  AddEntries(2);
  Config.Timeout = GetParam().Timeout;
  Config.FallbackTimeout = GetParam().FallbackTimeout;
  Config.Rotate = GetParam().Rotate;
  if (GetParam().Keyboard) {
    Sim.ConIn().AddKeyboard();
  }
  UseTextConsole(80, 25);
  // The key comes after 100 ms. A time that had wrapped to nothing would boot before it and log a
  // timeout instead of enter.
  Keys("wait:100 enter");
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), 0U);
  EXPECT_EQ(LogLinesStarting("menu: "), (std::vector<std::string>{GetParam().ShownLine, "menu: enter, booting 0"}));
  EXPECT_NE(Sim.ConOut().Text().find(GetParam().CountdownLine), std::string::npos) << GetParam().CountdownLine;
}

// 1ULL << 61 seconds times 1000 is 125 times 2^64, which would wrap to exactly 0 ms; the expected
// value is a cap of 9223372036854774000 ms. 4294968 s is 4294968000 ms, just above 2^32, and would
// shrink to 704 ms in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Times, MenuHugeTimeTest,
    ::testing::Values(
        HugeTimeCase{INT64_MAX, 10, 0, true, "menu: shown 2 entries, default 0 'e1', timeout 9223372036854774000 ms, input yes, rotate 0 ms",
                     "Booting Entry A in 9223372036854774 s"},
        HugeTimeCase{-1, 1ULL << 61, 0, false,
                     "menu: shown 2 entries, default 0 'e1', timeout 9223372036854774000 ms, input no, rotate 2000 ms",
                     "Booting Entry A in 9223372036854774 s"},
        HugeTimeCase{-1, 10, 1ULL << 61, false,
                     "menu: shown 2 entries, default 0 'e1', timeout 10000 ms, input no, rotate 9223372036854774000 ms",
                     "Booting Entry A in 10 s"},
        HugeTimeCase{5, 10, 4294968, true,
                     "menu: shown 2 entries, default 0 'e1', timeout 5000 ms, input yes, rotate 4294968000 ms",
                     "Booting Entry A in 5 s"}));

// Digits in Keys count entries from 1, while DefaultIndex, Expected and the index in LogLine count
// from 0: "2" boots 1.
struct KeyCase {
  const char *Keys;
  UINTN DefaultIndex;
  UINTN Expected;
  const char *LogLine;
};

class MenuKeyTest : public MenuTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(MenuKeyTest, KeysChooseAndBoot) {
  AddEntries(3);
  Config.DefaultIndex = GetParam().DefaultIndex;
  Sim.ConIn().AddKeyboard();
  Keys(GetParam().Keys);
  EXPECT_EQ(RunMenu(&Ui, Menu(), TRUE), GetParam().Expected);
  EXPECT_EQ(LogLinesStarting("menu: ").back(), GetParam().LogLine);
  // The run ended by a choice, not because the script ran out.
  EXPECT_FALSE(Sim.Events().Stopped());
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

// The highlight wraps at both ends: up from 0 gives 2, and three downs among three entries return
// to 0. lf, space, right and suspend all act as enter. "j j k" goes 0, 1, 2, 1. With three entries
// 4 and 0 name none, so the highlight stays at 1 until enter.
INSTANTIATE_TEST_SUITE_P(Keys, MenuKeyTest,
                         ::testing::Values(KeyCase{"down enter", 0, 1, "menu: enter, booting 1"},
                                           KeyCase{"2", 0, 1, "menu: key 2, booting 1"},
                                           KeyCase{"down 3", 1, 2, "menu: key 3, booting 2"},
                                           KeyCase{"up enter", 0, 2, "menu: enter, booting 2"},
                                           KeyCase{"down down down lf", 0, 0, "menu: enter, booting 0"},
                                           KeyCase{"end space", 0, 2, "menu: enter, booting 2"},
                                           KeyCase{"home right", 2, 0, "menu: enter, booting 0"},
                                           KeyCase{"j j k suspend", 0, 1, "menu: enter, booting 1"},
                                           KeyCase{"4 0 esc enter", 1, 1, "menu: enter, booting 1"}));

}  // namespace
