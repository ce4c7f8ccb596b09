// Reaching the PMIC's SDAM through the SPMI arbiter: finding the arbiter in
// the firmware's device tree or at the platform's fixed addresses, the
// version and APID rules, the size check, and the register commands with
// their barriers, polls and read-back, against the simulated arbiter.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guard/SpmiSdam.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimSpmiArbiter.h"
#include "tests/unit/DtTestSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// Where the test trees put the arbiter; the fixed addresses are elsewhere.
const SimSpmiLayout kTreeLayout = {0x10000000, 0x10010000, 0x10020000, 0x10100000, 0x10200000};
const SimSpmiLayout kOtherTreeLayout = {0x20000000, 0x20010000, 0x20020000, 0x20100000, 0x20200000};

const UINT32 kSdamApid = 21;  // in SimSpmiDefaultApids
const char kReadyFromTree[] = "boot-guard: SPMI v8 sdam@7100 ready (fdt, apid=21)";
const char kReadyFixed[] = "boot-guard: SPMI v8 sdam@7100 ready (qcom-sm8845, apid=21)";
// Where the arbiter is, said before its first register is touched.
const char kArbiterFromTree[] = "boot-guard: SPMI arbiter at 0x10000000 (from the device tree)";
const char kArbiterFixed[] = "boot-guard: SPMI arbiter at 0x0C400000 (fixed for qcom-sm8845)";
const char kFixedUnknown[] =
    "boot-guard: fixed SPMI arbiter at 0x0C400000 (qcom-sm8845) is not memory-mapped I/O the firmware knows; guard off";

DtBytes RegOf(const std::vector<UINT64> &Addresses) {
  DtBytes Reg;
  for (UINT64 Address : Addresses) {
    for (UINT32 Cell : {static_cast<UINT32>(Address >> 32), static_cast<UINT32>(Address), 0U, 0x1000U}) {
      const DtBytes Bytes = DtCell(Cell);
      Reg.insert(Reg.end(), Bytes.begin(), Bytes.end());
    }
  }
  return Reg;
}

DtBytes NamesOf(const std::vector<std::string> &Names) {
  DtBytes Bytes;
  for (const std::string &Name : Names) {
    Bytes.insert(Bytes.end(), Name.begin(), Name.end());
    Bytes.push_back(0);
  }
  return Bytes;
}

struct ArbiterShape {
  std::string Compatible = "qcom,spmi-pmic-arb";
  SimSpmiLayout Layout = kTreeLayout;
  int OwnerChild = 1;  // the subnode that has "chnl_owner", -1 for none
  std::vector<std::string> Names = {"core", "chnl_map", "obsrvr", "chnls"};
};

// An arbiter node as a device tree would describe it, with three subnodes.
DtTestNode ArbiterNode(const ArbiterShape &Shape) {
  const std::map<std::string, UINT64> Addresses = {
      {"core", Shape.Layout.Core}, {"chnl_map", Shape.Layout.ChannelMap}, {"obsrvr", Shape.Layout.Observer}, {"chnls", Shape.Layout.Channels}};
  std::vector<UINT64> Reg;
  for (const std::string &Name : Shape.Names) {
    Reg.push_back(Addresses.at(Name));
  }
  DtTestNode Node{"spmi@" + std::to_string(Shape.Layout.Core), {{"compatible", DtText(Shape.Compatible)}, {"reg", RegOf(Reg)}, {"reg-names", NamesOf(Shape.Names)}}, {}};
  for (int Child = 0; Child < 3; Child++) {
    DtTestNode Sub{"pmic@" + std::to_string(Child), {{"compatible", DtText("qcom,spmi-pmic")}}, {}};
    if (Child == Shape.OwnerChild) {
      Sub.Properties.push_back({"reg", RegOf({Shape.Layout.ChannelOwner})});
      Sub.Properties.push_back({"reg-names", NamesOf({"chnl_owner"})});
    }
    Node.Children.push_back(Sub);
  }
  return Node;
}

