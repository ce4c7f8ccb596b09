// The kext tables of entries and kits: what a valid table records, which
// tables are refused with which message, and the relative-path rule they
// are checked by.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/KextSpec.h"
#include "config/Readers.h"
#include "core/Paths.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const char kBundleMessage[] = "kext needs a .kext bundle, relative file paths and valid entry scope";

TEST(RelativePathRule, AcceptsPathsThatStayInsideAndNothingElse) {
  const struct {
    const char *Text;
    bool Safe;
  } Cases[] = {
      {"Contents/MacOS/x", true},
      {"a b/c", true},
      {"Contents\\Info.plist", true},
      {"x", true},
      {"...", true},
      {".hidden/a", true},
      {"a-b_c+d(1)~!", true},
      {"", false},
      {"/a", false},
      {"\\a", false},
      {"a/", false},
      {"a//b", false},
      {"a\\/b", false},
      {".", false},
      {"..", false},
      {"a/./b", false},
      {"a/../b", false},
      {"../a", false},
      {"a/..", false},
      {"c:x", false},
      {"fv:8C8CE578-8A3D-4F1C-9935-896185C32DD3", false},
      {"a\tb", false},
      {"a\x7f", false},
      {"caf\xc3\xa9", false},
      {"a\nb", false},
  };
  for (const auto &Case : Cases) {
    EXPECT_EQ(IsSafeRelativePath(Case.Text), Case.Safe ? TRUE : FALSE) << "'" << Case.Text << "'";
  }
  EXPECT_FALSE(IsSafeRelativePath(nullptr));
}

class KextReaderTest : public ConfigTest {
 protected:
  // The configuration with one XNU entry holding the [[entry.kext]] tables
  // of Tables.
  BootConfig &LoadEntry(const std::string &Tables) {
    return Load("version = 1\n[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"kernel\"\n" + Tables);
  }

  // Reads one kit-scope table as the kit loader does, for a kit at
  // \EFI\Tolvar\Kits\a.kit.
  BootConfig &ReadKitKext(const std::string &Table) {
    BootConfig &Config = Load("version = 1\n");
    TomlNode *Root = ParseText(Table);
    if (Root != nullptr) {
      ReadKextSpec(&Config, Root, TestConfigVolume(), u"\\EFI\\Tolvar\\Kits\\a.kit", "kit a", TRUE, &Config.Kexts,
                   &Config.KextCount, &Config.KextConfigError);
      TomlFree(Root);
    }
    return Config;
  }
};

TEST_F(KextReaderTest, ABundleAloneGetsTheDefaultPlistAndNoExecutable) {
  BootConfig &Config = LoadEntry("[[entry.kext]]\nbundle = \"Foo.kext\"\n");
  ASSERT_EQ(Config.Entries[0].KextCount, 1u);
  const KextSpec &Kext = Config.Entries[0].Kexts[0];
  EXPECT_EQ(Text16(Kext.Bundle), "\\EFI\\Tolvar\\Foo.kext");
  EXPECT_EQ(Text16(Kext.Plist), "\\EFI\\Tolvar\\Foo.kext\\Contents\\Info.plist");
  EXPECT_EQ(Text16(Kext.Executable), "<null>");
  EXPECT_EQ(Text8(Kext.EntryId), "<null>");
  EXPECT_EQ(Kext.Bundle.Volume, TestConfigVolume());
  EXPECT_EQ(Kext.Plist.Volume, TestConfigVolume());
  EXPECT_FALSE(Kext.Incomplete);
  EXPECT_FALSE(Config.Entries[0].KextConfigError);
  EXPECT_TRUE(ConfigMessages().empty());
}

