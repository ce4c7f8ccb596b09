// One UEFI variable an entry sets before it boots, an element of the entry's
// Variables.
#pragma once

#include "config/Config.h"

struct VariableSpec {
  EFI_GUID Guid;      // vendor GUID
  CHAR16 *Name;
  VOID *Data;         // encoded value
  UINT64 DataSize;    // bytes of Data that are written
  UINT32 Attributes;  // boot-service and runtime access, non-volatile when persistent
};

// Reads one [[entry.variable]] table and appends at most one VariableSpec to
// the entry's list; an invalid table is reported behind the Source label.
VOID VariableSpecRead(BootConfig *Config, const TomlNode *Table, const CHAR8 *Source, VariableSpec **List,
                      UINTN *Count);
