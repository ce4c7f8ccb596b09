#include "ui/MenuInput.h"

#include "core/ConnectAll.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/protocols/AbsolutePointer.h"
#include "ui/ArgsEditor.h"
#include "ui/MenuPointer.h"
#include "ui/MenuScreen.h"
#include "ui/MenuStep.h"

// The countdown ticks in tenths of a second (MENU_TICK_MS): often enough
// for the seconds display and the highlight rotation, rare enough to cost
// nothing.
#define MENU_TICK_100NS (MENU_TICK_MS * 10000)
// Without a configured rotation a machine without keys still shows every
// entry in turn.
#define MENU_DEFAULT_ROTATE_MS 2000
// The configuration takes any number of seconds. Longer times (some 290
// million years) are cut so that their milliseconds, and the rounding up to
// whole seconds on the countdown line, stay within 64 bits instead of
// wrapping into a short or even an immediate countdown.
#define MENU_MAX_SECONDS ((UINT64)0x7FFFFFFFFFFFFFFF / 1000 - 1)

static INT64 SecondsToMs(UINT64 Seconds) { return (INT64)((Seconds < MENU_MAX_SECONDS ? Seconds : MENU_MAX_SECONDS) * 1000); }

UINTN CountInputDevices() {
  if (gST->ConIn == nullptr) {
    return 0;
  }
  HandleBuffer Inputs;
  Inputs.Locate(ByProtocol, &gEfiSimpleTextInProtocolGuid);
  UINTN Count = 0;
  for (UINTN Index = 0; Index < Inputs.Count(); Index++) {
    EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
    if (!EFI_ERROR(HandleProtocolOf(Inputs[Index], &DevicePath))) {
      Count++;
    }
  }
  return Count;
}

static VOID DrawCountdown(UiContext *Ui, const MenuModel *Model, INT64 Seconds) {
  if (Seconds < 0) {
    DrawFooterLine(Ui, 0, u"Select an entry");
    return;
  }
  CHAR16 Line[160];
  UnicodeSPrint(Line, sizeof(Line), "Booting %s in %lu s", MenuItemAt(Model, Model->DefaultIndex).Title, (UINT64)Seconds);
  DrawFooterLine(Ui, 0, Line);
}

// What the menu waits on: the countdown's timer, then the keyboard's and
// the pointer's events when there are those.
struct MenuWaitList {
  EFI_EVENT Events[3];
  UINTN Count;
  UINTN PointerAt;  // index of the pointer's event; MAX_UINTN when none
  MenuPointer Pointer;
  BOOLEAN HasInput;  // keys can be pressed
  PoolPtr<CHAR16> *Edited;  // where edited arguments go; null: no editing
};

// The whole screen of this display, the default entry selected: the menu
// with the hint for its inputs.
static VOID DrawDisplay(UiContext *Ui, const MenuModel *Model, const MenuWaitList *Wait) {
  DrawMenuScreen(Ui, Model, Wait->HasInput);
  if (!Wait->HasInput && Wait->Pointer.Protocol != nullptr) {
    DrawFooterLine(Ui, 1, MENU_HINT_TOUCH);
  }
}

// What a tap at (X, Y) does, as a key would: *Tapped gets the entry of the
// row tapped when there is one.
static BOOLEAN TappedEntry(UiContext *Ui, UINT64 X, UINT64 Y, UINTN *Tapped) {
  UINT64 Slot = 0;
  if (!MenuSlotAt(Ui, &Ui->Layout, X, Y, &Slot)) {
    return FALSE;
  }
  *Tapped = Ui->Layout.FirstRow + Slot;
  return TRUE;
}

