// The device-path library: measuring, copying and joining paths, the path
// of a handle, and the text form of a path with and without the firmware's
// device-path-to-text protocol.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/DevicePath.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareVolume.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

const EFI_GUID kVendorGuid = {0x3F1C2A7E, 0x5B0D, 0x4E61, {0x9A, 0x2C, 0x71, 0x08, 0xD4, 0xE3, 0x56, 0xB9}};
const char kVendorGuidText[] = "3F1C2A7E-5B0D-4E61-9A2C-7108D4E356B9";
const EFI_GUID kFileGuid = {0x0E5A9C41, 0x2D77, 0x4B18, {0x83, 0x6F, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F}};
const char kFileGuidText[] = "0E5A9C41-2D77-4B18-836F-1A2B3C4D5E6F";

// Text of a pool string from the library, freed here; "<null>" for null.
std::string TakeText(CHAR16 *Text) {
  if (Text == nullptr) {
    return "<null>";
  }
  std::string Result = SimUtf16ToUtf8(std::u16string(Text, SimStrLen16(Text, 1 << 20)));
  FreePool(Text);
  return Result;
}

std::vector<UINT8> FilePathBody(const std::u16string &Path) {
  std::vector<UINT8> Body((Path.size() + 1) * sizeof(CHAR16), 0);
  std::memcpy(Body.data(), Path.data(), Path.size() * sizeof(CHAR16));
  return Body;
}

SimDevicePath &AddFilePath(SimDevicePath &Path, const std::u16string &Text) {
  const std::vector<UINT8> Body = FilePathBody(Text);
  return Path.Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body.data(), Body.size());
}

std::vector<UINT8> Bytes(const EFI_DEVICE_PATH_PROTOCOL *Path, UINTN Size) {
  const UINT8 *Start = reinterpret_cast<const UINT8 *>(Path);
  return std::vector<UINT8>(Start, Start + Size);
}

class DevicePathTest : public SimTest {
 protected:
  // Everything a test allocates from the library must be freed by it.
  void TearDown() override { EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Sim.Pool().LeakReport(); }

  UINTN PoolBefore = Sim.Pool().LivePoolCount();
};

TEST_F(DevicePathTest, WalksNodesAndMeasuresThePathWithItsEndNode) {
  SimDevicePath Path;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  AddFilePath(Path, u"\\x.efi");

  const EFI_DEVICE_PATH_PROTOCOL *Node = Path.Get();
  EXPECT_EQ(DevicePathNodeLength(Node), 20u);
  EXPECT_FALSE(IsDevicePathEnd(Node));
  Node = NextDevicePathNode(Node);
  EXPECT_EQ(Node->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(DevicePathNodeLength(Node), 4u + 14u);
  Node = NextDevicePathNode(Node);
  EXPECT_TRUE(IsDevicePathEnd(Node));
  EXPECT_EQ(GetDevicePathSize(Path.Get()), 20u + 18u + 4u);
  EXPECT_EQ(GetDevicePathSize(nullptr), 0u);
}

TEST_F(DevicePathTest, SetsNodeLengthsAndEndNodes) {
  UINT8 Buffer[8] = {0x04, 0x04, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(SetDevicePathNodeLength(Buffer, 0x0104), 0x0104);
  EXPECT_EQ(Buffer[2], 0x04);
  EXPECT_EQ(Buffer[3], 0x01);
  SetDevicePathEndNode(Buffer + 4);
  EXPECT_EQ(std::vector<UINT8>(Buffer + 4, Buffer + 8), (std::vector<UINT8>{0x7F, 0xFF, 0x04, 0x00}));
}

TEST_F(DevicePathTest, MalformedPathsHaveNoSizeAndNoCopy) {
  // A node claiming 2 bytes, shorter than its own header.
  UINT8 Short[] = {0x01, 0x04, 0x02, 0x00, 0x7F, 0xFF, 0x04, 0x00};
  EXPECT_EQ(GetDevicePathSize(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short)), 0u);
  EXPECT_EQ(DuplicateDevicePath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Short)), nullptr);

  // No end node within the walkers' limit: 64 KiB nodes, chained far
  // beyond it.
  const UINTN NodeSize = 0xFFFC;
  std::vector<UINT8> Endless(NodeSize * (kDevicePathMaxSize / NodeSize + 2), 0);
  for (UINTN Offset = 0; Offset + NodeSize <= Endless.size(); Offset += NodeSize) {
    Endless[Offset] = HARDWARE_DEVICE_PATH;
    Endless[Offset + 1] = HW_VENDOR_DP;
    SetDevicePathNodeLength(&Endless[Offset], NodeSize);
  }
  const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Endless.data());
  EXPECT_EQ(GetDevicePathSize(Path), 0u);
  SimDevicePath Good;
  EXPECT_EQ(AppendDevicePath(Path, Good.Get()), nullptr);
  EXPECT_EQ(AppendDevicePath(Good.Get(), Path), nullptr);
}

