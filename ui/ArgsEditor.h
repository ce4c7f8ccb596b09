// Editing an entry's arguments (a kernel's command line, an image's load
// options) for one boot attempt, on the menu's footer.
#pragma once

#include "config/BootEntry.h"
#include "efi/Owners.h"
#include "ui/UiContext.h"

// The keys of the editor, on footer line 1 while it is open.
#define ARGS_EDIT_HINT u"Enter: boot    Esc: back    Left/Right, Home/End: move"
// Room for characters added to the configured arguments.
#define ARGS_EDIT_ROOM 512

// How an edit ended.
enum ArgsEditOutcome : UINT32 {
  ARGS_EDIT_BOOT = 0,     // Enter: boot with the edited text
  ARGS_EDIT_BACK = 1,     // Esc, or no memory to edit in: nothing changed
  ARGS_EDIT_NO_WAIT = 2,  // the firmware could not wait for a key; the screen is as it was left
};

// Lets the user edit Entry's arguments: footer line 0 names the entry,
// line 1 shows the keys and the text takes line 2's place, the cursor at
// its end; only the keyboard answers. ARGS_EDIT_BOOT leaves the edited
// text in *Edited, a pool string the caller owns; otherwise *Edited is
// untouched. The entry is never changed, and the caller redraws the menu
// after ARGS_EDIT_BACK.
ArgsEditOutcome EditEntryArgs(UiContext *Ui, const BootEntry *Entry, PoolPtr<CHAR16> *Edited);
