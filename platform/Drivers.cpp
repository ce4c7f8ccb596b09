#include "platform/Drivers.h"

UINTN DriversStarted = 0;
UINTN DriversFailed = 0;

VOID LoadConfiguredDrivers(BootConfig *Config, EFI_HANDLE ImageHandle) {
  // No driver can be configured yet.
  (VOID) Config;
  (VOID) ImageHandle;
}

VOID InstallConfiguredAcpiTables(BootConfig *Config) {
  // No ACPI table can be configured yet.
  (VOID) Config;
}
