#include "ui/ArgsEditor.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "ui/LineEditor.h"
#include "ui/MenuScreen.h"

ArgsEditOutcome EditEntryArgs(UiContext *Ui, const BootEntry *Entry, PoolPtr<CHAR16> *Edited) {
  const UINTN Capacity = (Entry->Args != nullptr ? StrLen(Entry->Args) : 0) + ARGS_EDIT_ROOM + 1;
  PoolPtr<CHAR16> Buffer(static_cast<CHAR16 *>(AllocatePool(Capacity * sizeof(CHAR16))));
  if (!Buffer) {
    LogPrint("menu: no memory to edit the arguments of '%a'", Entry->Id != nullptr ? Entry->Id : "?");
    return ARGS_EDIT_BACK;
  }
  LineEditor Editor;
  LineEditorInit(&Editor, Buffer.Get(), Capacity, Entry->Args);
  LogPrint("menu: editing the arguments of '%a'", Entry->Id != nullptr ? Entry->Id : "?");

  CHAR16 Line[160];
  UnicodeSPrint(Line, sizeof(Line), "Edit the command line of %s", TextOrEmpty(Entry->Title));
  DrawFooterLine(Ui, 0, Line);
  DrawFooterLine(Ui, 1, ARGS_EDIT_HINT);
  while (TRUE) {
    DrawEditLine(Ui, &Editor);
    UINTN Signalled = 0;
    if (EFI_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Signalled))) {
      return ARGS_EDIT_NO_WAIT;
    }
    EFI_INPUT_KEY Key;
    if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key))) {
      continue;
    }
    const LineEditResult Result = LineEditorKey(&Editor, Key.ScanCode, Key.UnicodeChar);
    if (Result == LINE_EDIT_CANCEL) {
      LogPrint("menu: editing cancelled");
      return ARGS_EDIT_BACK;
    }
    if (Result == LINE_EDIT_ACCEPT) {
      LogPrint("menu: edited arguments '%s'", Editor.Text);
      Edited->Reset(Buffer.Release());
      return ARGS_EDIT_BOOT;
    }
  }
}
