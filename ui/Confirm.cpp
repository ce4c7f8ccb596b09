#include "ui/Confirm.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "ui/MenuInput.h"
#include "ui/MenuScreen.h"

// Keys pressed while the menu was being left (the Enter that chose the
// entry repeating, a bounce of the power key) must not answer the prompt.
#define CONFIRM_FLUSH_US 500000

static BOOLEAN IsPowerKey(const EFI_INPUT_KEY *Key) {
  return Key->UnicodeChar == CHAR_CARRIAGE_RETURN || Key->UnicodeChar == CHAR_LINEFEED;
}

// The argument text of variant Choice: the entry's Args, a space and the
// variant's arguments; the entry's Args when memory runs out.
static CHAR16 *VariantArgs(BootEntry *Entry, UINTN Choice) {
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

// Runs the prompt; returns TRUE with *Current on a confirmed option.
static BOOLEAN AskOnFooter(UiContext *Ui, BootEntry *Entry, UINTN Options, UINTN *Current) {
  CHAR16 Line[160];
  EFI_INPUT_KEY Key;
  while (TRUE) {
    if (Options > 0) {
      const CHAR16 *Title = *Current == Options - 1 ? u"Cancel" : Entry->ConfirmTitles[*Current];
      UnicodeSPrint(Line, sizeof(Line), "<  %s  >", Title);
      DrawFooterLine(Ui, 1, Line);
    } else {
      DrawFooterLine(Ui, 1, u"");
    }
    UINTN Signalled = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Signalled))) {
      return FALSE;
    }
    if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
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

BOOLEAN ConfirmEntry(UiContext *Ui, BootEntry *Entry, UINTN *Choice, CHAR16 **Args) {
  *Choice = 0;
  *Args = Entry->Args;
  if (gST->ConIn == nullptr || CountInputDevices() == 0) {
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
  while (!EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Stale))) {
  }

  UINTN Current = Options > 0 ? Options - 1 : 0;
  if (!AskOnFooter(Ui, Entry, Options, &Current)) {
    return FALSE;
  }
  LogPrint("menu: confirmed '%a' choice %u", Entry->Id != nullptr ? Entry->Id : "?", (UINT32)Current);
  *Choice = Current;
  if (Entry->ConfirmCount > 0) {
    *Args = VariantArgs(Entry, Current);
  }
  return TRUE;
}
