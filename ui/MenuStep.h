// The menu's wait as a pure step: what one event (a tick of the countdown's
// timer, a key, a tap) does to the state of one display and what the menu
// does next. RunMenu waits for the events, draws what changed and carries
// out the action; the step itself touches nothing.
#pragma once

#include "efi/Types.h"

// The countdown ticks in tenths of a second.
#define MENU_TICK_MS 100

struct MenuState {
  UINTN Count;         // entries, at least 1
  UINTN DefaultIndex;
  UINTN Selected;      // the highlighted entry
  INT64 TimeLeft;      // milliseconds to the automatic boot; -1: no countdown
  UINT64 RotateMs;     // the highlight moves on this often while untouched; 0: never
  UINT64 Elapsed;      // milliseconds since it last moved
  BOOLEAN Touched;     // a key or a tap came during this display
  BOOLEAN CanEdit;     // key 'e' may open the highlighted entry's arguments
};

enum MenuEventKind : UINT32 {
  MENU_EVENT_TICK = 0,
  MENU_EVENT_KEY = 1,
  MENU_EVENT_TAP = 2,
};

struct MenuEvent {
  UINT32 Kind;        // MenuEventKind
  UINT16 ScanCode;    // a key's
  CHAR16 Char;
  BOOLEAN OnEntry;    // a tap on an entry's row
  UINTN Entry;        // that entry
};

enum MenuActionKind : UINT32 {
  MENU_WAIT = 0,      // wait for the next event (after drawing what changed)
  MENU_BOOT = 1,      // return Index
  MENU_EDIT = 2,      // open the highlighted entry's arguments
};

// Why an entry is booted, for the log.
enum MenuBootReason : UINT32 {
  MENU_BY_TIMEOUT = 0,  // "menu: timeout, booting default %u"
  MENU_BY_DIGIT = 1,    // "menu: key %c, booting %u"
  MENU_BY_ENTER = 2,    // "menu: enter, booting %u"
  MENU_BY_TAP = 3,      // "menu: tap, booting %u"
};

struct MenuAction {
  UINT32 Kind;    // MenuActionKind
  UINTN Index;    // the entry to boot
  UINT32 Reason;  // MenuBootReason
};

// The state of a display that starts with TimeLeft milliseconds of
// countdown and the default entry highlighted.
MenuState MenuStateStart(UINTN Count, UINTN DefaultIndex, INT64 TimeLeft, UINT64 RotateMs, BOOLEAN CanEdit);

// One event: a tick counts down (and boots the default entry when the
// countdown ends) and moves the highlight while untouched; the first key or
// tap of a display stops the countdown and highlights the default entry
// again; keys move the highlight (Up or k, Down or j, Home, End), boot
// (1 to 9, Right, suspend, space, Enter) or open the editor ('e'); a tap
// highlights its entry, a tap on the highlighted one boots it.
MenuAction MenuStep(MenuState *State, const MenuEvent *Event);

// The seconds the countdown line shows, rounded up; -1 without countdown.
inline INT64 MenuSecondsLeft(const MenuState *State) { return State->TimeLeft >= 0 ? (State->TimeLeft + 999) / 1000 : -1; }