TEST_F(KextReaderTest, PathsResolveAgainstTheBaseAndInsideTheBundle) {
  const struct {
    const char *Table;
    const char *Bundle;
    const char *Plist;
    const char *Executable;
  } Cases[] = {
      {"bundle = \"/Library/Extensions/Foo.kext\"", "\\Library\\Extensions\\Foo.kext",
       "\\Library\\Extensions\\Foo.kext\\Contents\\Info.plist", "<null>"},
      {"bundle = \"\\\\Foo.kext\"", "\\Foo.kext", "\\Foo.kext\\Contents\\Info.plist", "<null>"},
      {"bundle = \"kexts\\\\Bar.kext\"\nplist = \"Info.plist\"\nexecutable = \"Contents/MacOS/Bar\"",
       "\\EFI\\Tolvar\\kexts\\Bar.kext", "\\EFI\\Tolvar\\kexts\\Bar.kext\\Info.plist",
       "\\EFI\\Tolvar\\kexts\\Bar.kext\\Contents\\MacOS\\Bar"},
      {"bundle = \"a b/My Kext.kext\"\nexecutable = \"\"", "\\EFI\\Tolvar\\a b\\My Kext.kext",
       "\\EFI\\Tolvar\\a b\\My Kext.kext\\Contents\\Info.plist", "<null>"},
      {"bundle = \"/.kext\"", "\\.kext", "\\.kext\\Contents\\Info.plist", "<null>"},
      {"bundle = \"Foo.kext\"\nenabled = true", "\\EFI\\Tolvar\\Foo.kext", "\\EFI\\Tolvar\\Foo.kext\\Contents\\Info.plist",
       "<null>"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Table);
    BootConfig &Config = LoadEntry(std::string("[[entry.kext]]\n") + Case.Table + "\n");
    ASSERT_EQ(Config.Entries[0].KextCount, 1u);
    const KextSpec &Kext = Config.Entries[0].Kexts[0];
    EXPECT_EQ(Text16(Kext.Bundle), Case.Bundle);
    EXPECT_EQ(Text16(Kext.Plist), Case.Plist);
    EXPECT_EQ(Text16(Kext.Executable), Case.Executable);
    EXPECT_FALSE(Config.Entries[0].KextConfigError);
  }
  EXPECT_TRUE(ConfigMessages().empty());
}

// Every refused table gives one message behind the entry's label, sets the
// entry's flag (its boot is refused) and records nothing.
TEST_F(KextReaderTest, InvalidTablesAreRefusedWithTheirMessage) {
  const struct {
    const char *Table;
    std::string Message;
  } Cases[] = {
      {"bundle = \".kext\"", kBundleMessage},
      {"bundle = \"Foo.KEXT\"", kBundleMessage},
      {"bundle = \"Foo.kext/\"", kBundleMessage},
      {"bundle = \"Foo\"", kBundleMessage},
      {"plist = \"Info.plist\"", kBundleMessage},
      {"bundle = \"//Foo.kext\"", kBundleMessage},
      {"bundle = \"../Foo.kext\"", kBundleMessage},
      {"bundle = \"a/../Foo.kext\"", kBundleMessage},
      {"bundle = \"fv:Foo.kext\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nplist = \"/etc/Info.plist\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nplist = \"\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nplist = \"../Other.kext/Info.plist\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nexecutable = \"Contents//x\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nexecutable = \"c:x\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nentry = \"mac\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nentry = \"\"", kBundleMessage},
      {"bundle = \"Foo.kext\"\nenabled = \"yes\"", "kext enabled must be boolean"},
      {"bundle = \"Foo.kext\"\nenabled = 1", "kext enabled must be boolean"},
      {"bundle = 1", "kext bundle must be a string"},
      {"bundle = \"Foo.kext\"\nplist = [\"a\"]", "kext plist must be a string"},
      {"bundle = \"Foo.kext\"\nexecutable = true", "kext executable must be a string"},
      {"bundle = \"Foo.kext\"\nentry = 3", "kext entry must be a string"},
      // The first key of the wrong kind is named, in the reader's order.
      {"entry = 3\nbundle = 1", "kext bundle must be a string"},
  };
  size_t Seen = 0;
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Table);
    BootConfig &Config = LoadEntry(std::string("[[entry.kext]]\n") + Case.Table + "\n");
    EXPECT_EQ(Config.Entries[0].KextCount, 0u);
    EXPECT_TRUE(Config.Entries[0].KextConfigError);
    EXPECT_FALSE(Config.KextConfigError);
    const Lines Messages = ConfigMessages();
    ASSERT_EQ(Messages.size(), Seen + 1);
    EXPECT_EQ(Messages.back(), "entry mac: " + Case.Message);
    EXPECT_EQ(std::string(Config.StatusText), "entry mac: " + Case.Message);
    Seen = Messages.size();
  }
}

