#include "platform/Variables.h"

VOID SetEntryVariables(BootEntry *Entry) {
  // Variable writing is not built yet.
  (VOID) Entry;
}
