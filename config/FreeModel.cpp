#include "config/FreeModel.h"

#include "config/DriverSpec.h"
#include "config/DtPatch.h"
#include "config/KextSpec.h"
#include "config/VariableSpec.h"
#include "efi/Memory.h"

VOID FreeDtPatchFields(DtPatch *Patch) {
  FreePool(Patch->Node);
  FreePool(Patch->Property);
  FreePool(Patch->Value);
  FreePool(Patch->Source);
  FreePool(Patch->File);
}

VOID FreeDtPatches(DtPatch *Patches, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    FreeDtPatchFields(&Patches[Index]);
  }
  FreePool(Patches);
}

VOID FreeKextSpecs(KextSpec *Kexts, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool(Kexts[Index].EntryId);
    FreeBootPath(&Kexts[Index].Bundle);
    FreeBootPath(&Kexts[Index].Plist);
    FreeBootPath(&Kexts[Index].Executable);
  }
  FreePool(Kexts);
}

VOID FreeBootEntry(BootEntry *Entry) {
  FreePool(Entry->Id);
  FreePool(Entry->Title);
  FreeBootPath(&Entry->Path);
  FreePool(Entry->Args);
  FreePool(Entry->Confirm);
  for (UINTN Choice = 0; Choice < Entry->ConfirmCount; Choice++) {
    FreePool(Entry->ConfirmTitles[Choice]);
    FreePool(Entry->ConfirmArgs[Choice]);
  }
  FreePool(Entry->ConfirmTitles);
  FreePool(Entry->ConfirmArgs);
  FreeBootPath(&Entry->Dtb);
  FreeBootPath(&Entry->Initrd);
  for (UINTN Part = 0; Part < Entry->MoreInitrdCount; Part++) {
    FreeBootPath(&Entry->MoreInitrds[Part]);
  }
  FreePool(Entry->MoreInitrds);
  FreeDtPatches(Entry->DtPatches, Entry->DtPatchCount);
  for (UINTN Variable = 0; Variable < Entry->VariableCount; Variable++) {
    FreePool(Entry->Variables[Variable].Name);
    FreePool(Entry->Variables[Variable].Data);
  }
  FreePool(Entry->Variables);
  FreeKextSpecs(Entry->Kexts, Entry->KextCount);
}

VOID FreeConfigModel(BootConfig *Config) {
  FreePool(Config->Title);
  for (UINTN Index = 0; Index < Config->DriverCount; Index++) {
    FreeBootPath(&Config->Drivers[Index].Path);
    FreePool(Config->Drivers[Index].Args);
    FreePool(Config->Drivers[Index].Source);
  }
  FreePool(Config->Drivers);
  FreeDtPatches(Config->DtPatches, Config->DtPatchCount);
  for (UINTN Index = 0; Index < Config->AcpiTableCount; Index++) {
    FreeBootPath(&Config->AcpiTables[Index].Path);
    FreePool(Config->AcpiTables[Index].Source);
  }
  FreePool(Config->AcpiTables);
  for (UINTN Index = 0; Index < Config->SliceCount; Index++) {
    FreePool(Config->Slices[Index].Partition);
    FreePool(Config->Slices[Index].Name);
  }
  FreePool(Config->Slices);
  FreeKextSpecs(Config->Kexts, Config->KextCount);
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    FreeBootEntry(&Config->Entries[Index]);
  }
  FreePool(Config->Entries);
  FreePool(Config->ConfigSource);
}
