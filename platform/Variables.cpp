#include "platform/Variables.h"

#include "config/VariableSpec.h"
#include "core/Log.h"
#include "efi/Globals.h"

VOID SetEntryVariables(const BootEntry *Entry) {
  // Only entries that boot an image leave variables behind.
  if (Entry->Type == ENTRY_ACTION) {
    return;
  }
  for (UINTN Index = 0; Index < Entry->VariableCount; Index++) {
    const VariableSpec *Variable = &Entry->Variables[Index];
    // A variable the firmware refuses is no reason to withhold the boot the
    // user chose; the log says what happened. SetVariable only reads the
    // GUID; the service table's type is the firmware's.
    EFI_STATUS Status = gRT->SetVariable(Variable->Name, const_cast<EFI_GUID *>(&Variable->Guid), Variable->Attributes,
                                         static_cast<UINTN>(Variable->DataSize), Variable->Data);
    LogPrint("variable %g:%s (%u bytes): %r", &Variable->Guid, Variable->Name, static_cast<UINT32>(Variable->DataSize),
             Status);
  }
}
