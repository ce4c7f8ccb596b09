#include "app/MenuLoop.h"

#include "boot/RunEntry.h"
#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "platform/LoaderInterface.h"
#include "ui/Confirm.h"
#include "ui/MenuInput.h"
#include "ui/MenuModel.h"
#include "ui/Tools.h"

BOOLEAN RunChosenEntry(UiContext *Ui, const BootConfig *Config, BootGuardState *Guard, UINTN Index, CHAR16 *Args) {
  const EntryOutcome Outcome = RunEntry(Config, Guard, Index, Args);
  if (Outcome.Exit || Index >= Config->EntryCount) {
    return Outcome.Exit;
  }
  UnicodeSPrint(Ui->NoticeLine, sizeof(Ui->NoticeLine), "'%s' returned: %r", Config->Entries[Index].Title, Outcome.Status);
  LogPrint("menu: entry %u returned %r", (UINT32)Index, Outcome.Status);
  return FALSE;
}

VOID MenuLoop(UiContext *Ui, const BootConfig *Config, const PlatformState *Platform, BootGuardState *Guard) {
  const MenuModel Menu = MenuModelForRun(Config, Platform, Guard);
  BOOLEAN FirstShow = TRUE;
  while (TRUE) {
    // Arguments edited on the menu are for this attempt only.
    PoolPtr<CHAR16> EditedArgs;
    // A countdown of 0 boots without showing the menu.
    if (FirstShow && Config->Timeout != 0) {
      LoaderInterfaceMenuShown();
    }
    const UINTN Index = RunMenu(Ui, &Menu, FirstShow, &EditedArgs);
    FirstShow = FALSE;
    if (Index >= Config->EntryCount) {
      continue;
    }
    const BootEntry *Entry = &Config->Entries[Index];

    CHAR16 *Args = EditedArgs ? EditedArgs.Get() : Entry->Args;
    // A variant's text is a string of its own, freed when the attempt is over.
    PoolPtr<CHAR16> VariantArgs;
    if (Entry->Confirm != nullptr) {
      UINTN Choice = 0;
      if (!ConfirmEntry(Ui, Entry, &Choice, &Args)) {
        LogPrint("menu: entry %u not confirmed", (UINT32)Index);
        UnicodeSPrint(Ui->NoticeLine, sizeof(Ui->NoticeLine), "'%s' cancelled", Entry->Title);
        continue;
      }
      if (Args != Entry->Args) {
        VariantArgs.Reset(Args);
      }
    }

    BOOLEAN Exit = FALSE;
    if (Entry->Type == ENTRY_ACTION && Entry->Action == ACTION_TOOLS) {
      // Plug-ins draw into the graphics screen; on a text console there is
      // nothing they could show.
      if (Ui->Mode == UI_GRAPHICS) {
        ShowToolsMenu(Ui, &Menu);
      }
    } else {
      Exit = RunChosenEntry(Ui, Config, Guard, Index, Args);
    }
    if (Exit) {
      return;
    }
  }
}
