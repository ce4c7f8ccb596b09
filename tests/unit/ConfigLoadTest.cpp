/*
 * Loads small TOML texts into a BootConfig and checks the resulting model, the logged messages and
 * StatusText, which keeps the first message. Messages pile up over the loads of one test, so a
 * check that loads repeatedly notes their count first and cuts the older ones off. Two sweeps test
 * running out of memory: they load once as a reference, count the allocations, then load again
 * with allocation 1, 2, 3 and so on failing. For that, the view functions turn model lists into
 * text, and Comparison counts what was lost and tells a loss from a wrong value. Each round frees
 * its model and compares the live pool blocks with the count before it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/Kit.h"
#include "config/ReaderSupport.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// One key of [boot] or [ui] against what the model must hold afterwards.
struct KeyCase {
  // Only a pointer is kept, so a text built at run time must outlive the case.
  const char *Toml;     // the table with the one key
  const char *Field;    // what is checked, for the failure message
  // Turns the field into text, so that numbers, flags, enums and strings all share one comparison
  // with Expected.
  std::function<std::string(const BootConfig &)> Read;
  std::string Expected;
  std::string Message;  // the configuration message expected, or empty for none
};

// For signed fields: a timeout of -1 must read "-1", where Unsigned would give
// 18446744073709551615.
std::string Number(INT64 Value) { return std::to_string(Value); }
std::string Unsigned(UINT64 Value) { return std::to_string(Value); }

class ConfigLoadTest : public ConfigTest {};

// An empty file still yields a complete model, and the missing version is its only fault.
// FallbackIndex uses -1 for no fallback, but DefaultIndex is 0 even with no entries, so EntryCount
// has to be checked before it is used as an index.
TEST_F(ConfigLoadTest, EmptyFileReportsTheVersionAndKeepsEveryDefault) {
  BootConfig &Config = Load("");

  EXPECT_EQ(ConfigMessages(), (Lines{"expected 'version = 1'"}));
  EXPECT_STREQ(Config.StatusText, "expected 'version = 1'");
  EXPECT_EQ(Config.Timeout, 5);
  EXPECT_EQ(Config.MaxFailures, 0u);
  EXPECT_STREQ(Config.BootGuardPlatform, "");
  EXPECT_EQ(Config.Rotate, 0u);
  EXPECT_EQ(Config.FallbackTimeout, 10u);
  EXPECT_EQ(Config.ConnectAll, TRUE);
  EXPECT_EQ(Config.ConsoleMode, CONSOLE_AUTO);
  EXPECT_EQ(Text16(Config.Title), "Tolvar");
  EXPECT_EQ(Config.Scale, 0u);
  EXPECT_EQ(Config.ShowLogo, TRUE);
  EXPECT_EQ(Config.Layout, LAYOUT_AUTO);
  EXPECT_EQ(Config.PortraitBelow, 800u);
  EXPECT_EQ(Config.Theme, THEME_DEFAULT);
  EXPECT_EQ(Config.EntryCount, 0u);
  EXPECT_EQ(Config.DefaultIndex, 0u);
  EXPECT_EQ(Config.FallbackIndex, -1);
  EXPECT_EQ(Config.SliceCount, 0u);
  EXPECT_EQ(Config.AcpiTableCount, 0u);
  EXPECT_EQ(Config.ConfigVolume, TestConfigVolume());
}

// The key must stand in the root table and be an integer: the string "1" is reported, and so is a
// version = 1 inside [boot], which leaves the root without one.
TEST_F(ConfigLoadTest, VersionMustBeTheIntegerOne) {
  struct {
    const char *Toml;
    bool Reported;
  } Cases[] = {
      {"version = 1\n", false},
      {"version = 2\n", true},
      {"version = \"1\"\n", true},
      {"[boot]\nversion = 1\n", true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Toml);
    // Taken before the load, so that the erase below leaves just this case's messages.
    size_t Before = ConfigMessages().size();
    BootConfig &Config = Load(Case.Toml);
    std::vector<std::string> Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + Before);
    if (Case.Reported) {
      EXPECT_EQ(Messages, (Lines{"expected 'version = 1'"}));
      EXPECT_STREQ(Config.StatusText, "expected 'version = 1'");
    } else {
      EXPECT_EQ(Messages, (Lines{}));
      EXPECT_STREQ(Config.StatusText, "");
    }
  }
}

// Runs each case as its own load and expects either no new message and an empty StatusText, or
// exactly one message that is also the StatusText. For max_failures = 40, Read gives "15" and the
// empty Message demands that the limiting stays silent.
void RunKeyCases(ConfigTest &Test, const std::vector<KeyCase> &Cases,
                 const std::function<BootConfig &(const std::string &)> &Load,
                 const std::function<std::vector<std::string>()> &Messages) {
  (void)Test;
  for (const KeyCase &Case : Cases) {
    SCOPED_TRACE(Case.Toml);
    size_t Before = Messages().size();
    // The version line goes first because a missing version would log a message of its own and
    // take StatusText. It opens no table, so a case without a heading, such as timeout = 9, puts
    // its key in the root.
    BootConfig &Config = Load(std::string("version = 1\n") + Case.Toml);
    EXPECT_EQ(Case.Read(Config), Case.Expected) << Case.Field;
    std::vector<std::string> New = Messages();
    New.erase(New.begin(), New.begin() + Before);
    if (Case.Message.empty()) {
      EXPECT_EQ(New, (Lines{}));
      EXPECT_STREQ(Config.StatusText, "");
    } else {
      EXPECT_EQ(New, (Lines{Case.Message}));
      EXPECT_EQ(std::string(Config.StatusText), Case.Message);
    }
  }
}

// Numbers out of range are moved to the nearest limit without a message: max_failures to 0 to 15,
// rotate to at least 0, fallback_timeout to at least 1. A timeout of -1 is kept as it is. A value
// of the wrong kind gives the default; the string "30" shows this better than "5", which equals
// the default.
TEST_F(ConfigLoadTest, BootKeysTakeTheirRulesAndWrongKindsSilentlyDefault) {
  auto Timeout = [](const BootConfig &C) { return Number(C.Timeout); };
  auto MaxFailures = [](const BootConfig &C) { return Unsigned(C.MaxFailures); };
  auto Platform = [](const BootConfig &C) { return std::string(C.BootGuardPlatform); };
  auto Rotate = [](const BootConfig &C) { return Unsigned(C.Rotate); };
  auto FallbackTimeout = [](const BootConfig &C) { return Unsigned(C.FallbackTimeout); };
  auto ConnectAll = [](const BootConfig &C) { return Unsigned(C.ConnectAll); };
  // Nine characters longer than the 31 that BootGuardPlatform keeps, so the case shows a silent
  // cut.
  const std::string Long(40, 'p');
  // A named string, because the case below holds its c_str() and a temporary would be gone before
  // the cases run.
  const std::string LongToml = "[boot]\nboot_guard_platform = \"" + Long + "\"\n";

  // Two cases miss the [boot] table: timeout = 9 is a root key and goes unread, and boot = 5 makes
  // boot a number with no keys to read. Both leave the timeout at 5.
  std::vector<KeyCase> Cases = {
      {"[boot]\ntimeout = 12\n", "Timeout", Timeout, "12", ""},
      {"[boot]\ntimeout = \"5\"\n", "Timeout", Timeout, "5", ""},
      {"[boot]\ntimeout = \"30\"\n", "Timeout", Timeout, "5", ""},
      {"[boot]\ntimeout = -1\n", "Timeout", Timeout, "-1", ""},
      {"[boot]\ntimeout = 0\n", "Timeout", Timeout, "0", ""},
      {"timeout = 9\n", "Timeout", Timeout, "5", ""},
      {"[boot]\nmax_failures = 40\n", "MaxFailures", MaxFailures, "15", ""},
      {"[boot]\nmax_failures = -3\n", "MaxFailures", MaxFailures, "0", ""},
      {"[boot]\nmax_failures = 15\n", "MaxFailures", MaxFailures, "15", ""},
      {"[boot]\nmax_failures = 3\n", "MaxFailures", MaxFailures, "3", ""},
      {"[boot]\nboot_guard_platform = \"sm8250\"\n", "BootGuardPlatform", Platform, "sm8250", ""},
      {"[boot]\nboot_guard_platform = \"\"\n", "BootGuardPlatform", Platform, "", ""},
      {"[boot]\nboot_guard_platform = 8250\n", "BootGuardPlatform", Platform, "", ""},
      {LongToml.c_str(), "BootGuardPlatform", Platform, std::string(31, 'p'), ""},
      {"[boot]\nrotate = -2\n", "Rotate", Rotate, "0", ""},
      {"[boot]\nrotate = 3\n", "Rotate", Rotate, "3", ""},
      {"[boot]\nfallback_timeout = 0\n", "FallbackTimeout", FallbackTimeout, "1", ""},
      {"[boot]\nfallback_timeout = -7\n", "FallbackTimeout", FallbackTimeout, "1", ""},
      {"[boot]\nfallback_timeout = 30\n", "FallbackTimeout", FallbackTimeout, "30", ""},
      {"[boot]\nconnect_all = false\n", "ConnectAll", ConnectAll, "0", ""},
      {"[boot]\nconnect_all = \"no\"\n", "ConnectAll", ConnectAll, "1", ""},
      {"boot = 5\n", "Timeout", Timeout, "5", ""},
  };
  // The return type is spelled out because a lambda would otherwise return a copy of the
  // BootConfig, to which the BootConfig & of the parameter cannot bind.
  RunKeyCases(
      *this, Cases, [this](const std::string &Text) -> BootConfig & { return Load(Text); },
      [this] { return ConfigMessages(); });
}

TEST_F(ConfigLoadTest, UiKeysTakeTheirRulesAndReportUnknownLayoutsAndThemes) {
  auto Title = [](const BootConfig &C) { return Text16(C.Title); };
  auto Scale = [](const BootConfig &C) { return Unsigned(C.Scale); };
  auto Logo = [](const BootConfig &C) { return Unsigned(C.ShowLogo); };
  auto Layout = [](const BootConfig &C) { return Unsigned(C.Layout); };
  auto PortraitBelow = [](const BootConfig &C) { return Unsigned(C.PortraitBelow); };
  auto Console = [](const BootConfig &C) { return Unsigned(C.ConsoleMode); };
  auto Theme = [](const BootConfig &C) { return Unsigned(C.Theme); };
  // Both sizes are read as one text, so a pair of which only one half was taken, such as "68x0",
  // fails against the expected "0x0".
  auto ScreenMm = [](const BootConfig &C) { return Unsigned(C.ScreenWidthMm) + "x" + Unsigned(C.ScreenHeightMm); };
  // The same message covers a wrong count, a number outside the range, an element that is no
  // integer and a value that is no array. Unlike the other keys here, screen_mm reports a wrong
  // kind.
  const char *NotScreenMm = "[ui] screen_mm is not [WIDTH, HEIGHT] in millimetres (1 to 10000 each)";

  // Enums are compared by number, so renumbering them breaks these cases. Where a valid name maps
  // to 0, as "auto" does, the number equals the default, and only the absence of a message shows
  // that the name was accepted.
  std::vector<KeyCase> Cases = {
      {"[ui]\nscreen_mm = [68, 151]\n", "screen_mm", ScreenMm, "68x151", ""},
      {"[ui]\nscreen_mm = [1, 10000]\n", "screen_mm", ScreenMm, "1x10000", ""},
      {"[ui]\nscreen_mm = [68]\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\nscreen_mm = [68, 151, 3]\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\nscreen_mm = [0, 151]\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\nscreen_mm = [68, 10001]\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\nscreen_mm = [\"68\", 151]\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\nscreen_mm = 68\n", "screen_mm", ScreenMm, "0x0", NotScreenMm},
      {"[ui]\ntitle = \"My tablet\"\n", "Title", Title, "My tablet", ""},
      {"[ui]\ntitle = 7\n", "Title", Title, "Tolvar", ""},
      {"[ui]\ntitle = \"caf\xC3\xA9\"\n", "Title", Title, "caf??", ""},
      {"[ui]\nscale = -1\n", "Scale", Scale, "0", ""},
      {"[ui]\nscale = 2\n", "Scale", Scale, "2", ""},
      {"[ui]\nlogo = false\n", "ShowLogo", Logo, "0", ""},
      {"[ui]\nlogo = 0\n", "ShowLogo", Logo, "1", ""},
      {"[ui]\nlayout = \"auto\"\n", "Layout", Layout, "0", ""},
      {"[ui]\nlayout = \"landscape\"\n", "Layout", Layout, "1", ""},
      {"[ui]\nlayout = \"portrait\"\n", "Layout", Layout, "2", ""},
      {"[ui]\nlayout = \"Portrait\"\n", "Layout", Layout, "0",
       "[ui] layout 'Portrait' is not auto, landscape or portrait"},
      {"[ui]\nlayout = \"\"\n", "Layout", Layout, "0", "[ui] layout '' is not auto, landscape or portrait"},
      {"[ui]\nlayout = 2\n", "Layout", Layout, "0", ""},
      {"[ui]\nportrait_below = 0\n", "PortraitBelow", PortraitBelow, "1", ""},
      {"[ui]\nportrait_below = 1200\n", "PortraitBelow", PortraitBelow, "1200", ""},
      {"[ui]\nconsole = \"graphics\"\n", "ConsoleMode", Console, "1", ""},
      {"[ui]\nconsole = \"text\"\n", "ConsoleMode", Console, "2", ""},
      {"[ui]\nconsole = \"none\"\n", "ConsoleMode", Console, "3", ""},
      {"[ui]\nconsole = \"serial\"\n", "ConsoleMode", Console, "0", ""},
      {"[ui]\nconsole = \"Text\"\n", "ConsoleMode", Console, "0", ""},
      {"[ui]\ntheme = \"oc-like\"\n", "Theme", Theme, "1", ""},
      {"[ui]\ntheme = \"OC-LIKE\"\n", "Theme", Theme, "1", ""},
      {"[ui]\ntheme = \"Default\"\n", "Theme", Theme, "0", ""},
      {"[ui]\ntheme = \"dark\"\n", "Theme", Theme, "0", "[ui] theme 'dark' is not default or oc-like"},
      {"[ui]\ntheme = 1\n", "Theme", Theme, "0", ""},
  };
  RunKeyCases(
      *this, Cases, [this](const std::string &Text) -> BootConfig & { return Load(Text); },
      [this] { return ConfigMessages(); });
}

// Both calls reach the log, in order and each with the prefix and a line end, while the second
// leaves StatusText alone.
TEST_F(ConfigLoadTest, ConfigErrorLogsEveryFaultAndKeepsTheFirst) {
  BootConfig Config;
  // A local BootConfig starts with arbitrary bytes; zeroing makes StatusText an empty string, so
  // the next fault counts as the first.
  ZeroMem(&Config, sizeof(Config));
  ConfigError(&Config, "first %a %u", "fault", 7u);
  ConfigError(&Config, "second %d", -2);

  EXPECT_EQ(Sim.SerialText(), "TOLVAR: config: first fault 7\r\nTOLVAR: config: second -2\r\n");
  EXPECT_STREQ(Config.StatusText, "first fault 7");
}

// The text before the word, "[ui] layout '", takes 13 characters, so 146 of the 200 letters fit
// and the rest of the sentence is lost. The log and StatusText are cut at the same place.
TEST_F(ConfigLoadTest, LongMessagesAreCutTo159Characters) {
  const std::string Word(200, 'w');
  BootConfig &Config = Load("version = 1\n[ui]\nlayout = \"" + Word + "\"\n");

  const std::string Full = "[ui] layout '" + Word + "' is not auto, landscape or portrait";
  EXPECT_EQ(std::string(Config.StatusText), Full.substr(0, 159));
  EXPECT_EQ(ConfigMessages(), (Lines{Full.substr(0, 159)}));
}

TEST_F(ConfigLoadTest, FirstFaultInLoadingOrderWinsWhateverTheLines) {
  // The faults stand in the file in the opposite order of loading: the
  // entry first, the layout last. Loading meets the layout first.
  BootConfig &Config = Load(
      "version = 1\n"
      "[[entry]]\n"
      "id = \"a\"\n"
      "type = \"bogus\"\n"
      "path = \"a.efi\"\n"
      "[[block_slice]]\n"
      "offset = 1\n"
      "[ui]\n"
      "layout = \"sideways\"\n"
      "[boot]\n"
      "default = \"missing\"\n");

  EXPECT_STREQ(Config.StatusText, "[ui] layout 'sideways' is not auto, landscape or portrait");
  EXPECT_EQ(ConfigMessages(), (Lines{"[ui] layout 'sideways' is not auto, landscape or portrait",
                                            "block_slice needs 'partition' and non-negative offset/length (line 6)",
                                            "entry a: unknown type 'bogus'", "default entry 'missing' not found"}));
  // An unknown type does not cost the entry: it is reported and the entry stays in the list as an
  // EFI one.
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_EQ(Config.Entries[0].Type, ENTRY_EFI);
}

// Seven tables give two slices: one is disabled and four are refused, each reported with the line
// of its header. A partition of the wrong kind, here 5, counts as missing. A refused slice does
// not stop the ones after it from loading.
TEST_F(ConfigLoadTest, BlockSlicesAreCheckedAndKeptInOrder) {
  BootConfig &Config = Load(
      "version = 1\n"
      "[[block_slice]]\n"       // line 2
      "partition = \"userdata\"\n"
      "offset = 4096\n"
      "length = 1048576\n"
      "[[block_slice]]\n"       // line 6: disabled, so never checked
      "enabled = false\n"
      "offset = -5\n"
      "[[block_slice]]\n"       // line 9
      "partition = \"boot_a\"\n"
      "offset = -1\n"
      "[[block_slice]]\n"       // line 12
      "name = \"nameless\"\n"
      "[[block_slice]]\n"       // line 14
      "partition = \"x\"\n"
      "length = -1\n"
      "[[block_slice]]\n"       // line 17
      "partition = 5\n"
      "[[block_slice]]\n"       // line 19
      "partition = \"esp\"\n"
      "name = \"esp-tail\"\n"
      "writable = true\n");

  EXPECT_EQ(ConfigMessages(),
              (Lines{"block_slice needs 'partition' and non-negative offset/length (line 9)",
                          "block_slice needs 'partition' and non-negative offset/length (line 12)",
                          "block_slice needs 'partition' and non-negative offset/length (line 14)",
                          "block_slice needs 'partition' and non-negative offset/length (line 17)"}));
  ASSERT_EQ(Config.SliceCount, 2u);
  EXPECT_EQ(Text16(Config.Slices[0].Partition), "userdata");
  // Without a name of its own a slice takes the partition's.
  EXPECT_EQ(Text16(Config.Slices[0].Name), "userdata");
  EXPECT_EQ(Config.Slices[0].Offset, 4096);
  EXPECT_EQ(Config.Slices[0].Length, 1048576);
  EXPECT_EQ(Config.Slices[0].Writable, FALSE);
  EXPECT_EQ(Text16(Config.Slices[1].Partition), "esp");
  EXPECT_EQ(Text16(Config.Slices[1].Name), "esp-tail");
  EXPECT_EQ(Config.Slices[1].Offset, 0);
  EXPECT_EQ(Config.Slices[1].Length, 0);
  EXPECT_EQ(Config.Slices[1].Writable, TRUE);
}

// The number and the boolean are passed over without a message and take no place in the list. A
// relative path starts at \EFI\Tolvar, one with a leading slash at the root of the volume, and a
// doubled slash becomes a single backslash.
TEST_F(ConfigLoadTest, AcpiAddTakesTheStringElementsAsResolvedPaths) {
  BootConfig &Config = Load(
      "version = 1\n"
      "[acpi]\n"
      "add = [\"tables/dsdt.aml\", 5, \"/ACPI//ssdt.aml\", true]\n");

  EXPECT_EQ(ConfigMessages(), (Lines{}));
  ASSERT_EQ(Config.AcpiTableCount, 2u);
  EXPECT_EQ(Text16(Config.AcpiTables[0].Path), "\\EFI\\Tolvar\\tables\\dsdt.aml");
  EXPECT_EQ(Text16(Config.AcpiTables[1].Path), "\\ACPI\\ssdt.aml");
  for (UINTN Index = 0; Index < Config.AcpiTableCount; Index++) {
    EXPECT_EQ(Config.AcpiTables[Index].Path.Volume, TestConfigVolume());
    EXPECT_EQ(Text8(Config.AcpiTables[Index].Source), "config");
  }
}

// A single string is not taken as a list of one: add has to be an array, and anything else adds
// nothing and stays silent.
TEST_F(ConfigLoadTest, AcpiAddOfAnotherKindIsPassedOver) {
  BootConfig &Config = Load("version = 1\n[acpi]\nadd = \"dsdt.aml\"\n");
  EXPECT_EQ(Config.AcpiTableCount, 0u);
  EXPECT_EQ(ConfigMessages(), (Lines{}));
}

// Default and fallback resolution over a fixed set of entries.
struct ReferenceCase {
  // Placed right after the [boot] heading and before the entries, so it must not open a table of
  // its own.
  const char *Boot;  // the [boot] keys
  UINT64 Default;
  // Signed, because -1 stands for no fallback; Default has no such value and falls back to 0.
  INT64 Fallback;
  const char *Message;  // expected configuration message, or null
};

TEST_F(ConfigLoadTest, DefaultAndFallbackNameEntriesByIndexOrId) {
  // Loaded entries: 0 "" (no id), 1 linux, 2 c, 3 linux; "b" is disabled.
  const std::string Entries =
      "[[entry]]\npath = \"noid.efi\"\n"
      "[[entry]]\nid = \"linux\"\npath = \"first.efi\"\n"
      "[[entry]]\nid = \"b\"\nenabled = false\npath = \"b.efi\"\n"
      "[[entry]]\nid = \"c\"\npath = \"c.efi\"\n"
      "[[entry]]\nid = \"linux\"\npath = \"second.efi\"\n";
  // A number is a position among the loaded entries, so 3 is the last valid one; 4, -1 and other
  // kinds are ignored in silence. A string that matches no id is reported. Ids match by case, and
  // "linux" finds entry 1, not its duplicate at 3. An empty string is reported too, although entry
  // 0 has no id: a missing id does not count as an empty one.
  ReferenceCase Cases[] = {
      {"", 0, -1, nullptr},
      {"default = 2\n", 2, -1, nullptr},
      {"default = 3\n", 3, -1, nullptr},
      {"default = 4\n", 0, -1, nullptr},
      {"default = -1\n", 0, -1, nullptr},
      {"default = true\n", 0, -1, nullptr},
      {"default = \"linux\"\n", 1, -1, nullptr},
      {"default = \"c\"\n", 2, -1, nullptr},
      {"default = \"b\"\n", 0, -1, "default entry 'b' not found"},
      {"default = \"Linux\"\n", 0, -1, "default entry 'Linux' not found"},
      {"default = \"\"\n", 0, -1, "default entry '' not found"},
      {"fallback = 0\n", 0, 0, nullptr},
      {"fallback = 3\n", 0, 3, nullptr},
      {"fallback = 4\n", 0, -1, nullptr},
      {"fallback = -2\n", 0, -1, nullptr},
      {"fallback = \"c\"\n", 0, 2, nullptr},
      {"fallback = \"linux\"\n", 0, 1, nullptr},
      {"fallback = \"zz\"\n", 0, -1, "fallback entry 'zz' not found"},
      {"fallback = [1]\n", 0, -1, nullptr},
      {"default = \"c\"\nfallback = \"linux\"\n", 2, 1, nullptr},
  };
  for (const ReferenceCase &Case : Cases) {
    SCOPED_TRACE(Case.Boot);
    size_t Before = ConfigMessages().size();
    BootConfig &Config = Load("version = 1\n[boot]\n" + std::string(Case.Boot) + Entries);
    // Four of the five tables, as "b" is disabled. The cases' indices rest on this count, so the
    // test stops here if it is off.
    ASSERT_EQ(Config.EntryCount, 4u);
    EXPECT_EQ(Config.DefaultIndex, Case.Default);
    EXPECT_EQ(Config.FallbackIndex, Case.Fallback);
    std::vector<std::string> New = ConfigMessages();
    New.erase(New.begin(), New.begin() + Before);
    if (Case.Message == nullptr) {
      EXPECT_EQ(New, (Lines{}));
    } else {
      EXPECT_EQ(New, (Lines{Case.Message}));
    }
  }
}

// The loaded list is A, C, D, so 2 means D and 1 means C. If B kept its place, the same numbers
// would name C and B.
TEST_F(ConfigLoadTest, DisabledEntriesDoNotOccupyAnIndex) {
  BootConfig &Config = Load(
      "version = 1\n"
      "[boot]\n"
      "default = 2\n"
      "fallback = 1\n"
      "[[entry]]\nid = \"A\"\npath = \"a.efi\"\n"
      "[[entry]]\nid = \"B\"\npath = \"b.efi\"\nenabled = false\n"
      "[[entry]]\nid = \"C\"\npath = \"c.efi\"\n"
      "[[entry]]\nid = \"D\"\npath = \"d.efi\"\n");

  ASSERT_EQ(Config.EntryCount, 3u);
  EXPECT_EQ(Text8(Config.Entries[Config.DefaultIndex].Id), "D");
  EXPECT_EQ(Text8(Config.Entries[Config.FallbackIndex].Id), "C");
}

TEST_F(ConfigLoadTest, ListAppendGrowsByOneZeroFilledElement) {
  struct Item {
    UINT64 A;
    UINT64 B;
  };
  BootConfig &Config = Load("version = 1\n");
  Item *Items = nullptr;
  UINTN Count = 0;
  Item *First = ListAppend(&Config, &Items, &Count);
  ASSERT_NE(First, nullptr);
  First->A = 1;
  First->B = 2;
  Item *Second = ListAppend(&Config, &Items, &Count);
  ASSERT_NE(Second, nullptr);
  // Fresh pool memory of the simulation is not zero, so this checks the
  // zero-filling and not the allocator.
  EXPECT_EQ(Second->A, 0u);
  EXPECT_EQ(Second->B, 0u);
  EXPECT_EQ(Count, 2u);
  // Read through Items and not through First: the second append may have moved the list, and First
  // would then still point at the old elements.
  EXPECT_EQ(Items[0].A, 1u);
  EXPECT_EQ(Items[0].B, 2u);
  EXPECT_EQ(Second, &Items[1]);

  // A list too large for the model's chunks needs memory of its own, which
  // the pool does not give: list and count stay as they were.
  struct Large {
    // Bigger than a chunk of the model, so that the append has to ask the pool, where the injected
    // failure waits.
    UINT8 Bytes[128 * 1024];
  };
  Large *Big = nullptr;
  UINTN BigCount = 0;
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(ListAppend(&Config, &Big, &BigCount), nullptr);
  // Shows that the append did try the pool and was refused; a null for some other reason would not
  // count here.
  EXPECT_EQ(Sim.Pool().InjectedFailureCount(), 1u);
  EXPECT_EQ(Big, nullptr);
  EXPECT_EQ(BigCount, 0u);
  // The model's freeing, after the test, gives back every list.
}

TEST_F(ConfigLoadTest, ListAppendCopiesLinearlyAndZeroFillsAfterTheListWasShortened) {
  BootConfig &Config = Load("version = 1\n");
  UINT32 *Items = nullptr;
  UINTN Count = 0;
  // Counts the pool's allocations and not the appends, most of which must be served from memory
  // the model already has.
  const UINTN Before = Sim.Pool().AllocationCount();
  for (UINT32 Value = 0; Value < 1000; Value++) {
    UINT32 *Slot = ListAppend(&Config, &Items, &Count);
    ASSERT_NE(Slot, nullptr);
    // The value stored next is Value + 1, never 0, so that leftovers are visible when the
    // shortened list grows again below.
    EXPECT_EQ(*Slot, 0u);
    *Slot = Value + 1;
  }
  // Room doubles: 1, 2, 4, ... 1024 elements, 8 KB in all, which two or
  // three of the model's chunks hold; copying on every append would take
  // 2 MB.
  EXPECT_LE(Sim.Pool().AllocationCount() - Before, 3u);
  for (UINT32 Value = 0; Value < 1000; Value++) {
    ASSERT_EQ(Items[Value], Value + 1);
  }
  // Shortened, as the removable-loader step does, to a count that is and
  // one that is not a power of two: the elements appended again are zero.
  for (UINTN Kept : {static_cast<UINTN>(700), static_cast<UINTN>(512)}) {
    Count = Kept;
    UINT32 *Slot = ListAppend(&Config, &Items, &Count);
    ASSERT_NE(Slot, nullptr);
    EXPECT_EQ(*Slot, 0u);
    EXPECT_EQ(Count, Kept + 1);
    // The element before the new one is unharmed: with 700 kept, Items[699] is still 700.
    EXPECT_EQ(Items[Kept - 1], Kept);
  }
}

// The copy is a pool buffer of its own that the caller releases with FreePool; it does not belong
// to a model. Null comes back both for a null input and for a failed allocation.
TEST_F(ConfigLoadTest, AsciiStrDupCopiesAndKeepsNullNull) {
  EXPECT_EQ(AsciiStrDup(nullptr), nullptr);
  const CHAR8 Original[] = "entry id";
  CHAR8 *Copy = AsciiStrDup(Original);
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, Original);
  EXPECT_STREQ(Copy, Original);
  FreePool(Copy);

  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(AsciiStrDup(Original), nullptr);
}

// --- Running out of memory while loading -----------------------------------

// A configuration that uses every part of the model the loader fills.
const char kRichConfig[] =
    "version = 1\n"
    "[boot]\n"
    "timeout = 3\n"
    "default = \"linux\"\n"
    "fallback = \"recovery\"\n"
    "max_failures = 3\n"
    "boot_guard_platform = \"sm8250\"\n"
    "[ui]\n"
    "title = \"Tablet\"\n"
    "theme = \"oc-like\"\n"
    "[[block_slice]]\n"
    "partition = \"userdata\"\n"
    "offset = 4096\n"
    "length = 65536\n"
    "[[block_slice]]\n"
    "partition = \"esp\"\n"
    "name = \"esp-tail\"\n"
    "[acpi]\n"
    "add = [\"dsdt.aml\", \"ssdt.aml\"]\n"
    "[[driver]]\n"
    "path = \"drivers/fs.efi\"\n"
    "[[dt_patch]]\n"
    "node = \"/chosen\"\n"
    "prop = \"x\"\n"
    "value = \"a\"\n"
    "[[entry]]\n"
    "id = \"windows\"\n"
    "title = \"Windows\"\n"
    "path = \"/EFI/Microsoft/Boot/bootmgfw.efi\"\n"
    "[[entry]]\n"
    "id = \"linux\"\n"
    "title = \"Linux\"\n"
    "type = \"linux\"\n"
    "path = \"linux/Image\"\n"
    "args = \"console=ttyMSM0 quiet\"\n"
    "initrd = \"linux/initrd.img\"\n"
    "dtb = \"linux/board.dtb\"\n"
    "confirm = \"Boot Linux?\"\n"
    "confirm_titles = [\"Normal\", \"Verbose\", \"Single user\"]\n"
    "confirm_args = [\"quiet\", \"debug\", \"single\"]\n"
    "[[entry.variable]]\n"
    "guid = \"8be4df61-93ca-11d2-aa0d-00e098032b8c\"\n"
    "name = \"Test\"\n"
    "value = 1\n"
    "[entry.chosen]\n"
    "bootargs = \"quiet\"\n"
    "[[entry]]\n"
    "id = \"off\"\n"
    "enabled = false\n"
    "path = \"off.efi\"\n"
    "[[entry]]\n"
    "id = \"recovery\"\n"
    "type = \"xnu\"\n"
    "path = \"xnu/kernel\"\n"
    "dtb = \"firmware\"\n"
    "[[entry.kext]]\n"
    "bundle = \"Foo.kext\"\n"
    "[[entry]]\n"
    "title = \"Restart\"\n"
    "type = \"action\"\n"
    "action = \"reset\"\n";

// The views below cover every list this loader fills itself. A section
// reader that starts allocating adds its list here, with the way its items
// degrade when memory runs out.
struct Comparison {
  int Degradations = 0;
  std::vector<std::string> Notes;
  // Set when a value is wrong rather than missing. One failed allocation may cost something, but
  // it must never change what is kept.
  bool Broken = false;

  // Sorts a difference into two kinds. A title "Tablet" that reads "<null>" is one degradation;
  // one that reads "Tab" breaks the comparison. A value that is null in both models is equal and
  // counts for nothing.
  void Field(const std::string &Where, const std::string &Reference, const std::string &Got) {
    if (Reference == Got) {
      return;
    }
    if (Got == "<null>") {
      Degradations++;
      Notes.push_back(Where + " left null");
    } else {
      Broken = true;
      Notes.push_back(Where + ": '" + Reference + "' became '" + Got + "'");
    }
  }
};

// An item of a model list as the comparison sees it: named fields, and for
// entries the confirmation choices, which may be cut short.
struct ItemView {
  // The order matters, since CompareItems pairs the fields of two views by position and takes the
  // name from the reference.
  std::vector<std::pair<std::string, std::string>> Fields;
  std::vector<std::string> Choices;
  // Exact equality, with no allowance for degradations; CompareLists relies on that when it looks
  // for a dropped item.
  bool operator==(const ItemView &Other) const { return Fields == Other.Fields && Choices == Other.Choices; }
};

std::vector<ItemView> SliceViews(const BootConfig &Config) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Config.SliceCount; Index++) {
    const BlockSliceSpec &Slice = Config.Slices[Index];
    // The inner braces fill Fields; the empty pair at the end is Choices, which only entries use.
    Views.push_back({{{"Partition", Text16(Slice.Partition)},
                      {"Name", Text16(Slice.Name)},
                      {"Offset", Number(Slice.Offset)},
                      {"Length", Number(Slice.Length)},
                      {"Writable", Unsigned(Slice.Writable)}},
                     {}});
  }
  return Views;
}

std::vector<ItemView> AcpiViews(const BootConfig &Config) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Config.AcpiTableCount; Index++) {
    const AcpiTableSpec &Table = Config.AcpiTables[Index];
    Views.push_back({{{"Path", Text16(Table.Path)}, {"Source", Text8(Table.Source)}}, {}});
  }
  return Views;
}

std::vector<ItemView> DriverViews(const BootConfig &Config) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Config.DriverCount; Index++) {
    const DriverSpec &Driver = Config.Drivers[Index];
    Views.push_back({{{"Path", Text16(Driver.Path)},
                      {"Args", Text16(Driver.Args)},
                      {"Connect", Unsigned(Driver.Connect)},
                      {"Source", Text8(Driver.Source)}},
                     {}});
  }
  return Views;
}

// Takes a pointer and a count rather than a model, so it serves the global patches as well as
// those of a single entry.
std::vector<ItemView> PatchViews(const DtPatch *Patches, UINTN Count) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Count; Index++) {
    const DtPatch &Patch = Patches[Index];
    std::string Value;
    // The value is written byte by byte as decimal numbers, two bytes 1 and 2 as "1,2,", so zero
    // bytes and binary data compare in full. With a size of 0 the pointer is not touched.
    for (UINT64 Byte = 0; Byte < Patch.ValueSize; Byte++) {
      Value += Unsigned(static_cast<const UINT8 *>(Patch.Value)[Byte]) + ",";
    }
    Views.push_back({{{"Op", Unsigned(Patch.Op)},
                      {"Node", Text8(Patch.Node)},
                      {"Property", Text8(Patch.Property)},
                      {"Value", Value},
                      {"Source", Text8(Patch.Source)}},
                     {}});
  }
  return Views;
}

// The entry's variables as one field; a list that lost its only variable
// reads as left null.
std::string VariableText(const BootEntry &Entry) {
  // An entry that was never given a variable reads the same in both models, so this adds no
  // degradation for it.
  if (Entry.VariableCount == 0) {
    return "<null>";
  }
  std::string Text;
  for (UINTN Index = 0; Index < Entry.VariableCount; Index++) {
    const VariableSpec &Variable = Entry.Variables[Index];
    Text += Text16(Variable.Name) + "/" + Unsigned(Variable.Attributes) + "/";
    for (UINTN Byte = 0; Byte < Variable.DataSize; Byte++) {
      Text += Unsigned(static_cast<const UINT8 *>(Variable.Data)[Byte]) + ",";
    }
    Text += ";";
  }
  return Text;
}

// A kext's paths and entry as one text; "<null>" for a record that cannot
// boot any more (a path or its id found no memory).
std::string KextText(const KextSpec &Kext) {
  if (Kext.Incomplete) {
    return "<null>";
  }
  return Text8(Kext.EntryId) + "|" + Text16(Kext.Bundle) + "|" + Text16(Kext.Plist) + "|" + Text16(Kext.Executable);
}

// An entry's kexts as one field. A record that finds no memory is not left
// out silently: the entry's KextConfigError refuses its boot. Either way the
// kexts cannot boot as configured, which reads as left null.
std::string EntryKextText(const BootEntry &Entry) {
  std::string Text;
  // One incomplete kext turns the whole field into "<null>". A single failed allocation is thus
  // counted once, however many kexts the entry has.
  for (UINTN Index = 0; Index < Entry.KextCount; Index++) {
    if (Entry.Kexts[Index].Incomplete) {
      return "<null>";
    }
    Text += KextText(Entry.Kexts[Index]) + ";";
  }
  // Covers a record that is missing from the list altogether. The flag must be set then; without
  // it the shorter text would differ from the reference and count as broken.
  return Entry.KextConfigError ? "<null>" : Text;
}

// These are the model's global kexts, which the kits fill; an entry's own kexts appear in
// EntryViews.
std::vector<ItemView> KextViews(const BootConfig &Config) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Config.KextCount; Index++) {
    Views.push_back({{{"Kext", KextText(Config.Kexts[Index])}}, {}});
  }
  return Views;
}

// The entry's own dt patches are left out on purpose. They form a list that may lose an item, so
// the sweep compares them by CompareLists and not as one field.
std::vector<ItemView> EntryViews(const BootConfig &Config) {
  std::vector<ItemView> Views;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    const BootEntry &Entry = Config.Entries[Index];
    ItemView View;
    View.Fields = {{"Id", Text8(Entry.Id)},
                   {"Title", Text16(Entry.Title)},
                   {"Type", Unsigned(Entry.Type)},
                   {"Action", Unsigned(Entry.Action)},
                   {"Path", Text16(Entry.Path)},
                   {"Args", Text16(Entry.Args)},
                   {"Confirm", Text16(Entry.Confirm)},
                   {"Dtb", DtbText(Entry)},
                   {"Initrd", Text16(Entry.Initrd)},
                   {"Kexts", EntryKextText(Entry)},
                   {"Variables", VariableText(Entry)}};
    // Title and arguments are joined into one text, so a choice that kept its title but lost or
    // swapped its arguments counts as changed.
    for (UINTN Choice = 0; Choice < Entry.ConfirmCount; Choice++) {
      View.Choices.push_back(Text16(Entry.ConfirmTitles[Choice]) + "=" + Text16(Entry.ConfirmArgs[Choice]));
    }
    Views.push_back(View);
  }
  return Views;
}

void CompareItems(Comparison &Result, const std::string &Where, const ItemView &Reference, const ItemView &Got) {
  for (size_t Field = 0; Field < Reference.Fields.size(); Field++) {
    Result.Field(Where + "." + Reference.Fields[Field].first, Reference.Fields[Field].second,
                 Got.Fields[Field].second);
  }
  if (Reference.Choices == Got.Choices) {
    return;
  }
  // Of Normal, Verbose and Single user, keeping the first two is an allowed cut, while keeping the
  // first and the last is not. The size is tested first because this form of std::equal reads as
  // many elements from the reference as Got has.
  bool Prefix = Got.Choices.size() < Reference.Choices.size() &&
                std::equal(Got.Choices.begin(), Got.Choices.end(), Reference.Choices.begin());
  if (Prefix) {
    Result.Degradations++;
    Result.Notes.push_back(Where + " choices cut to " + std::to_string(Got.Choices.size()));
  } else {
    Result.Broken = true;
    Result.Notes.push_back(Where + " choices changed");
  }
}

// A list is either the reference list with one item missing, or the same
// items with their own degradations.
void CompareLists(Comparison &Result, const std::string &Where, const std::vector<ItemView> &Reference,
                  const std::vector<ItemView> &Got) {
  // With equal sizes no item is missing, so the items are compared pairwise and each may have
  // degradations of its own.
  if (Got.size() == Reference.size()) {
    for (size_t Index = 0; Index < Got.size(); Index++) {
      CompareItems(Result, Where + "[" + std::to_string(Index) + "]", Reference[Index], Got[Index]);
    }
    return;
  }
  // Adding 1 to the smaller side avoids a subtraction that would wrap around for an empty unsigned
  // size.
  if (Got.size() + 1 == Reference.size()) {
    for (size_t Dropped = 0; Dropped < Reference.size(); Dropped++) {
      std::vector<ItemView> Rest = Reference;
      Rest.erase(Rest.begin() + Dropped);
      // The remaining items must match exactly. A list that lost one item and also had another one
      // degraded finds no match and is broken, because one failure may cost only one thing.
      if (Rest == Got) {
        Result.Degradations++;
        Result.Notes.push_back(Where + "[" + std::to_string(Dropped) + "] dropped");
        return;
      }
    }
  }
  Result.Broken = true;
  Result.Notes.push_back(Where + " changed beyond one dropped item");
}

// The 1-based line of the first line of Text that begins with Start.
UINT32 LineOf(const std::string &Text, const std::string &Start) {
  UINT32 Line = 1;
  for (size_t At = 0; At < Text.size(); At = Text.find('\n', At) + 1) {
    if (Text.compare(At, Start.size(), Start) == 0) {
      return Line;
    }
    // Must come before the step of the loop: find would give npos there, and npos + 1 wraps to 0,
    // which would start the search again from the first line, without end.
    if (Text.find('\n', At) == std::string::npos) {
      break;
    }
    Line++;
  }
  return 0;
}

// Where an entry reference must land in a model: the first entry with the
// id, or nowhere.
INT64 PositionOfId(const BootConfig &Config, const char *Id) {
  // Walks the model being checked, so the position reflects entries that a failure removed. If
  // windows is lost, linux is at 0 and recovery at 1.
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    // An entry may have no id, by configuration or for want of memory, and a std::string must not
    // be built from null.
    if (Config.Entries[Index].Id != nullptr && std::string(Config.Entries[Index].Id) == Id) {
      return (INT64)Index;
    }
  }
  return -1;
}

// Each round parses the text, fails one allocation of the load, and demands exactly one
// degradation against the reference, the right messages and no leaked block. A new allocation in
// the loader is picked up by itself through the count; a new list needs a comparison in the loop.
TEST_F(ConfigLoadTest, EveryFailedAllocationDegradesOneItemAndLeaksNothing) {
  SimPool &Pool = Sim.Pool();

  // The reference load, and the number of allocations loading makes.
  TomlNode *Root = ParseText(kRichConfig);
  ASSERT_NE(Root, nullptr);
  BootConfig Reference;
  ZeroMem(&Reference, sizeof(Reference));
  Reference.ConfigVolume = TestConfigVolume();
  // Taken after parsing, so that the tree's own allocations are not counted and K numbers just
  // those of ConfigLoad.
  UINTN Start = Pool.AllocationCount();
  ConfigLoad(&Reference, Root);
  const UINTN Allocations = Pool.AllocationCount() - Start;
  TomlFree(Root);
  // Taken once the tree is freed and while the reference is alive. Every round has to come back to
  // this number.
  const UINTN WithReference = Pool.LivePoolCount();
  ASSERT_STREQ(Reference.StatusText, "");
  ASSERT_EQ(Reference.EntryCount, 4u);
  ASSERT_EQ(Reference.Entries[1].ConfirmCount, 3u);
  // Guards against an empty sweep, which would pass without having tested anything.
  ASSERT_GT(Allocations, 20u);

  // The extra round at Allocations + 1 lets the load finish without a failure. It must equal the
  // reference, which shows that the comparison reports nothing by itself.
  for (UINTN K = 1; K <= Allocations + 1; K++) {
    SCOPED_TRACE("failing allocation " + std::to_string(K) + " of " + std::to_string(Allocations));
    Root = ParseText(kRichConfig);
    ASSERT_NE(Root, nullptr);
    const size_t MessagesBefore = ConfigMessages().size();
    BootConfig Config;
    ZeroMem(&Config, sizeof(Config));
    Config.ConfigVolume = TestConfigVolume();
    Pool.ClearAllocationFailures();
    const UINTN InjectedBefore = Pool.InjectedFailureCount();
    // The count starts here, so the parsing above must already be done, or the failure would hit
    // the tree instead of the model.
    Pool.FailAllocation(K);
    ConfigLoad(&Config, Root);
    // In the extra round the failure is still pending and would strike some later allocation if it
    // were not cleared.
    Pool.ClearAllocationFailures();
    TomlFree(Root);
    // Confirms that the load reached the chosen allocation; otherwise the round would pass without
    // testing it.
    EXPECT_EQ(Pool.InjectedFailureCount() - InjectedBefore, K <= Allocations ? 1u : 0u);

    Comparison Result;
    Result.Field("Title", Text16(Reference.Title), Text16(Config.Title));
    CompareLists(Result, "Slices", SliceViews(Reference), SliceViews(Config));
    CompareLists(Result, "AcpiTables", AcpiViews(Reference), AcpiViews(Config));
    CompareLists(Result, "Drivers", DriverViews(Reference), DriverViews(Config));
    CompareLists(Result, "Entries", EntryViews(Reference), EntryViews(Config));
    CompareLists(Result, "DtPatches", PatchViews(Reference.DtPatches, Reference.DtPatchCount),
                 PatchViews(Config.DtPatches, Config.DtPatchCount));
    CompareLists(Result, "Kexts", KextViews(Reference), KextViews(Config));
    // An entry's own patches, where the entry is there in both models.
    for (UINTN Index = 0; Index < Config.EntryCount && Index < Reference.EntryCount; Index++) {
      // After a dropped entry the positions shift, and the same index may name two different
      // entries whose patches must not be compared.
      if (Text8(Config.Entries[Index].Id) == Text8(Reference.Entries[Index].Id)) {
        CompareLists(Result, "Entries[" + std::to_string(Index) + "].DtPatches",
                     PatchViews(Reference.Entries[Index].DtPatches, Reference.Entries[Index].DtPatchCount),
                     PatchViews(Config.Entries[Index].DtPatches, Config.Entries[Index].DtPatchCount));
      }
    }
    std::string Notes;
    for (const std::string &Note : Result.Notes) {
      Notes += Note + "; ";
    }
    EXPECT_FALSE(Result.Broken) << Notes;
    // Exactly one: zero would mean a loss that went unnoticed, two that a single failure spread to
    // another item.
    EXPECT_EQ(Result.Degradations, K <= Allocations ? 1 : 0) << Notes;

    // Settings that need no memory never change.
    EXPECT_EQ(Config.Timeout, Reference.Timeout);
    EXPECT_EQ(Config.MaxFailures, Reference.MaxFailures);
    EXPECT_STREQ(Config.BootGuardPlatform, Reference.BootGuardPlatform);
    EXPECT_EQ(Config.Theme, Reference.Theme);

    // Default and fallback follow the entries that are there: an entry that
    // went missing, or whose id could not be kept, is reported as not found.
    std::vector<std::string> Expected;
    INT64 Linux = PositionOfId(Config, "linux");
    INT64 Recovery = PositionOfId(Config, "recovery");
    // The expected values are worked out from the entries that survived. A default that is not
    // found falls back to 0, a fallback that is not found to -1.
    EXPECT_EQ(Config.DefaultIndex, (UINT64)(Linux >= 0 ? Linux : 0));
    EXPECT_EQ(Config.FallbackIndex, Recovery);
    if (Linux < 0) {
      Expected.push_back("default entry 'linux' not found");
    }
    if (Recovery < 0) {
      Expected.push_back("fallback entry 'recovery' not found");
    }
    std::vector<std::string> Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + MessagesBefore);
    // A variable value that finds no memory is reported like a bad value.
    const std::string VariableMessage = "entry linux: variable needs guid, name and a valid value (line " +
                                        std::to_string(LineOf(kRichConfig, "[[entry.variable]]")) + ")";
    // The variable can go missing with this message or without any, so the message is expected
    // only if it was logged and the variable is really gone.
    if (Linux >= 0 && Config.Entries[Linux].VariableCount == 0 && !Messages.empty() &&
        Messages.front() == VariableMessage) {
      // Goes to the front because entries are read before default and fallback are looked up,
      // which also makes it the StatusText.
      Expected.insert(Expected.begin(), VariableMessage);
    }
    EXPECT_EQ(Messages, Expected);
    EXPECT_EQ(std::string(Config.StatusText), Expected.empty() ? "" : Expected.front());

    ConfigFree(&Config);
    EXPECT_EQ(Pool.LivePoolCount(), WithReference) << Pool.LeakReport();
    // Stops at the first bad allocation; later rounds would mostly repeat it and bury the useful
    // trace.
    if (HasFailure()) {
      break;
    }
  }
  // Every round reads the reference and counts its blocks in the baseline, so it can only go now.
  ConfigFree(&Reference);
}

// The model owns its memory: a handful of chunks and the buffers it took
// over, all given back by one call, which leaves the record ready for the
// next load.
TEST_F(ConfigLoadTest, OneCallFreesTheWholeModelAndItLoadsAgain) {
  SimPool &Pool = Sim.Pool();
  BootConfig Config;
  ZeroMem(&Config, sizeof(Config));
  Config.ConfigVolume = TestConfigVolume();
  TomlNode *Root = ParseText(kRichConfig);
  ASSERT_NE(Root, nullptr);
  // The tree is parsed once and lives through both loads, so its blocks belong to the baseline.
  const UINTN Before = Pool.LivePoolCount();  // the tree's
  ConfigLoad(&Config, Root);
  ASSERT_EQ(Config.EntryCount, 4u);
  EXPECT_GT(Pool.LivePoolCount(), Before);

  ConfigFree(&Config);
  EXPECT_EQ(Pool.LivePoolCount(), Before) << Pool.LeakReport();
  // Counts and pointers must be cleared as well as the memory freed; otherwise the second load
  // would append to lists that no longer exist.
  EXPECT_EQ(Config.EntryCount, 0u);
  EXPECT_EQ(Config.Entries, nullptr);
  EXPECT_EQ(Config.Title, nullptr);
  EXPECT_EQ(Config.Memory.Newest, nullptr);

  // Set again before the second load, as before the first, since resolved paths carry this volume.
  Config.ConfigVolume = TestConfigVolume();
  ConfigLoad(&Config, Root);
  ASSERT_EQ(Config.EntryCount, 4u);
  EXPECT_EQ(Text8(Config.Entries[1].Id), "linux");
  // A string deep in the model, behind the entry list and the list of choices, shows that the
  // second load filled every level anew.
  EXPECT_EQ(Text16(Config.Entries[1].ConfirmArgs[2]), "single");
  ConfigFree(&Config);
  EXPECT_EQ(Pool.LivePoolCount(), Before) << Pool.LeakReport();
  TomlFree(Root);
}

// A buffer handed to the model when not even the note of it fits is freed
// at once: nothing leaks and nothing dangles.
TEST_F(ConfigLoadTest, ABufferTheModelCannotKeepIsFreedAtOnce) {
  SimPool &Pool = Sim.Pool();
  const UINTN Before = Pool.LivePoolCount();
  BootConfig Config;
  ZeroMem(&Config, sizeof(Config));
  VOID *Buffer = AllocatePool(32);
  ASSERT_NE(Buffer, nullptr);
  Pool.FailAllocation(1);  // the model's first chunk
  // On null the buffer is already freed, so the caller must neither use it nor free it again. The
  // pool count below would show a leak.
  EXPECT_EQ(ConfigKeep(&Config, Buffer), nullptr);
  Pool.ClearAllocationFailures();
  EXPECT_EQ(Pool.LivePoolCount(), Before) << Pool.LeakReport();

  Buffer = AllocatePool(32);
  // On success the same pointer comes back and the model owns it from now on: the test does not
  // free it, ConfigFree does.
  EXPECT_EQ(ConfigKeep(&Config, Buffer), Buffer);
  // A null is passed through, so a failed allocation can be handed straight on. The type is
  // written out because it cannot be deduced from nullptr.
  EXPECT_EQ(ConfigKeep<VOID>(&Config, nullptr), nullptr);
  ConfigFree(&Config);
  EXPECT_EQ(Pool.LivePoolCount(), Before) << Pool.LeakReport();
}

// --- Running out of memory while loading kits -------------------------------

// A kit listed and found again by the automatic scan, with every kind of
// contribution; another found kit with a kext; one for other machines.
const char kKitConfig[] =
    "version = 1\n"
    "[kits]\nautoload = true\n"
    "[[kit]]\npath = \"Kits/board.kit\"\n"
    "[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"kernel\"\n"
    "[[entry.kext]]\nbundle = \"Own.kext\"\nexecutable = \"Contents/MacOS/Own\"\n";
// Of the files named here only board.dtbo is put on the test volume. The reference load has no
// fault all the same, so naming the driver, the table and the bundle does not require them to be
// there.
const char kBoardKitText[] =
    "schema = 1\n[kit]\nname = \"board\"\nversion = \"3\"\n"
    "[[driver]]\nfile = \"panel.efi\"\nargs = \"fast\"\n"
    "[[overlay]]\nfile = \"board.dtbo\"\n"
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"board\"\nvalue = \"yes\"\n"
    "[[acpi]]\nfile = \"ssdt.aml\"\n"
    "[[kext]]\nentry = \"mac\"\nbundle = \"Lilu.kext\"\nexecutable = \"Contents/MacOS/Lilu\"\n";
const char kAKitText[] = "schema = 1\n[kit]\nname = \"a\"\n[[kext]]\nentry = \"mac\"\nbundle = \"A.kext\"\n";
// The match does not hold on the test machine, so this kit is counted as skipped and adds nothing
// to the lists.
const char kOtherKitText[] = "schema = 1\n[kit]\nname = \"other\"\n[match]\nfirmware_vendor = \"Nobody\"\n";

// What the kits put into a model: the global lists and the counters.
struct KitModelView {
  std::vector<ItemView> Drivers;
  std::vector<ItemView> Patches;
  std::vector<ItemView> Acpi;
  std::vector<ItemView> Kexts;
  UINT64 Loaded = 0;
  UINT64 Skipped = 0;

  // Leaves the counters out, because a lost kit that was reported also raises Skipped and the
  // sweep has to judge that separately.
  bool SameLists(const KitModelView &Other) const {
    return Drivers == Other.Drivers && Patches == Other.Patches && Acpi == Other.Acpi && Kexts == Other.Kexts;
  }
};

KitModelView KitViewOf(const BootConfig &Config) {
  return {DriverViews(Config), PatchViews(Config.DtPatches, Config.DtPatchCount), AcpiViews(Config), KextViews(Config),
          Config.KitsLoaded, Config.KitsSkipped};
}

// Loads every kit visit but those in Skip, as if their paths had found no
// memory: the model a load that lost those visits must equal.
struct SkippingVisitor {
  // Positions in the order of visiting, from 0, and not kit names: the board kit is visited twice
  // and each visit can be skipped by itself.
  std::vector<size_t> Skip;
  size_t Next = 0;
  std::vector<std::string> Paths;

  // Static, so that it can be passed as a plain callback; the object itself travels through
  // Context.
  static VOID Visit(BootConfig *Config, const CHAR16 *KitPath, VOID *Context) {
    SkippingVisitor *Self = static_cast<SkippingVisitor *>(Context);
    Self->Paths.push_back(Text16(KitPath));
    // Next is raised once per visit whether or not it is skipped, and the path is recorded before,
    // so positions in Paths and Skip always agree.
    if (std::find(Self->Skip.begin(), Self->Skip.end(), Self->Next++) == Self->Skip.end()) {
      KitLoad(Config, Config->ConfigVolume, KitPath);
    }
  }
};

// What a read or parse that found no memory says: ReadVolumeFile answers
// Device Error when the file's information found none.
bool IsOutOfMemoryMessage(const std::string &Message) {
  return Message.find("Out of Resources") != std::string::npos || Message.find("out of memory") != std::string::npos ||
         Message.find("Device Error") != std::string::npos;
}

class KitSweepTest : public ConfigLoadTest {
 protected:
  // Sim belongs to the base fixture and is therefore built before Volume, which needs its
  // protocols.
  KitSweepTest() : Volume(Sim.Protocols()) {
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\board.kit\\Kit.toml", kBoardKitText);
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\board.kit\\board.dtbo", "OVERLAY BYTES");
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\a.kit\\Kit.toml", kAKitText);
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\other.kit\\Kit.toml", kOtherKitText);
  }

  // The kits' part of a model whose visits in Skip were lost.
  KitModelView ReferenceWithout(const TomlNode *Root, std::vector<size_t> Skip, std::vector<std::string> *Paths = nullptr) {
    BootConfig Config;
    ZeroMem(&Config, sizeof(Config));
    Config.ConfigVolume = Volume.Handle();
    SkippingVisitor Visitor;
    Visitor.Skip = std::move(Skip);
    // Runs only the kit visits and not the whole load, so the model stays without entries. The
    // comparison covers just the lists and counters that the kits fill.
    KitsVisit(&Config, Root, SkippingVisitor::Visit, &Visitor);
    // The view holds its own strings, so it stays usable after the model is freed on the next
    // line.
    KitModelView View = KitViewOf(Config);
    ConfigFree(&Config);
    if (Paths != nullptr) {
      *Paths = Visitor.Paths;
    }
    return View;
  }

  SimVolume Volume;
};

// A failure may now cost one item of a kit or a whole kit. The test first builds the model for
// every visit that can be lost, then accepts a round only if it shows one degraded item or equals
// one of those models.
TEST_F(KitSweepTest, EveryFailedAllocationCostsOneItemOrOneKitAndLeaksNothing) {
  SimPool &Pool = Sim.Pool();
  TomlNode *Root = ParseText(kKitConfig);
  ASSERT_NE(Root, nullptr);

  // The visits: the listed kit, then a, board again and other, found.
  std::vector<std::string> Visits;
  const KitModelView Full = ReferenceWithout(Root, {}, &Visits);
  ASSERT_EQ(Visits.size(), 4u);
  // The board kit counts twice, once as listed and once as found by the scan, and a makes three.
  // For the same reason there are three kexts: two from board and one from a.
  ASSERT_EQ(Full.Loaded, 3u);
  ASSERT_EQ(Full.Skipped, 1u);
  ASSERT_EQ(Full.Kexts.size(), 3u);
  std::vector<std::pair<std::vector<size_t>, KitModelView>> Lost;
  for (size_t Visit = 0; Visit < Visits.size(); Visit++) {
    // Each visit is dropped in turn. Dropping visit 0 or visit 2 both cost the board kit once, but
    // the order of the lists differs, so the two models can be told apart.
    Lost.push_back({{Visit}, ReferenceWithout(Root, {Visit})});
  }
  Lost.push_back({{1, 2, 3}, ReferenceWithout(Root, {1, 2, 3})});  // the automatic scan as a whole

  BootConfig Reference;
  ZeroMem(&Reference, sizeof(Reference));
  Reference.ConfigVolume = Volume.Handle();
  const size_t MessagesBefore = ConfigMessages().size();
  const UINTN Start = Pool.AllocationCount();
  ConfigLoad(&Reference, Root);
  const UINTN Allocations = Pool.AllocationCount() - Start;
  ASSERT_EQ(ConfigMessages().size(), MessagesBefore) << "the reference load has no fault";
  // The full load and the bare visits must fill the same lists, or the models in Lost could not be
  // compared with what ConfigLoad produces.
  ASSERT_TRUE(KitViewOf(Reference).SameLists(Full));
  const UINTN WithReference = Pool.LivePoolCount();
  ASSERT_GT(Allocations, 30u);

  for (UINTN K = 1; K <= Allocations + 1; K++) {
    SCOPED_TRACE("failing allocation " + std::to_string(K) + " of " + std::to_string(Allocations));
    const size_t Before = ConfigMessages().size();
    BootConfig Config;
    ZeroMem(&Config, sizeof(Config));
    Config.ConfigVolume = Volume.Handle();
    Pool.ClearAllocationFailures();
    const UINTN InjectedBefore = Pool.InjectedFailureCount();
    Pool.FailAllocation(K);
    // The same tree serves all rounds, so loading, even when it fails half way, has to leave the
    // tree intact.
    ConfigLoad(&Config, Root);
    Pool.ClearAllocationFailures();
    EXPECT_EQ(Pool.InjectedFailureCount() - InjectedBefore, K <= Allocations ? 1u : 0u);
    // A read that is broken off for want of memory must still close its file and directory
    // handles.
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);

    // At most one message, and it tells of memory.
    std::vector<std::string> Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + static_cast<std::ptrdiff_t>(Before));
    // An assertion that ends the test, as more than one message for one failed allocation means
    // that a fault was passed on and reported again.
    ASSERT_LE(Messages.size(), 1u) << ::testing::PrintToString(Messages);
    if (!Messages.empty()) {
      EXPECT_TRUE(IsOutOfMemoryMessage(Messages[0])) << Messages[0];
      EXPECT_EQ(std::string(Config.StatusText), Messages[0]);
    }

    const KitModelView Got = KitViewOf(Config);
    Comparison Result;
    Result.Field("Title", Text16(Reference.Title), Text16(Config.Title));
    CompareLists(Result, "Entries", EntryViews(Reference), EntryViews(Config));
    // Unchanged counters mean that no kit was lost as a whole, so the loss has to be a single
    // item.
    if (Got.Loaded == Full.Loaded && Got.Skipped == Full.Skipped) {
      // One item of a kit (or of the entry) degraded, or a kit that is
      // skipped anyway failed for want of memory with its message.
      CompareLists(Result, "Drivers", Full.Drivers, Got.Drivers);
      CompareLists(Result, "DtPatches", Full.Patches, Got.Patches);
      CompareLists(Result, "AcpiTables", Full.Acpi, Got.Acpi);
      CompareLists(Result, "Kexts", Full.Kexts, Got.Kexts);
      // No degradation is expected in the extra round, nor when the message names Visits[3], the
      // kit for other machines: it adds nothing, and it counts as skipped whether it fails or does
      // not match.
      const int Expected = K > Allocations || (Messages.size() == 1 && Messages[0].find(Visits[3]) != std::string::npos) ? 0 : 1;
      EXPECT_EQ(Result.Degradations, Expected);
      // A kit kext that could not be recorded refuses every XNU boot.
      EXPECT_EQ(Config.KextConfigError, Got.Kexts.size() < Full.Kexts.size() ? TRUE : FALSE);
    } else {
      // One visit lost, silently or with its message, or the whole scan.
      bool Matched = false;
      for (const auto &Candidate : Lost) {
        const KitModelView &Without = Candidate.second;
        // Loaded must agree too. Skipped is tested below, since it depends on whether the loss was
        // reported.
        if (!Got.SameLists(Without) || Got.Loaded != Without.Loaded) {
          continue;
        }
        // The visit never took place, so Skipped equals that of the model without it. This is also
        // the one way in which the loss of the whole scan is accepted.
        const bool Silent = Messages.empty() && Got.Skipped == Without.Skipped;
        // The kit was visited and failed. If the first board visit is reported, Loaded is 2 and
        // Skipped 2, against 2 and 1 in the model without that visit. The rfind from position 0
        // tests that the message begins with the path of that kit.
        const bool Reported = Candidate.first.size() == 1 && Messages.size() == 1 &&
                              Messages[0].rfind("kit " + Visits[Candidate.first[0]] + ": ", 0) == 0 &&
                              Got.Skipped == Without.Skipped + 1;
        Matched = Matched || Silent || Reported;
      }
      EXPECT_TRUE(Matched) << "loaded " << Got.Loaded << ", skipped " << Got.Skipped << ", "
                           << ::testing::PrintToString(Messages);
      // Losing a whole kit does not refuse XNU boots; only a kext lost from a kit that did load
      // sets the flag.
      EXPECT_FALSE(Config.KextConfigError);
    }
    std::string Notes;
    for (const std::string &Note : Result.Notes) {
      Notes += Note + "; ";
    }
    EXPECT_FALSE(Result.Broken) << Notes;

    ConfigFree(&Config);
    // The baseline here includes the tree, which stays alive until the end of the sweep.
    EXPECT_EQ(Pool.LivePoolCount(), WithReference) << Pool.LeakReport();
    if (HasFailure()) {
      break;
    }
  }
  ConfigFree(&Reference);
  TomlFree(Root);
}

}  // namespace
