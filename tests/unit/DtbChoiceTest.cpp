// dtb = "auto:DIR": the DTB file chosen for the machine the firmware's tree
// describes, by the root compatible lists, and what an entry gets when
// there is no tree to choose by or nothing fits.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <memory>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "efi/Guids.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/DtbChoice.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/DtTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// A compatible list as property bytes: each string with its zero.
DtBytes Compatible(const std::vector<std::string> &Strings) {
  DtBytes Bytes;
  for (const std::string &Each : Strings) {
    DtBytes One = DtText(Each);
    Bytes.insert(Bytes.end(), One.begin(), One.end());
  }
  return Bytes;
}

// A tree whose root has Strings as its compatible list (none for an empty
// list) and Model as its model.
DtBytes MachineTree(const std::vector<std::string> &Strings, const std::string &Model = "m") {
  DtTestNode Root{"", {{"model", DtText(Model)}}, {{"chosen", {}, {}}}};
  if (!Strings.empty()) {
    Root.Properties.insert(Root.Properties.begin(), {"compatible", Compatible(Strings)});
  }
  return DtBuildTree(Root);
}

// A tree fits where its own first string is one of the firmware's; sharing
// only the SoC string makes it another board's tree.
TEST(DtbMatchRankTest, TheCandidatesFirstStringRanksByItsPlaceInTheFirmwaresList) {
  struct Case {
    std::vector<std::string> Firmware;
    std::vector<std::string> Candidate;
    UINT32 Rank;
  } Cases[] = {
      {{"acme,tab-7", "acme,sm8250"}, {"acme,tab-7", "acme,sm8250"}, 0},
      {{"acme,tab-7", "acme,sm8250"}, {"acme,tab-7"}, 0},
      {{"acme,tab-7", "acme,sm8250"}, {"acme,tab-9", "acme,sm8250"}, DTB_NO_MATCH},
      {{"acme,tab-7", "acme,sm8250"}, {"acme,sm8250"}, 1},
      {{"acme,tab-7", "acme,sm8250"}, {"acme,sm8250", "acme,tab-7"}, 1},
      {{"google,lazor-rev0", "google,lazor", "qcom,sc7180"}, {"acer,aspire1", "qcom,sc7180"}, DTB_NO_MATCH},
      {{"google,lazor-rev0", "google,lazor", "qcom,sc7180"}, {"google,lazor", "qcom,sc7180"}, 1},
      {{"acme,tab-7", "acme,sm8250"}, {"other,board"}, DTB_NO_MATCH},
      // Whole strings only: a prefix is another machine.
      {{"acme,tab-7"}, {"acme,tab-70", "acme,tab"}, DTB_NO_MATCH},
      {{}, {"acme,tab-7"}, DTB_NO_MATCH},
      {{"acme,tab-7"}, {}, DTB_NO_MATCH},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(::testing::PrintToString(C.Firmware) + " vs " + ::testing::PrintToString(C.Candidate));
    DtBytes Firmware = MachineTree(C.Firmware);
    DtBytes Candidate = MachineTree(C.Candidate);
    EXPECT_EQ(DtbMatchRank(Firmware.data(), Candidate.data()), C.Rank);
  }
}

class DtbChoiceTest : public ConfigTest {
 protected:
  DtbChoiceTest() : Volume(Sim.Protocols()) {
    // Name order is a.dtb, B.DTB, c.dtb; only the .dtb names count.
    AddTree("\\EFI\\Tolvar\\dtbs\\a.dtb", MachineTree({"acme,tab-9", "acme,sm8250"}, "a"));
    AddTree("\\EFI\\Tolvar\\dtbs\\B.DTB", MachineTree({"acme,tab-7", "acme,sm8250"}, "B"));
    AddTree("\\EFI\\Tolvar\\dtbs\\c.dtb", MachineTree({"acme,sm8250"}, "c"));
    AddTree("\\EFI\\Tolvar\\dtbs\\d.dtb.txt", MachineTree({"other,board"}, "d"));
    AddTree("\\EFI\\Tolvar\\dtbs\\e.dtbo", MachineTree({"other,board"}, "e"));
    Volume.AddFile("\\EFI\\Tolvar\\dtbs\\broken.dtb", "not a tree");
  }

  void AddTree(const std::string &Path, const DtBytes &Tree) { Volume.AddFile(Path, std::vector<UINT8>(Tree.begin(), Tree.end())); }

