// The boot guard across starts: each start is a fresh simulated machine
// running the whole boot manager, with the PMIC's cell kept from one start
// to the next as the chip keeps it. The tests read what a user sees: the
// log, the menu's notice and default, and the cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "efi/ApplicationEntry.h"
#include "guard/BootGuard.h"
#include "sim/HostRuntime.h"
#include "sim/SimKeyScript.h"
#include "sim/SimSpmiArbiter.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const std::vector<UINT8> kStableImage = {'M', 'Z', 's', 't', 'a', 'b', 'l', 'e'};

struct GuardConfig {
  std::string MaxFailures = "2";
  std::string Fallback = "\"stable\"";  // empty: no fallback key
  std::string Default = "\"next\"";
  std::string StableType = "efi";
  std::string Platform = "\"qcom-sm8845\"";  // empty: no platform key
  int Timeout = 0;
};

// Entry 1 is the normal XNU entry, 2 the stable one, 3 leaves.
std::string ConfigText(const GuardConfig &Guard) {
  std::string Text = "version = 1\n[boot]\ntimeout = " + std::to_string(Guard.Timeout) + "\ndefault = " + Guard.Default +
                     "\nmax_failures = " + Guard.MaxFailures + "\n";
  Text += Guard.Fallback.empty() ? "" : "fallback = " + Guard.Fallback + "\n";
  Text += Guard.Platform.empty() ? "" : "boot_guard_platform = " + Guard.Platform + "\n";
  Text += "[[entry]]\nid = \"next\"\ntitle = \"Next\"\ntype = \"xnu\"\npath = \"kernelcache\"\n";
  Text += "[[entry]]\nid = \"stable\"\ntitle = \"Stable\"\ntype = \"" + Guard.StableType + "\"\npath = \"" +
          (Guard.StableType == "xnu" ? "stable-kernelcache" : "stable.efi") + "\"\n";
  Text += "[[entry]]\nid = \"exit\"\ntitle = \"Leave\"\ntype = \"action\"\naction = \"exit\"\n";
  return Text;
}

// What one start left behind.
struct StartResult {
  Lines Log;
  Lines GuardLog;  // the "boot-guard: " lines
  Lines Screen;
  UINT32 Cell;
  UINTN CellReads;
  UINTN CellWrites;
  UINTN Accesses;  // register accesses of any kind
};

bool Contains(const Lines &Log, const std::string &Line) { return std::find(Log.begin(), Log.end(), Line) != Log.end(); }

size_t IndexOf(const Lines &Log, const std::string &Line) { return std::find(Log.begin(), Log.end(), Line) - Log.begin(); }

bool ScreenShows(const Lines &Screen, const std::string &Text) {
  return std::any_of(Screen.begin(), Screen.end(), [&](const std::string &Row) { return Row.find(Text) != std::string::npos; });
}

