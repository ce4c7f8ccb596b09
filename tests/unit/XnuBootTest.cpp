// The XNU hand-off as a user meets it: an XNU entry chosen in the menu,
// its kexts and the kits' staged, checked and handed to the loader in one
// request, or the boot refused with its log line and status, and nothing
// of the attempt left behind either way.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/MenuLoop.h"
#include "boot/KextStaging.h"
#include "config/BootEntry.h"
#include "efi/DevicePath.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "platform/SecureBoot.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "sim/SimXnuLoader.h"
#include "tests/unit/ConfigTestSupport.h"
#include "tests/unit/DtTestSupport.h"
#include "tests/unit/MachOSupport.h"

namespace {

using Lines = std::vector<std::string>;

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

std::string Utf8(const std::u16string &Text) { return SimUtf16ToUtf8(Text); }

// The CRC-32 of IEEE 802.3 (as the boot services compute it) in the
// loader's eight hex digits.
std::string Crc(const std::vector<UINT8> &Data) {
  UINT32 Value = 0xFFFFFFFFU;
  for (UINT8 Byte : Data) {
    Value ^= Byte;
    for (int Bit = 0; Bit < 8; Bit++) {
      Value = (Value >> 1) ^ (0xEDB88320U & (0U - (Value & 1U)));
    }
  }
  char Text[9];
  std::snprintf(Text, sizeof(Text), "%08X", ~Value);
  return Text;
}

std::string Pointer(const VOID *Address) {
  CHAR8 Text[32];
  AsciiSPrint(Text, sizeof(Text), "%p", Address);
  return Text;
}

const std::string kPlist = "<?xml version=\"1.0\"?><plist><dict/></plist>\n";

// A board kit with kexts for two entries, one of them named in the wrong
// letter case, and a patch every tree gets.
const char kBoardKit[] =
    "schema = 1\n"
    "[kit]\nname = \"board\"\nversion = \"2.1\"\n"
    "[[kext]]\nentry = \"mac\"\nbundle = \"Lilu.kext\"\nexecutable = \"Contents/MacOS/Lilu\"\n"
    "[[kext]]\nentry = \"other\"\nbundle = \"Other.kext\"\n"
    "[[kext]]\nentry = \"Mac\"\nbundle = \"Case.kext\"\n"
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"board\"\nvalue = \"kit\"\n";

const char kMacEntry[] =
    "[[entry]]\nid = \"mac\"\ntitle = \"macOS\"\ntype = \"xnu\"\npath = \"xnu/kernelcache\"\n"
    "args = \"-v debug=0x100\"\ndtb = \"firmware\"\ninitrd = \"xnu/ramdisk.img\"\n"
    "[[entry.kext]]\nbundle = \"Kexts/Own.kext\"\nexecutable = \"Contents/MacOS/Own\"\n"
    "[[entry.kext]]\nbundle = \"/Library/Plain.kext\"\nplist = \"Info.plist\"\n";

class XnuBootTest : public ConfigTest {
 protected:
  XnuBootTest() : Volume(Sim.Protocols()) {
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\board.kit\\Kit.toml", kBoardKit);
    AddKext("\\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext", "Contents/MacOS/Lilu", MachOImage().Text());
    AddKext("\\EFI\\Tolvar\\Kits\\board.kit\\Other.kext");
    AddKext("\\EFI\\Tolvar\\Kits\\board.kit\\Case.kext");
    AddKext("\\EFI\\Tolvar\\Kexts\\Own.kext", "Contents/MacOS/Own", OwnExecutable);
    Volume.AddFile("\\Library\\Plain.kext\\Info.plist", "<plist>plain</plist>");
    Volume.AddFile("\\EFI\\Tolvar\\xnu\\ramdisk.img", Ramdisk);
  }

  // A bundle with the usual property list and, when Executable names one,
  // its executable.
  void AddKext(const std::string &Bundle, const std::string &Executable = "", const std::string &Bytes = "") {
    Volume.AddFile(Bundle + "\\Contents\\Info.plist", kPlist);
    if (!Executable.empty()) {
      Volume.AddFile(Bundle + "\\" + Executable, Bytes);
    }
  }

  BootConfig &LoadConfig(const std::string &Body) {
    BootConfig &Config = Load("version = 1\n" + Body, Volume.Handle());
    LogMark = LogLines().size();
    PoolMark = Sim.Pool().LivePoolCount();
    return Config;
  }

