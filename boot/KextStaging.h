// Staging the kernel extensions of one XNU boot: which kexts an entry gets,
// in which order, read whole and checked, ready for the loader's request.
#pragma once

#include "config/BootEntry.h"
#include "efi/protocols/XnuLoader.h"

struct KextSpec;

// TRUE when a kit-scope kext whose entry id is KextEntryId belongs to the
// entry EntryId: both are set and equal, letter case counting.
BOOLEAN KextAppliesToEntry(const CHAR8 *KextEntryId, const CHAR8 *EntryId);

// The kexts a boot of Entry stages, one per call, in staging order: first
// those of Config's kit-scope kexts that belong to the entry or are
// Incomplete (whose entry id may be the part that went missing), in list
// order, then all of the entry's own. *Position starts at 0; null after the
// last.
const KextSpec *NextEntryKext(const BootConfig *Config, const BootEntry *Entry, UINTN *Position);

// Frees the Plist and Executable buffers of Count elements and then the
// array; a null array does nothing.
VOID FreeStagedKexts(XNU_STAGED_KEXT *Kexts, UINTN Count);

// The kexts staged for one boot: the array the request points to and the
// buffers read into it. Its paths are the configuration's. Everything is
// given back when the owner goes.
class StagedKexts {
 public:
  StagedKexts() = default;
  ~StagedKexts() { Free(); }
  StagedKexts(const StagedKexts &) = delete;
  StagedKexts &operator=(const StagedKexts &) = delete;

  // The array, or null when the entry has no kexts; and how many it holds.
  XNU_STAGED_KEXT *Array() const { return Array_; }
  UINTN Count() const { return Count_; }

  VOID Free() {
    FreeStagedKexts(Array_, Room_);
    Array_ = nullptr;
    Room_ = 0;
    Count_ = 0;
  }

 private:
  friend EFI_STATUS StageEntryKexts(const BootConfig *Config, const BootEntry *Entry, StagedKexts *Staged);

  XNU_STAGED_KEXT *Array_ = nullptr;
  UINTN Room_ = 0;   // elements allocated
  UINTN Count_ = 0;  // elements filled
};

// Reads and checks each kext NextEntryKext gives for Entry into *Staged
// (emptied first), logging "kext %s: staged (%u plist, %u executable
// bytes)" with the bundle path for each. One bad kext refuses all of them:
// *Staged is left empty and the status says why.
//   EFI_OUT_OF_RESOURCES   no memory for the array, or an Incomplete kext
//                          (no message)
//   EFI_INVALID_PARAMETER  "kext %s: duplicate bundle; boot refused": two
//                          bundle paths equal but for letter case
//   the read status        "kext %s: cannot read plist: %r",
//                          "kext %s: cannot read executable: %r"
//   EFI_LOAD_ERROR         "kext %s: empty plist; boot refused",
//                          "kext %s: invalid AArch64 MH_KEXT_BUNDLE; boot refused"
EFI_STATUS StageEntryKexts(const BootConfig *Config, const BootEntry *Entry, StagedKexts *Staged);
