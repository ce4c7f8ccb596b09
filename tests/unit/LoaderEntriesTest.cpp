// The installed systems' own entries: Boot Loader Specification entry
// files and unified kernel images on the application's volume and an
// Extended Boot Loader partition, listed after the configuration's
// entries, bad entries last, then by sort-key, machine-id and version.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/LoaderEntries.h"
#include "config/LoaderEntryText.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

// Fixture for loading a configuration together with the entry files of two simulated volumes. A
// test puts files on Esp or Xbootldr, calls LoadWith, and checks the model it returns; NewMessages
// gives what that load reported. Files have to be added before the load, because the entries are
// read during it. Each load makes a model of its own, so a test can load twice and still read the
// first result.
class LoaderEntriesTest : public ConfigTest {
 protected:
  LoaderEntriesTest() : Esp(Sim.Protocols()), Xbootldr(Sim.Protocols()) {}

  // Every test here also checks that the load closed the volumes, directories and files it opened,
  // on failing paths as well as good ones. The counts are taken before the base class tears its
  // part down.
  void TearDown() override {
    EXPECT_EQ(Esp.OpenHandleCount(), 0u);
    EXPECT_EQ(Xbootldr.OpenHandleCount(), 0u);
    ConfigTest::TearDown();
  }

  // Loads Text with the entries of the ESP (and the XBOOTLDR volume when
  // WithXbootldr) read beside it.
  BootConfig &LoadWith(const std::string &Text, bool WithXbootldr = false) {
    return LoadOn(Text, Esp, WithXbootldr ? &Xbootldr : nullptr);
  }

  // The same with the volumes given.
  BootConfig &LoadOn(const std::string &Text, SimVolume &EspVolume, SimVolume *XbootldrVolume) {
    // Models owns each model through a pointer, so a reference returned earlier stays valid when a
    // later load makes the vector grow.
    Models.push_back(std::make_unique<BootConfig>());
    BootConfig *Config = Models.back().get();
    ZeroMem(Config, sizeof(*Config));
    Config->ConfigVolume = EspVolume.Handle();
    Config->EspVolume = EspVolume.Handle();
    // Null stands for a system without an Extended Boot Loader partition.
    Config->XbootldrVolume = XbootldrVolume != nullptr ? XbootldrVolume->Handle() : nullptr;
    // Taken before the parse, so messages about the TOML text itself count as new too.
    MessagesBefore = ConfigMessages().size();
    TomlNode *Root = ParseText(Text);
    // When the text does not parse, the model goes back with only its volumes set and EntryCount
    // 0. Otherwise the tree is freed before any test looks at the model, so nothing in the model
    // may point into it.
    if (Root != nullptr) {
      ConfigLoad(Config, Root);
      TomlFree(Root);
    }
    return *Config;
  }

  // Messages since the latest load only: a second load in the same test moves MessagesBefore. The
  // message list may only grow in between, or the range erased here would run past its end.
  std::vector<std::string> NewMessages() const {
    std::vector<std::string> Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + MessagesBefore);
    return Messages;
  }

  // The ids in listing order, which lets one comparison check the order, the count and what was
  // left out.
  static std::vector<std::string> Ids(const BootConfig &Config) {
    std::vector<std::string> Result;
    for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
      Result.push_back(Text8(Config.Entries[Index].Id));
    }
    return Result;
  }

  void AddEntry(SimVolume &Volume, const std::string &Name, const std::string &Text) {
    Volume.AddFile("\\loader\\entries\\" + Name, Text);
  }

  // An entry file text whose title is the same for all versions, so only version and path tell
  // such entries apart. Kernel("1") gives the path /m/1/linux. Extra goes after the last line and
  // must end its own lines with a newline.
  static std::string Kernel(const std::string &Version, const std::string &Extra = "") {
    return "title Debian GNU/Linux 12 (bookworm)\nversion " + Version + "\nlinux /m/" + Version + "/linux\n" + Extra;
  }

  SimVolume Esp;
  SimVolume Xbootldr;
  size_t MessagesBefore = 0;
};