class BootGuardTest : public ::testing::Test {
 protected:
  // One start with Keys pressed; it must end with the exit entry ("3").
  StartResult Start(const std::string &Keys = "3") {
    SimFirmware Sim;
    LogFindSerialPort();
    SimVolume Esp(Sim.Protocols());
    Esp.AddFile("\\EFI\\Tolvar\\tolvar.toml", ConfigText(Guard));
    Esp.AddFile("\\EFI\\Tolvar\\stable.efi", kStableImage);
    Sim.Images().AddImageBytes("stable", kStableImage, [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
    Sim.LoadedImage().DeviceHandle = Esp.Handle();
    Sim.ConIn().AddKeyboard();
    UINT64 KeysEnd = 0;
    std::string Error;
    if (!SimQueueKeyScript(Sim.ConIn(), 0, Keys, &KeysEnd, &Error)) {
      SimFatal("bad key script: %s", Error.c_str());
    }
    // A start that is not left through the exit entry would go on forever.
    Sim.Events().StopWhenIdleAfter(KeysEnd + 60ULL * 1000 * 1000);
    Sim.Events().OnStop([] { SimFatal("the start did not end: the keys never chose the exit entry"); });
    SimSpmiArbiter Arbiter(Sim.Mmio(), Pmic, Cell);

    ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

    StartResult Result;
    Result.Log = LogLinesOf(Sim.SerialText());
    for (const std::string &Line : Result.Log) {
      if (Line.rfind("boot-guard: ", 0) == 0) {
        Result.GuardLog.push_back(Line);
      }
    }
    Result.Screen = Sim.ConOut().ScreenLines();
    Result.Cell = Cell = Arbiter.Cell();
    Result.CellReads = Arbiter.CellReadCount();
    Result.CellWrites = Arbiter.CellWriteCount();
    Result.Accesses = Sim.Mmio().AccessCount();
    LogSerialPort = nullptr;
    return Result;
  }

  GuardConfig Guard;
  SimSpmiOptions Pmic;
  UINT32 Cell = 0;  // the chip's, from start to start
};

// Where the arbiter is, said before its first register is touched.
const char kArbiter[] = "boot-guard: SPMI arbiter at 0x0C400000 (fixed for qcom-sm8845)";
const char kReady[] = "boot-guard: SPMI v8 sdam@7100 ready (qcom-sm8845, apid=21)";

TEST_F(BootGuardTest, UnconfirmedAttemptsRetryThenTripToTheFallback) {
  const StartResult First = Start();
  EXPECT_EQ(First.GuardLog, (Lines{kArbiter, kReady, "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"}));
  EXPECT_EQ(First.Cell, 0xF8001A47U);
  // Armed before anything else of the attempt.
  EXPECT_LT(IndexOf(First.Log, First.GuardLog[1]), IndexOf(First.Log, "boot: entry 'next' (Next)"));
  EXPECT_TRUE(Contains(First.Log, "menu: shown 3 entries, default 0 'next', timeout 0 ms, input yes, rotate 0 ms"));

  // Nothing confirmed the boot.
  const StartResult Second = Start();
  EXPECT_EQ(Second.GuardLog, (Lines{kArbiter, kReady, "boot-guard: unconfirmed attempt (1/2), retrying",
                                    "boot-guard: armed next (pending=1 fails=1 cell=0xF9011A47)"}));
  EXPECT_EQ(Second.Cell, 0xF9011A47U);
  EXPECT_TRUE(Contains(Second.Log, "boot: entry 'next' (Next)"));
  EXPECT_TRUE(ScreenShows(Second.Screen, "Boot guard: next unconfirmed (1/2), retrying"));

  const StartResult Third = Start();
  EXPECT_EQ(Third.GuardLog, (Lines{kArbiter, kReady, "boot-guard: TRIPPED (2/2) -> falling back to entry 1"}));
  EXPECT_EQ(Third.Cell, 0xF5021547U);
  EXPECT_TRUE(Contains(Third.Log, "menu: shown 3 entries, default 1 'stable', timeout 0 ms, input yes, rotate 0 ms"));
  EXPECT_TRUE(Contains(Third.Log, "boot: entry 'stable' (Stable)"));
  EXPECT_FALSE(Contains(Third.Log, "boot: entry 'next' (Next)"));
  EXPECT_TRUE(ScreenShows(Third.Screen, "Boot guard: next failed 2/2 -> fallback stable"));

  // The fallback stays in force; an EFI entry never arms.
  const StartResult Fourth = Start();
  EXPECT_EQ(Fourth.GuardLog, (Lines{kArbiter, kReady, "boot-guard: fallback already tripped (fails=2) -> default=1"}));
  EXPECT_EQ(Fourth.Cell, 0xF5021547U);
  EXPECT_EQ(Fourth.CellWrites, 0U);
  EXPECT_TRUE(Contains(Fourth.Log, "boot: entry 'stable' (Stable)"));
  EXPECT_TRUE(ScreenShows(Fourth.Screen, "Boot guard: fallback active (2 fail) -> stable"));
}

TEST_F(BootGuardTest, AStableXnuEntryIsRecordedWithTheTrippedBit) {
  Guard.StableType = "xnu";
  Cell = 0xF9011A47;
  const StartResult Tripping = Start();
  EXPECT_EQ(Tripping.GuardLog, (Lines{kArbiter, kReady, "boot-guard: TRIPPED (2/2) -> falling back to entry 1",
                                      "boot-guard: launching stable (pending=0 tripped=1 cell=0xF5021547)"}));
  EXPECT_EQ(Tripping.Cell, 0xF5021547U);

  // The next start keeps the fallback, and booting it records the same.
  const StartResult Again = Start();
  EXPECT_EQ(Again.GuardLog, (Lines{kArbiter, kReady, "boot-guard: fallback already tripped (fails=2) -> default=1",
                                   "boot-guard: launching stable (pending=0 tripped=1 cell=0xF5021547)"}));
}

TEST_F(BootGuardTest, ChoosingTheNormalEntryWhileTheFallbackIsInForceCountsAfresh) {
  Guard.Timeout = 5;
  Cell = 0xF5021547;
  // Entry 1 from the menu at once, then leave.
  const StartResult Chosen = Start("1 wait:100 3");
  EXPECT_EQ(Chosen.GuardLog, (Lines{kArbiter, kReady, "boot-guard: fallback already tripped (fails=2) -> default=1",
                                    "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"}));
  EXPECT_TRUE(Contains(Chosen.Log, "boot: entry 'next' (Next)"));
  EXPECT_EQ(Chosen.Cell, 0xF8001A47U);

  // The tripped bit is gone: a missing confirmation counts from 1 again.
  Guard.Timeout = 0;
  const StartResult Next = Start();
  EXPECT_EQ(Next.GuardLog, (Lines{kArbiter, kReady, "boot-guard: unconfirmed attempt (1/2), retrying",
                                  "boot-guard: armed next (pending=1 fails=1 cell=0xF9011A47)"}));
}

TEST_F(BootGuardTest, AForeignCellTurnsTheGuardOffAndIsNeverWritten) {
  Guard.Timeout = 5;
  Guard.StableType = "xnu";
  Cell = 0x12345678;
  // Both XNU entries are booted in this start.
  const StartResult Result = Start("1 wait:100 2 wait:100 3");
  EXPECT_EQ(Result.GuardLog, (Lines{kArbiter, kReady, "boot-guard: foreign non-zero cell 0x12345678 at sdam@71b8; disabled"}));
  EXPECT_TRUE(Contains(Result.Log, "boot: entry 'next' (Next)"));
  EXPECT_TRUE(Contains(Result.Log, "boot: entry 'stable' (Stable)"));
  EXPECT_EQ(Result.Cell, 0x12345678U);
  EXPECT_EQ(Result.CellWrites, 0U);
  EXPECT_EQ(Result.CellReads, 1U);
}

TEST_F(BootGuardTest, AConfirmedCellMeansNothingPending) {
  const struct {
    const char *Name;
    UINT32 Cell;
  } Cases[] = {
      {"cleared to 0", 0},
      {"pending cleared, count kept", 0xF2021247},
      {"target next without pending", 0xF0001247},
      {"the stable entry launched", 0xF6001447},
      {"the stable entry launched after failures", 0xF4021447},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Cell = Case.Cell;
    const StartResult Result = Start();
    // No notice, the default kept, and a fresh count for the next attempt.
    EXPECT_EQ(Result.GuardLog, (Lines{kArbiter, kReady, "boot-guard: armed next (pending=1 fails=0 cell=0xF8001A47)"}));
    EXPECT_TRUE(Contains(Result.Log, "menu: shown 3 entries, default 0 'next', timeout 0 ms, input yes, rotate 0 ms"));
    EXPECT_FALSE(ScreenShows(Result.Screen, "Boot guard"));
  }
}

TEST_F(BootGuardTest, ACountOfFifteenStaysFifteen) {
  Guard.MaxFailures = "15";
  Guard.StableType = "xnu";
  Cell = 0xF70F1A47;  // armed next, count 15
  const StartResult Result = Start();
  EXPECT_EQ(Result.GuardLog, (Lines{kArbiter, kReady, "boot-guard: TRIPPED (15/15) -> falling back to entry 1",
                                    "boot-guard: launching stable (pending=0 tripped=1 cell=0xF80F1547)"}));
  EXPECT_EQ(Result.Cell, 0xF80F1547U);
}

TEST_F(BootGuardTest, TheDefaultBeingTheFallbackChangesNothingAtStart) {
  Guard.StableType = "xnu";
  Guard.Default = "\"stable\"";
  const StartResult Empty = Start();
  EXPECT_EQ(Empty.GuardLog, (Lines{kArbiter, kReady, "boot-guard: launching stable (pending=0 tripped=0 cell=0xF6001447)"}));
  EXPECT_EQ(Empty.Cell, 0xF6001447U);

  // Even an unconfirmed attempt of the other entry: the default already is
  // the stable one. Booting it takes the cell's count.
  Cell = 0xF9011A47;
  const StartResult Pending = Start();
  EXPECT_EQ(Pending.GuardLog, (Lines{kArbiter, kReady, "boot-guard: launching stable (pending=0 tripped=0 cell=0xF7011447)"}));
}

TEST_F(BootGuardTest, AnEfiDefaultIsNeverArmedButTheDecisionStillApplies) {
  Guard.Default = "\"stable\"";
  Guard.Fallback = "\"exit\"";
  const StartResult Empty = Start();
  EXPECT_EQ(Empty.GuardLog, (Lines{kArbiter, kReady}));
  EXPECT_TRUE(Contains(Empty.Log, "boot: entry 'stable' (Stable)"));
  EXPECT_EQ(Empty.CellWrites, 0U);

  // A tripped cell makes the fallback (here the exit entry) the default.
  Cell = 0xF5021547;
  const StartResult Tripped = Start("");
  EXPECT_EQ(Tripped.GuardLog, (Lines{kArbiter, kReady, "boot-guard: fallback already tripped (fails=2) -> default=2"}));
  EXPECT_TRUE(Contains(Tripped.Log, "boot: entry 'exit' (Leave)"));
}

TEST_F(BootGuardTest, WithoutCountingOrAFallbackTheCellIsNeitherReadNorWritten) {
  const struct {
    const char *Name;
    std::string MaxFailures;
    std::string Fallback;
  } Cases[] = {
      {"max_failures = 0", "0", "\"stable\""},
      {"max_failures below 0", "-3", "\"stable\""},
      {"no fallback", "2", ""},
      {"a fallback that names no entry", "2", "\"gone\""},
  };
  Cell = 0xF9011A47;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Guard.MaxFailures = Case.MaxFailures;
    Guard.Fallback = Case.Fallback;
    const StartResult Result = Start();
    EXPECT_EQ(Result.GuardLog, Lines{});
    EXPECT_TRUE(Contains(Result.Log, "boot: entry 'next' (Next)"));
    EXPECT_EQ(Result.Accesses, 0U);
    EXPECT_EQ(Result.Cell, 0xF9011A47U);
  }
}

TEST(BootGuardAppliesTest, NotWithABootRamDisk) {
  BootConfig Config = {};
  Config.MaxFailures = 2;
  Config.FallbackIndex = 1;
  Config.EntryCount = 2;
  EXPECT_TRUE(BootGuardApplies(&Config, FALSE));
  EXPECT_FALSE(BootGuardApplies(&Config, TRUE));
}

TEST_F(BootGuardTest, WithoutAnArbiterOrPlatformTheGuardIsSilentAndXnuBootsAsBefore) {
  Guard.Platform.clear();
  Cell = 0xF9011A47;
  const StartResult Result = Start();
  EXPECT_EQ(Result.GuardLog, Lines{});
  EXPECT_EQ(Result.Accesses, 0U);
  EXPECT_TRUE(Contains(Result.Log, "xnu: no loader protocol installed; Tolvar does not provide one"));
  EXPECT_TRUE(Contains(Result.Log, "menu: entry 0 returned Unsupported"));
}

struct FaultCase {
  const char *Name;
  void (*Break)(SimSpmiOptions &Pmic);
  Lines GuardLog;
};

TEST_F(BootGuardTest, EveryPmicFaultEndsInItsLineOrSilenceAndLeavesTheGuardOff) {
  const FaultCase Cases[] = {
      {"the SDAM's APID owned by another environment", [](SimSpmiOptions &P) { P.Apids[21].Owner = 2; },
       {kArbiter, "boot-guard: sdam@7100 EE=0 APID not found (qcom-sm8845)"}},
      {"a size register of 8", [](SimSpmiOptions &P) { P.SdamSize = 8; }, {kArbiter, "boot-guard: sdam@7144 sanity failed (sz=0x08)"}},
      {"read error bits", [](SimSpmiOptions &P) { P.ReadErrorBits = 0x8; }, {kArbiter, "boot-guard: sdam@7144 sanity failed (sz=0x00)"}},
      {"a read channel that never completes", [](SimSpmiOptions &P) { P.ObserverHangs = true; },
       {kArbiter, "boot-guard: sdam@7144 sanity failed (sz=0x00)"}},
      {"version 7", [](SimSpmiOptions &P) { P.Version = 0x70000000; }, {kArbiter, "boot-guard: SPMI ver=0x70000000 unsupported (qcom-sm8845)"}},
      {"all ones", [](SimSpmiOptions &P) { P.Version = 0xFFFFFFFF; }, {kArbiter, "boot-guard: SPMI ver=0xFFFFFFFF unsupported (qcom-sm8845)"}},
      {"the cell cannot be read", [](SimSpmiOptions &P) { P.CellReadErrorBits = 0x4; }, {kArbiter, kReady, "boot-guard: sdam@71b8 read failed"}},
      // The guard is on, but no attempt gets recorded, and nothing says so.
      {"write error bits", [](SimSpmiOptions &P) { P.WriteErrorBits = 0x2; }, {kArbiter, kReady}},
      {"a write channel that never completes", [](SimSpmiOptions &P) { P.WriteChannelHangs = true; }, {kArbiter, kReady}},
      {"a write-protected cell", [](SimSpmiOptions &P) { P.CellWriteProtected = true; }, {kArbiter, kReady}},
  };
  for (const FaultCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Pmic = SimSpmiOptions();
    Case.Break(Pmic);
    Cell = 0;
    const StartResult Result = Start();
    EXPECT_EQ(Result.GuardLog, Case.GuardLog);
    EXPECT_EQ(Result.Cell, 0U);
    // The attempt goes on all the same.
    EXPECT_TRUE(Contains(Result.Log, "boot: entry 'next' (Next)"));
    EXPECT_TRUE(Contains(Result.Log, "menu: entry 0 returned Unsupported"));
  }
}

TEST_F(BootGuardTest, ATripWhoseWriteFailsStillFallsBack) {
  Pmic.CellWriteProtected = true;
  Cell = 0xF9011A47;
  const StartResult Result = Start();
  EXPECT_EQ(Result.GuardLog, (Lines{kArbiter, kReady, "boot-guard: TRIPPED (2/2) -> falling back to entry 1"}));
  EXPECT_TRUE(Contains(Result.Log, "boot: entry 'stable' (Stable)"));
  EXPECT_EQ(Result.Cell, 0xF9011A47U);
}

}  // namespace
