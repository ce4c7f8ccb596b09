#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "efi/Guids.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/DtApply.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/DtTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

DtTestNode MachineTree() {
  return DtTestNode{"",
                    {{"model", DtText("sim")}},
                    {{"chosen", {{"bootargs", DtText("firmware")}}, {}}, {"memory@0", {{"device_type", DtText("memory")}}, {}}}};
}

// A patch of the global list and one of the entry's on the same property,
// and one of each of their own.
const char kPatches[] =
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"bootargs\"\nvalue = \"global\"\n"
    "[[dt_patch]]\nnode = \"/soc/new\"\nprop = \"n\"\nvalue = 1\n";

std::string EntryText(const std::string &Dtb) {
  return "[[entry]]\nid = \"e\"\npath = \"a.efi\"\n" + (Dtb.empty() ? "" : "dtb = \"" + Dtb + "\"\n") +
         "[entry.chosen]\nbootargs = \"entry\"\n";
}

class DeviceTreeInstallTest : public ConfigTest {
 protected:
  DeviceTreeInstallTest() : Volume(Sim.Protocols()) {}

  BootConfig &LoadConfig(const std::string &Body) { return Load("version = 1\n" + Body, Volume.Handle()); }

  VOID *TableNow() { return Sim.ConfigTables().Find(gFdtTableGuid); }

  struct Attempt {
    EFI_STATUS Status;
    VOID *Installed;
    UINTN Size;
    std::shared_ptr<InstalledDeviceTree> Tree;  // the owner; Tree->Restore() ends the attempt
  };

  Attempt Install(BootConfig &Config, UINTN EntryIndex = 0) {
    Attempt Result = {};
    Result.Tree = std::make_shared<InstalledDeviceTree>();
    Result.Status = InstallEntryDeviceTree(&Config, &Config.Entries[EntryIndex], Result.Tree.get());
    Result.Installed = Result.Tree->Tree();
    Result.Size = Result.Tree->Size();
    return Result;
  }

  // The log lines since Mark.
  Lines LogSince(size_t Mark) {
    Lines All = LogLines();
    return Lines(All.begin() + static_cast<std::ptrdiff_t>(Mark), All.end());
  }

  SimVolume Volume;
};

TEST_F(DeviceTreeInstallTest, TheFirmwareTreeIsCopiedPatchedInstalledAndPutBack) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  const DtBytes FirmwareBefore = Firmware.Bytes();
  BootConfig &Config = LoadConfig(kPatches + EntryText("firmware"));
  size_t Mark = LogLines().size();

  Attempt Result = Install(Config);

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  ASSERT_NE(Result.Installed, nullptr);
  EXPECT_EQ(TableNow(), Result.Installed);
  EXPECT_EQ(Result.Size, fdt_totalsize(Result.Installed));
  // Global patches first, so the entry's /chosen value wins.
  EXPECT_EQ(DtTreeLines(Result.Installed),
            (Lines{"/", "/:model=73 69 6d 00", "/soc", "/soc/new", "/soc/new:n=00 00 00 01", "/chosen",
                   "/chosen:bootargs=65 6e 74 72 79 00", "/memory@0", "/memory@0:device_type=6d 65 6d 6f 72 79 00"}));
  EXPECT_EQ(LogSince(Mark), (Lines{"dt: config: set on /soc/new:n created /soc",
                                   "dt: installed " + std::to_string(Result.Size) + " bytes, 2 global + 1 entry patch(es)"}));
  // The copy is packed and lives in pages that survive the hand-over.
  std::vector<SimPageRange> Ranges = Sim.Pool().LivePageRanges();
  ASSERT_EQ(Ranges.size(), 1u);
  EXPECT_EQ(Ranges[0].Type, EfiACPIReclaimMemory);
  EXPECT_EQ(reinterpret_cast<VOID *>(Ranges[0].Address), Result.Installed);
  EXPECT_EQ(Firmware.Bytes(), FirmwareBefore);

  Result.Tree->Restore();
  EXPECT_EQ(TableNow(), Firmware.Address());
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  EXPECT_EQ(Firmware.Bytes(), FirmwareBefore);
}

TEST_F(DeviceTreeInstallTest, AnEntryWithoutDtbLeavesTheFirmwareTreeAloneEvenWithGlobalPatches) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  const DtBytes FirmwareBefore = Firmware.Bytes();
  BootConfig &Config = LoadConfig(kPatches + EntryText(""));
  size_t Mark = LogLines().size();

  Attempt Result = Install(Config);

  EXPECT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Installed, nullptr);
  EXPECT_EQ(Result.Size, 0u);
  EXPECT_EQ(TableNow(), Firmware.Address());
  EXPECT_EQ(Firmware.Bytes(), FirmwareBefore);
  EXPECT_TRUE(Sim.ConfigTables().Calls().empty());
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  EXPECT_EQ(LogSince(Mark), Lines{});
}

