#include "guard/GuardCell.h"

#define GUARD_MARKER 0x47
#define GUARD_LAYOUT_TAG 0x1000
#define GUARD_TARGETS (GUARD_TARGET_NEXT | GUARD_TARGET_STABLE | GUARD_PENDING)

static UINT8 GuardCheckByte(UINT8 Byte1, UINT8 Byte2) { return (UINT8)(0xE2 ^ ((Byte1 ^ Byte2) & 0x1F)); }

GuardCellClass BootGuardClassifyCell(UINT32 Value) {
  if (Value == 0) {
    return GUARD_CLASS_EMPTY;
  }
  const UINT8 Byte1 = (UINT8)(Value >> 8);
  const UINT8 Byte2 = (UINT8)(Value >> 16);
  const BOOLEAN Both = (Value & (GUARD_TARGET_STABLE | GUARD_PENDING)) == (GUARD_TARGET_STABLE | GUARD_PENDING);
  if ((Value & 0xF0FF) == (GUARD_LAYOUT_TAG | GUARD_MARKER) && (Byte2 & 0xF0) == 0 && !Both && (Value >> 24) == GuardCheckByte(Byte1, Byte2)) {
    return GUARD_CLASS_VALID;
  }
  return GUARD_CLASS_FOREIGN;
}

UINT32 BootGuardEncodeCell(UINT8 Byte1, UINT32 Count) {
  const UINT8 Byte2 = (UINT8)(Count > GUARD_COUNT_MAX ? GUARD_COUNT_MAX : Count);
  return (UINT32)GuardCheckByte(Byte1, Byte2) << 24 | (UINT32)Byte2 << 16 | (UINT32)Byte1 << 8 | GUARD_MARKER;
}

UINT32 BootGuardCellCount(UINT32 Value) { return (Value >> 16) & 0xFF; }

BOOLEAN BootGuardCellPending(UINT32 Value) { return (Value & GUARD_TARGETS) == (GUARD_PENDING | GUARD_TARGET_NEXT); }

GuardDecision BootGuardDecideCell(UINT32 Cell, BOOLEAN DefaultIsFallback, UINT64 MaxFailures) {
  GuardDecision Decision = {GUARD_DECISION_NONE, 0, (UINT32)(MaxFailures > GUARD_COUNT_MAX ? GUARD_COUNT_MAX : MaxFailures)};
  if (Cell == 0 || DefaultIsFallback) {
    return Decision;
  }
  const UINT32 Count = BootGuardCellCount(Cell);
  if ((Cell & GUARD_TRIPPED) != 0) {
    Decision.Kind = GUARD_DECISION_IN_FORCE;
    Decision.Failures = Count;
  } else if (BootGuardCellPending(Cell)) {
    // The count saturates: 15 unconfirmed attempts stay 15.
    Decision.Failures = Count >= GUARD_COUNT_MAX ? GUARD_COUNT_MAX : Count + 1;
    Decision.Kind = Decision.Failures < Decision.Max ? GUARD_DECISION_RETRY : GUARD_DECISION_TRIP;
  }
  return Decision;
}

UINT32 BootGuardArmCell(UINT32 Cell, BOOLEAN Stable, UINT32 Failures, BOOLEAN FallbackActive) {
  if (!Stable) {
    // Another entry chosen while the fallback is in force starts afresh.
    return BootGuardEncodeCell(GUARD_CELL_ARMED_NEXT, FallbackActive ? 0 : Failures);
  }
  // The cell knows the history best; an empty one leaves it to the start.
  const UINT32 Count = Cell != 0 ? BootGuardCellCount(Cell) : Failures;
  const BOOLEAN Tripped = Cell != 0 ? (Cell & GUARD_TRIPPED) != 0 : FallbackActive;
  return BootGuardEncodeCell(Tripped ? GUARD_CELL_STABLE_TRIPPED : GUARD_CELL_STABLE, Count);
}
