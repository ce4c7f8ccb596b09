// The firmware's device-tree fix-ups on an entry's DTB file, through the
// simulated EFI_DT_FIXUP_PROTOCOL: when they run, the larger copy a
// firmware may ask for, and what the entry boots with when they fail.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "efi/Guids.h"
#include "platform/DeviceTreeInstall.h"
#include "sim/SimDtFixup.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/DtTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const UINT32 kBothFlags = EFI_DT_APPLY_FIXUPS | EFI_DT_RESERVE_MEMORY;

DtTestNode BoardTree(const std::string &Model) {
  return DtTestNode{"", {{"model", DtText(Model)}}, {{"chosen", {}, {}}}};
}

// The reservation map of Tree as "address+size" lines.
Lines Reservations(const VOID *Tree) {
  Lines Found;
  for (int Index = 0; Index < fdt_num_mem_rsv(Tree); Index++) {
    uint64_t Address = 0, Size = 0;
    fdt_get_mem_rsv(Tree, Index, &Address, &Size);
    Found.push_back(std::to_string(Address) + "+" + std::to_string(Size));
  }
  return Found;
}

bool HasFixupMarker(const VOID *Tree) {
  int Length = 0;
  const VOID *Value = fdt_getprop(Tree, 0, "tolvar,sim-fixup", &Length);
  return Value != nullptr && std::string(static_cast<const char *>(Value), Length) == std::string("applied", 8);
}

class DtFixupTest : public ConfigTest {
 protected:
  DtFixupTest() : Volume(Sim.Protocols()), Firmware(Sim, DtBuildTree(BoardTree("firmware"))) {
    DtBytes File = DtBuildTree(BoardTree("file"));
    Volume.AddFile("\\EFI\\Tolvar\\board.dtb", std::vector<UINT8>(File.begin(), File.end()));
  }

  struct Attempt {
    EFI_STATUS Status;
    Lines Log;
    std::unique_ptr<InstalledDeviceTree> Tree;
  };

  // Installs the tree of an entry with Dtb and a /chosen value.
  Attempt Install(const std::string &Dtb) {
    BootConfig &Config = Load("version = 1\n[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"" + Dtb +
                                  "\"\n[entry.chosen]\nbootargs = \"entry\"\n",
                              Volume.Handle());
    size_t Mark = LogLines().size();
    Attempt Result;
    Result.Tree = std::make_unique<InstalledDeviceTree>();
    Result.Status = InstallEntryDeviceTree(&Config, &Config.Entries[0], Result.Tree.get());
    Lines All = LogLines();
    Result.Log = Lines(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end());
    return Result;
  }

  std::string InstalledLine(const Attempt &Result) {
    return "dt: installed " + std::to_string(Result.Tree->Size()) + " bytes, 0 global + 1 entry patch(es)";
  }

  SimVolume Volume;
  SimFirmwareTree Firmware;
};

TEST_F(DtFixupTest, AFileGetsTheFirmwaresFixupsAfterThePatches) {
  SimDtFixup Fixup(Sim);

  Attempt Result = Install("board.dtb");

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  ASSERT_EQ(Fixup.Calls().size(), 1u);
  EXPECT_EQ(Fixup.Calls()[0].Flags, kBothFlags);
  EXPECT_EQ(Fixup.Calls()[0].Status, EFI_SUCCESS);
  const VOID *Tree = Result.Tree->Tree();
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Tree);
  EXPECT_TRUE(HasFixupMarker(Tree));
  EXPECT_EQ(Reservations(Tree), Lines{std::to_string(SIM_DT_FIXUP_RESERVED_ADDRESS) + "+" + std::to_string(SIM_DT_FIXUP_RESERVED_SIZE)});
  // The file's own content and the entry's patch are still there, packed.
  EXPECT_EQ(DtTreeLines(Tree), (Lines{"/", "/:tolvar,sim-fixup=61 70 70 6c 69 65 64 00", "/:model=66 69 6c 65 00", "/chosen",
                                      "/chosen:bootargs=65 6e 74 72 79 00"}));
  EXPECT_EQ(Result.Tree->Size(), fdt_totalsize(Tree));
  EXPECT_EQ(Result.Log, (Lines{"dt: firmware fix-ups applied", InstalledLine(Result)}));
}