DtTestNode TreeWith(std::vector<DtTestNode> Arbiters) {
  return DtTestNode{"", {{"compatible", DtText("vendor,tablet")}}, {DtTestNode{"soc", {}, std::move(Arbiters)}}};
}

SimSpmiOptions At(const SimSpmiLayout &Layout) {
  SimSpmiOptions Options;
  Options.Layout = Layout;
  return Options;
}

std::vector<SimSpmiApid> ApidsWithoutSdam() {
  std::vector<SimSpmiApid> Apids = SimSpmiDefaultApids();
  Apids[kSdamApid] = {0x172, 0};
  return Apids;
}

class SpmiSdamTest : public SimTest {
 protected:
  void AddArbiter(const SimSpmiOptions &Options, UINT32 Cell = 0) {
    Arbiters.push_back(std::make_unique<SimSpmiArbiter>(Sim.Mmio(), Options, Cell));
  }
  SimSpmiArbiter &Arbiter() { return *Arbiters.front(); }
  void InstallTree(const DtBytes &Blob) { Tree = std::make_unique<SimFirmwareTree>(Sim, Blob); }
  void SetPlatform(const char *Name) { std::strcpy(Config.BootGuardPlatform, Name); }

  // Reads of the arbiter's register block at Base of Size bytes.
  UINTN ReadsIn(UINT64 Base, UINT64 Size) {
    UINTN Count = 0;
    for (const SimMmioEvent &Event : Sim.Mmio().Trace()) {
      Count += Event.Kind == SIM_MMIO_READ && Event.Address >= Base && Event.Address < Base + Size ? 1 : 0;
    }
    return Count;
  }

  BootConfig Config = {};
  SdamAccess Sdam = {};
  std::unique_ptr<SimFirmwareTree> Tree;
  std::vector<std::unique_ptr<SimSpmiArbiter>> Arbiters;
};

TEST_F(SpmiSdamTest, FindsTheArbiterOfEitherCompatibleWithTheOwnerOnAnySubnode) {
  for (const char *Compatible : {"qcom,canoe-spmi-pmic-arb", "qcom,spmi-pmic-arb"}) {
    for (int OwnerChild : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << Compatible << ", chnl_owner on subnode " << OwnerChild);
      ArbiterShape Shape;
      Shape.Compatible = Compatible;
      Shape.OwnerChild = OwnerChild;
      InstallTree(DtBuildTree(TreeWith({ArbiterNode(Shape)})));
      Arbiters.clear();
      AddArbiter(At(kTreeLayout));
      Config = {};
      Sdam = {};
      const size_t Before = LogLines().size();

      SpmiSdamInit(&Config, &Sdam);

      const Lines Log = LogLines();
      EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), (Lines{kArbiterFromTree, kReadyFromTree}));
      EXPECT_TRUE(Sdam.SpmiInitDone);
      EXPECT_TRUE(Sdam.SdamReady);
      EXPECT_EQ(Sdam.SdamObserverChannel, kTreeLayout.Observer + 32 * kSdamApid);
      EXPECT_EQ(Sdam.SdamWriteChannel, kTreeLayout.Channels + 512 * kSdamApid);
    }
  }
}

TEST_F(SpmiSdamTest, TheCanoeArbiterWinsOverAGenericOneEarlierInTheTree) {
  ArbiterShape Generic;
  Generic.Layout = kOtherTreeLayout;
  ArbiterShape Canoe;
  Canoe.Compatible = "qcom,canoe-spmi-pmic-arb";
  InstallTree(DtBuildTree(TreeWith({ArbiterNode(Generic), ArbiterNode(Canoe)})));
  SimSpmiOptions Other = At(kOtherTreeLayout);
  Other.Apids = ApidsWithoutSdam();
  Other.Apids[30] = {SIM_SDAM_PERIPHERAL, 0};
  AddArbiter(Other);
  AddArbiter(At(kTreeLayout));

  SpmiSdamInit(&Config, &Sdam);

  EXPECT_EQ(LogLines(), (Lines{kArbiterFromTree, kReadyFromTree}));
}

