#pragma once

#include "efi/Types.h"

#define TOLVAR_VERSION "0.1.0"

// Runs the whole boot manager once: prepares the platform, loads the
// configuration, and loops between the menu and the chosen entries. Returns
// only after the exit action.
VOID BootManagerMain(EFI_HANDLE ImageHandle, BOOLEAN StartedAsBootOption);
