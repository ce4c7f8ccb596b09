// The initrd as a kernel's EFI stub sees it: found by LocateDevicePath on
// the initrd media path and pulled through LoadFile2.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "boot/Initrd.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "sim/SimDevicePath.h"
#include "tests/unit/TestSupport.h"

namespace {

class InitrdTest : public SimTest {
 protected:
  // What a stub does: find the handle serving exactly the media path.
  EFI_LOAD_FILE2_PROTOCOL *Locate(EFI_STATUS *Status) {
    EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)&InitrdMediaDevicePath;
    EFI_HANDLE Handle = nullptr;
    *Status = gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Handle);
    if (EFI_ERROR(*Status)) {
      return nullptr;
    }
    EFI_LOAD_FILE2_PROTOCOL *LoadFile = nullptr;
    *Status = gBS->HandleProtocol(Handle, &gEfiLoadFile2ProtocolGuid, (VOID **)&LoadFile);
    return LoadFile;
  }

  EFI_DEVICE_PATH_PROTOCOL *End() { return EndNode.Get(); }

  SimDevicePath EndNode;
  INITRD_LOAD_FILE2 Record = {InitrdLoadFile, nullptr, 0};
  const std::vector<UINT8> Data = std::vector<UINT8>(5000, 0xA5);
};

TEST_F(InitrdTest, MediaPathIsTheVendorMediaNodeOfTheLinuxInitrdGuid) {
  const UINT8 Expected[24] = {0x04, 0x03, 20,   0,    0x27, 0xE4, 0x68, 0x55, 0xFC, 0x68, 0x3D, 0x4F,
                              0xAC, 0x74, 0xCA, 0x55, 0x52, 0x31, 0xCC, 0x68, 0x7F, 0xFF, 4,    0};
  ASSERT_EQ(sizeof(InitrdMediaDevicePath), sizeof(Expected));
  EXPECT_EQ(std::memcmp(&InitrdMediaDevicePath, Expected, sizeof(Expected)), 0);
}

TEST_F(InitrdTest, StubGetsTheSizeThenTheBytes) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(PublishInitrd(&Record, Data.data(), Data.size(), &Handle), EFI_SUCCESS);
  EFI_STATUS Status;
  EFI_LOAD_FILE2_PROTOCOL *LoadFile = Locate(&Status);
  ASSERT_EQ(Status, EFI_SUCCESS);

  UINTN Size = 0;
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, End(), FALSE, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Data.size());
  std::vector<UINT8> Short(Data.size() - 1);
  Size = Short.size();
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, End(), FALSE, &Size, Short.data()), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, Data.size());

  std::vector<UINT8> Buffer(Data.size() + 16, 0);
  Size = Buffer.size();
  EXPECT_EQ(LoadFile->LoadFile(LoadFile, End(), FALSE, &Size, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Size, Data.size());
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Buffer.begin()));
  EXPECT_EQ(Buffer[Data.size()], 0);

  WithdrawInitrd(&Record, Handle);
  EXPECT_EQ(Locate(&Status), nullptr);
  EXPECT_EQ(Status, EFI_NOT_FOUND);
}

TEST_F(InitrdTest, RefusesWhatIsNotAPlainRequestForTheInitrd) {
  EFI_HANDLE Handle = nullptr;
  ASSERT_EQ(PublishInitrd(&Record, Data.data(), Data.size(), &Handle), EFI_SUCCESS);
  EFI_STATUS Status;
  EFI_LOAD_FILE2_PROTOCOL *LoadFile = Locate(&Status);
  ASSERT_NE(LoadFile, nullptr);

  SimDevicePath Deeper;
  Deeper.Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, gLinuxEfiInitrdMediaGuid);
  const UINT8 ShortNode[4] = {0x7F, 0xFF, 2, 0};
  const UINT8 LongEnd[5] = {0x7F, 0xFF, 5, 0, 0};
  std::vector<UINT8> Buffer(Data.size());
  struct Case {
    const char *Name;
    EFI_DEVICE_PATH_PROTOCOL *FilePath;
    BOOLEAN BootPolicy;
    bool NullSize;
    EFI_STATUS Expected;
  } Cases[] = {
      {"boot policy, even with room", End(), TRUE, false, EFI_UNSUPPORTED},
      {"no size", End(), FALSE, true, EFI_INVALID_PARAMETER},
      {"no path", nullptr, FALSE, false, EFI_INVALID_PARAMETER},
      {"node shorter than its header", (EFI_DEVICE_PATH_PROTOCOL *)ShortNode, FALSE, false, EFI_INVALID_PARAMETER},
      {"end node of 5 bytes", (EFI_DEVICE_PATH_PROTOCOL *)LongEnd, FALSE, false, EFI_INVALID_PARAMETER},
      {"another node before the end", Deeper.Get(), FALSE, false, EFI_NOT_FOUND},
  };
  for (const Case &C : Cases) {
    UINTN Size = Buffer.size();
    EXPECT_EQ(LoadFile->LoadFile(LoadFile, C.FilePath, C.BootPolicy, C.NullSize ? nullptr : &Size, Buffer.data()), C.Expected) << C.Name;
  }
  WithdrawInitrd(&Record, Handle);
}

TEST_F(InitrdTest, OnlyOneHandleServesTheMediaPath) {
  const UINTN HandlesBefore = Sim.Protocols().Handles().size();
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(PublishInitrd(&Record, Data.data(), Data.size(), &First), EFI_SUCCESS);
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(PublishInitrd(&Record, Data.data(), 1, &Second), EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  WithdrawInitrd(&Record, First);
  EXPECT_EQ(Sim.Protocols().Handles().size(), HandlesBefore);

  // A LoadFile2 on a mere prefix of the media path does not serve it.
  SimDevicePath Prefix;
  EFI_LOAD_FILE2_PROTOCOL Other = {nullptr};
  EFI_HANDLE OtherHandle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&OtherHandle, &gEfiDevicePathProtocolGuid, Prefix.Get(), &gEfiLoadFile2ProtocolGuid,
                                                   &Other, nullptr),
            EFI_SUCCESS);
  ASSERT_EQ(PublishInitrd(&Record, Data.data(), Data.size(), &Second), EFI_SUCCESS);
  WithdrawInitrd(&Record, Second);
}

}  // namespace