TEST_F(DeviceTreeInstallTest, ADtbFileIsReadFromTheEntrysVolume) {
  DtBytes Tree = DtBuildTree(MachineTree());
  Volume.AddFile("\\EFI\\Tolvar\\Firmware", std::vector<UINT8>(Tree.begin(), Tree.end()));
  // No firmware tree: "Firmware" in other letter case is a file.
  BootConfig &Config = LoadConfig(EntryText("Firmware"));

  Attempt Result = Install(Config);

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(TableNow(), Result.Installed);
  Lines Listed = DtTreeLines(Result.Installed);
  EXPECT_NE(std::find(Listed.begin(), Listed.end(), "/chosen:bootargs=65 6e 74 72 79 00"), Listed.end());
  // Without a firmware table, putting it back removes the entry.
  Result.Tree->Restore();
  EXPECT_EQ(TableNow(), nullptr);
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
}

TEST_F(DeviceTreeInstallTest, RefusedSourcesLeaveNothingBehindAndTheTableUntouched) {
  const DtBytes Good = DtBuildTree(MachineTree());
  DtBytes Lying = Good;
  fdt_set_totalsize(Lying.data(), static_cast<uint32_t>(Good.size() + 100));
  // The reservation map's end lies beyond the tree: libfdt's header check
  // lets it pass, fdt_open_into would move a negative size.
  DtBytes Unterminated = Good;
  fdt_set_off_mem_rsvmap(Unterminated.data(), static_cast<uint32_t>((Good.size() - 8) & ~7u));
  ASSERT_EQ(fdt_check_header(Unterminated.data()), 0);
  ASSERT_LT(fdt_num_mem_rsv(Unterminated.data()), 0);
  DtBytes OldVersion = Good;  // passes the header check, but fdt_open_into refuses version 3
  fdt_set_version(OldVersion.data(), 3);
  fdt_set_last_comp_version(OldVersion.data(), 2);
  // Version 16 readers find names beyond the strings block its header
  // sizes; the version-17 copy would not.
  DtBytes ShortStrings = Good;
  fdt_set_version(ShortStrings.data(), 16);
  fdt_set_size_dt_strings(ShortStrings.data(), 0);
  ASSERT_EQ(fdt_check_full(ShortStrings.data(), ShortStrings.size()), 0);
  DtBytes CutName = Good;
  fdt_set_version(CutName.data(), 16);
  fdt_set_size_dt_strings(CutName.data(), fdt_size_dt_strings(Good.data()) - 1);
  struct RefusedCase {
    const char *Name;
    const char *Dtb;
    DtBytes File;  // \EFI\Tolvar\x.dtb, absent when Dtb names another file
    bool FirmwareTree;
    EFI_STATUS Status;
    Lines Log;
  };
  const RefusedCase kCases[] = {
      {"missing file", "missing.dtb", {}, true, EFI_NOT_FOUND, {"dt: cannot read \\EFI\\Tolvar\\missing.dtb: Not Found"}},
      {"empty file", "x.dtb", {}, true, EFI_VOLUME_CORRUPTED, {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"truncated header",
       "x.dtb",
       DtBytes(Good.begin(), Good.begin() + 20),
       true,
       EFI_VOLUME_CORRUPTED,
       {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"truncated tree",
       "x.dtb",
       DtBytes(Good.begin(), Good.end() - 8),
       true,
       EFI_VOLUME_CORRUPTED,
       {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"total size beyond the file", "x.dtb", Lying, true, EFI_VOLUME_CORRUPTED, {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"reservation map without its end",
       "x.dtb",
       Unterminated,
       true,
       EFI_VOLUME_CORRUPTED,
       {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"not a tree at all", "x.dtb", DtBytes(400, 0x42), true, EFI_VOLUME_CORRUPTED, {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"no firmware tree", "firmware", {}, false, EFI_NOT_FOUND, {"dt: entry wants the firmware DTB but none is installed"}},
      {"a version libfdt cannot open", "x.dtb", OldVersion, true, EFI_VOLUME_CORRUPTED, {}},
      {"version 16 with names beyond its strings block",
       "x.dtb",
       ShortStrings,
       true,
       EFI_VOLUME_CORRUPTED,
       {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
      {"version 16 with its last name cut by its strings block",
       "x.dtb",
       CutName,
       true,
       EFI_VOLUME_CORRUPTED,
       {"dt: \\EFI\\Tolvar\\x.dtb is not a flattened device tree"}},
  };
  for (const RefusedCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<SimFirmwareTree> Firmware;
    if (Case.FirmwareTree) {
      Firmware = std::make_unique<SimFirmwareTree>(Sim, Good);
    }
    Volume.Remove("\\EFI\\Tolvar\\x.dtb");
    if (std::strcmp(Case.Dtb, "x.dtb") == 0) {
      Volume.AddFile("\\EFI\\Tolvar\\x.dtb", std::vector<UINT8>(Case.File.begin(), Case.File.end()));
    }
    BootConfig &Config = LoadConfig(kPatches + EntryText(Case.Dtb));
    size_t Calls = Sim.ConfigTables().Calls().size();
    size_t Mark = LogLines().size();
    UINTN Pool = Sim.Pool().LivePoolCount();

    Attempt Result = Install(Config);

    EXPECT_EQ(Result.Status, Case.Status);
    EXPECT_EQ(Result.Installed, nullptr);
    EXPECT_EQ(Result.Size, 0u);
    EXPECT_EQ(LogSince(Mark), Case.Log);
    EXPECT_EQ(Sim.ConfigTables().Calls().size(), Calls);
    EXPECT_EQ(TableNow(), Firmware ? Firmware->Address() : nullptr);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Pool);
  }
}

TEST_F(DeviceTreeInstallTest, ATreeThatFailsTheFullCheckIsNotInstalled) {
  // The header is sound, but the first property's name lies past the
  // strings block: only a full check of the structure finds it.
  DtBytes Broken = DtBuildTree(MachineTree());
  const UINT32 FirstProperty = fdt_off_dt_struct(Broken.data()) + 8;  // behind the root's begin tag and empty name
  int Next = 0;
  ASSERT_EQ(fdt_next_tag(Broken.data(), 0, &Next), FDT_BEGIN_NODE);
  ASSERT_EQ(fdt_next_tag(Broken.data(), Next, &Next), FDT_PROP);
  const UINT32 NameOffset = 0x7FFF0000;
  for (int Byte = 0; Byte < 4; Byte++) {
    Broken[FirstProperty + 8 + Byte] = static_cast<UINT8>(NameOffset >> (24 - 8 * Byte));
  }
  Volume.AddFile("\\EFI\\Tolvar\\x.dtb", std::vector<UINT8>(Broken.begin(), Broken.end()));
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  BootConfig &Config = LoadConfig(EntryText("x.dtb"));
  UINTN Pool = Sim.Pool().LivePoolCount();
  size_t Mark = LogLines().size();

  Attempt Result = Install(Config);

  EXPECT_EQ(Result.Status, EFI_VOLUME_CORRUPTED);
  EXPECT_EQ(Result.Installed, nullptr);
  ASSERT_EQ(LogSince(Mark).size(), 1u);
  EXPECT_EQ(LogSince(Mark)[0].rfind("dt: the tree for the entry is not valid (FDT_ERR_", 0), 0u) << LogSince(Mark)[0];
  EXPECT_EQ(TableNow(), Firmware.Address());
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  EXPECT_EQ(Sim.Pool().LivePoolCount(), Pool);
}

// An older tree is copied as a version-17 tree with every node and
// property it had.
TEST_F(DeviceTreeInstallTest, AVersion16FileIsInstalledWithAllItsProperties) {
  DtBytes Tree = DtBuildTree(MachineTree());
  const Lines Before = DtTreeLines(Tree.data());
  fdt_set_version(Tree.data(), 16);
  Volume.AddFile("\\EFI\\Tolvar\\old.dtb", std::vector<UINT8>(Tree.begin(), Tree.end()));
  BootConfig &Config = LoadConfig("[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"old.dtb\"\n");

  Attempt Result = Install(Config);

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(fdt_version(Result.Installed), 17u);
  EXPECT_EQ(fdt_check_full(Result.Installed, Result.Size), 0);
  EXPECT_EQ(DtTreeLines(Result.Installed), Before);
  Result.Tree->Restore();
}

// Version 16 does not ask for an aligned structure block; such a tree is
// read byte by byte where its fields are not aligned, and copied whole.
TEST_F(DeviceTreeInstallTest, AVersion16FileWithAnUnalignedStructureBlockIsInstalled) {
  const DtBytes Aligned = DtBuildTree(MachineTree());
  const UINT32 Struct = fdt_off_dt_struct(Aligned.data());
  DtBytes Tree(Aligned.begin(), Aligned.begin() + Struct);
  Tree.insert(Tree.end(), {0, 0});
  Tree.insert(Tree.end(), Aligned.begin() + Struct, Aligned.end());
  fdt_set_version(Tree.data(), 16);
  fdt_set_off_dt_struct(Tree.data(), Struct + 2);
  fdt_set_off_dt_strings(Tree.data(), fdt_off_dt_strings(Aligned.data()) + 2);
  fdt_set_totalsize(Tree.data(), static_cast<uint32_t>(Tree.size()));
  ASSERT_EQ(fdt_off_dt_struct(Tree.data()) % 4, 2u);
  EXPECT_TRUE(DtIsOpenableTree(Tree.data(), Tree.size()));
  Volume.AddFile("\\EFI\\Tolvar\\odd.dtb", std::vector<UINT8>(Tree.begin(), Tree.end()));
  BootConfig &Config = LoadConfig("[[entry]]\nid = \"e\"\npath = \"a.efi\"\ndtb = \"odd.dtb\"\n");

  Attempt Result = Install(Config);

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(fdt_check_full(Result.Installed, Result.Size), 0);
  EXPECT_EQ(DtTreeLines(Result.Installed), DtTreeLines(Aligned.data()));
  Result.Tree->Restore();
}

TEST_F(DeviceTreeInstallTest, AFirmwareTableThatIsNotATreeCountsAsNone) {
  SimFirmwareTree Firmware(Sim, DtBytes(64, 0));
  BootConfig &Config = LoadConfig(EntryText("firmware"));
  size_t Mark = LogLines().size();
  Attempt Result = Install(Config);
  EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
  EXPECT_EQ(LogSince(Mark), Lines{"dt: entry wants the firmware DTB but none is installed"});
  EXPECT_EQ(TableNow(), Firmware.Address());
}

TEST_F(DeviceTreeInstallTest, FailingPageAllocationOrTableInstallationFreesWhatWasTaken) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  DtBytes Tree = DtBuildTree(MachineTree());
  Volume.AddFile("\\EFI\\Tolvar\\x.dtb", std::vector<UINT8>(Tree.begin(), Tree.end()));
  for (const char *Dtb : {"firmware", "x.dtb"}) {
    SCOPED_TRACE(Dtb);
    BootConfig &Config = LoadConfig(EntryText(Dtb));
    UINTN Pool = Sim.Pool().LivePoolCount();
    size_t Mark = LogLines().size();

    // The pages are the last allocation of an attempt without overlays.
    UINTN Before = Sim.Pool().AllocationCount();
    Attempt Result = Install(Config);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    UINTN Taken = Sim.Pool().AllocationCount() - Before;
    Result.Tree->Restore();
    Mark = LogLines().size();

    UINTN Injected = Sim.Pool().InjectedFailureCount();
    Sim.Pool().FailAllocation(Taken);
    Result = Install(Config);
    EXPECT_EQ(Sim.Pool().InjectedFailureCount(), Injected + 1);
    Sim.Pool().ClearAllocationFailures();
    EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Result.Installed, nullptr);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Pool);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
    EXPECT_EQ(TableNow(), Firmware.Address());

    Sim.ConfigTables().FailInstall(EFI_OUT_OF_RESOURCES);
    Result = Install(Config);
    Sim.ConfigTables().FailInstall(EFI_SUCCESS);
    EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Result.Installed, nullptr);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Pool);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
    EXPECT_EQ(TableNow(), Firmware.Address());
    EXPECT_EQ(LogSince(Mark), Lines{});
  }
}

TEST_F(DeviceTreeInstallTest, TheWorkingCopyHasRoomForTheTreeTheRoomAndEveryPatchValue) {
  // A 40,000-byte tree and a 3,000-byte overlay: 108,536 bytes, 27 pages.
  // Property values are padded to 4 bytes in the structure block and names
  // are not in the strings block: vary both until the tree lands on 40,000.
  DtBytes Tree;
  for (size_t Name = 0; Name < 4 && Tree.size() != 40000; Name++) {
    DtTestNode Root = MachineTree();
    Root.Properties.push_back({"pad" + std::string(Name, 'x'), DtBytes()});
    size_t Base = DtBuildTree(Root).size();
    for (size_t Pad = 40000 - Base; Pad + 8 > 40000 - Base && Tree.size() != 40000; Pad--) {
      Root.Properties.back().second = DtBytes(Pad, 0x11);
      Tree = DtBuildTree(Root);
    }
  }
  ASSERT_EQ(Tree.size(), 40000u);
  SimFirmwareTree Firmware(Sim, Tree);
  Volume.AddFile("\\EFI\\Tolvar\\o.dtbo", std::vector<UINT8>(3000, 0x22));
  BootConfig &Config = LoadConfig("[[dt_patch]]\nop = \"overlay\"\nfile = \"o.dtbo\"\n" +
                                  std::string("[[entry]]\npath = \"a.efi\"\ndtb = \"firmware\"\n"));
  size_t Mark = LogLines().size();

  Attempt Result = Install(Config);

  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  std::vector<SimPageRange> Ranges = Sim.Pool().LivePageRanges();
  ASSERT_EQ(Ranges.size(), 1u);
  EXPECT_EQ(Ranges[0].Pages, 27u);
  // The overlay is no tree: its failure is logged with the file's name, and
  // the tree is still installed, with the failed patch not counted.
  EXPECT_EQ(LogSince(Mark), (Lines{"dt: config: overlay on (overlay) failed: FDT_ERR_BADMAGIC",
                                   "dt: config: overlay \\EFI\\Tolvar\\o.dtbo not applied",
                                   "dt: installed " + std::to_string(Result.Size) + " bytes, 0 global + 0 entry patch(es)"}));
  Result.Tree->Restore();
}

TEST_F(DeviceTreeInstallTest, ASecondAttemptStartsFromTheFirmwaresOwnTree) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  BootConfig &Config = LoadConfig(EntryText("firmware") + "[[entry]]\nid = \"plain\"\npath = \"b.efi\"\ndtb = \"firmware\"\n");
  ASSERT_EQ(Config.EntryCount, 2u);

  Attempt First = Install(Config, 0);
  ASSERT_EQ(First.Status, EFI_SUCCESS);
  First.Tree->Restore();

  Attempt Second = Install(Config, 1);
  ASSERT_EQ(Second.Status, EFI_SUCCESS);
  EXPECT_EQ(DtTreeLines(Second.Installed), DtTreeLines(Firmware.Address()));
  Second.Tree->Restore();
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
}

TEST_F(DeviceTreeInstallTest, TheFirmwareTreeComesBackWhateverTheBootedImageDidToTheTable) {
  DtBytes Tree = DtBuildTree(MachineTree());
  Volume.AddFile("\\EFI\\Tolvar\\x.dtb", std::vector<UINT8>(Tree.begin(), Tree.end()));
  BootConfig &Config = LoadConfig(EntryText("x.dtb"));
  DtBytes Other = DtBuildTree(DtTestNode{"", {{"model", DtText("other")}}, {}});
  struct ImageCase {
    const char *Name;
    bool FirmwareTree;
    VOID *LeftByImage;  // what the image left in the table; the copy itself when it left it alone
    bool CopyLeft;
  };
  const ImageCase kCases[] = {
      {"image left the table alone", true, nullptr, true},
      {"image installed a tree of its own", true, Other.data(), false},
      {"image removed the table", true, nullptr, false},
      {"no firmware tree, image left the table alone", false, nullptr, true},
      {"no firmware tree, image removed the table", false, nullptr, false},
  };
  for (const ImageCase &Case : kCases) {
    SCOPED_TRACE(Case.Name);
    std::unique_ptr<SimFirmwareTree> Firmware;
    if (Case.FirmwareTree) {
      Firmware = std::make_unique<SimFirmwareTree>(Sim, Tree);
    }
    Attempt Result = Install(Config);
    ASSERT_EQ(Result.Status, EFI_SUCCESS);
    if (!Case.CopyLeft) {
      Sim.ConfigTables().Set(gFdtTableGuid, Case.LeftByImage);
    }
    Result.Tree->Restore();
    EXPECT_EQ(TableNow(), Firmware ? Firmware->Address() : nullptr);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  }
}

TEST_F(DeviceTreeInstallTest, ThePagesStayWhenTheFirmwareRefusesToTakeItsTableBack) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(MachineTree()));
  BootConfig &Config = LoadConfig(EntryText("firmware"));
  Attempt Result = Install(Config);
  ASSERT_EQ(Result.Status, EFI_SUCCESS);

  Sim.ConfigTables().FailInstall(EFI_OUT_OF_RESOURCES);
  Result.Tree->Restore();
  Sim.ConfigTables().FailInstall(EFI_SUCCESS);

  // The table still points at the copy, so its pages must stay valid.
  EXPECT_EQ(TableNow(), Result.Installed);
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 1u);
  EXPECT_EQ(fdt_check_header(Result.Installed), 0);
}

}  // namespace