TEST_F(DevicePathTest, ValidityWithinABoundReadsNothingPastIt) {
  // Exactly-sized heap buffers, so that a read past the bound is caught.
  struct {
    std::vector<UINT8> Bytes;
    bool Valid;
  } Cases[] = {
      {{0x01, 0x04, 0x08, 0x00, 0xAA, 0xBB, 0xCC, 0xDD}, false},  // the path ends where its end node should start
      {{0x01, 0x04, 0x08, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x7F, 0xFF}, false},  // half an end node
      {{0x01, 0x04, 0x0C, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x7F, 0xFF, 0x04, 0x00}, false},  // a node past the bound
      {{0x01, 0x04, 0x08, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x7F, 0xFF, 0x04, 0x00}, true},
  };
  for (const auto &Case : Cases) {
    std::vector<UINT8> Exact(Case.Bytes);
    EXPECT_EQ(IsDevicePathValid(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Exact.data()), Exact.size()) != FALSE, Case.Valid)
        << Exact.size() << " bytes";
  }
}

// Body bytes of hardware vendor nodes of at most 64 KiB each, then the end
// node.
std::vector<UINT8> LongPath(UINTN Body) {
  std::vector<UINT8> Bytes(Body + END_DEVICE_PATH_LENGTH, 0);
  for (UINTN Offset = 0; Offset < Body;) {
    UINTN Length = Body - Offset > 0xFFFC ? 0xFFFC : Body - Offset;
    if (Body - Offset - Length != 0 && Body - Offset - Length < sizeof(EFI_DEVICE_PATH_PROTOCOL)) {
      Length -= sizeof(EFI_DEVICE_PATH_PROTOCOL);  // leave room for a whole last node
    }
    Bytes[Offset] = HARDWARE_DEVICE_PATH;
    Bytes[Offset + 1] = HW_VENDOR_DP;
    SetDevicePathNodeLength(&Bytes[Offset], Length);
    Offset += Length;
  }
  SetDevicePathEndNode(&Bytes[Body]);
  return Bytes;
}

TEST_F(DevicePathTest, ValidityAgreesWithTheWalkersLimit) {
  struct {
    const char *Name;
    UINTN Size;  // end node included
    bool Valid;
  } Cases[] = {
      {"exactly the limit", kDevicePathMaxSize, true},
      {"one node beyond the limit", kDevicePathMaxSize + 4, false},
      {"far beyond the limit", 2 * kDevicePathMaxSize, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::vector<UINT8> Bytes = LongPath(Case.Size - END_DEVICE_PATH_LENGTH);
    const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
    // No bound and the path's own size as the bound give the same answer,
    // and a valid path is one the other walkers measure and copy.
    EXPECT_EQ(IsDevicePathValid(Path, 0) != FALSE, Case.Valid);
    EXPECT_EQ(IsDevicePathValid(Path, Bytes.size()) != FALSE, Case.Valid);
    EXPECT_EQ(GetDevicePathSize(Path), Case.Valid ? Case.Size : 0u);
  }
}

TEST_F(DevicePathTest, DuplicateIsAFreshPoolCopy) {
  SimDevicePath Path;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  EFI_DEVICE_PATH_PROTOCOL *Copy = DuplicateDevicePath(Path.Get());
  ASSERT_NE(Copy, nullptr);
  EXPECT_NE(Copy, Path.Get());
  EXPECT_NE(Sim.Pool().FindPoolBlock(Copy), nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Copy, Path.Get()));
  FreePool(Copy);
}

