#include "config/Readers.h"

#include "config/KextSpec.h"

VOID ReadKextSpec(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                  const CHAR8 *Source, BOOLEAN KitScope, KextSpec **List, UINTN *Count, BOOLEAN *ErrorFlag) {
  // Will check the bundle, property-list and executable paths and the entry
  // scope, then append the resolved record. Until then no kext is recorded.
  (VOID) Config;
  (VOID) Table;
  (VOID) Volume;
  (VOID) BaseDirectory;
  (VOID) Source;
  (VOID) KitScope;
  (VOID) List;
  (VOID) Count;
  (VOID) ErrorFlag;
}