// Waits for the next event of the wait list, as the step takes it; FALSE
// when the firmware cannot wait any more. *Got is FALSE when what came is
// no event: a key that cannot be read, a pointer change that is no tap.
static BOOLEAN NextEvent(UiContext *Ui, MenuWaitList *Wait, BOOLEAN *Got, MenuEvent *Event) {
  UINTN Signalled = 0;
  if (EFI_ERROR(gBS->WaitForEvent(Wait->Count, Wait->Events, &Signalled))) {
    return FALSE;
  }
  *Event = MenuEvent{};
  *Got = TRUE;
  if (Signalled == 0) {
    Event->Kind = MENU_EVENT_TICK;
  } else if (Signalled == Wait->PointerAt) {
    UINT64 X = 0;
    UINT64 Y = 0;
    *Got = ReadTap(Ui, &Wait->Pointer, &X, &Y);
    Event->Kind = MENU_EVENT_TAP;
    Event->OnEntry = *Got && TappedEntry(Ui, X, Y, &Event->Entry);
  } else {
    EFI_INPUT_KEY Key;
    *Got = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
    Event->Kind = MENU_EVENT_KEY;
    Event->ScanCode = Key.ScanCode;
    Event->Char = Key.UnicodeChar;
  }
  return TRUE;
}

static VOID LogBoot(const MenuAction *Action, const MenuEvent *Event) {
  switch (Action->Reason) {
    case MENU_BY_TIMEOUT:
      LogPrint("menu: timeout, booting default %u", (UINT32)Action->Index);
      break;
    case MENU_BY_DIGIT:
      LogPrint("menu: key %c, booting %u", Event->Char, (UINT32)Action->Index);
      break;
    case MENU_BY_TAP:
      LogPrint("menu: tap, booting %u", (UINT32)Action->Index);
      break;
    default:
      LogPrint("menu: enter, booting %u", (UINT32)Action->Index);
      break;
  }
}

// Runs the countdown, the keys and the taps through the menu's step;
// returns the chosen entry.
static UINTN MenuWait(UiContext *Ui, const MenuModel *Model, MenuWaitList *Wait, INT64 TimeLeft, UINT64 RotateMs) {
  MenuState State = MenuStateStart(Model->ItemCount, Model->DefaultIndex, TimeLeft, RotateMs, Wait->Edited != nullptr);
  UINTN Drawn = State.Selected;  // the row currently drawn as selected
  INT64 ShownSeconds = -2;

  while (TRUE) {
    const INT64 Seconds = MenuSecondsLeft(&State);
    if (Seconds != ShownSeconds) {
      DrawCountdown(Ui, Model, Seconds);
      ShownSeconds = Seconds;
    }

    BOOLEAN Got = FALSE;
    MenuEvent Event;
    if (!NextEvent(Ui, Wait, &Got, &Event)) {
      return State.Selected;
    }
    if (!Got) {
      continue;
    }
    const MenuAction Action = MenuStep(&State, &Event);
    if (Action.Kind == MENU_BOOT) {
      LogBoot(&Action, &Event);
      return Action.Index;
    }
    const BootEntry *Editable = Action.Kind == MENU_EDIT ? EditableEntryAt(Model, Action.Index) : nullptr;
    if (Editable != nullptr) {
      const ArgsEditOutcome Outcome = EditEntryArgs(Ui, Editable, Wait->Edited);
      if (Outcome == ARGS_EDIT_BOOT) {
        LogPrint("menu: edit, booting %u", (UINT32)Action.Index);
        return Action.Index;
      }
      // Back to the menu as it was: the whole screen, the selection kept.
      // Otherwise the firmware cannot wait any more and the editor stays
      // on the screen: its line replaced the countdown's.
      if (Outcome == ARGS_EDIT_BACK) {
        DrawDisplay(Ui, Model, Wait);
        Drawn = Model->DefaultIndex;
        ShownSeconds = -2;
      } else {
        ShownSeconds = -1;
      }
    }

    if (State.Selected != Drawn) {
      MoveSelection(Ui, Model, Drawn, State.Selected);
      Drawn = State.Selected;
    }
  }
}