  // Chooses entry Index as the menu does, with the entry's own arguments.
  void Run(BootConfig &Config, UINTN Index) {
    LogMark = LogLines().size();
    RunChosenEntry(&Ui, &Config, &Guard, Index, Config.Entries[Index].Args);
  }

  Lines NewLog() const {
    const Lines All = LogLines();
    return Lines(All.begin() + static_cast<std::ptrdiff_t>(LogMark), All.end());
  }
  std::string Notice() const { return SimUtf16ToUtf8(Ui.NoticeLine); }

  // The text of the volume's device path, as the loader prints it.
  std::string VolumeText() {
    CHAR16 *Text = ConvertDevicePathToText(Volume.DevicePath(), FALSE, FALSE);
    std::string Result = Text != nullptr ? SimUtf16ToUtf8(Text) : "<none>";
    FreePool(Text);
    return Result;
  }

  // Nothing of the attempt stays allocated: no staged kext, no tree, no
  // ramdisk.
  void ExpectNothingLeft() {
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolMark) << Sim.Pool().LeakReport();
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
    EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  }

  const std::string OwnExecutable = MachOImage{.CpuSubtype = 2 | 0x80000000U}.Text();
  const std::string Ramdisk = std::string(5000, 'r') + "end";
  SimVolume Volume;
  UiContext Ui = {};
  BootGuardState Guard = {};
  size_t LogMark = 0;
  UINTN PoolMark = 0;
};