struct FallbackCase {
  const char *Name;
  DtBytes Tree;  // empty: the firmware has no tree
};

std::vector<FallbackCase> TreesWithoutAUsableArbiter() {
  ArbiterShape NoOwner;
  NoOwner.OwnerChild = -1;
  ArbiterShape NoObserver;
  NoObserver.Names = {"core", "chnl_map", "chnls"};
  ArbiterShape OtherCompatible;
  OtherCompatible.Compatible = "qcom,spmi-pmic-arb-v9";
  DtBytes Damaged = DtBuildTree(TreeWith({ArbiterNode(ArbiterShape())}));
  Damaged[0] ^= 0xFF;
  return {
      {"no device tree", {}},
      {"a damaged header", Damaged},
      {"no arbiter node", DtBuildTree(TreeWith({}))},
      {"an arbiter of another kind", DtBuildTree(TreeWith({ArbiterNode(OtherCompatible)}))},
      {"no chnl_owner on any subnode", DtBuildTree(TreeWith({ArbiterNode(NoOwner)}))},
      {"no obsrvr region", DtBuildTree(TreeWith({ArbiterNode(NoObserver)}))},
  };
}

TEST_F(SpmiSdamTest, WithoutAUsableTreeTheNamedPlatformUsesItsFixedAddresses) {
  AddArbiter(SimSpmiOptions());
  for (const FallbackCase &Case : TreesWithoutAUsableArbiter()) {
    for (const char *Platform : {"qcom-sm8845", "QCOM-SM8845", "Qcom-Sm8845"}) {
      SCOPED_TRACE(testing::Message() << Case.Name << ", platform " << Platform);
      Tree.reset();
      if (!Case.Tree.empty()) {
        InstallTree(Case.Tree);
      }
      Config = {};
      Sdam = {};
      SetPlatform(Platform);
      const size_t Before = LogLines().size();

      SpmiSdamInit(&Config, &Sdam);

      const Lines Log = LogLines();
      EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), (Lines{kArbiterFixed, kReadyFixed}));
      EXPECT_EQ(Sdam.SdamObserverChannel, SimSpmiFixedLayout().Observer + 32 * kSdamApid);
      EXPECT_EQ(Sdam.SdamWriteChannel, SimSpmiFixedLayout().Channels + 512 * kSdamApid);
    }
  }
}

TEST_F(SpmiSdamTest, WithoutAUsableTreeOrANamedPlatformTheGuardStaysOffSilently) {
  for (const FallbackCase &Case : TreesWithoutAUsableArbiter()) {
    for (const char *Platform : {"", "qcom-sm8846", "qcom-sm884"}) {
      SCOPED_TRACE(testing::Message() << Case.Name << ", platform '" << Platform << "'");
      Tree.reset();
      if (!Case.Tree.empty()) {
        InstallTree(Case.Tree);
      }
      Config = {};
      Sdam = {};
      SetPlatform(Platform);

      SpmiSdamInit(&Config, &Sdam);

      EXPECT_TRUE(Sdam.SpmiInitDone);
      EXPECT_FALSE(Sdam.SdamReady);
    }
  }
  // Not a register was touched: there is no arbiter to touch.
  EXPECT_EQ(Sim.Mmio().AccessCount(), 0U);
  EXPECT_EQ(LogLines(), Lines{});
}

