// Doing what the user chose: an action, or one boot attempt of an image
// entry with its preparations made and undone in a fixed order.
#pragma once

#include "config/Config.h"
#include "guard/BootGuard.h"

// What became of running an entry.
struct EntryOutcome {
  EFI_STATUS Status;  // the action's or the attempt's status once control is back
  BOOLEAN Exit;       // the entry is the exit action: the application ends
};

// Runs Config's entry Index with Args (the entry's own Args or the text the
// confirmation built; may be null), counting an XNU attempt in Guard's cell. Everything installed for the attempt is
// withdrawn before it returns. An Index past the entries runs nothing and
// gives EFI_INVALID_PARAMETER.
EntryOutcome RunEntry(const BootConfig *Config, BootGuardState *Guard, UINTN Index, CHAR16 *Args);
