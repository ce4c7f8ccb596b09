// Setting an entry's UEFI variables just before it boots.
#pragma once

#include "config/BootEntry.h"

// Writes every variable of Entry with SetVariable; failures are logged and
// never stop the boot attempt.
VOID SetEntryVariables(BootEntry *Entry);
