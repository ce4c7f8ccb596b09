/*
 * Loads small configuration texts and checks both the boot entries they produce and the messages
 * the load adds. Most tests are tables: a row's keys are appended to a fixed entry header, the
 * text is loaded, and the resulting fields are compared as plain strings, where "<null>" stands
 * for an absent one. Loads go through the fixture's LoadEntries, except where a test needs a
 * configuration without a volume. Message lists are mostly compared whole, so an extra message
 * fails a row just as a missing one does.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DtPatch.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

// The message log runs on across the loads of one test, so a loop over cases needs each load's
// messages cut out of it. Text follows the version line directly and should open with a table
// header; a bare key there would land at the top level.
class EntryReaderTest : public ConfigTest {
 protected:
  // Loads "version = 1" followed by Text, and returns the messages this
  // load added.
  BootConfig &LoadEntries(const std::string &Text, Lines *Messages = nullptr) {
    // Has to be taken before Load: it marks where this load's messages will begin.
    size_t Before = ConfigMessages().size();
    BootConfig &Config = Load("version = 1\n" + Text);
    if (Messages != nullptr) {
      *Messages = ConfigMessages();
      // Drops the older messages from the copy: with two logged before and one now, Before is 2
      // and the third alone remains. This relies on the log never shrinking during a load, since
      // Before would then lie past the end.
      Messages->erase(Messages->begin(), Messages->begin() + Before);
    }
    return Config;
  }
};

// Pins the defaults of the optional keys. The missing id stays null while the title gets a text,
// so code that uses Id has to allow for null.
TEST_F(EntryReaderTest, AnEntryWithOnlyAPathIsAnUntitledEfiEntry) {
  Lines Messages;
  BootConfig &Config = LoadEntries("[[entry]]\npath = \"a.efi\"\n", &Messages);

  EXPECT_EQ(Messages, Lines{});
  ASSERT_EQ(Config.EntryCount, 1u);
  const BootEntry &Entry = Config.Entries[0];
  EXPECT_EQ(Entry.Id, nullptr);
  EXPECT_EQ(Text16(Entry.Title), "Untitled");
  EXPECT_EQ(Entry.Type, ENTRY_EFI);
  EXPECT_EQ(Entry.Action, ACTION_NONE);
  // A path is a volume together with a text; the relative "a.efi" is resolved against \EFI\Tolvar
  // on the volume the configuration was loaded from.
  EXPECT_EQ(Entry.Path.Volume, TestConfigVolume());
  EXPECT_EQ(Text16(Entry.Path), "\\EFI\\Tolvar\\a.efi");
  EXPECT_EQ(Entry.Args, nullptr);
  EXPECT_EQ(Entry.Confirm, nullptr);
  EXPECT_EQ(Entry.ConfirmCount, 0u);
  EXPECT_EQ(Entry.ConfirmTitles, nullptr);
  EXPECT_EQ(Entry.Dtb.Text, nullptr);
  EXPECT_EQ(Entry.Initrd.Text, nullptr);
  EXPECT_EQ(Entry.KextConfigError, FALSE);
}

// The first load also shows that an unknown type does not end the reading of an entry: the missing
// path is reported after it.
TEST_F(EntryReaderTest, MessagesOfAnEntryWithoutIdNameItByIndexAndTitle) {
  Lines Messages;
  LoadEntries("[[entry]]\ntype = \"Linux\"\n", &Messages);
  EXPECT_EQ(Messages, (Lines{"entry 0 'Untitled': unknown type 'Linux'", "entry 0 'Untitled': needs 'path'"}));

  // The index is the entry's place among the entries read, as [boot]
  // default counts them; a disabled entry takes none.
  Messages.clear();
  LoadEntries("[[entry]]\nid = \"a\"\npath = \"a.efi\"\n[[entry]]\nenabled = false\n"
              "[[entry]]\ntitle = \"Debian\"\ntype = \"bogus\"\npath = \"d.efi\"\n",
              &Messages);
  // Entry "a" has index 0 and the disabled one is not counted, so Debian is 1 although it is the
  // third table in the text.
  EXPECT_EQ(Messages, (Lines{"entry 1 'Debian': unknown type 'bogus'"}));
}

// The limit applies to the label and not to the whole message: "entry " takes 6 characters, which
// leaves 57 of the 80 in the id, and the colon and the fault text follow uncut.
TEST_F(EntryReaderTest, TheLabelIsCutTo63Characters) {
  const std::string Id(80, 'i');
  Lines Messages;
  LoadEntries("[[entry]]\nid = \"" + Id + "\"\npath = \"a.efi\"\ntype = \"bogus\"\n", &Messages);

  const std::string Label = ("entry " + Id).substr(0, 63);
  EXPECT_EQ(Messages, Lines{Label + ": unknown type 'bogus'"});
}

// A value of the wrong type counts as absent, so title = 5 falls back to the id, and id = 7
// without a title ends at "Untitled". In the last row the accented letter is two UTF-8 bytes, and
// each shows as its own question mark.
TEST_F(EntryReaderTest, TitleFallsBackToTheIdThenToUntitled) {
  struct {
    const char *Keys;
    const char *Title;
  } Cases[] = {
      {"id = \"win\"\n", "win"},
      {"id = \"win\"\ntitle = 5\n", "win"},
      {"id = \"win\"\ntitle = \"Windows 11\"\n", "Windows 11"},
      {"title = \"Plain\"\n", "Plain"},
      {"title = 5\n", "Untitled"},
      {"id = 7\n", "Untitled"},
      {"title = \"Caf\xC3\xA9\"\n", "Caf??"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    BootConfig &Config = LoadEntries(std::string("[[entry]]\npath = \"a.efi\"\n") + Case.Keys);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(Text16(Config.Entries[0].Title), Case.Title);
  }
}

// An unknown type word is reported and the entry becomes an EFI entry, while a type that is no
// string gives the same default silently. Actions differ: a missing or non-string action is
// reported as ''. The rows for other types carry a path, because "needs 'path'" would otherwise
// join the expected messages.
TEST_F(EntryReaderTest, TypeAndActionWordsAreComparedExactly) {
  struct {
    const char *Keys;
    UINT32 Type;
    UINT32 Action;
    const char *Message;  // null for none
  } Cases[] = {
      {"path = \"a\"\n", ENTRY_EFI, ACTION_NONE, nullptr},
      {"path = \"a\"\ntype = \"efi\"\n", ENTRY_EFI, ACTION_NONE, nullptr},
      {"path = \"a\"\ntype = \"linux\"\n", ENTRY_LINUX, ACTION_NONE, nullptr},
      {"path = \"a\"\ntype = \"xnu\"\n", ENTRY_XNU, ACTION_NONE, nullptr},
      {"type = \"action\"\naction = \"reset\"\n", ENTRY_ACTION, ACTION_RESET, nullptr},
      {"type = \"action\"\naction = \"shutdown\"\n", ENTRY_ACTION, ACTION_SHUTDOWN, nullptr},
      {"type = \"action\"\naction = \"exit\"\n", ENTRY_ACTION, ACTION_EXIT, nullptr},
      {"type = \"action\"\naction = \"tools\"\n", ENTRY_ACTION, ACTION_TOOLS, nullptr},
      {"path = \"a\"\ntype = \"Linux\"\n", ENTRY_EFI, ACTION_NONE, "entry x: unknown type 'Linux'"},
      {"path = \"a\"\ntype = \"\"\n", ENTRY_EFI, ACTION_NONE, "entry x: unknown type ''"},
      {"path = \"a\"\ntype = 3\n", ENTRY_EFI, ACTION_NONE, nullptr},
      {"type = \"action\"\n", ENTRY_ACTION, ACTION_NONE, "entry x: unknown action ''"},
      {"type = \"action\"\naction = 1\n", ENTRY_ACTION, ACTION_NONE, "entry x: unknown action ''"},
      {"type = \"action\"\naction = \"Reset\"\n", ENTRY_ACTION, ACTION_NONE, "entry x: unknown action 'Reset'"},
      // The action is only read for action entries.
      {"path = \"a\"\naction = \"bogus\"\n", ENTRY_EFI, ACTION_NONE, nullptr},
      {"path = \"a\"\ntype = \"linux\"\naction = \"reset\"\n", ENTRY_LINUX, ACTION_NONE, nullptr},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config = LoadEntries(std::string("[[entry]]\nid = \"x\"\n") + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(Config.Entries[0].Type, Case.Type);
    EXPECT_EQ(Config.Entries[0].Action, Case.Action);
    EXPECT_EQ(Messages, Case.Message != nullptr ? Lines{Case.Message} : Lines{});
  }
}

// A missing path is reported but does not remove the entry, so later code can meet an entry whose
// path text is null. Action entries may leave the path out, yet one that is given is still
// resolved. The last row shows a leading slash meaning the volume's root and a doubled slash
// becoming one backslash.
TEST_F(EntryReaderTest, NonActionEntriesNeedAPathAndStayInTheList) {
  struct {
    const char *Keys;
    const char *Path;
    bool Reported;
  } Cases[] = {
      {"type = \"efi\"\n", "<null>", true},
      {"type = \"linux\"\n", "<null>", true},
      {"type = \"xnu\"\n", "<null>", true},
      {"type = \"bogus\"\n", "<null>", true},
      {"path = 5\n", "<null>", true},
      {"type = \"action\"\naction = \"exit\"\n", "<null>", false},
      {"type = \"action\"\naction = \"exit\"\npath = \"x.efi\"\n", "\\EFI\\Tolvar\\x.efi", false},
      {"path = \"/EFI/BOOT//BOOTAA64.EFI\"\n", "\\EFI\\BOOT\\BOOTAA64.EFI", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config = LoadEntries(std::string("[[entry]]\nid = \"p\"\n") + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(Text16(Config.Entries[0].Path), Case.Path);
    // Searches for the one message instead of comparing the list, since the "bogus" row also
    // reports its unknown type.
    bool Reported = std::find(Messages.begin(), Messages.end(), "entry p: needs 'path'") != Messages.end();
    EXPECT_EQ(Reported, Case.Reported);
  }
}

// The second entry gives the same optional keys as numbers and a boolean; they end up null, just
// as if they had not been written.
TEST_F(EntryReaderTest, TextKeysAreCopiedOnlyWhenTheyAreStrings) {
  BootConfig &Config = LoadEntries(
      "[[entry]]\nid = \"l\"\ntype = \"linux\"\npath = \"linux/Image\"\n"
      "args = \"console=ttyMSM0 \xC3\xA9\"\nconfirm = \"Really?\"\ninitrd = \"linux/initrd\"\n"
      "[[entry]]\nid = \"m\"\npath = \"m.efi\"\nargs = 1\nconfirm = true\ninitrd = 2\n");

  ASSERT_EQ(Config.EntryCount, 2u);
  EXPECT_EQ(Text16(Config.Entries[0].Args), "console=ttyMSM0 ??");
  EXPECT_EQ(Text16(Config.Entries[0].Confirm), "Really?");
  EXPECT_EQ(Text16(Config.Entries[0].Initrd), "\\EFI\\Tolvar\\linux\\initrd");
  EXPECT_EQ(Text8(Config.Entries[0].Id), "l");
  EXPECT_EQ(Config.Entries[1].Args, nullptr);
  EXPECT_EQ(Config.Entries[1].Confirm, nullptr);
  EXPECT_EQ(Config.Entries[1].Initrd.Text, nullptr);
}

// Two kinds of fault are told apart. A wrong shape (no confirm string, a missing, empty or
// non-array list, unequal lengths) is reported and leaves no choices. An element that is no string
// ends the list silently at its pair: with titles A, B, C and a bad second argument only A=a is
// kept, and a bad first title loses B as well.
TEST_F(EntryReaderTest, ConfirmationChoicesPairTitlesWithArguments) {
  // This message puts the id in quotes, "entry 'c'", unlike the "entry x" form of the others, and
  // the comparison is exact.
  const std::string Message =
      "entry 'c': confirm_titles and confirm_args must be arrays of strings of equal length, with confirm";
  struct {
    const char *Keys;
    Lines Choices;
    bool Reported;
  } Cases[] = {
      {"confirm = \"Go?\"\n", {}, false},
      {"confirm = \"Go?\"\nconfirm_titles = [\"A\", \"B\"]\nconfirm_args = [\"a\", \"b\"]\n", {"A=a", "B=b"}, false},
      {"confirm = \"Go?\"\nconfirm_titles = [\"A\", \"B\"]\nconfirm_args = [\"a\"]\n", {}, true},
      {"confirm_titles = [\"A\", \"B\"]\nconfirm_args = [\"a\", \"b\"]\n", {}, true},
      {"confirm = 1\nconfirm_titles = [\"A\"]\nconfirm_args = [\"a\"]\n", {}, true},
      {"confirm = \"Go?\"\nconfirm_titles = [\"A\", 2]\nconfirm_args = [\"a\", \"b\"]\n", {"A=a"}, false},
      {"confirm = \"Go?\"\nconfirm_titles = [1, \"B\"]\nconfirm_args = [\"a\", \"b\"]\n", {}, false},
      {"confirm = \"Go?\"\nconfirm_titles = [\"A\", \"B\", \"C\"]\nconfirm_args = [\"a\", [2], \"c\"]\n", {"A=a"}, false},
      {"confirm = \"Go?\"\nconfirm_titles = []\nconfirm_args = []\n", {}, true},
      {"confirm = \"Go?\"\nconfirm_titles = \"A\"\nconfirm_args = [\"a\"]\n", {}, true},
      {"confirm = \"Go?\"\nconfirm_titles = [\"A\"]\n", {}, true},
      {"confirm = \"Go?\"\nconfirm_args = [\"a\"]\n", {}, true},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config = LoadEntries(std::string("[[entry]]\nid = \"c\"\npath = \"c.efi\"\n") + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    const BootEntry &Entry = Config.Entries[0];
    Lines Choices;
    // ConfirmCount bounds both arrays; at 0 neither pointer is read, which matters because
    // ConfirmTitles is null for an entry without choices.
    for (UINTN Index = 0; Index < Entry.ConfirmCount; Index++) {
      Choices.push_back(Text16(Entry.ConfirmTitles[Index]) + "=" + Text16(Entry.ConfirmArgs[Index]));
    }
    EXPECT_EQ(Choices, Case.Choices);
    EXPECT_EQ(Messages, Case.Reported ? Lines{Message} : Lines{});
  }
}

// One key is enough to trigger the check: confirm_titles alone lacks both its arguments and the
// confirm text, and that still gives a single message.
TEST_F(EntryReaderTest, TheConfirmationMessageNamesAnEntryWithoutIdByIndexAndTitle) {
  Lines Messages;
  LoadEntries("[[entry]]\npath = \"c.efi\"\nconfirm_titles = [\"A\"]\n", &Messages);
  EXPECT_EQ(Messages, Lines{"entry 0 'Untitled': confirm_titles and confirm_args must be arrays of strings of equal "
                            "length, with confirm"});
}

// The word is case-sensitive, so "Firmware" is resolved as a file next to the configuration. A
// value that is no string reads like an absent key.
TEST_F(EntryReaderTest, DtbFirmwareIsAWordAnythingElseAFile) {
  struct {
    const char *Keys;
    const char *Dtb;
  } Cases[] = {
      {"dtb = \"firmware\"\n", "firmware"},
      {"dtb = \"Firmware\"\n", "\\EFI\\Tolvar\\Firmware"},
      {"dtb = \"dtbs/board.dtb\"\n", "\\EFI\\Tolvar\\dtbs\\board.dtb"},
      {"dtb = \"/boot/board.dtb\"\n", "\\boot\\board.dtb"},
      {"dtb = true\n", "<null>"},
      {"", "<null>"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    BootConfig &Config = LoadEntries(std::string("[[entry]]\nid = \"d\"\npath = \"d.efi\"\n") + Case.Keys);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(DtbText(Config.Entries[0]), Case.Dtb);
  }
}

// What follows the colon is resolved as a path. A trailing slash survives as a backslash, and an
// empty rest gives the configuration's own directory, also with a trailing backslash.
TEST_F(EntryReaderTest, DtbAutoNamesADirectoryResolvedLikeOtherPaths) {
  struct {
    const char *Keys;
    UINT32 Source;
    const char *Dtb;
  } Cases[] = {
      {"dtb = \"auto:dtbs\"\n", DTB_AUTO, "\\EFI\\Tolvar\\dtbs"},
      {"dtb = \"auto:/boot/dtbs/\"\n", DTB_AUTO, "\\boot\\dtbs\\"},
      {"dtb = \"auto:\"\n", DTB_AUTO, "\\EFI\\Tolvar\\"},
      // Only the exact prefix: other spellings stay file names.
      {"dtb = \"Auto:dtbs\"\n", DTB_FILE, "\\EFI\\Tolvar\\Auto:dtbs"},
      {"dtb = \"auto\"\n", DTB_FILE, "\\EFI\\Tolvar\\auto"},
      {"dtb = \"firmware\"\n", DTB_FIRMWARE, "firmware"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config = LoadEntries(std::string("[[entry]]\nid = \"d\"\npath = \"d.efi\"\n") + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    // The text alone cannot tell a directory to search from a file to load, so the source is
    // checked beside it.
    EXPECT_EQ(Config.Entries[0].DtbSource, Case.Source);
    EXPECT_EQ(DtbText(Config.Entries[0]), Case.Dtb);
    EXPECT_EQ(Messages, Lines{});
  }
}

// The initrd paths as the entry holds them, first and more.
Lines InitrdPaths(const BootEntry &Entry) {
  Lines Paths;
  if (Entry.Initrd.Text != nullptr) {
    Paths.push_back(Text16(Entry.Initrd));
  }
  // Runs even when the first path is null, so stray further paths would show up in the result. The
  // check inside has to be an EXPECT, as gtest's fatal ASSERT macros only compile in functions
  // returning void.
  for (UINTN Index = 0; Index < Entry.MoreInitrdCount; Index++) {
    EXPECT_EQ(Entry.MoreInitrds[Index].Volume, TestConfigVolume());
    Paths.push_back(Text16(Entry.MoreInitrds[Index]));
  }
  return Paths;
}

// The first valid path goes to Initrd and the rest to MoreInitrds. For [1, "a", true, "b"] that
// makes "a" the first and "b" the only further one, with one message for each bad element. An
// empty array is accepted silently as no initrd.
TEST_F(EntryReaderTest, InitrdIsAPathOrAnArrayOfPaths) {
  const std::string Message = "entry i: initrd must be a path or an array of paths";
  struct {
    const char *Keys;
    Lines Paths;
    Lines Messages;
  } Cases[] = {
      {"initrd = \"linux/initrd\"\n", {"\\EFI\\Tolvar\\linux\\initrd"}, {}},
      {"initrd = [\"ucode.img\", \"/boot/initrd.img\"]\n", {"\\EFI\\Tolvar\\ucode.img", "\\boot\\initrd.img"}, {}},
      {"initrd = [\"only.img\"]\n", {"\\EFI\\Tolvar\\only.img"}, {}},
      {"initrd = [\"a\", \"b\", \"c\"]\n", {"\\EFI\\Tolvar\\a", "\\EFI\\Tolvar\\b", "\\EFI\\Tolvar\\c"}, {}},
      {"initrd = []\n", {}, {}},
      // An element that is no path is said and passed over; the others stay.
      {"initrd = [1, \"a\", true, \"b\"]\n", {"\\EFI\\Tolvar\\a", "\\EFI\\Tolvar\\b"}, {Message, Message}},
      // As before: a single value that is no string is no initrd.
      {"initrd = 2\n", {}, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config =
        LoadEntries(std::string("[[entry]]\nid = \"i\"\ntype = \"linux\"\npath = \"vmlinuz\"\n") + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(InitrdPaths(Config.Entries[0]), Case.Paths);
    // The empty case is split off because size() is unsigned and 0 - 1 would wrap to a huge count.
    // Three paths give 2.
    EXPECT_EQ(Config.Entries[0].MoreInitrdCount, Case.Paths.empty() ? 0u : Case.Paths.size() - 1);
    EXPECT_EQ(Messages, Case.Messages);
  }
}

// The entry's patches as "op node:prop=bytes", in the order they apply.
Lines PatchLines(const BootEntry &Entry) {
  Lines Found;
  for (UINTN Index = 0; Index < Entry.DtPatchCount; Index++) {
    const DtPatch &Patch = Entry.DtPatches[Index];
    std::string Line = std::to_string(Patch.Op) + " " + Text8(Patch.Node) + ":" + Text8(Patch.Property) + "=";
    // Bytes are printed in decimal, each with a comma after it, so "ok" with its closing zero
    // reads "111,107,0,". An empty value prints nothing between "=" and the source.
    for (UINT64 Byte = 0; Byte < Patch.ValueSize; Byte++) {
      Line += std::to_string(static_cast<const UINT8 *>(Patch.Value)[Byte]) + ",";
    }
    Found.push_back(Line + " " + Text8(Patch.Source));
  }
  return Found;
}

// Shows how each chosen value is encoded: a string gets a closing zero, 3 becomes four bytes with
// the highest first, and true becomes a property without bytes. false is reported and skipped, and
// the count after it is still read. A chosen that is no table is ignored without a message.
TEST_F(EntryReaderTest, ChosenMembersFollowTheEntryPatchesAndBadValuesAreSkipped) {
  struct {
    std::string Keys;
    Lines Patches;
    Lines Messages;
  } Cases[] = {
      {"[[entry.dt_patch]]\nnode = \"/soc\"\nprop = \"status\"\nvalue = \"ok\"\n"
       "[entry.chosen]\nbootargs = \"quiet\"\nflag = false\ncount = 3\n",
       {"0 /soc:status=111,107,0, entry dt", "0 /chosen:bootargs=113,117,105,101,116,0, entry dt",
        "0 /chosen:count=0,0,0,3, entry dt"},
       {"entry dt: bad chosen value 'flag'"}},
      {"chosen = { empty = true }\n", {"0 /chosen:empty= entry dt"}, {}},
      {"chosen = \"quiet\"\n", {}, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Keys);
    Lines Messages;
    BootConfig &Config = LoadEntries("[[entry]]\nid = \"dt\"\npath = \"d.efi\"\n" + Case.Keys, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(PatchLines(Config.Entries[0]), Case.Patches);
    EXPECT_EQ(Messages, Case.Messages);
  }
}

// A kext key on an entry of another type is an error, as is a value that is no array or an array
// holding something other than tables. An inline array of tables is as good as [[entry.kext]]
// headers, and an xnu entry without kexts is fine.
TEST_F(EntryReaderTest, KextsNeedAnXnuEntryAndAnArrayOfTables) {
  // Has to come after the entry's own keys: the header opens a new table under the latest
  // [[entry]], and keys written after it would belong to the kext.
  const char *Kext = "[[entry.kext]]\nbundle = \"Foo.kext\"\n";
  struct {
    std::string Text;
    bool Error;
  } Cases[] = {
      {std::string("[[entry]]\nid = \"k\"\ntype = \"xnu\"\npath = \"kernel\"\n") + Kext, false},
      {std::string("[[entry]]\nid = \"k\"\npath = \"a.efi\"\n") + Kext, true},
      {std::string("[[entry]]\nid = \"k\"\ntype = \"linux\"\npath = \"Image\"\n") + Kext, true},
      {"[[entry]]\nid = \"k\"\ntype = \"xnu\"\npath = \"kernel\"\nkext = \"Foo.kext\"\n", true},
      {"[[entry]]\nid = \"k\"\ntype = \"xnu\"\npath = \"kernel\"\nkext = [1]\n", true},
      {"[[entry]]\nid = \"k\"\ntype = \"xnu\"\npath = \"kernel\"\nkext = [{ bundle = \"Foo.kext\" }]\n", false},
      {"[[entry]]\nid = \"k\"\ntype = \"xnu\"\npath = \"kernel\"\n", false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Text);
    Lines Messages;
    BootConfig &Config = LoadEntries(Case.Text, &Messages);
    ASSERT_EQ(Config.EntryCount, 1u);
    EXPECT_EQ(Config.Entries[0].KextConfigError, Case.Error ? TRUE : FALSE);
    EXPECT_EQ(Messages, Case.Error ? Lines{"entry k: [[entry.kext]] requires type xnu and an array of tables"}
                                   : Lines{});
    // The fault is held by the entry alone; the configuration's own flag of the same name stays
    // clear.
    EXPECT_EQ(Config.KextConfigError, FALSE);
  }
}

// B has an unknown type and no path, yet nothing is reported, because a disabled entry's faults
// are not raised. E stays in the list: "no" is a string, and only a boolean false disables an
// entry.
TEST_F(EntryReaderTest, EntriesKeepTheirOrderAndADisabledOneLeavesNoTrace) {
  Lines Messages;
  BootConfig &Config = LoadEntries(
      "[[entry]]\nid = \"A\"\npath = \"a.efi\"\n"
      "[[entry]]\nid = \"B\"\nenabled = false\ntype = \"bogus\"\n"
      "[[entry]]\nid = \"C\"\npath = \"c.efi\"\n"
      "[[entry]]\nid = \"D\"\ntype = \"action\"\naction = \"exit\"\n"
      "[[entry]]\nid = \"E\"\nenabled = \"no\"\npath = \"e.efi\"\n",
      &Messages);

  EXPECT_EQ(Messages, Lines{});
  Lines Ids;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    Ids.push_back(Text8(Config.Entries[Index].Id));
  }
  EXPECT_EQ(Ids, (Lines{"A", "C", "D", "E"}));
}

TEST_F(EntryReaderTest, TheBuiltInConfigurationHasNoVolume) {
  // Calls Load directly, since LoadEntries has no way to pass a null volume. The entry is still
  // read, and its path carries that null.
  BootConfig &Config = Load("version = 1\n[[entry]]\nid = \"r\"\npath = \"r.efi\"\n", nullptr);
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_EQ(Config.Entries[0].Path.Volume, nullptr);
}

// The [ui] table stands last in the text but its fault is reported first, so message order follows
// file order only among the entries.
TEST_F(EntryReaderTest, EntryFaultsComeInFileOrderAfterTheGlobalOnes) {
  Lines Messages;
  BootConfig &Config = LoadEntries(
      "[[entry]]\nid = \"one\"\ntype = \"action\"\n"
      "[[entry]]\nid = \"two\"\n"
      "[ui]\ntheme = \"neon\"\n",
      &Messages);

  EXPECT_EQ(Messages, (Lines{"[ui] theme 'neon' is not default or oc-like", "entry one: unknown action ''",
                             "entry two: needs 'path'"}));
  // The status text holds the first message, here the global one, and not the latest.
  EXPECT_STREQ(Config.StatusText, "[ui] theme 'neon' is not default or oc-like");
  EXPECT_EQ(Config.EntryCount, 2u);
}

}  // namespace