TEST_F(XnuBootTest, TheLoaderGetsTheWholeRequestWithKitKextsFirst) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(DtTestNode{"", {{"compatible", DtText("sim,board")}}, {{"chosen", {}, {}}}}));
  SimXnuLoader Loader(Sim, XNU_LOADER_PROTOCOL_REVISION_2, EFI_LOAD_ERROR);
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/board.kit\"\n" + std::string(kMacEntry) +
                                  "[[entry]]\nid = \"other\"\ntype = \"xnu\"\npath = \"k\"\n");
  ASSERT_STREQ(Config.StatusText, "");
  ASSERT_EQ(Config.KextCount, 3u);

  Run(Config, 0);

  ASSERT_EQ(Loader.Requests().size(), 1u);
  const SimXnuRequest &Request = Loader.Requests()[0];
  EXPECT_EQ(Request.Volume, Volume.Handle());
  EXPECT_EQ(Request.KernelPath, u"\\EFI\\Tolvar\\xnu\\kernelcache");
  EXPECT_EQ(Request.CommandLine, u"-v debug=0x100");
  // The patched copy installed for this boot, not the firmware's tree.
  EXPECT_TRUE(Request.DeviceTreeInstalled);
  EXPECT_NE(Request.DeviceTree, Firmware.Address());
  EXPECT_EQ(Request.DeviceTreeSize, Request.DeviceTreeBytes.size());
  EXPECT_EQ(DtTreeLines(Request.DeviceTreeBytes.data()),
            (Lines{"/", "/:compatible=" + DtHex("sim,board", 10), "/chosen", "/chosen:board=" + DtHex("kit", 4)}));
  EXPECT_EQ(Request.RamdiskBytes, Bytes(Ramdisk));
  EXPECT_TRUE(Request.RamdiskTerminated);

  // The kit's kext for this entry (not the one for "other", nor the one
  // for "Mac"), then the entry's own in their order.
  ASSERT_EQ(Request.Kexts.size(), 3u);
  const SimXnuKext &Lilu = Request.Kexts[0];
  EXPECT_EQ(Utf8(Lilu.BundlePath), "\\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext");
  EXPECT_EQ(Utf8(Lilu.PlistPath), "\\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext\\Contents\\Info.plist");
  EXPECT_EQ(Lilu.ExecutablePath, u"\\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext\\Contents\\MacOS\\Lilu");
  EXPECT_EQ(Lilu.Plist, Bytes(kPlist));
  EXPECT_EQ(Lilu.Executable, Bytes(MachOImage().Text()));
  const SimXnuKext &Own = Request.Kexts[1];
  EXPECT_EQ(Utf8(Own.BundlePath), "\\EFI\\Tolvar\\Kexts\\Own.kext");
  EXPECT_EQ(Own.Executable, Bytes(OwnExecutable));
  const SimXnuKext &Plain = Request.Kexts[2];
  EXPECT_EQ(Utf8(Plain.BundlePath), "\\Library\\Plain.kext");
  EXPECT_EQ(Utf8(Plain.PlistPath), "\\Library\\Plain.kext\\Info.plist");
  EXPECT_EQ(Plain.ExecutablePath, std::nullopt);
  EXPECT_EQ(Plain.Executable, std::nullopt);
  for (const SimXnuKext &Kext : Request.Kexts) {
    EXPECT_TRUE(Kext.Terminated) << Utf8(Kext.BundlePath);
  }

  const std::string PlistSize = std::to_string(kPlist.size());
  const std::string LiluPath = "\\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext";
  const std::vector<UINT8> LiluExe = MachOImage().Bytes();
  EXPECT_EQ(NewLog(),
            (Lines{"boot: entry 'mac' (macOS)",
                   "dt: installed " + std::to_string(Request.DeviceTreeSize) + " bytes, 1 global + 0 entry patch(es)",
                   "kext " + LiluPath + ": staged (" + PlistSize + " plist, " + std::to_string(LiluExe.size()) +
                       " executable bytes)",
                   "kext \\EFI\\Tolvar\\Kexts\\Own.kext: staged (" + PlistSize + " plist, " +
                       std::to_string(OwnExecutable.size()) + " executable bytes)",
                   "kext \\Library\\Plain.kext: staged (20 plist, 0 executable bytes)",
                   "xnu: handing off 3 staged kext(s) to loader",
                   "FIXTURE: XnuLoader: boot request to revision 0x00020000",
                   "FIXTURE: XnuLoader: volume " + VolumeText(),
                   "FIXTURE: XnuLoader: kernel \\EFI\\Tolvar\\xnu\\kernelcache",
                   "FIXTURE: XnuLoader: command line '-v debug=0x100'",
                   "FIXTURE: XnuLoader: device tree at " + Pointer(Request.DeviceTree) + ", " +
                       std::to_string(Request.DeviceTreeSize) + " bytes, crc32 " + Crc(Request.DeviceTreeBytes) +
                       ", the installed table",
                   "FIXTURE: XnuLoader: ramdisk 5003 bytes, crc32 " + Crc(Bytes(Ramdisk)),
                   "FIXTURE: XnuLoader: 3 staged kext(s)",
                   "FIXTURE: XnuLoader: kext 0 bundle " + LiluPath,
                   "FIXTURE: XnuLoader: kext 0 plist " + LiluPath + "\\Contents\\Info.plist, " + PlistSize +
                       " bytes, crc32 " + Crc(Bytes(kPlist)),
                   "FIXTURE: XnuLoader: kext 0 executable " + LiluPath + "\\Contents\\MacOS\\Lilu, " +
                       std::to_string(LiluExe.size()) + " bytes, crc32 " + Crc(LiluExe),
                   "FIXTURE: XnuLoader: kext 1 bundle \\EFI\\Tolvar\\Kexts\\Own.kext",
                   "FIXTURE: XnuLoader: kext 1 plist \\EFI\\Tolvar\\Kexts\\Own.kext\\Contents\\Info.plist, " +
                       PlistSize + " bytes, crc32 " + Crc(Bytes(kPlist)),
                   "FIXTURE: XnuLoader: kext 1 executable \\EFI\\Tolvar\\Kexts\\Own.kext\\Contents\\MacOS\\Own, " +
                       std::to_string(OwnExecutable.size()) + " bytes, crc32 " + Crc(Bytes(OwnExecutable)),
                   "FIXTURE: XnuLoader: kext 2 bundle \\Library\\Plain.kext",
                   "FIXTURE: XnuLoader: kext 2 plist \\Library\\Plain.kext\\Info.plist, 20 bytes, crc32 " +
                       Crc(Bytes("<plist>plain</plist>")),
                   "FIXTURE: XnuLoader: kext 2 executable (none)",
                   "FIXTURE: XnuLoader: returning Load Error",
                   "menu: entry 0 returned Load Error"}));
  EXPECT_EQ(Notice(), "'macOS' returned: Load Error");
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Firmware.Address()) << "the firmware's tree is back";
  ExpectNothingLeft();
}

