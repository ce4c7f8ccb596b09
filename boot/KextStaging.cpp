#include "boot/KextStaging.h"

#include "boot/KextExecutable.h"
#include "config/KextSpec.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/String.h"

namespace {

// Reads and checks Kext into Kexts[Staged], the elements before it being
// staged already. What was read stays in the element for the caller to
// free, also on failure.
EFI_STATUS StageKext(const KextSpec *Kext, XNU_STAGED_KEXT *Kexts, UINTN Staged) {
  if (Kext->Incomplete) {
    return EFI_OUT_OF_RESOURCES;
  }
  CHAR16 *Bundle = Kext->Bundle.Text;
  for (UINTN Index = 0; Index < Staged; Index++) {
    if (StrCaseCompare(Kexts[Index].BundlePath, Bundle) == 0) {
      LogPrint("kext %s: duplicate bundle; boot refused", Bundle);
      return EFI_INVALID_PARAMETER;
    }
  }

  XNU_STAGED_KEXT *Element = &Kexts[Staged];
  Element->BundlePath = Bundle;
  Element->PlistPath = Kext->Plist.Text;
  Element->ExecutablePath = Kext->Executable.Text;
  VOID *Data = nullptr;
  UINTN Size = 0;
  EFI_STATUS Status = ReadVolumeFile(Kext->Plist.Volume, Kext->Plist.Text, FILE_CAP_PLIST, &Data, &Size);
  if (EFI_ERROR(Status)) {
    LogPrint("kext %s: cannot read plist: %r", Bundle, Status);
    return Status;
  }
  Element->Plist = Data;
  Element->PlistSize = Size;
  if (Size == 0) {
    LogPrint("kext %s: empty plist; boot refused", Bundle);
    return EFI_LOAD_ERROR;
  }

  if (Kext->Executable.Text != nullptr) {
    Status = ReadVolumeFile(Kext->Executable.Volume, Kext->Executable.Text, FILE_CAP_EXECUTABLE, &Data, &Size);
    if (EFI_ERROR(Status)) {
      LogPrint("kext %s: cannot read executable: %r", Bundle, Status);
      return Status;
    }
    Element->Executable = Data;
    Element->ExecutableSize = Size;
    if (!CheckKextExecutable(Data, Size)) {
      LogPrint("kext %s: invalid AArch64 MH_KEXT_BUNDLE; boot refused", Bundle);
      return EFI_LOAD_ERROR;
    }
  }
  LogPrint("kext %s: staged (%u plist, %u executable bytes)", Bundle, (UINT32)Element->PlistSize,
           (UINT32)Element->ExecutableSize);
  return EFI_SUCCESS;
}

}  // namespace

BOOLEAN KextAppliesToEntry(const CHAR8 *KextEntryId, const CHAR8 *EntryId) {
  return KextEntryId != nullptr && EntryId != nullptr && AsciiStrCmp(KextEntryId, EntryId) == 0 ? TRUE : FALSE;
}

const KextSpec *NextEntryKext(const BootConfig *Config, const BootEntry *Entry, UINTN *Position) {
  while (*Position < Config->KextCount) {
    const KextSpec *Kext = &Config->Kexts[(*Position)++];
    if (Kext->Incomplete || KextAppliesToEntry(Kext->EntryId, Entry->Id)) {
      return Kext;
    }
  }
  const UINTN Own = *Position - Config->KextCount;
  if (Own >= Entry->KextCount) {
    return nullptr;
  }
  (*Position)++;
  return &Entry->Kexts[Own];
}

VOID FreeStagedKexts(XNU_STAGED_KEXT *Kexts, UINTN Count) {
  if (Kexts == nullptr) {
    return;
  }
  for (UINTN Index = 0; Index < Count; Index++) {
    FreePool(Kexts[Index].Plist);
    FreePool(Kexts[Index].Executable);
  }
  FreePool(Kexts);
}

EFI_STATUS StageEntryKexts(const BootConfig *Config, const BootEntry *Entry, StagedKexts *Staged) {
  Staged->Free();
  UINTN Wanted = 0;
  for (UINTN Position = 0; NextEntryKext(Config, Entry, &Position) != nullptr;) {
    Wanted++;
  }
  if (Wanted == 0) {
    return EFI_SUCCESS;
  }
  Staged->Array_ = static_cast<XNU_STAGED_KEXT *>(AllocateZeroPool(Wanted * sizeof(XNU_STAGED_KEXT)));
  if (Staged->Array_ == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  Staged->Room_ = Wanted;
  UINTN Position = 0;
  for (const KextSpec *Kext = NextEntryKext(Config, Entry, &Position); Kext != nullptr;
       Kext = NextEntryKext(Config, Entry, &Position)) {
    EFI_STATUS Status = StageKext(Kext, Staged->Array_, Staged->Count_);
    if (EFI_ERROR(Status)) {
      Staged->Free();
      return Status;
    }
    Staged->Count_++;
  }
  return EFI_SUCCESS;
}
