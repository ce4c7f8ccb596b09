// One UEFI variable an entry sets before it boots, an element of the entry's
// Variables.
#pragma once

#include "efi/Types.h"

struct VariableSpec {
  EFI_GUID Guid;      // vendor GUID
  CHAR16 *Name;
  VOID *Data;         // encoded value
  UINT64 DataSize;    // bytes of Data that are written
  UINT32 Attributes;  // boot-service and runtime access, non-volatile when persistent
};