TEST_F(SpmiSdamTest, OnlyVersionEightAndLaterIsUsed) {
  InstallTree(DtBuildTree(TreeWith({ArbiterNode(ArbiterShape())})));
  const struct {
    UINT32 Version;
    const char *Line;
  } Cases[] = {
      {0x80000000, kReadyFromTree},
      {0x80020001, kReadyFromTree},
      {0xFFFFFFFE, kReadyFromTree},
      {0x7FFFFFFF, "boot-guard: SPMI ver=0x7FFFFFFF unsupported (fdt)"},
      {0x70000000, "boot-guard: SPMI ver=0x70000000 unsupported (fdt)"},
      {0x00000000, "boot-guard: SPMI ver=0x00000000 unsupported (fdt)"},
      {0xFFFFFFFF, "boot-guard: SPMI ver=0xFFFFFFFF unsupported (fdt)"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << std::hex << Case.Version);
    Arbiters.clear();
    SimSpmiOptions Options = At(kTreeLayout);
    Options.Version = Case.Version;
    AddArbiter(Options);
    Config = {};
    Sdam = {};
    Sim.Mmio().ClearTrace();
    const size_t Before = LogLines().size();

    SpmiSdamInit(&Config, &Sdam);

    const Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), (Lines{kArbiterFromTree, Case.Line}));
    const bool Supported = std::string(Case.Line) == kReadyFromTree;
    EXPECT_EQ(Sdam.SdamReady, Supported ? TRUE : FALSE);
    if (!Supported) {
      // Version and features, nothing further.
      EXPECT_EQ(Sim.Mmio().Trace().size(), 2U);
    }
  }
}

TEST_F(SpmiSdamTest, TheApidCountComesFromTheFeaturesAndIsCappedAt2048) {
  InstallTree(DtBuildTree(TreeWith({ArbiterNode(ArbiterShape())})));
  const struct {
    UINT32 Features;
    bool Sdam;  // the arbiter has the SDAM at APID 21
    UINTN MapReads;
    const char *Line;
  } Cases[] = {
      {40, true, 22, kReadyFromTree},
      {22, true, 22, kReadyFromTree},
      {21, true, 21, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      {0, false, 2048, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      {0x1FFF, false, 2048, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      {0x801, false, 2048, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      {0x800, false, 2048, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      {0x7FF, false, 2047, "boot-guard: sdam@7100 EE=0 APID not found (fdt)"},
      // Bits above the low 13 are not part of the count.
      {0xFFFF0000 | 30, true, 22, kReadyFromTree},
      {0x2000, true, 22, kReadyFromTree},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(testing::Message() << "features 0x" << std::hex << Case.Features);
    Arbiters.clear();
    SimSpmiOptions Options = At(kTreeLayout);
    Options.Features = Case.Features;
    if (!Case.Sdam) {
      Options.Apids = ApidsWithoutSdam();
    }
    AddArbiter(Options);
    Config = {};
    Sdam = {};
    Sim.Mmio().ClearTrace();
    const size_t Before = LogLines().size();

    SpmiSdamInit(&Config, &Sdam);

    const Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), (Lines{kArbiterFromTree, Case.Line}));
    EXPECT_EQ(ReadsIn(kTreeLayout.ChannelMap, 2048 * 4), Case.MapReads);
  }
}

TEST_F(SpmiSdamTest, AnSdamApidOfAnotherEnvironmentIsPassedOver) {
  InstallTree(DtBuildTree(TreeWith({ArbiterNode(ArbiterShape())})));
  SimSpmiOptions Options = At(kTreeLayout);
  Options.Apids[5] = {SIM_SDAM_PERIPHERAL, 2};
  AddArbiter(Options);

  SpmiSdamInit(&Config, &Sdam);

  EXPECT_EQ(LogLines(), (Lines{kArbiterFromTree, kReadyFromTree}));
  EXPECT_EQ(Sdam.SdamObserverChannel, kTreeLayout.Observer + 32 * kSdamApid);
}

// Fixed addresses no tree vouches for are used only where the firmware
// knows them as device registers: asked through the DXE services, or, on
// firmware without them, found in the memory map's MMIO descriptors. A
// machine without the arbiter gets one line and no register access.
TEST_F(SpmiSdamTest, FixedAddressesTheFirmwareDoesNotKnowAreNeverTouched) {
  const SimSpmiLayout Fixed = SimSpmiFixedLayout();
  auto Mmio = [](UINT64 Base, UINT64 Bytes) {
    return EFI_MEMORY_DESCRIPTOR{EfiMemoryMappedIO, Base, 0, Bytes / EFI_PAGE_SIZE, 0x8000000000000001ULL};
  };
  // What the arbiter's setup and commands can reach, region by region.
  const std::vector<EFI_MEMORY_DESCRIPTOR> Regions = {
      Mmio(Fixed.Core, 0x3000), Mmio(Fixed.ChannelMap, 0x2000), Mmio(Fixed.ChannelOwner, 0x2000),
      Mmio(Fixed.Observer, 0x10000), Mmio(Fixed.Channels, 0x100000)};
  const struct {
    const char *Name;
    bool Arbiter;  // the machine has it at the fixed addresses
    bool Dxe;      // the firmware publishes the DXE services
    size_t MmioDescriptors;  // of Regions, in the memory map
    bool Used;
  } Cases[] = {
      {"no arbiter, asked through the DXE services", false, true, 0, false},
      {"no arbiter, no DXE services, no MMIO descriptors", false, false, 0, false},
      {"no arbiter, but the map lists its registers but the last", false, false, 4, false},
      {"the arbiter, without DXE services, its registers in the map", true, false, 5, true},
      {"the arbiter, without DXE services or MMIO descriptors", true, false, 0, false},
  };
  SetPlatform("qcom-sm8845");
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Arbiters.clear();
    if (Case.Arbiter) {
      AddArbiter(SimSpmiOptions());
    }
    if (!Case.Dxe) {
      Sim.RemoveDxeServices();
    }
    Sim.MemoryMap().Clear();
    for (size_t Index = 0; Index < Case.MmioDescriptors; Index++) {
      Sim.MemoryMap().AddDescriptor(Regions[Index]);
    }
    Sdam = {};
    const UINTN Accesses = Sim.Mmio().AccessCount();
    const size_t Before = LogLines().size();

    SpmiSdamInit(&Config, &Sdam);

    const Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), Case.Used ? (Lines{kArbiterFixed, kReadyFixed}) : Lines{kFixedUnknown});
    EXPECT_EQ(Sdam.SdamReady, Case.Used ? TRUE : FALSE);
    if (!Case.Used) {
      EXPECT_EQ(Sim.Mmio().AccessCount(), Accesses);
    }
  }
}

