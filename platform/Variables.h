// Setting an entry's UEFI variables just before it boots.
#pragma once

#include "config/BootEntry.h"

// Writes every variable of an image entry with SetVariable, in list order;
// action entries write none. Each outcome is logged; failures never stop
// the boot attempt.
VOID SetEntryVariables(const BootEntry *Entry);
