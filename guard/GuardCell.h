// The boot-guard cell: four bytes in the power-management chip that record
// boot attempts across starts, and the counting rules on them as plain
// arithmetic. Shared by the boot manager and the booted system's
// tolvar-guard.
//
// Layout of the little-endian 32-bit value:
//   bits 0-7    marker 0x47
//   bit 8       GUARD_TRIPPED        the fallback was triggered and is in force
//   bit 9       GUARD_TARGET_NEXT    the attempt is of a non-stable entry
//   bit 10      GUARD_TARGET_STABLE  the attempt is of the stable entry
//   bit 11      GUARD_PENDING        an attempt is not yet confirmed
//   bits 12-15  layout tag 1
//   bits 16-23  failure count, 0 to 15
//   bits 24-31  check byte: 0xE2 ^ ((byte 1 ^ byte 2) & 0x1F)
#pragma once

#include "efi/Types.h"

#define GUARD_TRIPPED 0x100
#define GUARD_TARGET_NEXT 0x200
#define GUARD_TARGET_STABLE 0x400
#define GUARD_PENDING 0x800

#define GUARD_COUNT_MAX 15

// Byte 1 (bits 8-15) of the values the boot manager writes.
#define GUARD_CELL_STABLE 0x14          // stable entry launched, not tripped
#define GUARD_CELL_STABLE_TRIPPED 0x15  // stable entry launched or chosen by the fallback
#define GUARD_CELL_ARMED_NEXT 0x1A      // attempt of another entry pending

enum GuardCellClass {
  GUARD_CLASS_EMPTY,    // 0
  GUARD_CLASS_VALID,    // written by the boot manager (or in its layout)
  GUARD_CLASS_FOREIGN,  // anything else: damaged, or another user's bytes
};

// Empty, valid or foreign, by the layout above.
GuardCellClass BootGuardClassifyCell(UINT32 Value);

// The value with Byte1 in bits 8-15, Count (cut to 15) in bits 16-23, the
// marker and the check byte.
UINT32 BootGuardEncodeCell(UINT8 Byte1, UINT32 Count);

// The failure count of a cell (bits 16-23).
UINT32 BootGuardCellCount(UINT32 Value);

// The cell records an attempt of a non-stable entry that was never
// confirmed: pending and target-next without target-stable.
BOOLEAN BootGuardCellPending(UINT32 Value);

enum GuardDecisionKind {
  GUARD_DECISION_NONE,      // nothing pending: the default stays
  GUARD_DECISION_IN_FORCE,  // tripped earlier: the fallback stays the default
  GUARD_DECISION_RETRY,     // one more unconfirmed attempt, below the limit
  GUARD_DECISION_TRIP,      // the limit is reached: fall back now
};

struct GuardDecision {
  GuardDecisionKind Kind;
  UINT32 Failures;  // the count the start arrives at (IN_FORCE, RETRY, TRIP)
  UINT32 Max;       // the limit, at most 15
};

// What a start makes of Cell, which is empty or valid. DefaultIsFallback:
// the default entry already is the fallback entry, so nothing changes.
GuardDecision BootGuardDecideCell(UINT32 Cell, BOOLEAN DefaultIsFallback, UINT64 MaxFailures);

// The value that records a boot attempt, from Cell (empty or valid) and
// the start's decision (Failures, FallbackActive). Stable: the attempt is
// of the fallback entry.
UINT32 BootGuardArmCell(UINT32 Cell, BOOLEAN Stable, UINT32 Failures, BOOLEAN FallbackActive);