TEST_F(KextReaderTest, ADisabledTableIsSkippedWithoutAWord) {
  // Not even checked: its bundle would be refused.
  BootConfig &Config = LoadEntry("[[entry.kext]]\nenabled = false\nbundle = \"x\"\n[[entry.kext]]\nbundle = \"B.kext\"\n");
  ASSERT_EQ(Config.Entries[0].KextCount, 1u);
  EXPECT_EQ(Text16(Config.Entries[0].Kexts[0].Bundle), "\\EFI\\Tolvar\\B.kext");
  EXPECT_FALSE(Config.Entries[0].KextConfigError);
  EXPECT_TRUE(ConfigMessages().empty());
}

TEST_F(KextReaderTest, OneBadTableRefusesTheEntryButTheOthersAreKept) {
  BootConfig &Config = LoadEntry("[[entry.kext]]\nbundle = \"A.kext\"\n[[entry.kext]]\nbundle = \"B\"\n"
                                 "[[entry.kext]]\nbundle = \"C.kext\"\n");
  ASSERT_EQ(Config.Entries[0].KextCount, 2u);
  EXPECT_EQ(Text16(Config.Entries[0].Kexts[1].Bundle), "\\EFI\\Tolvar\\C.kext");
  EXPECT_TRUE(Config.Entries[0].KextConfigError);
}

TEST_F(KextReaderTest, KitScopeNeedsTheEntryItBelongsTo) {
  BootConfig &Config = ReadKitKext("entry = \"mac\"\nbundle = \"Kexts/Lilu.kext\"\nexecutable = \"Contents/MacOS/Lilu\"\n");
  ASSERT_EQ(Config.KextCount, 1u);
  const KextSpec &Kext = Config.Kexts[0];
  EXPECT_EQ(Text8(Kext.EntryId), "mac");
  EXPECT_EQ(Text16(Kext.Bundle), "\\EFI\\Tolvar\\Kits\\a.kit\\Kexts\\Lilu.kext");
  EXPECT_EQ(Text16(Kext.Executable), "\\EFI\\Tolvar\\Kits\\a.kit\\Kexts\\Lilu.kext\\Contents\\MacOS\\Lilu");
  EXPECT_FALSE(Kext.Incomplete);
  EXPECT_FALSE(Config.KextConfigError);

  for (const char *Table : {"bundle = \"Lilu.kext\"\n", "bundle = \"Lilu.kext\"\nentry = \"\"\n"}) {
    SCOPED_TRACE(Table);
    BootConfig &Refused = ReadKitKext(Table);
    EXPECT_EQ(Refused.KextCount, 0u);
    EXPECT_TRUE(Refused.KextConfigError);
    EXPECT_EQ(ConfigMessages().back(), std::string("kit a: ") + kBundleMessage);
  }
}

TEST_F(KextReaderTest, MemoryThatRunsOutRefusesOrMarksTheKext) {
  // The model's first chunk, which the record is the first piece of, then
  // each path in the order they are made: bundle, plist, executable. The
  // id is copied into the chunk.
  const struct {
    UINTN Failing;
    UINTN Count;
    bool Flag;
    bool Incomplete;
  } Cases[] = {{1, 0, true, false}, {2, 1, false, true}, {3, 1, false, true}, {4, 1, false, true}, {5, 1, false, false}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE("failing allocation " + std::to_string(Case.Failing));
    BootConfig Config;
    ZeroMem(&Config, sizeof(Config));
    TomlNode *Root = ParseText("entry = \"mac\"\nbundle = \"A.kext\"\nexecutable = \"x\"\n");
    ASSERT_NE(Root, nullptr);
    Sim.Pool().FailAllocation(Case.Failing);
    ReadKextSpec(&Config, Root, TestConfigVolume(), u"\\EFI\\Tolvar", "kit a", TRUE, &Config.Kexts, &Config.KextCount,
                 &Config.KextConfigError);
    Sim.Pool().ClearAllocationFailures();
    TomlFree(Root);
    EXPECT_EQ(Config.KextCount, Case.Count);
    EXPECT_EQ(Config.KextConfigError, Case.Flag ? TRUE : FALSE);
    if (Config.KextCount == 1) {
      EXPECT_EQ(Config.Kexts[0].Incomplete, Case.Incomplete ? TRUE : FALSE);
    }
    ConfigFree(&Config);
  }
  EXPECT_TRUE(ConfigMessages().empty()) << "memory that runs out is not reported";
}

}  // namespace
