// The boot-guard cell as plain arithmetic: which values count as Tolvar's,
// the values it writes, and what a start and a boot make of a cell.
#include <gtest/gtest.h>

#include "guard/GuardCell.h"

namespace {

struct ClassCase {
  const char *Name;
  UINT32 Value;
  GuardCellClass Class;
};

TEST(GuardCellTest, ClassifiesEmptyValidAndForeignValues) {
  const ClassCase Cases[] = {
      {"zero", 0x00000000, GUARD_CLASS_EMPTY},
      {"stable", 0xF6001447, GUARD_CLASS_VALID},
      {"stable, count 2", 0xF4021447, GUARD_CLASS_VALID},
      {"stable tripped", 0xF7001547, GUARD_CLASS_VALID},
      {"stable tripped, count 2", 0xF5021547, GUARD_CLASS_VALID},
      {"armed next", 0xF8001A47, GUARD_CLASS_VALID},
      {"armed next, count 1", 0xF9011A47, GUARD_CLASS_VALID},
      {"armed next, count 2", 0xFA021A47, GUARD_CLASS_VALID},
      {"armed next, count 15", 0xF70F1A47, GUARD_CLASS_VALID},
      {"confirmed: target next without pending", 0xF0001247, GUARD_CLASS_VALID},
      {"marker and tag alone", 0xF2001047, GUARD_CLASS_VALID},
      {"another user's bytes", 0x12345678, GUARD_CLASS_FOREIGN},
      {"all ones", 0xFFFFFFFF, GUARD_CLASS_FOREIGN},
      {"check byte off by one bit", 0xF9001A47, GUARD_CLASS_FOREIGN},
      // These two have check bytes that fit.
      {"count 16: bit 20 set", 0xE8101A47, GUARD_CLASS_FOREIGN},
      {"target stable and pending together", 0xFE001C47, GUARD_CLASS_FOREIGN},
      {"wrong marker", 0xF8001A48, GUARD_CLASS_FOREIGN},
      {"layout tag 2", 0xF8002A47, GUARD_CLASS_FOREIGN},
      {"marker alone", 0x00000047, GUARD_CLASS_FOREIGN},
  };
  for (const ClassCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(BootGuardClassifyCell(Case.Value), Case.Class) << std::hex << Case.Value;
  }
}

TEST(GuardCellTest, EncodesTheValuesTheBootManagerWrites) {
  const struct {
    UINT8 Byte1;
    UINT32 Count;
    UINT32 Value;
  } Cases[] = {
      {GUARD_CELL_STABLE, 0, 0xF6001447},        {GUARD_CELL_STABLE, 2, 0xF4021447},
      {GUARD_CELL_STABLE_TRIPPED, 0, 0xF7001547}, {GUARD_CELL_STABLE_TRIPPED, 2, 0xF5021547},
      {GUARD_CELL_ARMED_NEXT, 0, 0xF8001A47},     {GUARD_CELL_ARMED_NEXT, 1, 0xF9011A47},
      {GUARD_CELL_ARMED_NEXT, 2, 0xFA021A47},     {GUARD_CELL_ARMED_NEXT, 15, 0xF70F1A47},
      // Counts are cut to 15 before encoding.
      {GUARD_CELL_ARMED_NEXT, 16, 0xF70F1A47},    {GUARD_CELL_STABLE_TRIPPED, 200, 0xF80F1547},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "byte 1 0x" << std::hex << unsigned(Case.Byte1) << ", count " << std::dec << Case.Count);
    const UINT32 Value = BootGuardEncodeCell(Case.Byte1, Case.Count);
    EXPECT_EQ(Value, Case.Value) << std::hex << Value;
    EXPECT_EQ(BootGuardClassifyCell(Value), GUARD_CLASS_VALID);
  }
}

TEST(GuardCellTest, OnlyTheArmedNextPatternIsPending) {
  EXPECT_TRUE(BootGuardCellPending(0xF8001A47));
  EXPECT_TRUE(BootGuardCellPending(0xF70F1A47));
  EXPECT_TRUE(BootGuardCellPending(0xF8001B47));  // tripped as well
  EXPECT_FALSE(BootGuardCellPending(0));
  EXPECT_FALSE(BootGuardCellPending(0xF6001447));  // stable
  EXPECT_FALSE(BootGuardCellPending(0xF7001547));  // stable tripped
  EXPECT_FALSE(BootGuardCellPending(0xF0001247));  // target next, confirmed
  EXPECT_FALSE(BootGuardCellPending(BootGuardEncodeCell(0x18, 0)));  // pending without a target
}