TEST_F(DevicePathTest, AppendWithANullFirstPathCopiesTheSecond) {
  SimDevicePath Second;
  AddFilePath(Second, u"\\EFI\\BOOT\\BOOTAA64.EFI");
  EFI_DEVICE_PATH_PROTOCOL *Result = AppendDevicePath(nullptr, Second.Get());
  ASSERT_NE(Result, nullptr);
  EXPECT_NE(Result, Second.Get());
  EXPECT_NE(Sim.Pool().FindPoolBlock(Result), nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Result, Second.Get()));
  FreePool(Result);
}

TEST_F(DevicePathTest, AppendWithNullPathsFollowsTheLibraryRules) {
  SimDevicePath First;
  First.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);

  EFI_DEVICE_PATH_PROTOCOL *Copy = AppendDevicePath(First.Get(), nullptr);
  ASSERT_NE(Copy, nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Copy, First.Get()));
  FreePool(Copy);

  EFI_DEVICE_PATH_PROTOCOL *EndOnly = AppendDevicePath(nullptr, nullptr);
  ASSERT_NE(EndOnly, nullptr);
  EXPECT_EQ(Bytes(EndOnly, GetDevicePathSize(EndOnly)), (std::vector<UINT8>{0x7F, 0xFF, 0x04, 0x00}));
  FreePool(EndOnly);
}

TEST_F(DevicePathTest, AppendJoinsTheNodesOfBothPathsUnderOneEndNode) {
  SimDevicePath First;
  First.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  SimDevicePath Second;
  AddFilePath(Second, u"\\a");
  SimDevicePath Expected;
  Expected.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  AddFilePath(Expected, u"\\a");

  EFI_DEVICE_PATH_PROTOCOL *Result = AppendDevicePath(First.Get(), Second.Get());
  ASSERT_NE(Result, nullptr);
  EXPECT_EQ(GetDevicePathSize(Result), First.Size() + Second.Size() - END_DEVICE_PATH_LENGTH);
  EXPECT_TRUE(SimDevicePathEqual(Result, Expected.Get()));
  FreePool(Result);
}

TEST_F(DevicePathTest, AppendNodeAddsOneNodeBeforeTheEnd) {
  SimDevicePath Volume;
  Volume.Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, kVendorGuid);
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node;
  Node.Header.Type = MEDIA_DEVICE_PATH;
  Node.Header.SubType = MEDIA_PIWG_FW_FILE_DP;
  SetDevicePathNodeLength(&Node.Header, sizeof(Node));
  std::memcpy(&Node.FvFileName, &kFileGuid, sizeof(kFileGuid));

  SimDevicePath Expected;
  Expected.Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, kVendorGuid).Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, kFileGuid);
  EFI_DEVICE_PATH_PROTOCOL *Result = AppendDevicePathNode(Volume.Get(), &Node.Header);
  ASSERT_NE(Result, nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Result, Expected.Get()));
  FreePool(Result);

  SimDevicePath NodeAlone;
  NodeAlone.Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, kFileGuid);
  Result = AppendDevicePathNode(nullptr, &Node.Header);
  ASSERT_NE(Result, nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Result, NodeAlone.Get()));
  FreePool(Result);

  Result = AppendDevicePathNode(Volume.Get(), nullptr);
  ASSERT_NE(Result, nullptr);
  EXPECT_TRUE(SimDevicePathEqual(Result, Volume.Get()));
  FreePool(Result);
}

