// Configuration paths to volume paths, volume paths and firmware-volume
// files to device paths, and the two string helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/Paths.h"
#include "efi/DevicePath.h"
#include "efi/Memory.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareVolume.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

const EFI_GUID kShellGuid = {0x7C04A583, 0x9E3E, 0x4F1C, {0xAD, 0x65, 0xE0, 0x52, 0x68, 0xD0, 0xB4, 0xD1}};
const char kShellGuidText[] = "7C04A583-9E3E-4F1C-AD65-E05268D0B4D1";
const EFI_GUID kMainFvGuid = {0x5C60F367, 0xA505, 0x419A, {0x85, 0x9E, 0x2A, 0x4F, 0xF6, 0xCA, 0x6F, 0xE5}};
const char kMainFvGuidText[] = "5C60F367-A505-419A-859E-2A4FF6CA6FE5";
const EFI_GUID kSecondFvGuid = {0x2B1F9D30, 0x4C6E, 0x4A07, {0x91, 0x5D, 0x08, 0x37, 0xE2, 0x6B, 0xA4, 0x1C}};
const char kSecondFvGuidText[] = "2B1F9D30-4C6E-4A07-915D-0837E26BA41C";

std::u16string U16(const std::string &Ascii) { return std::u16string(Ascii.begin(), Ascii.end()); }

// A pool string from the code under test as UTF-8, freed here.
std::string TakeText(CHAR16 *Text) {
  if (Text == nullptr) {
    return "<null>";
  }
  std::string Result = SimUtf16ToUtf8(std::u16string(Text, SimStrLen16(Text, 1 << 20)));
  FreePool(Text);
  return Result;
}

// The text form of a device path from the code under test, freed here.
std::string TakePathText(EFI_DEVICE_PATH_PROTOCOL *Path) {
  if (Path == nullptr) {
    return "<null>";
  }
  std::string Text = TakeText(ConvertDevicePathToText(Path, FALSE, FALSE));
  FreePool(Path);
  return Text;
}

// BootPathToDevicePath for a resolved path text on Volume, classified as
// the loader does it. The text stays the test's.
EFI_DEVICE_PATH_PROTOCOL *ToDevicePath(EFI_HANDLE Volume, const CHAR16 *Text) {
  const BootPath Path = MakeBootPath(Volume, const_cast<CHAR16 *>(Text));
  return BootPathToDevicePath(&Path);
}

class PathsTest : public SimTest {
 protected:
  void TearDown() override { EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Sim.Pool().LeakReport(); }

  UINTN PoolBefore = Sim.Pool().LivePoolCount();
};

// ---------------------------------------------------------------------------
// ResolveConfigPath

struct ResolveCase {
  const char16_t *Base;  // null for none
  const char *Text;
  const char *Expected;
};

const ResolveCase kResolveCases[] = {
    {u"\\EFI\\Tolvar", "linux/Image", "\\EFI\\Tolvar\\linux\\Image"},
    {u"\\EFI\\Tolvar", "/EFI/BOOT//x.efi", "\\EFI\\BOOT\\x.efi"},
    {u"\\EFI\\Tolvar", "\\EFI\\BOOT\\x.efi", "\\EFI\\BOOT\\x.efi"},
    {u"\\EFI\\Tolvar", "a\\\\b", "\\EFI\\Tolvar\\a\\b"},
    {u"\\EFI\\Tolvar", "a//\\/b/", "\\EFI\\Tolvar\\a\\b\\"},
    {u"\\EFI\\Tolvar", "\\", "\\"},
    {u"\\EFI\\Tolvar", "//", "\\"},
    {u"\\EFI\\Tolvar", "k\xE9rnel.efi", "\\EFI\\Tolvar\\k_rnel.efi"},
    {u"\\EFI\\Tolvar", "\xC3\xA9", "\\EFI\\Tolvar\\__"},
    {u"\\EFI\\Tolvar", "../x/./y", "\\EFI\\Tolvar\\..\\x\\.\\y"},
    {u"\\EFI\\Tolvar", "fv:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1", "\\fv:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"},
    {nullptr, "fv:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1", "\\fv:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"},
    // Only the exact lower-case prefix names a firmware-volume file.
    {u"\\EFI\\Tolvar", "FV:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1", "\\EFI\\Tolvar\\FV:7C04A583-9E3E-4F1C-AD65-E05268D0B4D1"},
    {u"\\EFI\\Tolvar", "fv", "\\EFI\\Tolvar\\fv"},
    {nullptr, "linux/Image", "\\linux\\Image"},
    {nullptr, "/linux/Image", "\\linux\\Image"},
    {u"\\EFI\\Tolvar\\", "x.efi", "\\EFI\\Tolvar\\x.efi"},
    {u"\\", "x.efi", "\\x.efi"},
    {u"", "x.efi", "\\x.efi"},
    {u"\\EFI\\Tolvar", "", "\\EFI\\Tolvar\\"},
    {nullptr, "", "\\"},
    // A resolved path as the base, as for the files of a kext bundle.
    {u"\\EFI\\Tolvar\\kexts\\Foo.kext", "Contents/Info.plist", "\\EFI\\Tolvar\\kexts\\Foo.kext\\Contents\\Info.plist"},
};

