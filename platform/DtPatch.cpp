#include "platform/DtPatch.h"

VOID DtPatchRead(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                 const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  // Will check the op and its keys, encode the value or read the overlay,
  // and append the record. Until then no patch is recorded.
  (VOID) Config;
  (VOID) Table;
  (VOID) Volume;
  (VOID) BaseDirectory;
  (VOID) Source;
  (VOID) List;
  (VOID) Count;
}

VOID DtChosenRead(BootConfig *Config, const TomlNode *Chosen, const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  // Will encode each member's value and append a "set" patch on /chosen,
  // reporting values that cannot be encoded. Until then nothing is added.
  (VOID) Config;
  (VOID) Chosen;
  (VOID) Source;
  (VOID) List;
  (VOID) Count;
}
