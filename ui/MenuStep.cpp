#include "ui/MenuStep.h"

#include "efi/protocols/SimpleText.h"

// Some firmware reports a tablet's power key as the suspend key.
#define SCAN_SUSPEND 0x0102

MenuState MenuStateStart(UINTN Count, UINTN DefaultIndex, INT64 TimeLeft, UINT64 RotateMs, BOOLEAN CanEdit) {
  return MenuState{Count, DefaultIndex, DefaultIndex, TimeLeft, RotateMs, 0, FALSE, CanEdit};
}

static MenuAction Boot(UINTN Index, UINT32 Reason) { return MenuAction{MENU_BOOT, Index, Reason}; }

static MenuAction Tick(MenuState *State) {
  if (State->TimeLeft >= 1 && State->TimeLeft <= MENU_TICK_MS) {
    return Boot(State->DefaultIndex, MENU_BY_TIMEOUT);
  }
  if (State->TimeLeft > MENU_TICK_MS) {
    State->TimeLeft -= MENU_TICK_MS;
  }
  // Without a key the highlight shows every entry in turn.
  if (!State->Touched && State->RotateMs != 0 && State->Count > 1) {
    State->Elapsed += MENU_TICK_MS;
    if (State->Elapsed >= State->RotateMs) {
      State->Elapsed = 0;
      State->Selected = (State->Selected + 1) % State->Count;
    }
  }
  return MenuAction{MENU_WAIT, 0, 0};
}

static MenuAction Key(MenuState *State, UINT16 ScanCode, CHAR16 Char) {
  const UINTN Count = State->Count;
  if (ScanCode == SCAN_UP || Char == u'k') {
    State->Selected = (State->Selected + Count - 1) % Count;
  } else if (ScanCode == SCAN_DOWN || Char == u'j') {
    State->Selected = (State->Selected + 1) % Count;
  } else if (ScanCode == SCAN_HOME) {
    State->Selected = 0;
  } else if (ScanCode == SCAN_END) {
    State->Selected = Count - 1;
  } else if (Char >= u'1' && Char <= u'9' && (UINTN)(Char - u'1') < Count) {
    return Boot(Char - u'1', MENU_BY_DIGIT);
  } else if (Char == u'e' && State->CanEdit) {
    State->Touched = TRUE;
    return MenuAction{MENU_EDIT, State->Selected, 0};
  } else if (ScanCode == SCAN_RIGHT || ScanCode == SCAN_SUSPEND || Char == u' ' || Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
    return Boot(State->Selected, MENU_BY_ENTER);
  }
  State->Touched = TRUE;
  return MenuAction{MENU_WAIT, 0, 0};
}

MenuAction MenuStep(MenuState *State, const MenuEvent *Event) {
  if (Event->Kind == MENU_EVENT_TICK) {
    return Tick(State);
  }
  // The first key or tap stops the countdown and forgets where the
  // rotation had got to.
  if (!State->Touched) {
    State->Selected = State->DefaultIndex;
    State->TimeLeft = -1;
  }
  if (Event->Kind == MENU_EVENT_KEY) {
    return Key(State, Event->ScanCode, Event->Char);
  }
  if (Event->OnEntry) {
    if (Event->Entry == State->Selected) {
      return Boot(State->Selected, MENU_BY_TAP);
    }
    State->Selected = Event->Entry;
  }
  State->Touched = TRUE;
  return MenuAction{MENU_WAIT, 0, 0};
}