TEST_F(DevicePathTest, AppendFailsCleanlyWhenMemoryRunsOut) {
  SimDevicePath First;
  First.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  SimDevicePath Second;
  AddFilePath(Second, u"\\a");
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(AppendDevicePath(First.Get(), Second.Get()), nullptr);
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(AppendDevicePathNode(First.Get(), Second.Get()), nullptr);
  Sim.Pool().FailAllocation(1);
  EXPECT_EQ(DuplicateDevicePath(First.Get()), nullptr);
  EXPECT_EQ(Sim.Pool().InjectedFailureCount(), 3u);
}

TEST_F(DevicePathTest, DevicePathFromHandleGivesTheInstalledPathOrNull) {
  SimVolume Volume(Sim.Protocols());
  SimVolumeOptions Bare;
  Bare.WithDevicePath = false;
  SimVolume Pathless(Sim.Protocols(), Bare);

  EXPECT_EQ(DevicePathFromHandle(Volume.Handle()), Volume.DevicePath());
  EXPECT_EQ(DevicePathFromHandle(Pathless.Handle()), nullptr);
  EXPECT_EQ(DevicePathFromHandle(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Text form

struct TextCase {
  const char *Name;
  SimDevicePath Path;
  std::string Expected;
};

std::vector<TextCase> TextCases() {
  std::vector<TextCase> Cases;
  auto Add = [&Cases](const char *Name, const std::string &Expected) -> SimDevicePath & {
    Cases.push_back({Name, SimDevicePath(), Expected});
    return Cases.back().Path;
  };
  AddFilePath(Add("file path node", "\\EFI\\BOOT\\BOOTAA64.EFI"), u"\\EFI\\BOOT\\BOOTAA64.EFI");
  Add("vendor hardware", std::string("VenHw(") + kVendorGuidText + ")").Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  Add("vendor media", std::string("VenMedia(") + kVendorGuidText + ")").Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVendorGuid);
  Add("vendor messaging", std::string("VenMsg(") + kVendorGuidText + ")").Vendor(MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, kVendorGuid);
  {
    UINT8 Body[18];
    std::memcpy(Body, &kVendorGuid, 16);
    Body[16] = 0x01;
    Body[17] = 0xA2;
    Add("vendor node with data", std::string("VenHw(") + kVendorGuidText + ",01A2)").Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Body, sizeof(Body));
  }
  Add("firmware volume and file", std::string("Fv(") + kVendorGuidText + ")/FvFile(" + kFileGuidText + ")")
      .Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, kVendorGuid)
      .Vendor(MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, kFileGuid);
  {
    UINT8 Body[38] = {};
    const UINT32 Number = 3;
    const UINT64 Start = 0x800;
    const UINT64 Size = 0x1000;
    std::memcpy(Body, &Number, 4);
    std::memcpy(Body + 4, &Start, 8);
    std::memcpy(Body + 12, &Size, 8);
    std::memcpy(Body + 20, &kFileGuid, 16);
    Body[36] = 2;
    Body[37] = 2;
    AddFilePath(Add("GPT partition and file", std::string("HD(3,GPT,") + kFileGuidText + ",0x800,0x1000)/\\EFI\\x.efi")
                    .Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body, sizeof(Body)),
                u"\\EFI\\x.efi");
    const UINT32 MbrSignature = 0x12345678;
    std::memset(Body + 20, 0, 16);
    std::memcpy(Body + 20, &MbrSignature, 4);
    Body[36] = 1;
    Body[37] = 1;
    Add("MBR partition", "HD(3,MBR,0x12345678,0x800,0x1000)").Node(MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, Body, sizeof(Body));
  }
  {
    UINT8 Body[20] = {};
    const UINT32 Type = 2;
    const UINT64 Start = 0x10000000;
    const UINT64 End = 0x10FFFFFF;
    std::memcpy(Body, &Type, 4);
    std::memcpy(Body + 4, &Start, 8);
    std::memcpy(Body + 12, &End, 8);
    Add("memory mapped", "MemoryMapped(0x2,0x10000000,0x10FFFFFF)").Node(HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, Body, sizeof(Body));
  }
  {
    const UINT8 Body[] = {0xAB, 0x00, 0x7F};
    Add("unknown node with data", "Path(3,99,AB007F)").Node(MESSAGING_DEVICE_PATH, 99, Body, sizeof(Body));
    Add("unknown node without data", "Path(5,1)").Node(BBS_DEVICE_PATH, 1, nullptr, 0);
  }
  {
    // A vendor node too short to hold its GUID is printed generically.
    const UINT8 Body[] = {0x01, 0x02};
    Add("truncated vendor node", "Path(1,4,0102)").Node(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, Body, sizeof(Body));
  }
  Add("end node only", "");
  Add("two instances", std::string("VenHw(") + kVendorGuidText + "),VenMedia(" + kVendorGuidText + ")")
      .Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid)
      .Node(END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, nullptr, 0)
      .Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVendorGuid);
  // Neither the end of an instance nor of the path: the nodes after it are
  // part of the path for every walker, and of its text.
  Add("end node of another subtype", std::string("VenHw(") + kVendorGuidText + ")/Path(127,2)/VenMedia(" + kVendorGuidText + ")")
      .Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid)
      .Node(END_DEVICE_PATH_TYPE, 2, nullptr, 0)
      .Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVendorGuid);
  return Cases;
}

