// The boot guard: counts boot attempts of XNU entries that the booted
// system did not confirm, and makes the fallback entry the default after
// too many.
#pragma once

#include "config/Config.h"
#include "guard/SpmiSdam.h"

// What the guard found and decided in this run, for the menu and for each
// attempt. The main sequence owns one, zero-filled before the decision.
struct BootGuardState {
  BOOLEAN Active;          // the cell is ours: attempts of XNU entries are counted
  BOOLEAN FallbackActive;  // the fallback entry is this run's default
  UINT8 Failures;          // the unconfirmed attempts the cell counts
  SdamAccess Sdam;         // how the cell is reached
  CHAR8 NoticeText[CONFIG_NOTICE_TEXT_SIZE];  // the menu's notice of the decision; empty: none
};

// The guard counts unconfirmed XNU attempts against a fallback entry. It
// stays out of the way when the machine booted from a boot image's RAM disk,
// when counting is off, and when there is no fallback to fall to.
BOOLEAN BootGuardApplies(const BootConfig *Config, BOOLEAN RamDiskPublished);

// Decides from the boot-attempt cell whether the fallback entry becomes the
// default. Runs only when BootGuardApplies; it alone sets Guard's Active,
// and only for a cell that is empty or valid. It sets up the SDAM access
// first when that was not tried yet. It may set FallbackActive and
// Failures, write the menu's notice into NoticeText, and write the cell
// when the fallback trips. Log lines:
//   "boot-guard: sdam@71b8 read failed"
//   "boot-guard: foreign non-zero cell 0x%08x at sdam@71b8; disabled"
//   "boot-guard: fallback already tripped (fails=%u) -> default=%u"
//   "boot-guard: unconfirmed attempt (%u/%u), retrying"
//   "boot-guard: TRIPPED (%u/%u) -> falling back to entry %u"
VOID BootGuardDecide(const BootConfig *Config, BootGuardState *Guard);

// This run's default entry: the fallback while the guard holds it in force,
// else the configuration's.
UINT64 BootGuardDefaultIndex(const BootConfig *Config, const BootGuardState *Guard);

// Records the attempt of the entry at Index in the cell before it boots.
// Does nothing unless the guard is active for this run and the entry is an
// XNU entry; a cell that cannot be read, is foreign or does not take the
// write leaves the attempt unrecorded, silently. Once the write is
// verified:
//   "boot-guard: launching stable (pending=0 tripped=%u cell=0x%08x)"
//   "boot-guard: armed next (pending=1 fails=%u cell=0x%08x)"
VOID BootGuardArm(const BootConfig *Config, BootGuardState *Guard, UINTN Index);