TEST_F(PathsTest, ResolveConfigPathTable) {
  for (const ResolveCase &Case : kResolveCases) {
    EXPECT_EQ(TakeText(ResolveConfigPath(reinterpret_cast<const CHAR16 *>(Case.Base), Case.Text)), Case.Expected)
        << "text '" << Case.Text << "'";
  }
}

TEST_F(PathsTest, ResolveConfigPathOfNullTextOrWithoutMemoryIsNull) {
  EXPECT_EQ(ResolveConfigPath(u"\\EFI\\Tolvar", nullptr), nullptr);
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(ResolveConfigPath(u"\\EFI\\Tolvar", "linux/Image"), nullptr);
  EXPECT_EQ(Sim.Pool().InjectedFailureCount(), 1u);
}

// ---------------------------------------------------------------------------
// BootPathToDevicePath, plain paths

TEST_F(PathsTest, PlainPathFollowsTheVolumeDevicePath) {
  SimVolume Other(Sim.Protocols());
  SimVolume Volume(Sim.Protocols());
  EXPECT_EQ(TakePathText(ToDevicePath(Volume.Handle(), u"\\EFI\\BOOT\\BOOTAA64.EFI")),
            "VenHw(7D3A5E0C-2B41-4C8E-9A61-3F0D52B7E419)/HD(2,GPT,9C2F0002-51A3-4E27-B108-6D2E7A300002,0x1800,0x1000)/"
            "\\EFI\\BOOT\\BOOTAA64.EFI");
}

TEST_F(PathsTest, PlainPathNodeHoldsThePathAndItsZero) {
  SimVolume Volume(Sim.Protocols());
  EFI_DEVICE_PATH_PROTOCOL *Path = ToDevicePath(Volume.Handle(), u"\\a.efi");
  ASSERT_NE(Path, nullptr);
  const UINTN VolumeBody = SimDevicePathSize(Volume.DevicePath()) - 4;
  std::vector<UINT8> Expected(reinterpret_cast<UINT8 *>(Volume.DevicePath()), reinterpret_cast<UINT8 *>(Volume.DevicePath()) + VolumeBody);
  const UINT8 Node[] = {0x04, 0x04, 18, 0, '\\', 0, 'a', 0, '.', 0, 'e', 0, 'f', 0, 'i', 0, 0, 0, 0x7F, 0xFF, 0x04, 0x00};
  Expected.insert(Expected.end(), Node, Node + sizeof(Node));
  ASSERT_EQ(GetDevicePathSize(Path), Expected.size());
  EXPECT_EQ(std::vector<UINT8>(reinterpret_cast<UINT8 *>(Path), reinterpret_cast<UINT8 *>(Path) + Expected.size()), Expected);
  FreePool(Path);
}