TEST_F(DevicePathTest, TextOfKnownAndUnknownNodesWithoutTheFirmwareProtocol) {
  for (TextCase &Case : TextCases()) {
    EXPECT_EQ(TakeText(ConvertDevicePathToText(Case.Path.Get(), FALSE, FALSE)), Case.Expected) << Case.Name;
  }
}

TEST_F(DevicePathTest, TextOfAFilePathNodeWithoutItsZeroStopsAtTheNodeEnd) {
  const UINT8 Body[] = {'\\', 0, 'a', 0, 'b', 0};  // no terminating zero
  SimDevicePath Path;
  Path.Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body, sizeof(Body));
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Path.Get(), FALSE, FALSE)), "\\ab");
}

TEST_F(DevicePathTest, TextOfAVolumeFilePath) {
  SimVolume Volume(Sim.Protocols());
  SimDevicePath File;
  AddFilePath(File, u"\\EFI\\Tolvar\\tolvar.efi");
  EFI_DEVICE_PATH_PROTOCOL *Path = AppendDevicePath(Volume.DevicePath(), File.Get());
  ASSERT_NE(Path, nullptr);
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Path, FALSE, FALSE)),
            "VenHw(7D3A5E0C-2B41-4C8E-9A61-3F0D52B7E419)/HD(1,GPT,9C2F0001-51A3-4E27-B108-6D2E7A300001,0x800,0x1000)/"
            "\\EFI\\Tolvar\\tolvar.efi");
  FreePool(Path);
}

TEST_F(DevicePathTest, TextWalkStopsAtAMalformedNode) {
  std::vector<UINT8> Path;
  SimDevicePath Good;
  Good.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorGuid);
  Path.assign(reinterpret_cast<UINT8 *>(Good.Get()), reinterpret_cast<UINT8 *>(Good.Get()) + Good.Size() - 4);
  // A zero-length node would make a naive walker loop for ever.
  const UINT8 Broken[] = {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0x00, 0x00, 'x', 0, 0, 0};
  Path.insert(Path.end(), Broken, Broken + sizeof(Broken));
  EXPECT_EQ(TakeText(ConvertDevicePathToText(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Path.data()), FALSE, FALSE)),
            std::string("VenHw(") + kVendorGuidText + ")");
  EXPECT_EQ(ConvertDevicePathToText(nullptr, FALSE, FALSE), nullptr);
}

