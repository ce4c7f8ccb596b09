// The service-table globals every module uses, set once at entry.
#pragma once

#include "efi/SystemTable.h"

extern EFI_HANDLE gImageHandle;
extern EFI_SYSTEM_TABLE *gST;
extern EFI_BOOT_SERVICES *gBS;
extern EFI_RUNTIME_SERVICES *gRT;

// Sets the globals from the entry point's arguments. The firmware entry
// calls it before anything else; host tests call it through the simulation.
VOID EfiLibInitialize(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