struct DecideCase {
  const char *Name;
  UINT32 Cell;
  BOOLEAN DefaultIsFallback;
  UINT64 MaxFailures;
  GuardDecisionKind Kind;
  UINT32 Failures;
  UINT32 Max;
};

TEST(GuardCellTest, StartDecidesFromTheCell) {
  const DecideCase Cases[] = {
      {"empty: nothing pending", 0, FALSE, 2, GUARD_DECISION_NONE, 0, 2},
      {"first unconfirmed attempt", 0xF8001A47, FALSE, 2, GUARD_DECISION_RETRY, 1, 2},
      {"second unconfirmed attempt trips", 0xF9011A47, FALSE, 2, GUARD_DECISION_TRIP, 2, 2},
      {"limit 1 trips at once", 0xF8001A47, FALSE, 1, GUARD_DECISION_TRIP, 1, 1},
      {"count 15 stays 15", 0xF70F1A47, FALSE, 15, GUARD_DECISION_TRIP, 15, 15},
      {"limit above 15 counts as 15", 0xF60E1A47, FALSE, 40, GUARD_DECISION_TRIP, 15, 15},
      {"tripped earlier: fallback in force", 0xF5021547, FALSE, 2, GUARD_DECISION_IN_FORCE, 2, 2},
      {"tripped and armed again", BootGuardEncodeCell(0x1B, 3), FALSE, 5, GUARD_DECISION_IN_FORCE, 3, 5},
      {"stable launched last time", 0xF6001447, FALSE, 2, GUARD_DECISION_NONE, 0, 2},
      {"confirmed by the booted system", 0xF0001247, FALSE, 2, GUARD_DECISION_NONE, 0, 2},
      {"default already the fallback", 0xF9011A47, TRUE, 2, GUARD_DECISION_NONE, 0, 2},
      {"default already the fallback, tripped", 0xF5021547, TRUE, 2, GUARD_DECISION_NONE, 0, 2},
  };
  for (const DecideCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const GuardDecision Decision = BootGuardDecideCell(Case.Cell, Case.DefaultIsFallback, Case.MaxFailures);
    EXPECT_EQ(Decision.Kind, Case.Kind);
    EXPECT_EQ(Decision.Failures, Case.Failures);
    EXPECT_EQ(Decision.Max, Case.Max);
  }
  // A count of 14 with a limit of 15 is still a retry.
  const GuardDecision Fourteen = BootGuardDecideCell(BootGuardEncodeCell(GUARD_CELL_ARMED_NEXT, 13), FALSE, 40);
  EXPECT_EQ(Fourteen.Kind, GUARD_DECISION_RETRY);
  EXPECT_EQ(Fourteen.Failures, 14U);
}

struct ArmCase {
  const char *Name;
  UINT32 Cell;
  BOOLEAN Stable;
  UINT32 Failures;
  BOOLEAN FallbackActive;
  UINT32 Written;
};

TEST(GuardCellTest, BootRecordsTheAttempt) {
  const ArmCase Cases[] = {
      {"next from an empty cell", 0, FALSE, 0, FALSE, 0xF8001A47},
      {"next after one unconfirmed attempt", 0xF8001A47, FALSE, 1, FALSE, 0xF9011A47},
      {"next while the fallback is in force starts afresh", 0xF5021547, FALSE, 2, TRUE, 0xF8001A47},
      {"stable from an empty cell", 0, TRUE, 0, FALSE, 0xF6001447},
      {"stable from an empty cell after a trip the cell did not keep", 0, TRUE, 2, TRUE, 0xF5021547},
      {"stable keeps the tripped cell's count", 0xF5021547, TRUE, 2, TRUE, 0xF5021547},
      {"stable takes the cell's count, not the start's", 0xF8001A47, TRUE, 1, FALSE, 0xF6001447},
      {"stable after a stable launch", 0xF4021447, TRUE, 0, FALSE, 0xF4021447},
  };
  for (const ArmCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(BootGuardArmCell(Case.Cell, Case.Stable, Case.Failures, Case.FallbackActive), Case.Written);
  }
}

}  // namespace
