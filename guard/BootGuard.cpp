#include "guard/BootGuard.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/Print.h"
#include "guard/GuardCell.h"
#include "guard/SpmiSdam.h"

BOOLEAN BootGuardApplies(const BootConfig *Config, BOOLEAN RamDiskPublished) {
  // The fallback index is compared as an unsigned number, so "none" (-1)
  // never passes.
  return !RamDiskPublished && Config->MaxFailures != 0 && (UINT64)Config->FallbackIndex < (UINT64)Config->EntryCount;
}

// The cell as it is now; FALSE when it cannot be read.
static BOOLEAN BootGuardReadCell(const BootGuardState *Guard, UINT32 *Cell) {
  return SdamRead(Guard->Sdam.SdamObserverChannel, SDAM_CELL_REGISTER, 4, Cell);
}

VOID BootGuardDecide(const BootConfig *Config, BootGuardState *Guard) {
  if (!Guard->Sdam.SpmiInitDone) {
    SpmiSdamInit(Config, &Guard->Sdam);
  }
  if (!Guard->Sdam.SdamReady) {
    return;
  }
  UINT32 Cell = 0;
  if (!BootGuardReadCell(Guard, &Cell)) {
    LogPrint("boot-guard: sdam@71b8 read failed");
    return;
  }
  if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    // Not ours: some other user of these bytes, or damage. Never written.
    LogPrint("boot-guard: foreign non-zero cell 0x%08x at sdam@71b8; disabled", Cell);
    return;
  }
  Guard->Active = TRUE;

  const GuardDecision Decision = BootGuardDecideCell(Cell, Config->DefaultIndex == (UINT64)Config->FallbackIndex, Config->MaxFailures);
  if (Decision.Kind == GUARD_DECISION_NONE) {
    return;
  }
  Guard->Failures = (UINT8)Decision.Failures;
  if (Decision.Kind == GUARD_DECISION_RETRY) {
    AsciiSPrint(Guard->NoticeText, sizeof(Guard->NoticeText), "Boot guard: next unconfirmed (%u/%u), retrying", Decision.Failures,
                Decision.Max);
    LogPrint("boot-guard: unconfirmed attempt (%u/%u), retrying", Decision.Failures, Decision.Max);
    return;
  }

  const UINT32 Fallback = (UINT32)Config->FallbackIndex;
  Guard->FallbackActive = TRUE;
  if (Decision.Kind == GUARD_DECISION_IN_FORCE) {
    AsciiSPrint(Guard->NoticeText, sizeof(Guard->NoticeText), "Boot guard: fallback active (%u fail) -> stable", Decision.Failures);
    LogPrint("boot-guard: fallback already tripped (fails=%u) -> default=%u", Decision.Failures, Fallback);
    return;
  }
  // Falling back does not wait for the cell: a write that fails only means
  // the next start decides again.
  SdamWriteCell(&Guard->Sdam, BootGuardEncodeCell(GUARD_CELL_STABLE_TRIPPED, Decision.Failures));
  AsciiSPrint(Guard->NoticeText, sizeof(Guard->NoticeText), "Boot guard: next failed %u/%u -> fallback stable", Decision.Failures,
              Decision.Max);
  LogPrint("boot-guard: TRIPPED (%u/%u) -> falling back to entry %u", Decision.Failures, Decision.Max, Fallback);
}

UINT64 BootGuardDefaultIndex(const BootConfig *Config, const BootGuardState *Guard) {
  return Guard->FallbackActive ? (UINT64)Config->FallbackIndex : Config->DefaultIndex;
}

VOID BootGuardArm(const BootConfig *Config, BootGuardState *Guard, UINTN Index) {
  // Active is only ever set by BootGuardDecide, which runs only when the
  // guard applies; so an active guard means no RAM disk was published.
  if (Index >= Config->EntryCount || !Guard->Active || Config->Entries[Index].Type != ENTRY_XNU) {
    return;
  }
  UINT32 Cell = 0;
  if (!BootGuardReadCell(Guard, &Cell) || BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    return;
  }
  const BOOLEAN Stable = Index == (UINT64)Config->FallbackIndex;
  const UINT32 Value = BootGuardArmCell(Cell, Stable, Guard->Failures, Guard->FallbackActive);
  // An attempt that cannot be recorded still boots.
  if (!SdamWriteCell(&Guard->Sdam, Value)) {
    return;
  }
  if (Stable) {
    LogPrint("boot-guard: launching stable (pending=0 tripped=%u cell=0x%08x)", (Value & GUARD_TRIPPED) != 0 ? 1 : 0, Value);
  } else {
    LogPrint("boot-guard: armed next (pending=1 fails=%u cell=0x%08x)", BootGuardCellCount(Value), Value);
  }
}