  struct Attempt {
    EFI_STATUS Status;
    Lines Log;
    std::unique_ptr<InstalledDeviceTree> Tree;
    UINTN PoolLeft;  // pool buffers the installation left live
  };

  Attempt Install(const std::string &Dtb) {
    BootConfig &Config = Load("version = 1\n[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"" + Dtb + "\"\n", Volume.Handle());
    size_t Mark = LogLines().size();
    UINTN PoolBefore = Sim.Pool().LivePoolCount();
    Attempt Result;
    Result.Tree = std::make_unique<InstalledDeviceTree>();
    Result.Status = InstallEntryDeviceTree(&Config, &Config.Entries[0], Result.Tree.get());
    Result.PoolLeft = Sim.Pool().LivePoolCount() - PoolBefore;
    Lines All = LogLines();
    Result.Log = Lines(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end());
    return Result;
  }

  // The model of the installed tree: which file it was made from.
  static std::string ModelOf(const VOID *Tree) {
    const VOID *Model = fdt_getprop(Tree, 0, "model", nullptr);
    return Model != nullptr ? static_cast<const char *>(Model) : "<none>";
  }

  SimVolume Volume;
};

const char kBrokenLine[] = "dt: auto passes over \\EFI\\Tolvar\\dtbs\\broken.dtb: not a flattened device tree";

TEST_F(DtbChoiceTest, TheFileForTheFirmwaresMostSpecificMachineIsInstalled) {
  struct Case {
    std::vector<std::string> Firmware;
    const char *Model;  // of the file chosen
    Lines Log;
  } Cases[] = {
      // The board itself wins over files that only share the SoC, even
      // those earlier in name order.
      {{"acme,tab-7", "acme,sm8250"}, "B",
       {"dt: auto chose \\EFI\\Tolvar\\dtbs\\B.DTB for the firmware's compatible 'acme,tab-7'"}},
      {{"acme,tab-9", "acme,sm8250"}, "a",
       {"dt: auto chose \\EFI\\Tolvar\\dtbs\\a.dtb for the firmware's compatible 'acme,tab-9'"}},
      // No file for the board: the SoC's generic tree, never another
      // board's (a.dtb, first in name order), after every file was looked
      // at.
      {{"acme,tab-8", "acme,sm8250"}, "c",
       {kBrokenLine, "dt: auto chose \\EFI\\Tolvar\\dtbs\\c.dtb for the firmware's compatible 'acme,sm8250'"}},
      {{"acme,tab-8", "acme,sm9999", "acme,sm8250"}, "c",
       {kBrokenLine, "dt: auto chose \\EFI\\Tolvar\\dtbs\\c.dtb for the firmware's compatible 'acme,sm8250'"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Model);
    SimFirmwareTree Firmware(Sim, MachineTree(C.Firmware, "firmware"));

    Attempt Result = Install("auto:dtbs");

    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    EXPECT_EQ(Result.PoolLeft, 0u) << Sim.Pool().LeakReport();
    EXPECT_EQ(ModelOf(Result.Tree->Tree()), C.Model);
    EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Result.Tree->Tree());
    Lines Expected = C.Log;
    Expected.push_back("dt: installed " + std::to_string(Result.Tree->Size()) + " bytes, 0 global + 0 entry patch(es)");
    EXPECT_EQ(Result.Log, Expected);
    Result.Tree->Restore();
    EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Firmware.Address());
  }
}

