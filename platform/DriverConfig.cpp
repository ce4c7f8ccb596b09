#include "platform/DriverConfig.h"

VOID DriverSpecRead(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                    const CHAR8 *Source, const CHAR8 *PathKey) {
  // Will skip disabled tables, require the path key and append the record.
  // Until then no driver is recorded.
  (VOID) Config;
  (VOID) Table;
  (VOID) Volume;
  (VOID) BaseDirectory;
  (VOID) Source;
  (VOID) PathKey;
}
