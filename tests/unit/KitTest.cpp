// Kits as a user lays them out: listed and automatically found kit
// directories, their Kit.toml with its header and conditions on the
// running machine, and what a loaded kit adds to the configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/ConfigSummary.h"
#include "boot/KextStaging.h"
#include "config/DriverSpec.h"
#include "config/KextSpec.h"
#include "config/Kit.h"
#include "config/KitMatch.h"
#include "config/Toml.h"
#include "efi/Guids.h"
#include "platform/PlatformState.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/DtTestSupport.h"
#include "ui/Display.h"

namespace {

using Lines = std::vector<std::string>;

// A Kit.toml with the header for Name and Body after it.
std::string Kit(const std::string &Name, const std::string &Body = "") {
  return "schema = 1\n[kit]\nname = \"" + Name + "\"\n" + Body;
}

class KitTest : public ConfigTest {
 protected:
  KitTest() : Volume(Sim.Protocols()) {}

  BootConfig &LoadConfig(const std::string &Body) {
    BootConfig &Config = Load("version = 1\n" + Body, Volume.Handle());
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << "the kits left files open";
    return Config;
  }

  void AddKit(const std::string &Directory, const std::string &Description) {
    Volume.AddFile(Directory + "\\Kit.toml", Description);
  }

  // The log's kit lines ("kit ..." and "config: kit ..."), in order.
  Lines KitLines() const {
    Lines Result;
    for (const std::string &Line : LogLines()) {
      if (Line.rfind("kit ", 0) == 0 || Line.rfind("config: kit ", 0) == 0) {
        Result.push_back(Line);
      }
    }
    return Result;
  }

