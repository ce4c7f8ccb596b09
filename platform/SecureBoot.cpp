#include "platform/SecureBoot.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"

// A one-byte global variable, or 0xFF when it cannot be read as one.
static UINT8 ReadGlobalByte(const CHAR16 *Name) {
  UINT8 Value = 0xFF;
  UINTN Size = sizeof(Value);
  // GetVariable takes mutable names and GUIDs; it only reads them.
  EFI_STATUS Status = gRT->GetVariable(const_cast<CHAR16 *>(Name), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), nullptr,
                                       &Size, &Value);
  return !EFI_ERROR(Status) && Size == sizeof(Value) ? Value : 0xFF;
}

BOOLEAN SecureBootEnabled() { return ReadGlobalByte(u"SecureBoot") == 1 && ReadGlobalByte(u"SetupMode") == 0; }

VOID WithholdUnverifiedMaterial(BootConfig *Config) {
  if (Config->DtPatchCount != 0) {
    LogPrint("secure boot: %u device-tree patch(es) not applied: the configuration is not verified",
             (UINT32)Config->DtPatchCount);
    Config->DtPatches = nullptr;
    Config->DtPatchCount = 0;
  }
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    BootEntry *Entry = &Config->Entries[Index];
    if (Entry->DtbSource == DTB_NONE && Entry->DtPatchCount == 0) {
      continue;
    }
    // An entry without an id is named by its index and title.
    if (Entry->Id != nullptr) {
      LogPrint("secure boot: device tree of entry '%a' not applied: the configuration is not verified", Entry->Id);
    } else {
      LogPrint("secure boot: device tree of entry %u '%s' not applied: the configuration is not verified",
               static_cast<UINT32>(Index), Entry->Title != nullptr ? Entry->Title : u"Untitled");
    }
    Entry->DtbSource = DTB_NONE;
    Entry->Dtb = BootPath{};
    Entry->DtPatches = nullptr;
    Entry->DtPatchCount = 0;
  }
  // A kext is code for the kernel that nothing verifies, as an ACPI table
  // is; the XNU entries boot without them.
  BOOLEAN Kexts = Config->KextCount != 0;
  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    BootEntry *Entry = &Config->Entries[Index];
    Kexts = Kexts || Entry->KextCount != 0;
    Entry->Kexts = nullptr;
    Entry->KextCount = 0;
  }
  if (Kexts) {
    LogPrint("secure boot: kexts not staged: the configuration is not verified");
  }
  Config->Kexts = nullptr;
  Config->KextCount = 0;
  if (Config->AcpiTableCount != 0) {
    LogPrint("secure boot: %u ACPI table(s) not applied: the configuration is not verified", (UINT32)Config->AcpiTableCount);
    Config->AcpiTables = nullptr;
    Config->AcpiTableCount = 0;
  }
}
