#include "guard/BootGuard.h"

#include "config/BootEntry.h"

BOOLEAN BootGuardApplies(const BootConfig *Config, BOOLEAN RamDiskPublished) {
  // The fallback index is compared as an unsigned number, so "none" (-1)
  // never passes.
  return !RamDiskPublished && Config->MaxFailures != 0 && (UINT64)Config->FallbackIndex < (UINT64)Config->EntryCount;
}

VOID BootGuardDecide(BootConfig *Config) {
  // The attempt cell cannot be reached yet: nothing changes.
  (VOID) Config;
}

VOID BootGuardArm(BootConfig *Config, UINTN Index) {
  // GuardActive is only ever set by BootGuardDecide, which runs only when
  // the guard applies; so an active guard means no RAM disk was published.
  if (Index >= Config->EntryCount || !Config->GuardActive || Config->Entries[Index].Type != ENTRY_XNU) {
    return;
  }
  // No cell to count in yet.
}