struct SetupFaultCase {
  const char *Name;
  void (*Break)(SimSpmiOptions &Options);
  const char *Line;
};

TEST_F(SpmiSdamTest, EverySetupFaultEndsInItsLineAndLeavesTheGuardOff) {
  const SetupFaultCase Cases[] = {
      {"the SDAM's APID owned by environment 2", [](SimSpmiOptions &O) { O.Apids[kSdamApid].Owner = 2; },
       "boot-guard: sdam@7100 EE=0 APID not found (qcom-sm8845)"},
      {"a size register of 8", [](SimSpmiOptions &O) { O.SdamSize = 8; }, "boot-guard: sdam@7144 sanity failed (sz=0x08)"},
      {"a size register of 0", [](SimSpmiOptions &O) { O.SdamSize = 0; }, "boot-guard: sdam@7144 sanity failed (sz=0x00)"},
      {"reads end with error bit 1", [](SimSpmiOptions &O) { O.ReadErrorBits = 0x2; }, "boot-guard: sdam@7144 sanity failed (sz=0x00)"},
      {"reads end with error bit 2", [](SimSpmiOptions &O) { O.ReadErrorBits = 0x4; }, "boot-guard: sdam@7144 sanity failed (sz=0x00)"},
      {"reads end with error bit 3", [](SimSpmiOptions &O) { O.ReadErrorBits = 0x8; }, "boot-guard: sdam@7144 sanity failed (sz=0x00)"},
      {"a read channel that never completes", [](SimSpmiOptions &O) { O.ObserverHangs = true; },
       "boot-guard: sdam@7144 sanity failed (sz=0x00)"},
      {"version 7", [](SimSpmiOptions &O) { O.Version = 0x70000000; }, "boot-guard: SPMI ver=0x70000000 unsupported (qcom-sm8845)"},
      {"a dead bus", [](SimSpmiOptions &O) { O.Version = 0xFFFFFFFF; }, "boot-guard: SPMI ver=0xFFFFFFFF unsupported (qcom-sm8845)"},
  };
  SetPlatform("qcom-sm8845");
  for (const SetupFaultCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Arbiters.clear();
    SimSpmiOptions Options;
    Case.Break(Options);
    AddArbiter(Options);
    Sdam = {};
    const size_t Before = LogLines().size();

    SpmiSdamInit(&Config, &Sdam);

    const Lines Log = LogLines();
    EXPECT_EQ(Lines(Log.begin() + Before, Log.end()), (Lines{kArbiterFixed, Case.Line}));
    EXPECT_FALSE(Sdam.SdamReady);
    EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));
    EXPECT_EQ(Arbiter().CellWriteCount(), 0U);
  }
}

