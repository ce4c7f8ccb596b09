#pragma once

#include "config/Config.h"

// Counts of the configured drivers that started and that failed.
extern UINTN DriversStarted;
extern UINTN DriversFailed;

// Loads and starts the configured drivers.
VOID LoadConfiguredDrivers(BootConfig *Config, EFI_HANDLE ImageHandle);
// Installs the configured ACPI tables.
VOID InstallConfiguredAcpiTables(BootConfig *Config);