TEST_F(XnuBootTest, AnEntryWithoutTreeRamdiskOrKextsHandsOverNullsAndZeros) {
  SimXnuLoader Loader(Sim);
  BootConfig &Config = LoadConfig("[[entry]]\nid = \"bare\"\ntype = \"xnu\"\npath = \"/System/kernel\"\n");
  Run(Config, 0);
  ASSERT_EQ(Loader.Requests().size(), 1u);
  const SimXnuRequest &Request = Loader.Requests()[0];
  EXPECT_EQ(Request.KernelPath, u"\\System\\kernel");
  EXPECT_EQ(Request.CommandLine, std::nullopt);
  EXPECT_EQ(Request.DeviceTree, nullptr);
  EXPECT_EQ(Request.DeviceTreeSize, 0u);
  EXPECT_EQ(Request.Ramdisk, nullptr);
  EXPECT_TRUE(Request.RamdiskBytes.empty());
  EXPECT_EQ(Request.StagedKexts, nullptr);
  EXPECT_TRUE(Request.Kexts.empty());
  EXPECT_EQ(Request.Text, (Lines{"XnuLoader: boot request to revision 0x00020000", "XnuLoader: volume " + VolumeText(),
                                 "XnuLoader: kernel \\System\\kernel", "XnuLoader: command line (none)",
                                 "XnuLoader: device tree (none)", "XnuLoader: ramdisk (none)",
                                 "XnuLoader: 0 staged kext(s), no array", "XnuLoader: returning Success"}));
  EXPECT_EQ(NewLog().front(), "boot: entry 'bare' (bare)");
  EXPECT_EQ(NewLog()[1], "xnu: handing off 0 staged kext(s) to loader");
  EXPECT_EQ(Notice(), "'bare' returned: Success");
  ExpectNothingLeft();
}

// Under Secure Boot the kexts of the kits and of the entry are unverified
// code for the kernel: the loader gets none of them, and no file of them is
// read.
TEST_F(XnuBootTest, SecureBootHandsTheLoaderNoKexts) {
  SimXnuLoader Loader(Sim);
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/board.kit\"\n" + std::string(kMacEntry));
  ASSERT_EQ(Config.KextCount, 3u);
  ASSERT_EQ(Config.Entries[0].KextCount, 2u);
  WithholdUnverifiedMaterial(&Config);
  EXPECT_EQ(NewLog(), (Lines{"secure boot: 1 device-tree patch(es) not applied: the configuration is not verified",
                             "secure boot: device tree of entry 'mac' not applied: the configuration is not verified",
                             "secure boot: kexts not staged: the configuration is not verified"}));
  PoolMark = Sim.Pool().LivePoolCount();

  Run(Config, 0);

  ASSERT_EQ(Loader.Requests().size(), 1u);
  EXPECT_EQ(Loader.Requests()[0].StagedKexts, nullptr);
  EXPECT_TRUE(Loader.Requests()[0].Kexts.empty());
  EXPECT_EQ(NewLog()[1], "xnu: handing off 0 staged kext(s) to loader");
  ExpectNothingLeft();
}

TEST_F(XnuBootTest, ARevisionOneLoaderTakesNoKextsButBootsWithout) {
  SimXnuLoader Loader(Sim, XNU_LOADER_PROTOCOL_REVISION_1, EFI_ABORTED);
  BootConfig &Config = LoadConfig(std::string(kMacEntry) + "[[entry]]\nid = \"plain\"\ntype = \"xnu\"\npath = \"k\"\n");

  Run(Config, 0);
  // The kexts are read and checked before the revision turns them away.
  EXPECT_EQ(NewLog(), (Lines{"boot: entry 'mac' (macOS)", "dt: entry wants the firmware DTB but none is installed",
                             "menu: entry 0 returned Not Found"}));
  Sim.ConfigTables().Set(gFdtTableGuid, nullptr);
  Config.Entries[0].DtbSource = DTB_NONE;
  Run(Config, 0);
  const std::string PlistSize = std::to_string(kPlist.size());
  EXPECT_EQ(NewLog(), (Lines{"boot: entry 'mac' (macOS)",
                             "kext \\EFI\\Tolvar\\Kexts\\Own.kext: staged (" + PlistSize + " plist, " +
                                 std::to_string(OwnExecutable.size()) + " executable bytes)",
                             "kext \\Library\\Plain.kext: staged (20 plist, 0 executable bytes)",
                             "xnu: loader revision 1 cannot accept kexts", "menu: entry 0 returned Unsupported"}));
  EXPECT_EQ(Notice(), "'macOS' returned: Unsupported");
  EXPECT_TRUE(Loader.Requests().empty());
  ExpectNothingLeft();

  Run(Config, 1);
  ASSERT_EQ(Loader.Requests().size(), 1u);
  EXPECT_EQ(Loader.Requests()[0].Text.front(), "XnuLoader: boot request to revision 0x00010000");
  EXPECT_EQ(Notice(), "'plain' returned: Aborted");
  ExpectNothingLeft();
}