TEST_F(SpmiSdamTest, AChannelThatNeverCompletesCostsItsPollsAndReturns) {
  SetPlatform("qcom-sm8845");
  SimSpmiOptions Options;
  Options.ObserverHangs = true;
  AddArbiter(Options);

  SpmiSdamInit(&Config, &Sdam);

  EXPECT_EQ(Arbiter().StatusReadCount(), 20000U);
}

class ReadySdamTest : public SpmiSdamTest {
 protected:
  void Start(const SimSpmiOptions &Options, UINT32 Cell = 0) {
    SetPlatform("qcom-sm8845");
    AddArbiter(Options, Cell);
    SpmiSdamInit(&Config, &Sdam);
    ASSERT_TRUE(Sdam.SdamReady);
    Sim.Mmio().ClearTrace();
  }
  UINTN Observer() const { return Sdam.SdamObserverChannel; }
  UINTN Writer() const { return Sdam.SdamWriteChannel; }
};

TEST_F(ReadySdamTest, ReadsOneToFourBytesLittleEndian) {
  Start(SimSpmiOptions(), 0xF8001A47);
  const UINT32 Expected[] = {0x47, 0x1A47, 0x001A47, 0xF8001A47};
  for (UINT32 Count = 1; Count <= 4; Count++) {
    UINT32 Value = 0xDEADBEEF;
    EXPECT_TRUE(SdamRead(Observer(), SDAM_CELL_REGISTER, Count, &Value));
    EXPECT_EQ(Value, Expected[Count - 1]) << Count;
  }
  UINT32 Size = 0;
  EXPECT_TRUE(SdamRead(Observer(), SDAM_SIZE_REGISTER, 1, &Size));
  EXPECT_EQ(Size, 4U);
}

TEST_F(ReadySdamTest, RefusesANullChannelAndCountsOutsideOneToFour) {
  Start(SimSpmiOptions(), 0xF8001A47);
  UINT32 Value = 7;
  EXPECT_FALSE(SdamRead(0, SDAM_CELL_REGISTER, 4, &Value));
  EXPECT_FALSE(SdamRead(Observer(), SDAM_CELL_REGISTER, 0, &Value));
  EXPECT_FALSE(SdamRead(Observer(), SDAM_CELL_REGISTER, 5, &Value));
  EXPECT_EQ(Value, 7U);
  EXPECT_EQ(Sim.Mmio().Trace().size(), 0U);
}

