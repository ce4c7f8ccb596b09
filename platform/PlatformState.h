// What the platform steps of one run leave for the steps after them: the
// boot RAM disk and the outcome of the driver step. The main sequence owns
// one record and hands it on to discovery, the driver step and the menu.
#pragma once

#include "config/Config.h"

#define RAM_DISK_STATUS_TEXT_SIZE 64  // characters

struct PlatformState {
  EFI_HANDLE RamDiskHandle;  // the published boot RAM disk, or null
  CHAR16 RamDiskStatusText[RAM_DISK_STATUS_TEXT_SIZE];  // what the menu's status line says of it
  BOOLEAN RamDiskNamed;      // the firmware's tree or a boot image in memory named a ramdisk, published or not
  UINTN DriversStarted;  // configured drivers that started in the driver step
  UINTN DriversFailed;   // and those that did not
  CHAR8 DriverNote[CONFIG_STATUS_TEXT_SIZE];  // the first driver failure, for the menu when the configuration has no fault
  BOOLEAN SecureBoot;    // the firmware verifies what it starts; the configuration's own material is withheld
};

// The record before any platform step: no RAM disk ("ramdisk: none"), no
// drivers run.
VOID InitPlatformState(PlatformState *State);