TEST_F(XnuBootTest, ALoaderOfAnotherRevisionOrWithoutBootIsRefused) {
  struct Case {
    const char *Name;
    UINT32 Revision;
    bool WithoutBoot;
  };
  const Case Cases[] = {
      {"revision 3", 0x00030000, false},
      {"revision 0", 0, false},
      {"minor revision", 0x00020001, false},
      {"no Boot", XNU_LOADER_PROTOCOL_REVISION_2, true},
  };
  BootConfig &Config = LoadConfig("[[entry]]\nid = \"x\"\ntype = \"xnu\"\npath = \"k\"\n");
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SimXnuLoader Loader(Sim, Each.Revision);
    if (Each.WithoutBoot) {
      Loader.RemoveBootCallback();
    }
    Run(Config, 0);
    EXPECT_EQ(NewLog(), (Lines{"boot: entry 'x' (x)", "xnu: unsupported loader revision or missing Boot callback",
                               "menu: entry 0 returned Unsupported"}));
    EXPECT_TRUE(Loader.Requests().empty());
    ExpectNothingLeft();
  }
}

TEST_F(XnuBootTest, AFaultyKitKextRefusesEveryXnuBootButNoOtherEntry) {
  // A kit-scope kext without "entry", and one kit whose kext is no array
  // of tables: both set the configuration's flag.
  const struct {
    const char *Kit;
    const char *Message;
  } Cases[] = {
      {"schema = 1\n[kit]\nname = \"k\"\n[[kext]]\nbundle = \"A.kext\"\n",
       "kit k: kext needs a .kext bundle, relative file paths and valid entry scope"},
      {"schema = 1\nkext = \"A.kext\"\n[kit]\nname = \"k\"\n", "kit k: kext must be an array of tables"},
  };
  Volume.AddFile("\\EFI\\Tolvar\\a.efi", "efi image");
  Sim.Images().AddImageBytes("a", Bytes("efi image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Kit);
    Volume.AddFile("\\EFI\\Tolvar\\Kits\\k.kit\\Kit.toml", Case.Kit);
    SimXnuLoader Loader(Sim);
    const size_t Before = ConfigMessages().size();
    BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/k.kit\"\n[[entry]]\nid = \"bare\"\ntype = \"xnu\"\npath = \"k\"\n"
                                    "[[entry]]\nid = \"efi\"\npath = \"a.efi\"\n");
    EXPECT_EQ(ConfigMessages().back(), Case.Message);
    EXPECT_EQ(ConfigMessages().size(), Before + 1);
    EXPECT_TRUE(Config.KextConfigError);
    EXPECT_EQ(Config.KitsLoaded, 1u) << "the kit still gives everything else";

    Run(Config, 0);
    EXPECT_EQ(NewLog(), (Lines{"boot: entry 'bare' (bare)", "kext: invalid configuration; boot refused",
                               "menu: entry 0 returned Invalid Parameter"}));
    EXPECT_TRUE(Loader.Requests().empty());
    Run(Config, 1);
    EXPECT_EQ(Notice(), "'efi' returned: Success");
    ExpectNothingLeft();
  }
}