TEST_F(PathsTest, PlainPathOnAVolumeWithoutDevicePathIsTheFileNodeAlone) {
  SimVolumeOptions Options;
  Options.WithDevicePath = false;
  SimVolume Volume(Sim.Protocols(), Options);
  EFI_DEVICE_PATH_PROTOCOL *Path = ToDevicePath(Volume.Handle(), u"\\a.efi");
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(Path->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(Path->SubType, MEDIA_FILEPATH_DP);
  EXPECT_EQ(GetDevicePathSize(Path), 4u + 14u + 4u);
  EXPECT_EQ(TakePathText(Path), "\\a.efi");
}

TEST_F(PathsTest, PlainPathNeedsAVolumeAndAPath) {
  SimVolume Volume(Sim.Protocols());
  EXPECT_EQ(ToDevicePath(nullptr, u"\\EFI\\BOOT\\BOOTAA64.EFI"), nullptr);
  EXPECT_EQ(ToDevicePath(Volume.Handle(), nullptr), nullptr);
  EXPECT_EQ(ToDevicePath(nullptr, nullptr), nullptr);
}

TEST_F(PathsTest, PlainPathLongerThanAFilePathNodeHoldsIsRefused) {
  SimVolume Volume(Sim.Protocols());
  const std::u16string Longest = u"\\" + std::u16string(MAX_FILE_PATH_NODE_CHARS - 1, u'a');
  EFI_DEVICE_PATH_PROTOCOL *Path = ToDevicePath(Volume.Handle(), reinterpret_cast<const CHAR16 *>(Longest.c_str()));
  ASSERT_NE(Path, nullptr);
  const UINTN VolumeBody = SimDevicePathSize(Volume.DevicePath()) - 4;
  const EFI_DEVICE_PATH_PROTOCOL *Node = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(reinterpret_cast<UINT8 *>(Path) + VolumeBody);
  EXPECT_EQ(DevicePathNodeLength(Node), 4u + (MAX_FILE_PATH_NODE_CHARS + 1) * 2u);
  FreePool(Path);

  const std::u16string TooLong = Longest + u"a";
  EXPECT_EQ(ToDevicePath(Volume.Handle(), reinterpret_cast<const CHAR16 *>(TooLong.c_str())), nullptr);
}

TEST_F(PathsTest, UpperCaseFvPrefixIsAPlainPath) {
  SimVolumeOptions Options;
  Options.WithDevicePath = false;
  SimVolume Volume(Sim.Protocols(), Options);
  const std::u16string Text = U16(std::string("\\FV:") + kShellGuidText);
  EXPECT_EQ(TakePathText(ToDevicePath(Volume.Handle(), reinterpret_cast<const CHAR16 *>(Text.c_str()))),
            std::string("\\FV:") + kShellGuidText);
}

// ---------------------------------------------------------------------------
// BootPathToDevicePath, firmware-volume files

class FirmwareVolumePathsTest : public PathsTest {
 protected:
  EFI_DEVICE_PATH_PROTOCOL *Resolve(const std::string &Text, EFI_HANDLE Volume = nullptr) {
    const std::u16string Path = U16(Text);
    return ToDevicePath(Volume, reinterpret_cast<const CHAR16 *>(Path.c_str()));
  }

  const std::vector<UINT8> Shell = {'M', 'Z', 0x90, 0x00};
};

TEST_F(FirmwareVolumePathsTest, FileInAFirmwareVolumeNeedsNoVolumeHandle) {
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kShellGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText)),
            std::string("Fv(") + kMainFvGuidText + ")/FvFile(" + kShellGuidText + ")");
  // The volume was only asked whether it holds the file.
  ASSERT_EQ(Fv.ReadFileCalls().size(), 1u);
  EXPECT_TRUE(Fv.ReadFileCalls()[0].BufferPointerNull);
  EXPECT_EQ(std::memcmp(&Fv.ReadFileCalls()[0].Name, &kShellGuid, sizeof(EFI_GUID)), 0);
}

TEST_F(FirmwareVolumePathsTest, VolumeHandleIsIgnoredForFirmwareVolumeFiles) {
  SimVolume Disk(Sim.Protocols());
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kShellGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText, Disk.Handle())),
            std::string("Fv(") + kMainFvGuidText + ")/FvFile(" + kShellGuidText + ")");
}

TEST_F(FirmwareVolumePathsTest, LowerCaseGuidTextIsAccepted) {
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kShellGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve("\\fv:7c04a583-9e3e-4f1c-ad65-e05268d0b4d1")),
            std::string("Fv(") + kMainFvGuidText + ")/FvFile(" + kShellGuidText + ")");
}

TEST_F(FirmwareVolumePathsTest, BadGuidTextGivesNull) {
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kShellGuid, Shell);
  const std::string Good = kShellGuidText;
  const std::string Cases[] = {
      "\\fv:" + Good.substr(0, 35),                    // 35 characters
      "\\fv:" + Good + "0",                            // 37 characters
      "\\fv:" + Good + "\\x.efi",                      // a path after the GUID
      "\\fv:",                                         // nothing
      "\\fv:7C04A583-9E3E-4F1C-AD65-E05268D0B4DZ",     // not hexadecimal
      "\\fv:7C04A583+9E3E-4F1C-AD65-E05268D0B4D1",     // wrong separator
  };
  for (const std::string &Case : Cases) {
    EXPECT_EQ(TakePathText(Resolve(Case)), "<null>") << Case;
  }
  // Nothing that malformed reaches a firmware volume.
  EXPECT_TRUE(Fv.ReadFileCalls().empty());
}

TEST_F(FirmwareVolumePathsTest, GuidNoFirmwareVolumeHoldsGivesNull) {
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText)), "<null>");  // no firmware volume at all
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kSecondFvGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText)), "<null>");
  EXPECT_EQ(Fv.ReadFileCalls().size(), 1u);
}

