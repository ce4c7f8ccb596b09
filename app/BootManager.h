// The boot manager as a whole: the one call the entry point makes.
#pragma once

#include "efi/Types.h"

// Runs the whole boot manager once: prepares the platform, loads the
// configuration, and loops between the menu and the chosen entries. Returns
// only after the exit action.
VOID BootManagerMain(EFI_HANDLE ImageHandle, BOOLEAN StartedAsBootOption);