TEST_F(DevicePathTest, TextConversionFailsCleanlyWhenMemoryRunsOut) {
  for (TextCase &Case : TextCases()) {
    const UINTN CountBefore = Sim.Pool().AllocationCount();
    TakeText(ConvertDevicePathToText(Case.Path.Get(), FALSE, FALSE));
    const UINTN Allocations = Sim.Pool().AllocationCount() - CountBefore;
    ASSERT_GT(Allocations, 0u) << Case.Name;
    for (UINTN K = 1; K <= Allocations; K++) {
      Sim.Pool().FailAllocation(K);
      EXPECT_EQ(TakeText(ConvertDevicePathToText(Case.Path.Get(), FALSE, FALSE)), "<null>") << Case.Name << " allocation " << K;
      Sim.Pool().ClearAllocationFailures();
    }
  }
  // A long file path grows the text buffer several times; each growth
  // can fail.
  SimDevicePath Long;
  AddFilePath(Long, std::u16string(1000, u'a'));
  const UINTN CountBefore = Sim.Pool().AllocationCount();
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Long.Get(), FALSE, FALSE)), std::string(1000, 'a'));
  const UINTN Allocations = Sim.Pool().AllocationCount() - CountBefore;
  EXPECT_GT(Allocations, 2u);
  for (UINTN K = 1; K <= Allocations; K++) {
    Sim.Pool().FailAllocation(K);
    EXPECT_EQ(TakeText(ConvertDevicePathToText(Long.Get(), FALSE, FALSE)), "<null>") << "allocation " << K;
    Sim.Pool().ClearAllocationFailures();
  }
}

// A firmware's device-path-to-text protocol that answers with a fixed text
// and remembers how it was asked.
struct FakeToText {
  static EFI_DEVICE_PATH_TO_TEXT_PROTOCOL Protocol;
  static const EFI_DEVICE_PATH_PROTOCOL *LastPath;
  static BOOLEAN LastDisplayOnly;
  static BOOLEAN LastAllowShortcuts;
  static bool Answer;

  static CHAR16 *EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts) {
    LastPath = DevicePath;
    LastDisplayOnly = DisplayOnly;
    LastAllowShortcuts = AllowShortcuts;
    if (!Answer) {
      return nullptr;
    }
    static const CHAR16 kText[] = u"PcieRoot(0x0)/Firmware";
    return static_cast<CHAR16 *>(AllocateCopyPool(sizeof(kText), kText));
  }
  static CHAR16 *EFIAPI NodeToText(const EFI_DEVICE_PATH_PROTOCOL *, BOOLEAN, BOOLEAN) { return nullptr; }
};
EFI_DEVICE_PATH_TO_TEXT_PROTOCOL FakeToText::Protocol = {FakeToText::NodeToText, FakeToText::PathToText};
const EFI_DEVICE_PATH_PROTOCOL *FakeToText::LastPath = nullptr;
BOOLEAN FakeToText::LastDisplayOnly = FALSE;
BOOLEAN FakeToText::LastAllowShortcuts = FALSE;
bool FakeToText::Answer = true;

TEST_F(DevicePathTest, TextComesFromTheFirmwareProtocolWhenItIsThere) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &gEfiDevicePathToTextProtocolGuid, EFI_NATIVE_INTERFACE, &FakeToText::Protocol),
            EFI_SUCCESS);
  SimDevicePath Path;
  AddFilePath(Path, u"\\x.efi");

  FakeToText::Answer = true;
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Path.Get(), TRUE, FALSE)), "PcieRoot(0x0)/Firmware");
  EXPECT_EQ(FakeToText::LastPath, Path.Get());
  EXPECT_EQ(FakeToText::LastDisplayOnly, TRUE);
  EXPECT_EQ(FakeToText::LastAllowShortcuts, FALSE);

  // A firmware that cannot convert leaves the library's own text.
  FakeToText::Answer = false;
  EXPECT_EQ(TakeText(ConvertDevicePathToText(Path.Get(), FALSE, TRUE)), "\\x.efi");
  EXPECT_EQ(FakeToText::LastAllowShortcuts, TRUE);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &gEfiDevicePathToTextProtocolGuid, &FakeToText::Protocol), EFI_SUCCESS);
}

}  // namespace