// One bad kext refuses the whole boot, with its line; what was read for the
// kexts before it is freed again.
TEST_F(XnuBootTest, EveryRefusalNamesTheKextAndLeavesNothingStaged) {
  MachOImage X86;
  X86.CpuType = 0x01000007;
  MachOImage SubtypeOne;
  SubtypeOne.CpuSubtype = 1;
  MachOImage Short;
  Short.CommandsSize = 72 + 152 + 24 + 4;  // four spare bytes behind the last command
  MachOImage Executable;
  Executable.FileType = 2;
  AddKext("\\EFI\\Tolvar\\Bad\\X86.kext", "x", X86.Text());
  AddKext("\\EFI\\Tolvar\\Bad\\One.kext", "x", SubtypeOne.Text());
  AddKext("\\EFI\\Tolvar\\Bad\\Short.kext", "x", Short.Text());
  AddKext("\\EFI\\Tolvar\\Bad\\Exec.kext", "x", Executable.Text());
  AddKext("\\EFI\\Tolvar\\Bad\\NoExe.kext");
  AddKext("\\EFI\\Tolvar\\Bad\\Faulty.kext", "x", MachOImage().Text());
  Volume.InjectFault(SIM_FILE_READ, EFI_DEVICE_ERROR, "\\EFI\\Tolvar\\Bad\\Faulty.kext\\x");
  Volume.AddFile("\\EFI\\Tolvar\\Bad\\Empty.kext\\Contents\\Info.plist", "");

  struct Case {
    const char *Kext;  // the [[entry.kext]] table after Own.kext
    std::string Line;
    const char *Status;
  };
  const Case Cases[] = {
      {"bundle = \"kexts/OWN.kext\"", "kext \\EFI\\Tolvar\\kexts\\OWN.kext: duplicate bundle; boot refused",
       "Invalid Parameter"},
      {"bundle = \"/EFI/Tolvar/Kits/board.kit/lilu.kext\"",
       "kext \\EFI\\Tolvar\\Kits\\board.kit\\lilu.kext: duplicate bundle; boot refused", "Invalid Parameter"},
      {"bundle = \"Bad/Missing.kext\"", "kext \\EFI\\Tolvar\\Bad\\Missing.kext: cannot read plist: Not Found", "Not Found"},
      {"bundle = \"Bad/Empty.kext\"", "kext \\EFI\\Tolvar\\Bad\\Empty.kext: empty plist; boot refused", "Load Error"},
      {"bundle = \"Bad/NoExe.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\NoExe.kext: cannot read executable: Not Found", "Not Found"},
      {"bundle = \"Bad/Faulty.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\Faulty.kext: cannot read executable: Device Error", "Device Error"},
      {"bundle = \"Bad/X86.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\X86.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused", "Load Error"},
      {"bundle = \"Bad/One.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\One.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused", "Load Error"},
      {"bundle = \"Bad/Short.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\Short.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused", "Load Error"},
      {"bundle = \"Bad/Exec.kext\"\nexecutable = \"x\"",
       "kext \\EFI\\Tolvar\\Bad\\Exec.kext: invalid AArch64 MH_KEXT_BUNDLE; boot refused", "Load Error"},
  };
  SimXnuLoader Loader(Sim);
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Kext);
    BootConfig &Config = LoadConfig(
        "[[kit]]\npath = \"Kits/board.kit\"\n"
        "[[entry]]\nid = \"mac\"\ntitle = \"macOS\"\ntype = \"xnu\"\npath = \"k\"\n"
        "[[entry.kext]]\nbundle = \"Kexts/Own.kext\"\nexecutable = \"Contents/MacOS/Own\"\n"
        "[[entry.kext]]\n" +
        std::string(Each.Kext) + "\n");
    ASSERT_STREQ(Config.StatusText, "");
    Run(Config, 0);
    const Lines Log = NewLog();
    ASSERT_EQ(Log.size(), 5u) << ::testing::PrintToString(Log);
    EXPECT_EQ(Log[0], "boot: entry 'mac' (macOS)");
    EXPECT_EQ(Log[1].rfind("kext \\EFI\\Tolvar\\Kits\\board.kit\\Lilu.kext: staged", 0), 0u);
    EXPECT_EQ(Log[2].rfind("kext \\EFI\\Tolvar\\Kexts\\Own.kext: staged", 0), 0u);
    EXPECT_EQ(Log[3], Each.Line);
    EXPECT_EQ(Log[4], std::string("menu: entry 0 returned ") + Each.Status);
    EXPECT_EQ(Notice(), std::string("'macOS' returned: ") + Each.Status);
    EXPECT_TRUE(Loader.Requests().empty());
    ExpectNothingLeft();
  }
}