TEST_F(FirmwareVolumePathsTest, SameFileInTwoVolumesResolvesToTheFirstInHandleOrder) {
  SimFirmwareVolume First(Sim.Protocols(), Sim.Pool(), kSecondFvGuid);
  SimFirmwareVolume Second(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  First.AddFile(kShellGuid, Shell);
  Second.AddFile(kShellGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText)),
            std::string("Fv(") + kSecondFvGuidText + ")/FvFile(" + kShellGuidText + ")");
  EXPECT_TRUE(Second.ReadFileCalls().empty());
}

TEST_F(FirmwareVolumePathsTest, VolumesThatLackTheFileOrFailAreSkipped) {
  SimFirmwareVolume Failing(Sim.Protocols(), Sim.Pool(), kSecondFvGuid);
  SimFirmwareVolume Holding(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Failing.AddFile(kShellGuid, Shell);
  Failing.FailReadFile(EFI_DEVICE_ERROR);
  Holding.AddFile(kShellGuid, Shell);
  EXPECT_EQ(TakePathText(Resolve(std::string("\\fv:") + kShellGuidText)),
            std::string("Fv(") + kMainFvGuidText + ")/FvFile(" + kShellGuidText + ")");
  EXPECT_EQ(Failing.ReadFileCalls().size(), 1u);
}

// Every allocation of a resolution fails in turn: each gives null and
// leaves nothing behind (the fixture checks the pool).
TEST_F(FirmwareVolumePathsTest, ResolutionFailsCleanlyWhenMemoryRunsOut) {
  SimVolume Disk(Sim.Protocols());
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kMainFvGuid);
  Fv.AddFile(kShellGuid, Shell);
  const std::string Paths[] = {std::string("\\fv:") + kShellGuidText, "\\EFI\\BOOT\\BOOTAA64.EFI"};
  for (const std::string &Text : Paths) {
    const UINTN CountBefore = Sim.Pool().AllocationCount();
    EFI_DEVICE_PATH_PROTOCOL *Whole = Resolve(Text, Disk.Handle());
    const UINTN Allocations = Sim.Pool().AllocationCount() - CountBefore;
    ASSERT_NE(Whole, nullptr) << Text;
    FreePool(Whole);
    ASSERT_GT(Allocations, 0u) << Text;
    for (UINTN K = 1; K <= Allocations; K++) {
      Sim.Pool().FailAllocation(K);
      EXPECT_EQ(Resolve(Text, Disk.Handle()), nullptr) << Text << " allocation " << K;
      Sim.Pool().ClearAllocationFailures();
    }
  }
}

// ---------------------------------------------------------------------------
// AsciiToUnicodeDup and StrCaseCompare

TEST_F(PathsTest, AsciiToUnicodeDupCopiesAsciiAndMarksOtherBytes) {
  EXPECT_EQ(TakeText(AsciiToUnicodeDup("Tolvar 0.1")), "Tolvar 0.1");
  EXPECT_EQ(TakeText(AsciiToUnicodeDup("")), "");
  // UTF-8 e with acute accent: two bytes, two question marks.
  CHAR16 *Accent = AsciiToUnicodeDup("caf\xC3\xA9");
  ASSERT_NE(Accent, nullptr);
  EXPECT_EQ(std::u16string(Accent), u"caf??");
  FreePool(Accent);
  EXPECT_EQ(AsciiToUnicodeDup(nullptr), nullptr);
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(AsciiToUnicodeDup("x"), nullptr);
}

struct CompareCase {
  const char16_t *First;
  const char16_t *Second;
  INTN Expected;
};

const CompareCase kCompareCases[] = {
    {u"\\EFI\\BOOT\\BOOTAA64.EFI", u"\\efi\\boot\\bootaa64.efi", 0},
    {u"\\efi\\boot\\bootaa64.efi", u"\\EFI\\BOOT\\BOOTAA64.EFI", 0},
    {u"", u"", 0},
    {u"abc", u"abd", 'C' - 'D'},
    {u"a", u"B", 'A' - 'B'},
    {u"B", u"a", 'B' - 'A'},
    // A prefix compares lower, by the character the longer string has.
    {u"ab", u"abc", -'C'},
    {u"abc", u"AB", 'C'},
    // Only a-z fold: accented letters and the characters between the
    // upper and lower case ranges compare as they are.
    {u"\u00E9", u"\u00C9", 0xE9 - 0xC9},
    {u"[", u"{", '[' - '{'},
    {u"`", u"@", '`' - '@'},
};

TEST_F(PathsTest, StrCaseCompareFoldsOnlyAsciiLetters) {
  for (const CompareCase &Case : kCompareCases) {
    EXPECT_EQ(StrCaseCompare(reinterpret_cast<const CHAR16 *>(Case.First), reinterpret_cast<const CHAR16 *>(Case.Second)), Case.Expected)
        << SimUtf16ToUtf8(Case.First) << " vs " << SimUtf16ToUtf8(Case.Second);
  }
}

}  // namespace
