#include "ui/Confirm.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/AbsolutePointer.h"
#include "ui/MenuInput.h"
#include "ui/MenuLayout.h"
#include "ui/MenuPointer.h"
#include "ui/MenuScreen.h"

// Keys pressed while the menu was being left (the Enter that chose the
// entry repeating, a bounce of the power key) must not answer the prompt.
#define CONFIRM_FLUSH_US 500000

static BOOLEAN IsPowerKey(const EFI_INPUT_KEY *Key) {
  return Key->UnicodeChar == CHAR_CARRIAGE_RETURN || Key->UnicodeChar == CHAR_LINEFEED;
}

// The argument text of variant Choice: the entry's Args, a space and the
// variant's arguments; the entry's Args when memory runs out.
static CHAR16 *VariantArgs(const BootEntry *Entry, UINTN Choice) {
  const CHAR16 *Base = Entry->Args != nullptr ? Entry->Args : u"";
  const CHAR16 *Extra = Entry->ConfirmArgs[Choice] != nullptr ? Entry->ConfirmArgs[Choice] : u"";
  const UINTN Size = (StrLen(Base) + 1 + StrLen(Extra)) * sizeof(CHAR16) + sizeof(CHAR16);
  CHAR16 *Args = (CHAR16 *)AllocatePool(Size);
  if (Args == nullptr) {
    return Entry->Args;
  }
  UnicodeSPrint(Args, Size, "%s %s", Base, Extra);
  return Args;
}

// A tap turned into the key it stands for: on the choice line its outer
// quarters step through the options like the volume keys ("<" and ">"
// sit there), the rest of it is the power key; a tap anywhere else is any
// other key.
static EFI_INPUT_KEY TapAsKey(const UiContext *Ui, UINTN Options, UINT64 X, UINT64 Y) {
  EFI_INPUT_KEY Key = {SCAN_ESC, 0};
  UINT64 Line = 0;
  if (!MenuFooterLineAt(&Ui->Layout, Y, &Line) || Line != 1) {
    return Key;
  }
  const UINT64 Width = Ui->Mode == UI_TEXT ? Ui->TextColumns : Ui->Width;
  if (Options > 0 && X < Width / 4) {
    Key.ScanCode = SCAN_UP;
  } else if (Options > 0 && X >= Width - Width / 4) {
    Key.ScanCode = SCAN_DOWN;
  } else {
    Key.ScanCode = SCAN_NULL;
    Key.UnicodeChar = CHAR_CARRIAGE_RETURN;
  }
  return Key;
}

// Runs the prompt on the keys and, when there is one, the touch screen;
// returns TRUE with *Current on a confirmed option.
static BOOLEAN AskOnFooter(UiContext *Ui, const BootEntry *Entry, UINTN Options, UINTN *Current, MenuPointer *Pointer) {
  CHAR16 Line[160];
  EFI_INPUT_KEY Key;
  EFI_EVENT Events[2];
  UINTN Count = 0;
  if (gST->ConIn != nullptr) {
    Events[Count++] = gST->ConIn->WaitForKey;
  }
  if (Pointer->Protocol != nullptr) {
    Events[Count++] = Pointer->Protocol->WaitForInput;
  }
  while (TRUE) {
    if (Options > 0) {
      const CHAR16 *Title = *Current == Options - 1 ? u"Cancel" : Entry->ConfirmTitles[*Current];
      UnicodeSPrint(Line, sizeof(Line), "<  %s  >", Title);
      DrawFooterLine(Ui, 1, Line);
    } else {
      DrawFooterLine(Ui, 1, u"");
    }
    UINTN Signalled = 0;
    if (EFI_ERROR(gBS->WaitForEvent(Count, Events, &Signalled))) {
      return FALSE;
    }
    if (Pointer->Protocol != nullptr && Signalled == Count - 1) {
      UINT64 X = 0;
      UINT64 Y = 0;
      if (!ReadTap(Ui, Pointer, &X, &Y)) {
        continue;
      }
      Key = TapAsKey(Ui, Options, X, Y);
    } else if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      continue;
    }
    if (Options > 0 && Key.ScanCode == SCAN_DOWN) {
      *Current = (*Current + 1) % Options;
      continue;
    }
    if (Options > 0 && Key.ScanCode == SCAN_UP) {
      *Current = (*Current + Options - 1) % Options;
      continue;
    }
    return IsPowerKey(&Key) && (Options == 0 || *Current != Options - 1);
  }
}

BOOLEAN ConfirmEntry(UiContext *Ui, const BootEntry *Entry, UINTN *Choice, CHAR16 **Args) {
  *Choice = 0;
  *Args = Entry->Args;
  // A touch screen answers the prompt as well as keys do.
  MenuPointer Pointer = FindMenuPointer();
  const BOOLEAN Keys = gST->ConIn != nullptr && CountInputDevices() > 0;
  if (!Keys && Pointer.Protocol == nullptr) {
    LogPrint("menu: confirmation needs an input device, cancelled");
    return FALSE;
  }
  const UINTN Options = Entry->ConfirmCount > 0 ? Entry->ConfirmCount + 1 : 0;

  CHAR16 Question[160];
  UnicodeSPrint(Question, sizeof(Question), "%s", Entry->Confirm);
  DrawFooterLine(Ui, 0, Question);
  DrawFooterLine(Ui, 2, Options > 0 ? u"Volume keys: choose     Power key: confirm" : u"Power key = confirm     any other key = cancel");

  gBS->Stall(CONFIRM_FLUSH_US);
  EFI_INPUT_KEY Stale;
  while (gST->ConIn != nullptr && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Stale))) {
  }
  FlushTaps(&Pointer);

  UINTN Current = Options > 0 ? Options - 1 : 0;
  if (!AskOnFooter(Ui, Entry, Options, &Current, &Pointer)) {
    return FALSE;
  }
  LogPrint("menu: confirmed '%a' choice %u", Entry->Id != nullptr ? Entry->Id : "?", (UINT32)Current);
  *Choice = Current;
  if (Entry->ConfirmCount > 0) {
    *Args = VariantArgs(Entry, Current);
  }
  return TRUE;
}