TEST_F(ReadySdamTest, AWriteOrdersDataBeforeCommandAndReadsTheCellBack) {
  SimSpmiOptions Options;
  Options.BusyPolls = 1;
  Start(Options);

  EXPECT_TRUE(SdamWriteCell(&Sdam, 0xF8001A47));

  const std::vector<SimMmioEvent> Expected = {
      {SIM_MMIO_STORE_BARRIER, 0, 0},
      {SIM_MMIO_WRITE, Writer() + 0x10, 0xF8001A47},
      {SIM_MMIO_FULL_BARRIER, 0, 0},
      {SIM_MMIO_STORE_BARRIER, 0, 0},
      {SIM_MMIO_WRITE, Writer() + 0x00, 0x00000B83},
      {SIM_MMIO_FULL_BARRIER, 0, 0},
      {SIM_MMIO_READ, Writer() + 0x08, 0},
      {SIM_MMIO_LOAD_BARRIER, 0, 0},
      {SIM_MMIO_READ, Writer() + 0x08, 1},
      {SIM_MMIO_LOAD_BARRIER, 0, 0},
      // The read-back: a read of 4 bytes at 0xB8 on the read channel.
      {SIM_MMIO_STORE_BARRIER, 0, 0},
      {SIM_MMIO_WRITE, Observer() + 0x00, 0x08000B83},
      {SIM_MMIO_FULL_BARRIER, 0, 0},
      {SIM_MMIO_READ, Observer() + 0x08, 0},
      {SIM_MMIO_LOAD_BARRIER, 0, 0},
      {SIM_MMIO_READ, Observer() + 0x08, 1},
      {SIM_MMIO_LOAD_BARRIER, 0, 0},
      {SIM_MMIO_READ, Observer() + 0x18, 0xF8001A47},
      {SIM_MMIO_LOAD_BARRIER, 0, 0},
  };
  const std::vector<SimMmioEvent> &Trace = Sim.Mmio().Trace();
  ASSERT_EQ(Trace.size(), Expected.size());
  for (size_t Index = 0; Index < Expected.size(); Index++) {
    SCOPED_TRACE(Index);
    EXPECT_EQ(Trace[Index].Kind, Expected[Index].Kind);
    EXPECT_EQ(Trace[Index].Address, Expected[Index].Address);
    EXPECT_EQ(Trace[Index].Value, Expected[Index].Value);
  }
  EXPECT_EQ(Arbiter().Cell(), 0xF8001A47U);
}

struct WriteFaultCase {
  const char *Name;
  void (*Break)(SimSpmiOptions &Options);
  UINT32 CellAfter;  // what the chip holds afterwards
};

TEST_F(ReadySdamTest, AWriteThatIsNotDoneCleanlyOrDoesNotReadBackFails) {
  const WriteFaultCase Cases[] = {
      {"a write-protected cell", [](SimSpmiOptions &O) { O.CellWriteProtected = true; }, 0xF6001447},
      {"write error bit 1", [](SimSpmiOptions &O) { O.WriteErrorBits = 0x2; }, 0xF6001447},
      {"write error bit 2", [](SimSpmiOptions &O) { O.WriteErrorBits = 0x4; }, 0xF6001447},
      {"write error bit 3", [](SimSpmiOptions &O) { O.WriteErrorBits = 0x8; }, 0xF6001447},
      {"a write channel that never completes", [](SimSpmiOptions &O) { O.WriteChannelHangs = true; }, 0xF6001447},
      // Written, but the read-back cannot say so.
      {"the cell's read-back fails", [](SimSpmiOptions &O) { O.CellReadErrorBits = 0x2; }, 0xF8001A47},
  };
  for (const WriteFaultCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Arbiters.clear();
    Config = {};
    Sdam = {};
    SimSpmiOptions Options;
    Case.Break(Options);
    Start(Options, 0xF6001447);
    if (HasFatalFailure()) {
      return;
    }

    EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));
    EXPECT_EQ(Arbiter().Cell(), Case.CellAfter);
  }
}

TEST_F(ReadySdamTest, AHungWriteCostsItsPollsAndSkipsTheReadBack) {
  SimSpmiOptions Options;
  Options.WriteChannelHangs = true;
  Start(Options);
  const UINTN Before = Arbiter().StatusReadCount();

  EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));

  EXPECT_EQ(Arbiter().StatusReadCount() - Before, 20000U);
  EXPECT_EQ(Arbiter().CellReadCount(), 0U);
}

