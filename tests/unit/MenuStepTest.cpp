// The menu's wait as plain state: what each tick, key and tap does to one
// display, and what the menu does next.
#include <gtest/gtest.h>

#include <vector>

#include "efi/protocols/SimpleText.h"
#include "ui/MenuStep.h"

namespace {

MenuEvent Tick() { return MenuEvent{MENU_EVENT_TICK, 0, 0, FALSE, 0}; }
MenuEvent Scan(UINT16 Code) { return MenuEvent{MENU_EVENT_KEY, Code, 0, FALSE, 0}; }
MenuEvent Char(CHAR16 Character) { return MenuEvent{MENU_EVENT_KEY, SCAN_NULL, Character, FALSE, 0}; }
MenuEvent TapOn(UINTN Entry) { return MenuEvent{MENU_EVENT_TAP, 0, 0, TRUE, Entry}; }
MenuEvent TapBeside() { return MenuEvent{MENU_EVENT_TAP, 0, 0, FALSE, 0}; }

std::vector<MenuEvent> Ticks(UINTN Count) { return std::vector<MenuEvent>(Count, Tick()); }

struct StepCase {
  const char *Name;
  UINTN Count;
  UINTN DefaultIndex;
  INT64 TimeLeft;
  UINT64 RotateMs;
  BOOLEAN CanEdit;
  std::vector<MenuEvent> Events;
  // After the last event: what the step asked for, and the state.
  UINT32 Action;
  UINTN Index;
  UINT32 Reason;
  UINTN Selected;
  INT64 TimeLeftAfter;
  BOOLEAN Touched;
};

TEST(MenuStepTest, EachEventChangesTheDisplayAsTheMenuShowsIt) {
  const UINTN Stop = 0;  // no index: the menu goes on waiting
  const StepCase Cases[] = {
      {"a tick counts down", 3, 0, 3000, 0, FALSE, {Tick()}, MENU_WAIT, Stop, 0, 0, 2900, FALSE},
      {"the last tick boots the default", 3, 1, 300, 0, FALSE, Ticks(3), MENU_BOOT, 1, MENU_BY_TIMEOUT, 1, 100, FALSE},
      {"a countdown of 150 ms ends on its second tick", 3, 2, 150, 0, FALSE, Ticks(2), MENU_BOOT, 2, MENU_BY_TIMEOUT, 2, 50,
       FALSE},
      {"without a countdown ticks never boot", 3, 0, -1, 0, FALSE, Ticks(50), MENU_WAIT, Stop, 0, 0, -1, FALSE},
      {"the highlight moves on after the rotation time", 3, 0, 10000, 2000, FALSE, Ticks(20), MENU_WAIT, Stop, 0, 1, 8000, FALSE},
      {"and wraps round", 3, 0, 10000, 1000, FALSE, Ticks(30), MENU_WAIT, Stop, 0, 0, 7000, FALSE},
      {"one entry does not rotate", 1, 0, 10000, 1000, FALSE, Ticks(30), MENU_WAIT, Stop, 0, 0, 7000, FALSE},
      {"the timeout boots the default, not the highlight", 3, 0, 2500, 1000, FALSE, Ticks(25), MENU_BOOT, 0, MENU_BY_TIMEOUT, 2,
       100, FALSE},
      {"the first key stops the countdown", 3, 1, 5000, 0, FALSE, {Char(u'x')}, MENU_WAIT, Stop, 0, 1, -1, TRUE},
      {"and brings the highlight back to the default", 3, 0, 5000, 1000, FALSE, {Tick(), Tick(), Tick(), Tick(), Tick(), Tick(),
       Tick(), Tick(), Tick(), Tick(), Scan(SCAN_DOWN)}, MENU_WAIT, Stop, 0, 1, -1, TRUE},
      {"a touched display no longer rotates", 3, 0, -1, 1000, FALSE, {Char(u'x'), Tick(), Tick(), Tick(), Tick(), Tick(), Tick(),
       Tick(), Tick(), Tick(), Tick(), Tick()}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"Up wraps to the last", 3, 0, -1, 0, FALSE, {Scan(SCAN_UP)}, MENU_WAIT, Stop, 0, 2, -1, TRUE},
      {"k is Up", 3, 1, -1, 0, FALSE, {Char(u'k')}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"Down and j", 4, 0, -1, 0, FALSE, {Scan(SCAN_DOWN), Char(u'j')}, MENU_WAIT, Stop, 0, 2, -1, TRUE},
      {"Down wraps to the first", 2, 1, -1, 0, FALSE, {Scan(SCAN_DOWN)}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"Home and End", 5, 2, -1, 0, FALSE, {Scan(SCAN_END)}, MENU_WAIT, Stop, 0, 4, -1, TRUE},
      {"Home", 5, 2, -1, 0, FALSE, {Scan(SCAN_HOME)}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"a digit boots its entry", 3, 0, 5000, 0, FALSE, {Char(u'3')}, MENU_BOOT, 2, MENU_BY_DIGIT, 0, -1, FALSE},
      {"a digit past the list does nothing", 3, 0, 5000, 0, FALSE, {Char(u'4')}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"0 never boots", 3, 1, -1, 0, FALSE, {Char(u'0')}, MENU_WAIT, Stop, 0, 1, -1, TRUE},
      {"Enter boots the highlight", 3, 0, -1, 0, FALSE, {Scan(SCAN_DOWN), Char(CHAR_CARRIAGE_RETURN)}, MENU_BOOT, 1, MENU_BY_ENTER, 1,
       -1, TRUE},
      {"line feed, space, Right and suspend are Enter too", 3, 2, -1, 0, FALSE, {Char(CHAR_LINEFEED)}, MENU_BOOT, 2, MENU_BY_ENTER, 2,
       -1, FALSE},
      {"space", 3, 2, -1, 0, FALSE, {Char(u' ')}, MENU_BOOT, 2, MENU_BY_ENTER, 2, -1, FALSE},
      {"Right", 3, 2, -1, 0, FALSE, {Scan(SCAN_RIGHT)}, MENU_BOOT, 2, MENU_BY_ENTER, 2, -1, FALSE},
      {"suspend", 3, 2, -1, 0, FALSE, {Scan(0x0102)}, MENU_BOOT, 2, MENU_BY_ENTER, 2, -1, FALSE},
      {"Enter during rotation boots the default", 3, 0, 9000, 1000, FALSE, {Tick(), Tick(), Tick(), Tick(), Tick(), Tick(), Tick(),
       Tick(), Tick(), Tick(), Char(CHAR_CARRIAGE_RETURN)}, MENU_BOOT, 0, MENU_BY_ENTER, 0, -1, FALSE},
      {"Esc only stops the countdown", 3, 0, 5000, 0, FALSE, {Scan(SCAN_ESC)}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"e opens the highlight's arguments", 3, 0, -1, 0, TRUE, {Scan(SCAN_DOWN), Char(u'e')}, MENU_EDIT, 1, 0, 1, -1, TRUE},
      {"e is any key where nothing can be edited", 3, 0, -1, 0, FALSE, {Char(u'e')}, MENU_WAIT, Stop, 0, 0, -1, TRUE},
      {"a tap highlights its entry", 3, 0, 5000, 0, FALSE, {TapOn(2)}, MENU_WAIT, Stop, 0, 2, -1, TRUE},
      {"a second tap on it boots it", 3, 0, 5000, 0, FALSE, {TapOn(2), TapOn(2)}, MENU_BOOT, 2, MENU_BY_TAP, 2, -1, TRUE},
      {"a first tap on the default boots it", 3, 1, 5000, 0, FALSE, {TapOn(1)}, MENU_BOOT, 1, MENU_BY_TAP, 1, -1, FALSE},
      {"a tap beside the rows stops the countdown", 3, 1, 5000, 0, FALSE, {TapBeside()}, MENU_WAIT, Stop, 0, 1, -1, TRUE},
  };
  for (const StepCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    MenuState State = MenuStateStart(Case.Count, Case.DefaultIndex, Case.TimeLeft, Case.RotateMs, Case.CanEdit);
    MenuAction Action = {MENU_WAIT, 0, 0};
    for (size_t Index = 0; Index < Case.Events.size(); Index++) {
      Action = MenuStep(&State, &Case.Events[Index]);
      if (Index + 1 < Case.Events.size()) {
        ASSERT_EQ(Action.Kind, static_cast<UINT32>(MENU_WAIT)) << "event " << Index;
      }
    }
    EXPECT_EQ(Action.Kind, Case.Action);
    if (Action.Kind != MENU_WAIT) {
      EXPECT_EQ(Action.Index, Case.Index);
    }
    if (Action.Kind == MENU_BOOT) {
      EXPECT_EQ(Action.Reason, Case.Reason);
    }
    EXPECT_EQ(State.Selected, Case.Selected);
    EXPECT_EQ(State.TimeLeft, Case.TimeLeftAfter);
    EXPECT_EQ(State.Touched, Case.Touched);
  }
}

TEST(MenuStepTest, TheCountdownLineRoundsUpToWholeSeconds) {
  for (const auto &[TimeLeft, Seconds] : std::vector<std::pair<INT64, INT64>>{{3000, 3}, {2900, 3}, {2001, 3}, {2000, 2}, {100, 1}, {-1, -1}}) {
    MenuState State = MenuStateStart(1, 0, TimeLeft, 0, FALSE);
    EXPECT_EQ(MenuSecondsLeft(&State), Seconds) << TimeLeft;
  }
}

}  // namespace
