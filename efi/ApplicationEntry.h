// The application's own entry, called by the image entry point once the
// library globals are set. The boot manager and each test image define it.
#pragma once

#include "efi/SystemTable.h"

EFI_STATUS ApplicationEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);