TEST_F(SpmiSdamTest, NoWriteBeforeSetupSucceeded) {
  AddArbiter(SimSpmiOptions());
  SdamAccess Sdam = {FALSE, FALSE, SimSpmiFixedLayout().Observer + 32 * kSdamApid, SimSpmiFixedLayout().Channels + 512 * kSdamApid};
  EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));
  Sdam = {TRUE, TRUE, 0, SimSpmiFixedLayout().Channels + 512 * kSdamApid};
  EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));
  Sdam = {TRUE, TRUE, SimSpmiFixedLayout().Observer + 32 * kSdamApid, 0};
  EXPECT_FALSE(SdamWriteCell(&Sdam, 0xF8001A47));
  EXPECT_EQ(Sim.Mmio().AccessCount(), 0U);
}

struct RegCase {
  const char *Name;
  DtBytes RegNames;  // empty: no property
  size_t RegEntries;
  size_t RegTrim;  // bytes cut off the end of "reg"
  const char *Wanted;
  bool Found;
  UINT64 Address;
};

TEST(FdtRegByNameTest, FindsTheRegEntryAtTheIndexOfTheName) {
  const DtBytes Names = NamesOf({"core", "chnl_map", "obsrvr"});
  const DtBytes Unterminated(Names.begin(), Names.end() - 1);
  const RegCase Cases[] = {
      {"first", Names, 3, 0, "core", true, 0x0000000A00000000},
      {"second", Names, 3, 0, "chnl_map", true, 0x0000000B00000010},
      {"third", Names, 3, 0, "obsrvr", true, 0x0000000C00000020},
      {"a prefix of a name", Names, 3, 0, "chnl", false, 0},
      {"a name a name is a prefix of", Names, 3, 0, "cores", false, 0},
      {"names compare exactly", Names, 3, 0, "CORE", false, 0},
      {"the last name without its zero", Unterminated, 3, 0, "obsrvr", true, 0x0000000C00000020},
      {"no reg entry for the name", Names, 2, 0, "obsrvr", false, 0},
      {"a reg entry cut short", Names, 3, 1, "obsrvr", false, 0},
      {"the entries before a short one still count", Names, 3, 1, "chnl_map", true, 0x0000000B00000010},
      {"reg under 16 bytes", Names, 1, 1, "core", false, 0},
      {"no reg-names", {}, 3, 0, "core", false, 0},
      {"no reg", Names, 0, 0, "core", false, 0},
  };
  for (const RegCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    DtTestNode Node{"arb", {}, {}};
    if (!Case.RegNames.empty()) {
      Node.Properties.push_back({"reg-names", Case.RegNames});
    }
    if (Case.RegEntries > 0) {
      DtBytes Reg = RegOf({0x0000000A00000000, 0x0000000B00000010, 0x0000000C00000020});
      Reg.resize(16 * Case.RegEntries - Case.RegTrim);
      Node.Properties.push_back({"reg", Reg});
    }
    const DtBytes Blob = DtBuildTree(DtTestNode{"", {}, {Node}});
    const int Offset = fdt_path_offset(Blob.data(), "/arb");
    ASSERT_GE(Offset, 0);

    UINT64 Address = 0x1234;
    EXPECT_EQ(FdtRegByName(Blob.data(), Offset, Case.Wanted, &Address), Case.Found ? TRUE : FALSE);
    EXPECT_EQ(Address, Case.Found ? Case.Address : 0x1234U);
  }
}

TEST(FdtRegByNameTest, AnEmptyRegNamesPropertyFindsNothing) {
  DtTestNode Node{"arb", {{"reg-names", DtBytes{}}, {"reg", RegOf({0x1000})}}, {}};
  const DtBytes Blob = DtBuildTree(DtTestNode{"", {}, {Node}});
  UINT64 Address = 0;
  EXPECT_FALSE(FdtRegByName(Blob.data(), fdt_path_offset(Blob.data(), "/arb"), "", &Address));
}

}  // namespace
