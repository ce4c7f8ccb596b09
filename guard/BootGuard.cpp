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
static BOOLEAN BootGuardReadCell(const BootConfig *Config, UINT32 *Cell) {
  return SdamRead(Config->Sdam.SdamObserverChannel, SDAM_CELL_REGISTER, 4, Cell);
}

VOID BootGuardDecide(BootConfig *Config) {
  if (!Config->Sdam.SpmiInitDone) {
    SpmiSdamInit(Config);
  }
  if (!Config->Sdam.SdamReady) {
    return;
  }
  UINT32 Cell = 0;
  if (!BootGuardReadCell(Config, &Cell)) {
    LogPrint("boot-guard: sdam@71b8 read failed");
    return;
  }
  if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    // Not ours: some other user of these bytes, or damage. Never written.
    LogPrint("boot-guard: foreign non-zero cell 0x%08x at sdam@71b8; disabled", Cell);
    return;
  }
  Config->GuardActive = 1;

  const GuardDecision Decision = BootGuardDecideCell(Cell, Config->DefaultIndex == (UINT64)Config->FallbackIndex, Config->MaxFailures);
  if (Decision.Kind == GUARD_DECISION_NONE) {
    return;
  }
  Config->GuardFailures = (UINT8)Decision.Failures;
  if (Decision.Kind == GUARD_DECISION_RETRY) {
    AsciiSPrint(Config->NoticeText, sizeof(Config->NoticeText), "Boot guard: next unconfirmed (%u/%u), retrying", Decision.Failures,
                Decision.Max);
    LogPrint("boot-guard: unconfirmed attempt (%u/%u), retrying", Decision.Failures, Decision.Max);
    return;
  }

  const UINT32 Fallback = (UINT32)Config->FallbackIndex;
  Config->DefaultIndex = Fallback;
  Config->FallbackActive = 1;
  if (Decision.Kind == GUARD_DECISION_IN_FORCE) {
    AsciiSPrint(Config->NoticeText, sizeof(Config->NoticeText), "Boot guard: fallback active (%u fail) -> stable", Decision.Failures);
    LogPrint("boot-guard: fallback already tripped (fails=%u) -> default=%u", Decision.Failures, Fallback);
    return;
  }
  // Falling back does not wait for the cell: a write that fails only means
  // the next start decides again.
  SdamWriteCell(&Config->Sdam, BootGuardEncodeCell(GUARD_CELL_STABLE_TRIPPED, Decision.Failures));
  AsciiSPrint(Config->NoticeText, sizeof(Config->NoticeText), "Boot guard: next failed %u/%u -> fallback stable", Decision.Failures,
              Decision.Max);
  LogPrint("boot-guard: TRIPPED (%u/%u) -> falling back to entry %u", Decision.Failures, Decision.Max, Fallback);
}

VOID BootGuardArm(BootConfig *Config, UINTN Index) {
  // GuardActive is only ever set by BootGuardDecide, which runs only when
  // the guard applies; so an active guard means no RAM disk was published.
  if (Index >= Config->EntryCount || !Config->GuardActive || Config->Entries[Index].Type != ENTRY_XNU) {
    return;
  }
  UINT32 Cell = 0;
  if (!BootGuardReadCell(Config, &Cell) || BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    return;
  }
  const BOOLEAN Stable = Index == (UINT64)Config->FallbackIndex;
  const UINT32 Value = BootGuardArmCell(Cell, Stable, Config->GuardFailures, Config->FallbackActive);
  // An attempt that cannot be recorded still boots.
  if (!SdamWriteCell(&Config->Sdam, Value)) {
    return;
  }
  if (Stable) {
    LogPrint("boot-guard: launching stable (pending=0 tripped=%u cell=0x%08x)", (Value & GUARD_TRIPPED) != 0 ? 1 : 0, Value);
  } else {
    LogPrint("boot-guard: armed next (pending=1 fails=%u cell=0x%08x)", BootGuardCellCount(Value), Value);
  }
}