UINTN RunMenu(UiContext *Ui, const MenuModel *Model, BOOLEAN FirstShow, PoolPtr<CHAR16> *EditedArgs) {
  if (Model->ItemCount == 0) {
    return 0;
  }
  const UINTN Inputs = CountInputDevices();
  INT64 TimeLeft;
  if (FirstShow && Model->Timeout >= 0) {
    TimeLeft = SecondsToMs((UINT64)Model->Timeout);
  } else {
    TimeLeft = Inputs > 0 ? -1 : SecondsToMs(Model->FallbackTimeout);
  }

  MenuWaitList Wait = {};
  Wait.Pointer = FindMenuPointer();
  Wait.HasInput = Inputs > 0;
  Wait.Edited = EditedArgs;

  // With no time to choose, the boot replaces the screen at once: drawing
  // it would only cost the time it takes.
  if (TimeLeft != 0) {
    DrawDisplay(Ui, Model, &Wait);
  }

  UINT64 RotateMs = (UINT64)SecondsToMs(Model->Rotate);
  if (Inputs == 0 && RotateMs == 0) {
    RotateMs = MENU_DEFAULT_ROTATE_MS;
  }
  const MenuItem DefaultItem = MenuItemAt(Model, Model->DefaultIndex);
  const MenuItem *Default = &DefaultItem;
  LogPrint("menu: shown %u entries, default %u '%a', timeout %ld ms, input %a, rotate %lu ms", (UINT32)Model->ItemCount,
           (UINT32)Model->DefaultIndex, Default->Id != nullptr ? Default->Id : "?", TimeLeft, Inputs > 0 ? "yes" : "no",
           RotateMs);
  // A start that showed the menu first connects every controller now, with
  // the first frame up and before any key is read or an entry starts. A
  // device it brings (a keyboard, a touch screen) joins the wait, and the
  // screen is drawn again for it; so is a text console, which may share
  // its wire with the log the pass just wrote to.
  if (ConnectAllDeferred()) {
    ConnectDeferredControllers(nullptr);
    const MenuPointer Pointer = Wait.Pointer;
    Wait.Pointer = FindMenuPointer();
    const BOOLEAN HadInput = Wait.HasInput;
    Wait.HasInput = CountInputDevices() > 0;
    const BOOLEAN Changed = HadInput != Wait.HasInput || Pointer.Protocol != Wait.Pointer.Protocol;
    // A keyboard waits for its user: the countdown and the rotation that
    // stood only for its absence end.
    if (!HadInput && Wait.HasInput && TimeLeft != 0) {
      TimeLeft = FirstShow && Model->Timeout >= 0 ? TimeLeft : -1;
      RotateMs = (UINT64)SecondsToMs(Model->Rotate);
      LogPrint("menu: input after connecting, timeout %ld ms, rotate %lu ms", TimeLeft, RotateMs);
    }
    if (TimeLeft != 0 && (Changed || Ui->Mode == UI_TEXT)) {
      DrawDisplay(Ui, Model, &Wait);
    }
  }

  if (TimeLeft == 0) {
    LogPrint("menu: timeout 0, booting default");
    return Model->DefaultIndex;
  }

  TimerEvent Timer;
  if (EFI_ERROR(Timer.StartPeriodic(MENU_TICK_100NS))) {
    return Model->DefaultIndex;
  }
  Wait.Events[Wait.Count++] = Timer.Get();
  Wait.PointerAt = MAX_UINTN;
  if (gST->ConIn != nullptr) {
    Wait.Events[Wait.Count++] = gST->ConIn->WaitForKey;
  }
  if (Wait.Pointer.Protocol != nullptr) {
    Wait.PointerAt = Wait.Count;
    Wait.Events[Wait.Count++] = Wait.Pointer.Protocol->WaitForInput;
  }
  return MenuWait(Ui, Model, &Wait, TimeLeft, RotateMs);
}