// Like a missing DTB file: the entry is not booted, nothing stays behind
// and the firmware's table is untouched.
TEST_F(DtbChoiceTest, NoTreeToChooseByOrNothingThatFitsStopsTheEntry) {
  struct Case {
    const char *Name;
    bool HasFirmwareTree;
    std::vector<std::string> Firmware;
    const char *Dtb;
    EFI_STATUS Status;
    Lines Log;
  } Cases[] = {
      {"no match", true, {"other,board", "other,soc"}, "auto:dtbs", EFI_NOT_FOUND,
       {kBrokenLine, "dt: no DTB in \\EFI\\Tolvar\\dtbs matches the firmware's compatible 'other,board', 'other,soc'"}},
      {"no root compatible", true, {}, "auto:dtbs", EFI_NOT_FOUND,
       {kBrokenLine, "dt: no DTB in \\EFI\\Tolvar\\dtbs matches the firmware's compatible ''"}},
      {"no firmware tree", false, {}, "auto:dtbs", EFI_NOT_FOUND,
       {"dt: auto \\EFI\\Tolvar\\dtbs needs the firmware's device tree, and none is installed"}},
      {"no directory", true, {"acme,tab-7"}, "auto:nodir", EFI_NOT_FOUND, {"dt: cannot read \\EFI\\Tolvar\\nodir: Not Found"}},
      {"a file, not a directory", true, {"acme,tab-7"}, "auto:dtbs/c.dtb", EFI_NOT_FOUND,
       {"dt: cannot read \\EFI\\Tolvar\\dtbs\\c.dtb: Not Found"}},
      // \EFI\Tolvar has no .dtb file of its own; its subfolder dtbs has.
      {"no .dtb file fits there or in a subfolder", true, {"other,board"}, "auto:", EFI_NOT_FOUND,
       {kBrokenLine, "dt: no DTB in \\EFI\\Tolvar\\ matches the firmware's compatible 'other,board'"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    std::unique_ptr<SimFirmwareTree> Firmware;
    if (C.HasFirmwareTree) {
      Firmware = std::make_unique<SimFirmwareTree>(Sim, MachineTree(C.Firmware, "firmware"));
    }
    Attempt Result = Install(C.Dtb);

    EXPECT_EQ(Result.Status, C.Status);
    EXPECT_EQ(Result.Tree->Tree(), nullptr);
    EXPECT_EQ(Result.Log, C.Log);
    EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Firmware ? Firmware->Address() : nullptr);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
    EXPECT_EQ(Result.PoolLeft, 0u) << Sim.Pool().LeakReport();
  }
}

// Debian installs trees one folder per vendor (dtbs/qcom/*.dtb): auto:
// looks one level into subfolders, in name order, at the place of their
// names among the files, and no deeper.
TEST_F(DtbChoiceTest, SubfoldersAreLookedIntoOneLevelDeep) {
  AddTree("\\EFI\\Tolvar\\debian\\acme\\tab-7.dtb", MachineTree({"acme,tab-7", "acme,sm8250"}, "acme/tab-7"));
  AddTree("\\EFI\\Tolvar\\debian\\acme\\sm8250.dtb", MachineTree({"acme,sm8250"}, "acme/sm8250"));
  AddTree("\\EFI\\Tolvar\\debian\\b-soc.dtb", MachineTree({"acme,sm8250"}, "b-soc"));
  AddTree("\\EFI\\Tolvar\\debian\\other\\deeper\\tab-9.dtb", MachineTree({"acme,tab-9"}, "deep"));
  Volume.AddFile("\\EFI\\Tolvar\\debian\\README", "trees by vendor");
  struct Case {
    std::vector<std::string> Firmware;
    const char *Model;  // of the file chosen, or null for none
    const char *Line;
  } Cases[] = {
      {{"acme,tab-7", "acme,sm8250"}, "acme/tab-7",
       "dt: auto chose \\EFI\\Tolvar\\debian\\acme\\tab-7.dtb for the firmware's compatible 'acme,tab-7'"},
      // Equal rank: the subfolder acme comes before b-soc.dtb in name order.
      {{"acme,tab-8", "acme,sm8250"}, "acme/sm8250",
       "dt: auto chose \\EFI\\Tolvar\\debian\\acme\\sm8250.dtb for the firmware's compatible 'acme,sm8250'"},
      // Two levels down is not looked at.
      {{"acme,tab-9"}, nullptr, "dt: no DTB in \\EFI\\Tolvar\\debian matches the firmware's compatible 'acme,tab-9'"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Line);
    SimFirmwareTree Firmware(Sim, MachineTree(C.Firmware, "firmware"));

    Attempt Result = Install("auto:debian");

    EXPECT_EQ(Result.Status, C.Model != nullptr ? EFI_SUCCESS : EFI_NOT_FOUND);
    ASSERT_FALSE(Result.Log.empty());
    EXPECT_EQ(Result.Log.front(), C.Line);
    EXPECT_EQ(Result.PoolLeft, 0u) << Sim.Pool().LeakReport();
    if (C.Model != nullptr) {
      EXPECT_EQ(ModelOf(Result.Tree->Tree()), C.Model);
      Result.Tree->Restore();
    }
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  }
}

}  // namespace
