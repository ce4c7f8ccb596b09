// Lookups in the system table's configuration tables.
#pragma once

#include "efi/Types.h"

// Finds the table installed for TableGuid. EFI_SUCCESS with *Table set, or
// EFI_NOT_FOUND with *Table null; EFI_INVALID_PARAMETER for a null argument.
// The table belongs to whoever installed it.
EFI_STATUS EfiGetSystemConfigurationTable(const EFI_GUID *TableGuid, VOID **Table);
