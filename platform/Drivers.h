// The configured UEFI drivers and ACPI tables: loaded, started and installed
// once per run, before the menu, and left in place for whatever boots.
#pragma once

#include "config/Config.h"
#include "platform/PlatformState.h"

// Loads and starts Config->Drivers in list order, with ImageHandle as their
// parent. Each outcome is logged and counted in State's DriversStarted and
// DriversFailed (set to zero first, as DriverNote is emptied); a failure
// never stops the other drivers. When a driver that started asked for it and [boot]
// connect_all allows it, all controllers are connected once at the end.
VOID LoadConfiguredDrivers(const BootConfig *Config, EFI_HANDLE ImageHandle, PlatformState *State);

// Hands the files of Config->AcpiTables to the firmware's ACPI table
// protocol, in list order, logging the outcome of each. A file shorter than
// an ACPI header, or whose header length is not its size, is refused with
// EFI_VOLUME_CORRUPTED.
VOID InstallConfiguredAcpiTables(const BootConfig *Config);

// Puts "driver <path>: <reason>: <status>" into State's DriverNote for the
// menu's message line, unless that line already holds a configuration fault
// or an earlier note. Does not log.
VOID DriverFailureNote(const BootConfig *Config, PlatformState *State, const CHAR16 *Path, const CHAR8 *Reason,
                       EFI_STATUS Status);
