#include "platform/VariableSpec.h"

VOID VariableSpecRead(BootConfig *Config, const TomlNode *Table, const CHAR8 *Source, VariableSpec **List,
                      UINTN *Count) {
  // Will parse the GUID, encode the value by its type and append the record.
  // Until then no variable is recorded.
  (VOID) Config;
  (VOID) Table;
  (VOID) Source;
  (VOID) List;
  (VOID) Count;
}
