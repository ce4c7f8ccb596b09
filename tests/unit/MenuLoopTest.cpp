// The menu loop: confirmation, the tools entry and the hand-over to the
// entry dispatch, until the exit action ends it.
#include <gtest/gtest.h>

#include "app/MenuLoop.h"
#include "sim/SimText.h"
#include "tests/unit/MenuTestSupport.h"

namespace {

// Runs MenuLoop from the first display to its return, with all keys queued beforehand, so one
// script has to serve each menu and prompt in turn. The last key of each script picks the exit
// entry, which lets the loop return. The keyboard added here keeps later displays waiting for a
// key instead of counting down, and Notice() reads the line that the previous entry left in Ui.
class MenuLoopTest : public MenuTest {
 protected:
  MenuLoopTest() { Sim.ConIn().AddKeyboard(); }
  std::string Notice() const { return SimUtf16ToUtf8(std::u16string(Ui.NoticeLine)); }
};

TEST_F(MenuLoopTest, ACancelledPromptShowsTheMenuAgainWithANotice) {
  BootEntry &Danger = AddEntry("danger", u"Danger");
  SetConfirm(Danger, u"Really?", {});
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Keys("1 wait:600 esc wait:100 2");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  EXPECT_EQ(LogLinesStarting("menu: "),
            (std::vector<std::string>{"menu: shown 2 entries, default 0 'danger', timeout 5000 ms, input yes, rotate 0 ms",
                                      "menu: key 1, booting 0", "menu: entry 0 not confirmed",
                                      "menu: shown 2 entries, default 0 'danger', timeout -1 ms, input yes, rotate 0 ms",
                                      "menu: key 2, booting 1"}));
  EXPECT_EQ(Notice(), "'Danger' cancelled");
  EXPECT_EQ(LogLines().back(), "action: exit");
  EXPECT_EQ(Sim.Events().OpenEventCount(), 0U);
}

TEST_F(MenuLoopTest, ToolsOutsideGraphicsOnlyShowsTheMenuAgain) {
  AddEntry("tools", u"Tools", ENTRY_ACTION, ACTION_TOOLS);
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Keys("1 wait:100 2");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  EXPECT_TRUE(LogLinesStarting("tools: ").empty());
  // Two lines for each of two displays: the menu shown, then the key that chose.
  EXPECT_EQ(LogLinesStarting("menu: ").size(), 4U);
  EXPECT_EQ(LogLines().back(), "action: exit");
}

TEST_F(MenuLoopTest, AnEntryThatReturnsLeavesItsOutcomeInTheNotice) {
  AddEntry("restart", u"Restart", ENTRY_ACTION, ACTION_RESET);
  AddEntry("exit", u"Exit", ENTRY_ACTION, ACTION_EXIT);
  Keys("enter wait:100 2");
  MenuLoop(&Ui, &Config, &Platform, &Guard);
  // The simulated reset is recorded and comes back, so the loop goes on; its status ends up in the
  // notice, which the exit entry leaves as it is.
  ASSERT_EQ(Sim.ResetCalls().size(), 1U);
  EXPECT_EQ(Notice(), "'Restart' returned: Unsupported");
}

}  // namespace