TEST_F(XnuBootTest, AnIncompleteKitKextFailsEveryXnuBootWithoutAWord) {
  // A kit kext whose copies ran out of memory may have lost its entry id:
  // it is staged for every XNU entry, and refuses them all.
  SimXnuLoader Loader(Sim);
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/board.kit\"\n[[entry]]\nid = \"bare\"\ntype = \"xnu\"\npath = \"k\"\n");
  ASSERT_EQ(Config.KextCount, 3u);
  Config.Kexts[1].Incomplete = TRUE;  // the kext of "other"
  Run(Config, 0);
  EXPECT_EQ(NewLog(), (Lines{"boot: entry 'bare' (bare)", "menu: entry 0 returned Out of Resources"}));
  EXPECT_TRUE(Loader.Requests().empty());
  ExpectNothingLeft();
}

TEST_F(XnuBootTest, ASecondAttemptStartsFromTheSameState) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(DtTestNode{"", {}, {{"chosen", {}, {}}}}));
  SimXnuLoader Loader(Sim, XNU_LOADER_PROTOCOL_REVISION_2, EFI_NOT_READY);
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/board.kit\"\n" + std::string(kMacEntry));
  Run(Config, 0);
  const Lines First = NewLog();
  Run(Config, 0);
  ASSERT_EQ(Loader.Requests().size(), 2u);
  const SimXnuRequest &One = Loader.Requests()[0];
  const SimXnuRequest &Two = Loader.Requests()[1];
  EXPECT_EQ(One.DeviceTreeBytes, Two.DeviceTreeBytes);
  EXPECT_EQ(One.RamdiskBytes, Two.RamdiskBytes);
  ASSERT_EQ(Two.Kexts.size(), 3u);
  for (size_t Index = 0; Index < 3; Index++) {
    EXPECT_EQ(One.Kexts[Index].BundlePath, Two.Kexts[Index].BundlePath);
    EXPECT_EQ(One.Kexts[Index].Executable, Two.Kexts[Index].Executable);
  }
  EXPECT_EQ(First.size(), NewLog().size());
  ExpectNothingLeft();
}

// Memory that runs out anywhere in the attempt fails the boot (or leaves
// the request as it was) and leaks nothing.
TEST_F(XnuBootTest, EveryFailedAllocationOfTheAttemptLeavesNothingBehind) {
  SimFirmwareTree Firmware(Sim, DtBuildTree(DtTestNode{"", {}, {{"chosen", {}, {}}}}));
  SimXnuLoader Loader(Sim, XNU_LOADER_PROTOCOL_REVISION_2, EFI_LOAD_ERROR);
  BootConfig &Config = LoadConfig("[[kit]]\npath = \"Kits/board.kit\"\n" + std::string(kMacEntry));
  const UINTN Start = Sim.Pool().AllocationCount();
  Run(Config, 0);
  const UINTN Allocations = Sim.Pool().AllocationCount() - Start;
  ASSERT_EQ(Loader.Requests().size(), 1u);
  const SimXnuRequest Reference = Loader.Requests()[0];
  ASSERT_GT(Allocations, 8u);

  for (UINTN K = 1; K <= Allocations; K++) {
    SCOPED_TRACE("failing allocation " + std::to_string(K) + " of " + std::to_string(Allocations));
    const size_t Calls = Loader.Requests().size();
    Sim.Pool().FailAllocation(K);
    Run(Config, 0);
    Sim.Pool().ClearAllocationFailures();
    if (Loader.Requests().size() > Calls) {
      // A log line that found no memory is the only thing allowed to go.
      const SimXnuRequest &Got = Loader.Requests().back();
      EXPECT_EQ(Got.DeviceTreeBytes, Reference.DeviceTreeBytes);
      EXPECT_EQ(Got.RamdiskBytes, Reference.RamdiskBytes);
      ASSERT_EQ(Got.Kexts.size(), Reference.Kexts.size());
      for (size_t Index = 0; Index < Got.Kexts.size(); Index++) {
        EXPECT_EQ(Got.Kexts[Index].Plist, Reference.Kexts[Index].Plist);
        EXPECT_EQ(Got.Kexts[Index].Executable, Reference.Kexts[Index].Executable);
      }
    } else {
      EXPECT_NE(Notice(), "'macOS' returned: Load Error");
    }
    EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), Firmware.Address());
    ExpectNothingLeft();
    if (HasFailure()) {
      break;
    }
  }
}

}  // namespace