// One entry of the configuration's own. It takes index 0, so entries from files start at index 1
// in the tests that use this text.
const char kConfig[] = "version = 1\n[[entry]]\nid = \"own\"\npath = \"own.efi\"\n";

TEST_F(LoaderEntriesTest, TheKeysOfAnEntryFileMakeALinuxEntryAfterTheConfigurations) {
  // The explicit length is the four leading bytes plus the 12 characters of " overlay one",
  // without the literal's closing zero. The same 16 bytes are expected back from the loaded patch
  // below.
  Esp.AddFile("\\dtbs\\one.dtbo", std::string("\xd0\x0d\xfe\xed overlay one", 16));
  Esp.AddFile("\\dtbs\\two.dtbo", std::string("\xd0\x0d\xfe\xed overlay two", 16));
  // One file with the forms a reader has to accept: a comment, a line of blanks, one CRLF line end
  // among LF ones, padding around values, paths with and without a leading slash, an architecture
  // in capitals and an unknown key. None of them may cause a message. The +3-1 in the name is a
  // boot counter.
  AddEntry(Esp, "1234-6.1.0-10-arm64+3-1.conf",
           "# written by kernel-install\n"
           "title      Debian GNU/Linux 12 (bookworm)\n"
           "version 6.1.0-10-arm64\r\n"
           "machine-id 0123456789abcdef0123456789abcdef\n"
           "   \n"
           "options root=/dev/vda2 ro\n"
           "linux /1234/6.1.0-10-arm64/linux\n"
           "initrd /1234/6.1.0-10-arm64/initrd.img-6.1.0-10-arm64\n"
           "initrd 1234/microcode.cpio\n"
           "options  quiet   \n"
           "devicetree /dtbs/board.dtb\n"
           "devicetree-overlay /dtbs/one.dtbo  dtbs/two.dtbo\n"
           "architecture AA64\n"
           "future-key anything\n");
  BootConfig &Config = LoadWith(kConfig);
  ASSERT_EQ(Config.EntryCount, 2u);
  EXPECT_EQ(Text8(Config.Entries[0].Id), "own");
  const BootEntry &Entry = Config.Entries[1];
  // The counter is dropped from the id, so the id stays the same while the tries are counted down;
  // OriginFile keeps the name as it is on the volume.
  EXPECT_EQ(Text8(Entry.Id), "1234-6.1.0-10-arm64");
  EXPECT_EQ(Entry.Type, ENTRY_LINUX);
  EXPECT_EQ(Entry.Origin, ORIGIN_LOADER_ENTRY);
  EXPECT_EQ(Text16(Entry.OriginFile), "\\loader\\entries\\1234-6.1.0-10-arm64+3-1.conf");
  EXPECT_EQ(Text16(Entry.Title), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(Text16(Entry.Path), "\\1234\\6.1.0-10-arm64\\linux");
  EXPECT_EQ(Entry.Path.Volume, Esp.Handle());
  // The two options lines are joined by a single space, and the blanks around "quiet" are gone.
  EXPECT_EQ(Text16(Entry.Args), "root=/dev/vda2 ro quiet");
  EXPECT_EQ(Text16(Entry.Initrd), "\\1234\\6.1.0-10-arm64\\initrd.img-6.1.0-10-arm64");
  // The first initrd line fills Initrd; later ones go to MoreInitrds in file order.
  ASSERT_EQ(Entry.MoreInitrdCount, 1u);
  EXPECT_EQ(Text16(Entry.MoreInitrds[0]), "\\1234\\microcode.cpio");
  EXPECT_EQ(Entry.DtbSource, DTB_FILE);
  EXPECT_EQ(Text16(Entry.Dtb), "\\dtbs\\board.dtb");
  // A single devicetree-overlay line names both files, parted by two spaces, and each becomes a
  // patch of its own in that order.
  ASSERT_EQ(Entry.DtPatchCount, 2u);
  EXPECT_EQ(Entry.DtPatches[0].Op, DT_OP_OVERLAY);
  EXPECT_EQ(Text16(Entry.DtPatches[0].File), "\\dtbs\\one.dtbo");
  // The overlay's content is already in the patch after the load. It is compared by ValueSize,
  // since it is binary data and not a zero-ended string.
  EXPECT_EQ(std::string(static_cast<const char *>(Entry.DtPatches[1].Value), Entry.DtPatches[1].ValueSize),
            std::string("\xd0\x0d\xfe\xed overlay two", 16));
  EXPECT_TRUE(NewMessages().empty()) << testing::PrintToString(NewMessages());
}

TEST_F(LoaderEntriesTest, AnEfiEntryTakesItsOptionsAsLoadOptionsAndOverlaysAloneGoOntoTheFirmwaresTree) {
  Esp.AddFile("\\o.dtbo", "overlay");
  AddEntry(Esp, "shell.conf", "title Shell\nefi /EFI/tools/shell.efi\noptions -nostartup\ndevicetree-overlay o.dtbo\n");
  BootConfig &Config = LoadWith("version = 1\n");
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_EQ(Config.Entries[0].Type, ENTRY_EFI);
  EXPECT_EQ(Text16(Config.Entries[0].Path), "\\EFI\\tools\\shell.efi");
  EXPECT_EQ(Text16(Config.Entries[0].Args), "-nostartup");
  // With overlays but no devicetree line there is no base file to load, so the firmware's tree is
  // the one patched.
  EXPECT_EQ(Config.Entries[0].DtbSource, DTB_FIRMWARE);
  EXPECT_EQ(Config.Entries[0].DtPatchCount, 1u);
}

// Three kernel versions, one a release candidate: newest first, by the
// version comparison, both by sort-key and version and by file name alone;
// entries with a sort-key before those without; no tries left, last.
TEST_F(LoaderEntriesTest, EntriesAreSortedAsTheSpecificationSorts) {
  AddEntry(Esp, "b-6.1.0-9.conf", Kernel("6.1.0-9", "sort-key debian\n"));
  // The file name has no tilde but the version has one, and the tilde is what ranks 6.1.0-10~rc1
  // below 6.1.0-10.
  AddEntry(Esp, "b-6.1.0-10rc1.conf", Kernel("6.1.0-10~rc1", "sort-key debian\n"));
  AddEntry(Esp, "b-6.1.0-10.conf", Kernel("6.1.0-10", "sort-key debian\n"));
  AddEntry(Esp, "a-other-os.conf", Kernel("1", "sort-key zzz\n"));
  AddEntry(Esp, "a-mid.conf", Kernel("1", "sort-key debian\nmachine-id 00000000000000000000000000000001\n"));
  AddEntry(Esp, "n-6.1.0-9.conf", Kernel("6.1.0-9"));
  AddEntry(Esp, "n-6.1.0-10.conf", Kernel("6.1.0-10"));
  AddEntry(Esp, "n-6.1.0-10.1.conf", Kernel("6.1.0-10.1"));
  // A counter of +0 means no tries are left, which moves this entry to the end although its
  // version is the newest of the n- files.
  AddEntry(Esp, "n-6.1.0-11+0.conf", Kernel("6.1.0-11"));
  // The sort-key aaa would put this entry first of all if it had tries left, so its place near the
  // end shows that bad entries are split off before sort-keys are compared.
  AddEntry(Esp, "n-6.1.0-8+0-3.conf", Kernel("6.1.0-8", "sort-key aaa\n"));
  BootConfig &Config = LoadWith("version = 1\n");
  // Read in groups: sort-key debian with its versions falling, then sort-key zzz, then the files
  // without a sort-key by falling name, then the two without tries. Within that last group the
  // same rules hold again, so 6.1.0-8 with its sort-key comes before 6.1.0-11 without one.
  EXPECT_EQ(Ids(Config), (std::vector<std::string>{"b-6.1.0-10", "b-6.1.0-10rc1", "b-6.1.0-9", "a-mid", "a-other-os",
                                                    "n-6.1.0-10.1", "n-6.1.0-10", "n-6.1.0-9", "n-6.1.0-8",
                                                    "n-6.1.0-11"}));
  // One system's kernels share its name and are told apart by version.
  EXPECT_EQ(Text16(Config.Entries[0].Title), "Debian GNU/Linux 12 (bookworm) (6.1.0-10)");
  EXPECT_EQ(Text16(Config.Entries[1].Title), "Debian GNU/Linux 12 (bookworm) (6.1.0-10~rc1)");
}

TEST_F(LoaderEntriesTest, ABadFileIsReportedWithItsLineAndTheOthersLoad) {
  AddEntry(Esp, "good.conf", "title Good\nlinux /good\n");
  AddEntry(Esp, "novalue.conf", "title Broken\n\nlinux\n");
  AddEntry(Esp, "machine.conf", "linux /x\nmachine-id 0123\n");
  AddEntry(Esp, "nothing.conf", "title Nothing to boot\n");
  AddEntry(Esp, "bad name.conf", "linux /x\n");
  AddEntry(Esp, "x64.conf", "linux /x\narchitecture x64\n");
  // A name without the .conf suffix is passed over without a message, unlike "bad name.conf",
  // which has the suffix but a character that is not allowed.
  Esp.AddFile("\\loader\\entries\\README", "not an entry");
  BootConfig &Config = LoadWith("version = 1\n");
  EXPECT_EQ(Ids(Config), (std::vector<std::string>{"good"}));
  // The messages follow the order of the file names, not the order in which the files were added.
  // A file gives one message at most.
  EXPECT_EQ(NewMessages(), (std::vector<std::string>{
                               "\\loader\\entries\\bad name.conf: not a valid entry file name",
                               "\\loader\\entries\\machine.conf line 2: bad machine-id '0123'",
                               "\\loader\\entries\\nothing.conf: needs 'linux' or 'efi'",
                               "\\loader\\entries\\novalue.conf line 3: bad linux ''",
                               "\\loader\\entries\\x64.conf is for x64, not listed",
                           }));
  // The status text holds the first message of the load; the later ones do not replace it.
  EXPECT_EQ(std::string(Config.StatusText), "\\loader\\entries\\bad name.conf: not a valid entry file name");
}

// Files as other systems and hands write them: CRLF line ends read as LF
// ones; an entry without a title is shown by its id; a name longer than
// 255 characters or with a character outside the allowed set is skipped
// with one line.
TEST_F(LoaderEntriesTest, LineEndsMissingTitlesAndNamesOutsideTheRules) {
  // A carriage return left on a value would show in the title, the path or the joined options
  // checked below. The sort-key puts this entry ahead of the two without one.
  AddEntry(Esp, "crlf.conf",
           "title Written on Windows\r\nsort-key crlf\r\nlinux /k/linux\r\ninitrd /k/initrd\r\noptions a=1\r\n"
           "options b=2\r\n");
  AddEntry(Esp, "untitled-6.1.0-10+2-1.conf", "version 6.1.0-10\nlinux /u/linux\n");
  // 250 characters and the five of ".conf" make 255, the longest name accepted. The "x" in front
  // of the same name below makes it 256.
  const std::string Longest = std::string(250, 'l');  // 255 characters with ".conf"
  AddEntry(Esp, Longest + ".conf", "title Longest\nlinux /l\n");
  AddEntry(Esp, "x" + Longest + ".conf", "title Too long\nlinux /l\n");
  AddEntry(Esp, "kernel@6.1.conf", "title Not a name character\nlinux /c\n");
  BootConfig &Config = LoadWith("version = 1\n");
  // After the entry with a sort-key the names run downwards, so "untitled" comes before the row of
  // l's.
  ASSERT_EQ(Ids(Config), (std::vector<std::string>{"crlf", "untitled-6.1.0-10", Longest}));
  EXPECT_EQ(Text16(Config.Entries[0].Title), "Written on Windows");
  EXPECT_EQ(Text16(Config.Entries[0].Path), "\\k\\linux");
  EXPECT_EQ(Text16(Config.Entries[0].Initrd), "\\k\\initrd");
  EXPECT_EQ(Text16(Config.Entries[0].Args), "a=1 b=2");
  EXPECT_EQ(Text16(Config.Entries[1].Title), "untitled-6.1.0-10");
  // The over-long name fills the line the message has.
  const std::vector<std::string> Messages = NewMessages();
  ASSERT_EQ(Messages.size(), 2u) << testing::PrintToString(Messages);
  EXPECT_EQ(Messages[0], "\\loader\\entries\\kernel@6.1.conf: not a valid entry file name");
  // Only the start of the message is compared, as its end is cut off: rfind with position 0
  // matches at the beginning or not at all.
  EXPECT_EQ(Messages[1].rfind("\\loader\\entries\\x" + Longest.substr(0, 100), 0), 0u) << Messages[1];
}

TEST_F(LoaderEntriesTest, DefaultAndFallbackNameThemByIdAndTheBootKeyTurnsThemOff) {
  AddEntry(Esp, "debian-6.1.0-10+2.conf", "linux /a\n");
  AddEntry(Esp, "debian-6.1.0-9.conf", "linux /b\n");
  // The default names the file without its counter, +2. Both ids belong to entry files, so default
  // and fallback have to be resolved after those files are listed.
  BootConfig &Config = LoadWith(std::string(kConfig) + "[boot]\ndefault = \"debian-6.1.0-10\"\nfallback = \"debian-6.1.0-9\"\n");
  EXPECT_EQ(Ids(Config), (std::vector<std::string>{"own", "debian-6.1.0-10", "debian-6.1.0-9"}));
  EXPECT_EQ(Config.DefaultIndex, 1u);
  EXPECT_EQ(Config.FallbackIndex, 2);

  // The same files are still on the volume, so the key alone is what keeps them out.
  BootConfig &Off = LoadWith(std::string(kConfig) + "[boot]\nbls_entries = false\n");
  EXPECT_EQ(Ids(Off), (std::vector<std::string>{"own"}));
}

TEST_F(LoaderEntriesTest, TheExtendedBootLoaderPartitionsEntriesAreListedWithTheEsps) {
  AddEntry(Esp, "esp-1.conf", "linux /a\n");
  AddEntry(Xbootldr, "xbl-2.conf", "linux /b\ninitrd /i\n");
  BootConfig &Config = LoadWith("version = 1\n", true);
  // Neither entry has a sort-key, so both partitions' files are sorted as one list by falling
  // name, and "xbl-2" comes before "esp-1". The partition does not decide the order.
  ASSERT_EQ(Ids(Config), (std::vector<std::string>{"xbl-2", "esp-1"}));
  // Paths in an entry file are relative to the partition the file is on, so kernel and initrd must
  // both carry that volume. The "xbootldr:" prefix tells equal paths on the two partitions apart
  // in messages.
  EXPECT_EQ(Config.Entries[0].Path.Volume, Xbootldr.Handle());
  EXPECT_EQ(Config.Entries[0].Initrd.Volume, Xbootldr.Handle());
  EXPECT_EQ(Text16(Config.Entries[0].OriginFile), "xbootldr:\\loader\\entries\\xbl-2.conf");
}

// Only the first entry of an id can be chosen by it (default, fallback, a
// one-shot choice), so a later file of that id is skipped with one line
// naming both; so is a name that leaves no id once its counter is off.
TEST_F(LoaderEntriesTest, AnIdIsListedOnceAndANameMustLeaveOne) {
  struct Case {
    std::string Name;
    std::vector<std::pair<std::string, std::string>> EspFiles;  // entries folder: name, text
    std::vector<std::pair<std::string, std::string>> XbootldrFiles;
    // All ids expected, in listing order. The last one is also made the configured default, so it
    // has to be the id of an entry that was kept.
    std::vector<std::string> Ids;
    std::string FirstPath;  // of the first loader entry
    std::vector<std::string> Messages;
  };
  const std::vector<Case> Cases = {
      {"only a counter", {{"+3.conf", "linux /p\n"}, {"b.conf", "linux /b\n"}}, {}, {"own", "b"}, "\\b",
       {"\\loader\\entries\\+3.conf: not a valid entry file name"}},
      {"with and without a counter on one partition",
       {{"a.conf", "linux /plain\n"}, {"a+3.conf", "linux /counted\n"}},
       {},
       {"own", "a"},
       "\\counted",
       {"\\loader\\entries\\a.conf: id 'a' is taken by \\loader\\entries\\a+3.conf, not listed"}},
      {"one name on both partitions",
       {{"a.conf", "linux /esp\n"}},
       {{"a.conf", "linux /xbootldr\n"}},
       {"own", "a"},
       "\\esp",
       {"xbootldr:\\loader\\entries\\a.conf: id 'a' is taken by \\loader\\entries\\a.conf, not listed"}},
      {"the configuration's own id", {{"own+1-2.conf", "linux /file\n"}, {"b.conf", "linux /b\n"}}, {},
       {"own", "b"}, "\\b",
       {"\\loader\\entries\\own+1-2.conf: id 'own' is taken by the configuration, not listed"}},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    // New volumes for every case keep the files of one case out of the next. TearDown looks at the
    // fixture's volumes only, so the handles of these two are counted at the end of the loop body.
    SimVolume CaseEsp(Sim.Protocols());
    SimVolume CaseXbootldr(Sim.Protocols());
    for (const auto &File : Each.EspFiles) {
      AddEntry(CaseEsp, File.first, File.second);
    }
    for (const auto &File : Each.XbootldrFiles) {
      AddEntry(CaseXbootldr, File.first, File.second);
    }
    BootConfig &Config = LoadOn(std::string(kConfig) + "[boot]\ndefault = \"" + Each.Ids.back() + "\"\n", CaseEsp,
                                Each.XbootldrFiles.empty() ? nullptr : &CaseXbootldr);
    EXPECT_EQ(Ids(Config), Each.Ids);
    // The size check keeps a failed load from reading an entry that is not there; the case then
    // fails on the empty path.
    EXPECT_EQ(Config.EntryCount > 1 ? Text16(Config.Entries[1].Path) : "", Each.FirstPath);
    // The default was given as the last id, so it must resolve to the last index: for own and b
    // that is 1 of 2 entries.
    EXPECT_EQ(Config.DefaultIndex, Config.EntryCount - 1);
    EXPECT_EQ(NewMessages(), Each.Messages);
    EXPECT_EQ(CaseEsp.OpenHandleCount(), 0u);
    EXPECT_EQ(CaseXbootldr.OpenHandleCount(), 0u);
  }
}

// A PE image for Machine with one section, Name, holding Data.
std::vector<UINT8> PeImage(const std::string &Name, const std::string &Data, UINT16 Machine = 0xAA64) {
  std::vector<UINT8> Image(512 + Data.size(), 0);
  // PE fields are little-endian, so the low byte goes first: 0xAA64 is stored as 64 AA. Put32
  // writes its low half first for the same reason.
  auto Put16 = [&](size_t At, UINT32 Value) {
    Image[At] = Value & 0xFF;
    Image[At + 1] = (Value >> 8) & 0xFF;
  };
  auto Put32 = [&](size_t At, UINT32 Value) {
    Put16(At, Value & 0xFFFF);
    Put16(At + 2, Value >> 16);
  };
  Image[0] = 'M';
  Image[1] = 'Z';
  // The field at 0x3C holds the offset of the PE signature. The COFF header follows the four
  // signature bytes at 68, which fixes the offsets used below.
  Put32(0x3C, 64);
  std::memcpy(&Image[64], "PE\0\0", 4);
  Put16(68, Machine);
  Put16(70, 1);  // sections
  // With no optional header the section table starts right after the 20-byte COFF header, at 68 +
  // 20 = 88. Any other size here would move the table and every offset based on 88.
  Put16(84, 0);  // no optional header
  std::memcpy(&Image[88], Name.data(), Name.size());
  // The virtual size is the exact length of Data. The raw size at 88 + 16 is rounded up to whole
  // blocks of 512: 100 bytes give (100 + 511) / 512 * 512 = 512.
  Put32(88 + 8, Data.size());
  Put32(88 + 12, 0x1000);
  Put32(88 + 16, (Data.size() + 511) / 512 * 512);
  Put32(88 + 20, 512);
  std::memcpy(&Image[512], Data.data(), Data.size());
  return Image;
}

TEST_F(LoaderEntriesTest, UnifiedKernelImagesAreListedByTheirOsReleaseAndBootWithoutOptions) {
  // With both names present, PRETTY_NAME becomes the title. The id is the file name without .efi.
  Esp.AddFile("\\EFI\\Linux\\debian-6.1.0-10.efi",
              PeImage(".osrel", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\nVERSION_ID=\"12\"\n"));
  // Without PRETTY_NAME the title falls back to NAME, here in single quotes.
  Esp.AddFile("\\EFI\\Linux\\named.efi", PeImage(".osrel", "NAME='Just a name'\nIMAGE_VERSION=3\n"));
  Esp.AddFile("\\EFI\\Linux\\plain.efi", PeImage(".text", "code"));
  // This image does have .osrel, so the machine type alone keeps it out.
  Esp.AddFile("\\EFI\\Linux\\x64.efi", PeImage(".osrel", "NAME=x\n", 0x8664));
  // Not an .efi name, so it is passed over without a message.
  Esp.AddFile("\\EFI\\Linux\\notes.txt", "not an image");
  BootConfig &Config = LoadWith("version = 1\n");
  ASSERT_EQ(Ids(Config), (std::vector<std::string>{"debian-6.1.0-10", "named"}));
  EXPECT_EQ(Text16(Config.Entries[0].Title), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(Config.Entries[0].Type, ENTRY_EFI);
  EXPECT_EQ(Config.Entries[0].Origin, ORIGIN_UKI);
  EXPECT_EQ(Text16(Config.Entries[0].Path), "\\EFI\\Linux\\debian-6.1.0-10.efi");
  EXPECT_EQ(Text16(Config.Entries[0].Args), "<null>");
  EXPECT_EQ(Text16(Config.Entries[1].Title), "Just a name");
  EXPECT_EQ(NewMessages(), (std::vector<std::string>{
                               "\\EFI\\Linux\\plain.efi is no unified kernel image (a PE image with .osrel), not listed",
                               "\\EFI\\Linux\\x64.efi is for machine type 0x8664, not listed",
                           }));
}

// Neither \loader\entries nor \EFI\Linux exists on this volume. Their absence is an ordinary
// state: no message and no change to the configuration's entries.
TEST_F(LoaderEntriesTest, NoFoldersChangeNothing) {
  BootConfig &Config = LoadWith(kConfig);
  EXPECT_EQ(Ids(Config), (std::vector<std::string>{"own"}));
  EXPECT_TRUE(NewMessages().empty());
}

}  // namespace

namespace {

// Ids and boot counters as file names carry them.
TEST(LoaderEntryTextTest, TheIdDropsTheSuffixAndAWellFormedCounter) {
  struct Case {
    std::u16string Name;
    std::string Id;
    // -1 when the name has no counter, which keeps it apart from 0, a counter with no tries left.
    INT64 TriesLeft;
  };
  // A counter is '+' and digits, optionally '-' and digits, right before the suffix. "a+b+12-1"
  // loses only its last part. "kernel+", "kernel+3-" and "kernel+-1" lack digits in one place, so
  // the whole text stays in the id.
  const std::vector<Case> Cases = {
      {u"debian.conf", "debian", -1},          {u"debian+3.conf", "debian", 3},
      {u"debian+0-2.conf", "debian", 0},       {u"a+b+12-1.conf", "a+b", 12},
      {u"kernel+.conf", "kernel+", -1},        {u"kernel+3-.conf", "kernel+3-", -1},
      {u"kernel+-1.conf", "kernel+-1", -1},    {u"+3.conf", "", 3},
      {u"6.1.0-10~rc1.conf", "6.1.0-10~rc1", -1},
  };
  for (const Case &Each : Cases) {
    UINTN Length = 0;
    // Starts at 0, so a name without a counter passes only if the function itself writes -1.
    INT64 TriesLeft = 0;
    // The 5 is the length of ".conf", to be left off the end. The id is not copied out: Length
    // says how many characters from the start of Name belong to it.
    LoaderEntryIdOf(Each.Name.c_str(), 5, &Length, &TriesLeft);
    std::string Id;
    for (UINTN Index = 0; Index < Length; Index++) {
      Id.push_back(static_cast<char>(Each.Name[Index]));
    }
    EXPECT_EQ(Id, Each.Id) << SimUtf16ToUtf8(Each.Name);
    EXPECT_EQ(TriesLeft, Each.TriesLeft) << SimUtf16ToUtf8(Each.Name);
  }
  // The suffix matches in capitals too.
  EXPECT_TRUE(LoaderEntryFileNameValid(u"Debian-6.1.0-10~rc1+3.CONF"));
  EXPECT_FALSE(LoaderEntryFileNameValid(u".conf"));
  EXPECT_FALSE(LoaderEntryFileNameValid(u"+3.conf"));
  EXPECT_FALSE(LoaderEntryFileNameValid(u"+2-1.conf"));
  // Valid, unlike the two names before it: a '+' without digits is no counter, so "+" is left as
  // the id.
  EXPECT_TRUE(LoaderEntryFileNameValid(u"+.conf"));
  EXPECT_FALSE(LoaderEntryFileNameValid(u"with space.conf"));
  EXPECT_FALSE(LoaderEntryFileNameValid(u"entry.conf.bak"));
}

TEST(LoaderEntryTextTest, OsReleaseValuesWithAndWithoutQuotes) {
  const std::string Text = "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID='debian'\nEMPTY=\"\"\n"
                           "VERSION_ID=12";
  // Room for 15 characters and the closing zero. "Debian GNU/Linux 12 (bookworm)" is therefore cut
  // to "Debian GNU/Linu", and the call still returns true.
  char Value[16];
  EXPECT_TRUE(OsReleaseValue(Text.data(), Text.size(), "NAME", Value, sizeof(Value)));
  EXPECT_STREQ(Value, "Debian");
  EXPECT_TRUE(OsReleaseValue(Text.data(), Text.size(), "PRETTY_NAME", Value, sizeof(Value)));
  EXPECT_STREQ(Value, "Debian GNU/Linu");  // cut to the room given
  EXPECT_TRUE(OsReleaseValue(Text.data(), Text.size(), "ID", Value, sizeof(Value)));
  EXPECT_STREQ(Value, "debian");
  // The last line has no newline, so the value has to end at the size given.
  EXPECT_TRUE(OsReleaseValue(Text.data(), Text.size(), "VERSION_ID", Value, sizeof(Value)));
  EXPECT_STREQ(Value, "12");
  // An empty value counts as absent, which lets a caller go on to another key.
  EXPECT_FALSE(OsReleaseValue(Text.data(), Text.size(), "EMPTY", Value, sizeof(Value)));
  // The whole key has to match: VERSION must not find VERSION_ID.
  EXPECT_FALSE(OsReleaseValue(Text.data(), Text.size(), "VERSION", Value, sizeof(Value)));
}

}  // namespace