  SimVolume Volume;
};

std::vector<std::string> DriverTexts(const BootConfig &Config) {
  std::vector<std::string> Texts;
  for (UINTN Index = 0; Index < Config.DriverCount; Index++) {
    const DriverSpec &Driver = Config.Drivers[Index];
    Texts.push_back(Text8(Driver.Source) + " " + Text16(Driver.Path) + " " + Text16(Driver.Args));
  }
  return Texts;
}

std::vector<std::string> PatchTexts(const BootConfig &Config) {
  std::vector<std::string> Texts;
  for (UINTN Index = 0; Index < Config.DtPatchCount; Index++) {
    const DtPatch &Patch = Config.DtPatches[Index];
    Texts.push_back(Text8(Patch.Source) + " op " + std::to_string(Patch.Op) + " " + Text8(Patch.Node) + " " +
                    Text8(Patch.Property) + " " + std::string(static_cast<const char *>(Patch.Value), Patch.ValueSize));
  }
  return Texts;
}

std::vector<std::string> AcpiTexts(const BootConfig &Config) {
  std::vector<std::string> Texts;
  for (UINTN Index = 0; Index < Config.AcpiTableCount; Index++) {
    Texts.push_back(Text8(Config.AcpiTables[Index].Source) + " " + Text16(Config.AcpiTables[Index].Path));
  }
  return Texts;
}

std::vector<std::string> KextTexts(const BootConfig &Config) {
  std::vector<std::string> Texts;
  for (UINTN Index = 0; Index < Config.KextCount; Index++) {
    const KextSpec &Kext = Config.Kexts[Index];
    Texts.push_back(Text8(Kext.EntryId) + " " + Text16(Kext.Bundle) + " " + Text16(Kext.Executable));
  }
  return Texts;
}

const char kPanelKit[] =
    "schema = 1\n"
    "[kit]\nname = \"panel\"\nversion = \"1.2\"\n"
    "[[driver]]\nfile = \"drivers/panel.efi\"\nargs = \"fast\"\n"
    "[[driver]]\nfile = \"/EFI/Shared/i2c.efi\"\n"
    "[[overlay]]\nfile = \"panel.dtbo\"\n"
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"panel\"\nvalue = \"on\"\n"
    "[[acpi]]\nfile = \"ssdt-panel.aml\"\n"
    "[[acpi]]\nname = \"no file: passed over\"\n"
    "[[kext]]\nentry = \"mac\"\nbundle = \"Kexts/Panel.kext\"\nexecutable = \"Contents/MacOS/Panel\"\n";

TEST_F(KitTest, AListedKitAddsItsMaterialAfterTheConfigurationsOwn) {
  AddKit("\\EFI\\Tolvar\\Kits\\panel.kit", kPanelKit);
  Volume.AddFile("\\EFI\\Tolvar\\Kits\\panel.kit\\panel.dtbo", "OVERLAY");
  BootConfig &Config = LoadConfig(
      "[[driver]]\npath = \"fs.efi\"\n"
      "[[dt_patch]]\nnode = \"/\"\nprop = \"model\"\nvalue = \"tab\"\n"
      "[acpi]\nadd = [\"dsdt.aml\"]\n"
      "[[kit]]\npath = \"Kits/panel.kit\"\n"
      "[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"kernel\"\n[[entry.kext]]\nbundle = \"Own.kext\"\n");

  EXPECT_STREQ(Config.StatusText, "");
  EXPECT_EQ(Config.KitsLoaded, 1u);
  EXPECT_EQ(Config.KitsSkipped, 0u);
  EXPECT_EQ(KitLines(), (Lines{"kit panel 1.2: loaded"}));
  EXPECT_EQ(DriverTexts(Config), (Lines{"config \\EFI\\Tolvar\\fs.efi <null>",
                                         "kit panel \\EFI\\Tolvar\\Kits\\panel.kit\\drivers\\panel.efi fast",
                                         "kit panel \\EFI\\Shared\\i2c.efi <null>"}));
  EXPECT_EQ(Config.Drivers[1].Path.Volume, Volume.Handle());
  // The overlay, read now, before the kit's patches.
  EXPECT_EQ(PatchTexts(Config),
            (Lines{"config op 0 / model " + std::string("tab", 4), "kit panel op 4 <null> <null> OVERLAY",
                   "kit panel op 0 /chosen panel " + std::string("on", 3)}));
  // The overlay keeps its file's path for the messages of a failure.
  EXPECT_EQ(Text16(Config.DtPatches[1].File), "\\EFI\\Tolvar\\Kits\\panel.kit\\panel.dtbo");
  EXPECT_EQ(Config.DtPatches[0].File, nullptr);
  EXPECT_EQ(AcpiTexts(Config), (Lines{"config \\EFI\\Tolvar\\dsdt.aml", "kit panel \\EFI\\Tolvar\\Kits\\panel.kit\\ssdt-panel.aml"}));
  EXPECT_EQ(Config.AcpiTables[1].Path.Volume, Volume.Handle());
  EXPECT_EQ(KextTexts(Config), (Lines{"mac \\EFI\\Tolvar\\Kits\\panel.kit\\Kexts\\Panel.kext "
                                      "\\EFI\\Tolvar\\Kits\\panel.kit\\Kexts\\Panel.kext\\Contents\\MacOS\\Panel"}));
  // The entry's own kexts stay the entry's.
  ASSERT_EQ(Config.Entries[0].KextCount, 1u);
  EXPECT_EQ(Text16(Config.Entries[0].Kexts[0].Bundle), "\\EFI\\Tolvar\\Own.kext");

  // What the summary line and the menu's status line show.
  LogConfigSummary(&Config, Config.DefaultIndex);
  EXPECT_EQ(LogLines()[LogLines().size() - 2],
            "config: 1 entries, 3 drivers, 3 dt patches, 2 acpi tables, 0 slices, 1 kits loaded, 0 skipped");
  PlatformState Platform;
  InitPlatformState(&Platform);
  UiContext Ui;
  UiSetup(&Config, &Platform, &Ui);
  EXPECT_EQ(SimUtf16ToUtf8(Ui.StatusLine), "drivers 0/0  kits 1");
}

TEST_F(KitTest, AKitThatCannotBeReadOrHasNoHeaderIsSkippedWithItsMessage) {
  const struct {
    const char *Description;  // null: no Kit.toml at all
    std::string Message;
  } Cases[] = {
      {nullptr, "kit \\EFI\\Tolvar\\Kits\\k.kit: no Kit.toml (Not Found)"},
      {"schema = 1\n[kit]\nname = \"k\"\nversion = 1.5\n",
       "kit \\EFI\\Tolvar\\Kits\\k.kit: line 4: invalid number (floats are not supported)"},
      {"[kit]\nname = \"k\"\nschema = 1\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"schema = 2\n[kit]\nname = \"k\"\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"schema = \"1\"\n[kit]\nname = \"k\"\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"schema = 1\n[kit]\nversion = \"1\"\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"schema = 1\n[kit]\nname = 7\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"schema = 1\nname = \"k\"\n", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
      {"", "kit \\EFI\\Tolvar\\Kits\\k.kit: needs [kit] name and schema = 1"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Message);
    Volume.Remove("\\EFI\\Tolvar\\Kits");
    Volume.AddDirectory("\\EFI\\Tolvar\\Kits\\k.kit");
    if (Case.Description != nullptr) {
      AddKit("\\EFI\\Tolvar\\Kits\\k.kit", std::string(Case.Description) + "[[driver]]\nfile = \"d.efi\"\n");
    }
    const size_t Before = ConfigMessages().size();
    BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n");
    EXPECT_EQ(Config.KitsLoaded, 0u);
    EXPECT_EQ(Config.KitsSkipped, 1u);
    EXPECT_EQ(Config.DriverCount, 0u);
    const Lines Messages = ConfigMessages();
    EXPECT_EQ(Lines(Messages.begin() + static_cast<std::ptrdiff_t>(Before), Messages.end()), Lines{Case.Message});
    EXPECT_EQ(std::string(Config.StatusText), Case.Message);
  }
}

// The machine the conditions are judged on: the vendor text, and the root
// compatible strings of the firmware's tree (none: no tree at all).
struct Machine {
  const CHAR16 *Vendor = u"EDK II";
  std::vector<std::string> Compatible = {"vendor,board-b", "vendor,soc"};
  bool Tree = true;
};

TEST_F(KitTest, ConditionsDecideOnTheRunningMachine) {
  const struct {
    const char *Match;
    Machine On;
    const char *Failed;  // null: the kit loads
  } Cases[] = {
      {"", {}, nullptr},
      {"arch = \"AARCH64\"", {}, nullptr},
      {"arch = [\"X64\", \"AARCH64\"]", {}, nullptr},
      {"arch = [1, \"AARCH64\"]", {}, nullptr},
      {"arch = \"aarch64\"", {}, "arch"},
      {"arch = [\"X64\"]", {}, "arch"},
      {"arch = []", {}, "arch"},
      {"arch = 64", {}, "arch"},
      {"fdt_compatible = \"vendor,soc\"", {}, nullptr},
      {"fdt_compatible = [\"vendor,board-a\", \"vendor,board-b\"]", {}, nullptr},
      {"fdt_compatible = [\"vendor,board-a\", \"vendor,board-b\"]", {.Tree = false}, "fdt_compatible"},
      {"fdt_compatible = \"vendor\"", {}, "fdt_compatible"},
      {"fdt_compatible = \"Vendor,soc\"", {}, "fdt_compatible"},
      {"fdt_compatible = \"\"", {.Compatible = {}}, "fdt_compatible"},
      {"firmware_vendor = \"EDK\"", {}, nullptr},
      {"firmware_vendor = \"II\"", {}, nullptr},
      {"firmware_vendor = [\"Acme\", \"EDK II\"]", {}, nullptr},
      {"firmware_vendor = \"Vendor\"", {.Vendor = u"Big Vendor Inc."}, nullptr},
      {"firmware_vendor = \"Vendor\"", {.Vendor = u"big vendor inc."}, "firmware_vendor"},
      {"firmware_vendor = \"EDK II \"", {}, "firmware_vendor"},
      {"firmware_vendor = \"EDK\"", {.Vendor = nullptr}, "firmware_vendor"},
      {"firmware_vendor = true", {}, "firmware_vendor"},
      {"firmware_vendor = \"Caf\xc3\xa9\"", {.Vendor = u"Caf?? SA"}, nullptr},
      {"requires_protocol = \"BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD\"", {}, nullptr},
      {"requires_protocol = \"bb25cf6f-f1d4-11d2-9a0c-0090273fc1fd\"", {}, nullptr},
      {"requires_protocol = []", {}, nullptr},
      {"requires_protocol = [\"BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD\", \"not-a-guid\"]", {}, "requires_protocol"},
      {"requires_protocol = [\"BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD\", 5]", {}, "requires_protocol"},
      {"requires_protocol = \"0F0A492E-5A6A-49F6-A1BF-743C87AB1CFE\"", {}, "requires_protocol"},
      {"requires_protocol = 5", {}, "requires_protocol"},
      // The first failing condition in the fixed order is named.
      {"firmware_vendor = \"Acme\"\narch = \"X64\"", {}, "arch"},
      {"requires_protocol = \"x\"\nfdt_compatible = \"x\"", {}, "fdt_compatible"},
      {"colour = \"blue\"", {}, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Match);
    Sim.SetFirmwareVendor(Case.On.Vendor);
    std::vector<UINT8> Compatible;
    for (const std::string &Text : Case.On.Compatible) {
      Compatible.insert(Compatible.end(), Text.begin(), Text.end());
      Compatible.push_back(0);
    }
    std::unique_ptr<SimFirmwareTree> Tree;
    if (Case.On.Tree) {
      Tree = std::make_unique<SimFirmwareTree>(Sim, DtBuildTree(DtTestNode{"", {{"compatible", Compatible}}, {}}));
    }
    AddKit("\\EFI\\Tolvar\\Kits\\k.kit", std::string("schema = 1\n[kit]\nname = \"k\"\n[match]\n") + Case.Match +
                                             "\n[[driver]]\nfile = \"d.efi\"\n");
    const size_t Messages = ConfigMessages().size();
    const size_t Before = KitLines().size();
    BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n");
    const Lines Now = KitLines();
    ASSERT_EQ(Now.size(), Before + 1);
    if (Case.Failed == nullptr) {
      EXPECT_EQ(Now.back(), "kit k ?: loaded");
      EXPECT_EQ(Config.KitsLoaded, 1u);
      EXPECT_EQ(Config.DriverCount, 1u);
    } else {
      EXPECT_EQ(Now.back(), std::string("kit k ?: not loaded, [match] ") + Case.Failed + " not satisfied");
      EXPECT_EQ(Config.KitsSkipped, 1u);
      EXPECT_EQ(Config.DriverCount, 0u) << "a kit for other machines contributes nothing";
    }
    // Not a fault of the configuration either way.
    EXPECT_EQ(ConfigMessages().size(), Messages);
    EXPECT_STREQ(Config.StatusText, "");
  }
}

TEST_F(KitTest, ACompatiblePropertyWithoutItsLastZeroStillMatchesWithinItsLength) {
  // "a\0board" with no zero at the end: "board" is the last string.
  SimFirmwareTree Tree(Sim, DtBuildTree(DtTestNode{"", {{"compatible", {'a', 0, 'b', 'o', 'a', 'r', 'd'}}}, {}}));
  TomlNode *Board = ParseText("v = \"board\"\n");
  TomlNode *Boar = ParseText("v = \"boar\"\n");
  ASSERT_NE(Board, nullptr);
  ASSERT_NE(Boar, nullptr);
  EXPECT_TRUE(MatchStringOrArray(TomlFind(Board, "v"), KitMatchFdtCompatible));
  EXPECT_FALSE(MatchStringOrArray(TomlFind(Boar, "v"), KitMatchFdtCompatible));
  TomlFree(Board);
  TomlFree(Boar);
}

TEST_F(KitTest, ATreeWithABrokenHeaderMatchesNothing) {
  std::vector<UINT8> Blob = DtBuildTree(DtTestNode{"", {{"compatible", DtText("vendor,soc")}}, {}});
  EXPECT_FALSE(KitMatchFdtCompatible("vendor,soc"));  // no tree yet
  SimFirmwareTree Good(Sim, Blob);
  EXPECT_TRUE(KitMatchFdtCompatible("vendor,soc"));
  Blob[0] ^= 0xFF;
  SimFirmwareTree Broken(Sim, Blob);
  EXPECT_FALSE(KitMatchFdtCompatible("vendor,soc"));
}

TEST(KitMatchTest, StringOrArrayNeedsOneMatchingString) {
  SimFirmware Sim;
  auto IsYes = [](const CHAR8 *Text) -> BOOLEAN { return std::string(Text) == "yes" ? TRUE : FALSE; };
  const struct {
    const char *Value;
    bool Matches;
  } Cases[] = {{"\"yes\"", true},        {"\"no\"", false},        {"[\"no\", \"yes\"]", true}, {"[\"no\"]", false},
               {"[]", false},            {"[1, \"yes\"]", true},   {"[[\"yes\"]]", false},      {"1", false},
               {"{ a = \"yes\" }", false}, {"true", false}};
  for (const auto &Case : Cases) {
    TomlNode *Root = nullptr;
    CHAR8 Error[TOML_ERROR_TEXT_SIZE];
    const std::string Text = std::string("v = ") + Case.Value + "\n";
    ASSERT_EQ(TomlParse(Text.data(), Text.size(), &Root, Error), EFI_SUCCESS) << Error;
    EXPECT_EQ(MatchStringOrArray(TomlFind(Root, "v"), IsYes), Case.Matches ? TRUE : FALSE) << Case.Value;
    TomlFree(Root);
  }
  EXPECT_FALSE(MatchStringOrArray(nullptr, IsYes));
}

TEST_F(KitTest, AutomaticKitsLoadInNameOrderWhateverTheLetterCase) {
  for (const char *Name : {"c.kit", "b.kit", "Panel.KIT", "A.kit"}) {
    const std::string Stem = std::string(Name).substr(0, std::string(Name).size() - 4);
    AddKit(std::string("\\EFI\\Tolvar\\Kits\\") + Name, Kit(Stem));
  }
  Volume.AddFile("\\EFI\\Tolvar\\Kits\\x.kit", "a plain file");
  Volume.AddDirectory("\\EFI\\Tolvar\\Kits\\.kit");
  AddKit("\\EFI\\Tolvar\\Kits\\.kit", Kit("dot"));
  AddKit("\\EFI\\Tolvar\\Kits\\kits", Kit("no suffix"));
  Volume.AddFile("\\EFI\\Tolvar\\Kits\\notes.txt", "x");
  AddKit("\\EFI\\Tolvar\\Kits\\old.kit.bak", Kit("backup"));

  BootConfig &Config = LoadConfig("[kits]\nautoload = true\n");
  EXPECT_EQ(KitLines(), (Lines{"kit A ?: loaded", "kit b ?: loaded", "kit c ?: loaded", "kit Panel ?: loaded",
                               "config: kit \\EFI\\Tolvar\\Kits\\x.kit: no Kit.toml (Not Found)"}));
  EXPECT_EQ(Config.KitsLoaded, 4u);
  EXPECT_EQ(Config.KitsSkipped, 1u);
}

TEST_F(KitTest, TheAutomaticDirectoryIsConfiguredAndOnlyUsedWhenAsked) {
  AddKit("\\EFI\\Tolvar\\Kits\\a.kit", Kit("default dir"));
  AddKit("\\Boot\\Kits\\b.kit", Kit("from root"));
  AddKit("\\EFI\\Tolvar\\More\\c.kit", Kit("relative"));
  const struct {
    const char *Kits;
    Lines Loaded;
  } Cases[] = {
      {"", {}},
      {"[kits]\n", {}},
      {"[kits]\nautoload = false\n", {}},
      {"[kits]\nautoload = \"true\"\n", {}},
      {"[kits]\nautoload = true\n", {"kit default dir ?: loaded"}},
      {"[kits]\nautoload = true\ndirectory = \"/Boot/Kits\"\n", {"kit from root ?: loaded"}},
      {"[kits]\nautoload = true\ndirectory = \"More/\"\n", {"kit relative ?: loaded"}},
      {"[kits]\nautoload = true\ndirectory = \"Missing\"\n", {}},
      {"[kits]\nautoload = true\ndirectory = \"Kits/a.kit/Kit.toml\"\n", {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Kits);
    const size_t Before = KitLines().size();
    BootConfig &Config = LoadConfig(Case.Kits);
    const Lines All = KitLines();
    EXPECT_EQ(Lines(All.begin() + static_cast<std::ptrdiff_t>(Before), All.end()), Case.Loaded);
    EXPECT_EQ(Config.KitsSkipped, 0u);
    EXPECT_STREQ(Config.StatusText, "") << "a missing directory is no fault";
  }
}

TEST_F(KitTest, ManyAutomaticKitsAreAllFoundAndSorted) {
  // More names than the list holds at first, created out of order.
  Lines Expected;
  for (int Index = 0; Index < 40; Index++) {
    char Name[16];
    std::snprintf(Name, sizeof(Name), "k%02d", (Index * 17) % 40);
    AddKit(std::string("\\EFI\\Tolvar\\Kits\\") + Name + ".kit", Kit(Name));
    std::snprintf(Name, sizeof(Name), "k%02d", Index);
    Expected.push_back(std::string("kit ") + Name + " ?: loaded");
  }
  BootConfig &Config = LoadConfig("[kits]\nautoload = true\n");
  EXPECT_EQ(KitLines(), Expected);
  EXPECT_EQ(Config.KitsLoaded, 40u);
}

TEST_F(KitTest, ListedKitsComeFirstAndAKitFoundTwiceLoadsTwice) {
  AddKit("\\EFI\\Tolvar\\Kits\\a.kit", Kit("a", "[[acpi]]\nfile = \"a.aml\"\n"));
  AddKit("\\EFI\\Tolvar\\Kits\\z.kit", Kit("z", "[[acpi]]\nfile = \"z.aml\"\n"));
  BootConfig &Config = LoadConfig(
      "[kits]\nautoload = true\n"
      "[[kit]]\npath = \"Kits/z.kit\"\n"
      "[[kit]]\npath = \"Kits/a.kit\"\nenabled = false\n"
      "[[kit]]\nname = \"no path: passed over\"\n"
      "[[kit]]\npath = 5\n"
      "[[kit]]\npath = \"/EFI/Tolvar/Kits/a.kit\"\nenabled = true\n");
  EXPECT_EQ(KitLines(), (Lines{"kit z ?: loaded", "kit a ?: loaded", "kit a ?: loaded", "kit z ?: loaded"}));
  EXPECT_EQ(AcpiTexts(Config), (Lines{"kit z \\EFI\\Tolvar\\Kits\\z.kit\\z.aml", "kit a \\EFI\\Tolvar\\Kits\\a.kit\\a.aml",
                                      "kit a \\EFI\\Tolvar\\Kits\\a.kit\\a.aml", "kit z \\EFI\\Tolvar\\Kits\\z.kit\\z.aml"}));
  EXPECT_EQ(Config.KitsLoaded, 4u);
  EXPECT_STREQ(Config.StatusText, "");
}

TEST_F(KitTest, FaultyItemsOfALoadedKitAreLeftOutAndReported) {
  AddKit("\\EFI\\Tolvar\\Kits\\k.kit",
         "schema = 1\n[kit]\nname = \"k\"\n"
         "[[overlay]]\nname = \"no file\"\n"
         "[[overlay]]\nfile = \"missing.dtbo\"\n"
         "[[overlay]]\nfile = \"good.dtbo\"\n"
         "[[driver]]\npath = \"wrong key.efi\"\n"
         "[[dt_patch]]\nop = \"explode\"\n");
  Volume.AddFile("\\EFI\\Tolvar\\Kits\\k.kit\\good.dtbo", "GOOD");
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n");
  EXPECT_EQ(ConfigMessages(), (Lines{"kit k: driver needs 'file' (line 10)", "kit k: [[overlay]] needs 'file'",
                                     "kit k: cannot read \\EFI\\Tolvar\\Kits\\k.kit\\missing.dtbo: Not Found",
                                     "kit k: unknown dt_patch op 'explode' (line 12)"}));
  EXPECT_EQ(PatchTexts(Config), (Lines{"kit k op 4 <null> <null> GOOD"}));
  EXPECT_EQ(Config.KitsLoaded, 1u);
  EXPECT_EQ(KitLines().back(), "kit k ?: loaded");
  EXPECT_FALSE(Config.KextConfigError);
}

TEST_F(KitTest, KitKextsBelongToAnEntryAndEntryKextsToTheirOwn) {
  AddKit("\\EFI\\Tolvar\\Kits\\k.kit", Kit("k", "[[kext]]\nentry = \"mac\"\nbundle = \"A.kext\"\n"
                                                 "[[kext]]\nentry = \"nobody\"\nbundle = \"B.kext\"\n"
                                                 "[[kext]]\nentry = \"mac\"\nbundle = \"C.kext\"\nenabled = false\n"));
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n"
                                  "[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"k\"\n[[entry.kext]]\nbundle = \"D.kext\"\n");
  // A kext for an entry that does not exist is kept, and never staged.
  EXPECT_EQ(KextTexts(Config), (Lines{"mac \\EFI\\Tolvar\\Kits\\k.kit\\A.kext <null>",
                                      "nobody \\EFI\\Tolvar\\Kits\\k.kit\\B.kext <null>"}));
  EXPECT_STREQ(Config.StatusText, "");
  std::vector<std::string> Staged;
  UINTN Position = 0;
  for (const KextSpec *Kext = NextEntryKext(&Config, &Config.Entries[0], &Position); Kext != nullptr;
       Kext = NextEntryKext(&Config, &Config.Entries[0], &Position)) {
    Staged.push_back(Text16(Kext->Bundle));
  }
  EXPECT_EQ(Staged, (Lines{"\\EFI\\Tolvar\\Kits\\k.kit\\A.kext", "\\EFI\\Tolvar\\D.kext"}));
}

TEST(KextAppliesToEntryTest, TheIdsMustBeSetAndEqualInLetterCase) {
  EXPECT_TRUE(KextAppliesToEntry("mac", "mac"));
  EXPECT_FALSE(KextAppliesToEntry("mac", "Mac"));
  EXPECT_FALSE(KextAppliesToEntry("mac", "mac2"));
  EXPECT_FALSE(KextAppliesToEntry(nullptr, "mac"));
  EXPECT_FALSE(KextAppliesToEntry("mac", nullptr));
  EXPECT_FALSE(KextAppliesToEntry(nullptr, nullptr));
}

TEST_F(KitTest, ALongNameIsCutInTheLabel) {
  const std::string Name(100, 'n');
  AddKit("\\EFI\\Tolvar\\Kits\\k.kit", Kit(Name, "[[driver]]\nfile = \"d.efi\"\n"));
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n");
  ASSERT_EQ(Config.DriverCount, 1u);
  EXPECT_EQ(Text8(Config.Drivers[0].Source), "kit " + Name.substr(0, 75));
  EXPECT_EQ(KitLines().back(), "kit " + Name.substr(0, 75) + " ?: loaded");
}

TEST_F(KitTest, SkippedKitsCountInTheSummaryLine) {
  AddKit("\\EFI\\Tolvar\\Kits\\a.kit", Kit("a"));
  AddKit("\\EFI\\Tolvar\\Kits\\b.kit", Kit("b", "[match]\nfirmware_vendor = \"Nobody\"\n"));
  AddKit("\\EFI\\Tolvar\\Kits\\c.kit", "schema = 1\n");
  BootConfig &Config = LoadConfig("[kits]\nautoload = true\n");
  LogConfigSummary(&Config, Config.DefaultIndex);
  EXPECT_EQ(LogLines().back(), "config: 0 entries, 0 drivers, 0 dt patches, 0 acpi tables, 0 slices, 1 kits loaded, 2 skipped");
}

}  // namespace
