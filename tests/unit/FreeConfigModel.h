// Freeing a loaded configuration model. The application never frees its
// model; the tests and fuzzers do, to tell the model's memory apart from
// leaks. Kept free of gtest so that the fuzz targets can use it.
#pragma once

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DriverSpec.h"
#include "config/DtPatch.h"
#include "config/KextSpec.h"
#include "config/VariableSpec.h"
#include "efi/Memory.h"

// Frees everything a load put into Config.
inline void FreeConfigModel(BootConfig *Config) {
  FreePool(Config->Title);
  for (UINTN Index = 0; Index < Config->DriverCount; Index++) {
    FreePool(Config->Drivers[Index].Path);
    FreePool(Config->Drivers[Index].Args);
    FreePool(Config->Drivers[Index].Source);
  }
  FreePool(Config->Drivers);
  auto FreePatches = [](DtPatch *Patches, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreePool(Patches[Index].Node);
      FreePool(Patches[Index].Property);
      FreePool(Patches[Index].Value);
      FreePool(Patches[Index].Source);
    }
    FreePool(Patches);
  };
  auto FreeKexts = [](KextSpec *Kexts, UINTN Count) {
    for (UINTN Index = 0; Index < Count; Index++) {
      FreePool(Kexts[Index].EntryId);
      FreePool(Kexts[Index].BundlePath);
      FreePool(Kexts[Index].PlistPath);
      FreePool(Kexts[Index].ExecutablePath);
    }
    FreePool(Kexts);
  };
  FreePatches(Config->DtPatches, Config->DtPatchCount);
  for (UINTN Index = 0; Index < Config->AcpiTableCount; Index++) {
    FreePool(Config->AcpiTables[Index].Path);
    FreePool(Config->AcpiTables[Index].Source);
  }
  FreePool(Config->AcpiTables);
  for (UINTN Index = 0; Index < Config->SliceCount; Index++) {
    FreePool(Config->Slices[Index].Partition);
    FreePool(Config->Slices[Index].Name);
  }
  FreePool(Config->Slices);
  FreeKexts(Config->Kexts, Config->KextCount);
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    BootEntry *Entry = &Config->Entries[Index];
    FreePool(Entry->Id);
    FreePool(Entry->Title);
    FreePool(Entry->Path);
    FreePool(Entry->Args);
    FreePool(Entry->Confirm);
    for (UINTN Choice = 0; Choice < Entry->ConfirmCount; Choice++) {
      FreePool(Entry->ConfirmTitles[Choice]);
      FreePool(Entry->ConfirmArgs[Choice]);
    }
    FreePool(Entry->ConfirmTitles);
    FreePool(Entry->ConfirmArgs);
    FreePool(Entry->Dtb);
    FreePool(Entry->Initrd);
    FreePatches(Entry->DtPatches, Entry->DtPatchCount);
    for (UINTN Variable = 0; Variable < Entry->VariableCount; Variable++) {
      FreePool(Entry->Variables[Variable].Name);
      FreePool(Entry->Variables[Variable].Data);
    }
    FreePool(Entry->Variables);
    FreeKexts(Entry->Kexts, Entry->KextCount);
  }
  FreePool(Config->Entries);
  FreePool(Config->ConfigSource);
}