TEST_F(DtFixupTest, TheFirmwaresOwnTreeIsLeftToItAndNoProtocolChangesNothing) {
  {
    SimDtFixup Fixup(Sim);
    Attempt Result = Install("firmware");
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_TRUE(Fixup.Calls().empty());
    EXPECT_FALSE(HasFixupMarker(Result.Tree->Tree()));
    EXPECT_EQ(Result.Log, Lines{InstalledLine(Result)});
  }
  Attempt Result = Install("board.dtb");
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_FALSE(HasFixupMarker(Result.Tree->Tree()));
  EXPECT_EQ(Reservations(Result.Tree->Tree()), Lines{});
  EXPECT_EQ(Result.Log, Lines{InstalledLine(Result)});
}

// A firmware that wants more room than the working copy has gets a larger
// copy with everything in it; only the installed copy's pages stay.
TEST_F(DtFixupTest, AFirmwareThatAsksForRoomGetsALargerCopy) {
  SimDtFixup Fixup(Sim, 3 * DT_WORKING_ROOM);

  Attempt Result = Install("board.dtb");

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  ASSERT_EQ(Fixup.Calls().size(), 2u);
  EXPECT_EQ(Fixup.Calls()[0].Status, EFI_BUFFER_TOO_SMALL);
  EXPECT_GT(Fixup.Calls()[0].Answered, Fixup.Calls()[0].BufferSize);
  EXPECT_EQ(Fixup.Calls()[1].BufferSize, Fixup.Calls()[0].Answered);
  EXPECT_EQ(Fixup.Calls()[1].Status, EFI_SUCCESS);
  const VOID *Tree = Result.Tree->Tree();
  EXPECT_TRUE(HasFixupMarker(Tree));
  EXPECT_EQ(DtTreeLines(Tree)[4], "/chosen:bootargs=65 6e 74 72 79 00");
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Tree);
  std::vector<SimPageRange> Ranges = Sim.Pool().LivePageRanges();
  ASSERT_EQ(Ranges.size(), 1u);
  EXPECT_EQ(reinterpret_cast<VOID *>(Ranges[0].Address), Tree);
  EXPECT_EQ(Ranges[0].Type, EfiACPIReclaimMemory);
  EXPECT_GE(Ranges[0].Pages * 4096, Fixup.Calls()[0].Answered);
  EXPECT_EQ(Result.Log, (Lines{"dt: firmware fix-ups applied", InstalledLine(Result)}));

  Result.Tree->Restore();
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Firmware.Address());
}

// Fix-ups that fail, or give back no whole tree, are said, and the entry
// boots with its tree as the patches left it, as with a failing patch.
TEST_F(DtFixupTest, FailingFixupsAreSaidAndTheTreeIsInstalledWithoutThem) {
  struct Case {
    const char *Name;
    void (*Arrange)(SimDtFixup &);
    size_t Calls;
    const char *Line;
  } Cases[] = {
      {"failure", [](SimDtFixup &Fixup) { Fixup.FailWith(EFI_DEVICE_ERROR); }, 1, "dt: firmware fix-ups failed: Device Error"},
      {"asks for more for ever", [](SimDtFixup &Fixup) { Fixup.AlwaysAskForMore(); }, 4,
       "dt: firmware fix-ups failed: Buffer Too Small"},
      // libfdt's full check takes a structure block that ends before any
      // node; the kernel's stub cannot use it.
      {"a result without its root node", [](SimDtFixup &Fixup) { Fixup.BreakRoot(); }, 1,
       "dt: firmware fix-up result refused: no root node"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    SimDtFixup Fixup(Sim);
    C.Arrange(Fixup);

    Attempt Result = Install("board.dtb");

    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Fixup.Calls().size(), C.Calls);
    EXPECT_FALSE(HasFixupMarker(Result.Tree->Tree()));
    EXPECT_EQ(DtTreeLines(Result.Tree->Tree()),
              (Lines{"/", "/:model=66 69 6c 65 00", "/chosen", "/chosen:bootargs=65 6e 74 72 79 00"}));
    EXPECT_EQ(Result.Log, (Lines{C.Line, InstalledLine(Result)}));
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 1u);
    Result.Tree->Restore();
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  }
}

}  // namespace
