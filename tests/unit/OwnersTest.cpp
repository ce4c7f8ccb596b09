// The owners of firmware resources: each gives back what it holds when it
// goes, hands it over with Release, and moves without giving it back twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/Owners.h"
#include "efi/protocols/LoadedImage.h"
#include "efi/protocols/SimpleFileSystem.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

class OwnersTest : public SimTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Sim.Pool().LeakReport();
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);
  }

  UINTN PoolBefore = Sim.Pool().LivePoolCount();
};

TEST_F(OwnersTest, AHandleBufferListsTheHandlesAndGivesItsBufferBack) {
  SimVolume First(Sim.Protocols());
  SimVolume Second(Sim.Protocols());
  {
    HandleBuffer Volumes;
    ASSERT_EQ(Volumes.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid), EFI_SUCCESS);
    ASSERT_EQ(Volumes.Count(), 2u);
    EXPECT_EQ(Volumes[0], First.Handle());
    EXPECT_EQ(Volumes[1], Second.Handle());
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore + 1);
    // A second lookup replaces the first buffer.
    ASSERT_EQ(Volumes.Locate(ByProtocol, &gEfiSimpleFileSystemProtocolGuid), EFI_SUCCESS);
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore + 1);

    HandleBuffer Moved(static_cast<HandleBuffer &&>(Volumes));
    EXPECT_EQ(Volumes.Count(), 0u);
    EXPECT_EQ(Moved.Count(), 2u);
  }
  HandleBuffer None;
  EXPECT_EQ(None.Locate(ByProtocol, &gEfiBlockIoProtocolGuid), EFI_NOT_FOUND);
  EXPECT_EQ(None.Count(), 0u);
}

TEST_F(OwnersTest, AFileHandleClosesItsFileOnce) {
  SimVolume Volume(Sim.Protocols());
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  ASSERT_EQ(HandleProtocolOf(Volume.Handle(), &FileSystem), EFI_SUCCESS);
  EFI_FILE_PROTOCOL *Root = nullptr;
  ASSERT_EQ(FileSystem->OpenVolume(FileSystem, &Root), EFI_SUCCESS);
  {
    FileHandle Owner(Root);
    FileHandle Moved(static_cast<FileHandle &&>(Owner));
    EXPECT_FALSE(Owner);
    EXPECT_EQ(Volume.OpenHandleCount(), 1u);
  }
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
  EXPECT_EQ(Volume.CloseCount(), 1u);
}

TEST_F(OwnersTest, APageRangeFreesItsPagesUnlessReleased) {
  {
    PageRange Pages;
    ASSERT_EQ(Pages.Allocate(EfiACPIReclaimMemory, 3), EFI_SUCCESS);
    ASSERT_NE(Pages.Base(), nullptr);
    EXPECT_EQ(Pages.Pages(), 3u);
    ASSERT_EQ(Sim.Pool().LivePageRanges().size(), 1u);
    EXPECT_EQ(Sim.Pool().LivePageRanges()[0].Type, EfiACPIReclaimMemory);
    PageRange Moved;
    Moved = static_cast<PageRange &&>(Pages);
    EXPECT_FALSE(Pages);
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 1u);
  }
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0u);

  EFI_PHYSICAL_ADDRESS Kept = 0;
  {
    PageRange Pages;
    ASSERT_EQ(Pages.Allocate(EfiLoaderData, 1), EFI_SUCCESS);
    Kept = reinterpret_cast<UINTN>(Pages.Base());
    Pages.Release();
  }
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 1u);
  EXPECT_EQ(gBS->FreePages(Kept, 1), EFI_SUCCESS);

  Sim.Pool().FailAllocation(1);
  PageRange Refused;
  EXPECT_EQ(Refused.Allocate(EfiLoaderData, 1), EFI_OUT_OF_RESOURCES);
  EXPECT_FALSE(Refused);
}

TEST_F(OwnersTest, ALoadedImageIsUnloadedUnlessStartedAndARefusedOneLeavesNothing) {
  const std::vector<UINT8> Image = Bytes("MZ owner test");
  UINTN Runs = 0;
  Sim.Images().AddImageBytes("app", Image, [&Runs](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Runs++;
    return EFI_SUCCESS;
  });
  std::vector<UINT8> Buffer = Image;
  {
    LoadedImage Loaded;
    ASSERT_EQ(Loaded.Load(Sim.ImageHandle(), nullptr, Buffer.data(), Buffer.size()), EFI_SUCCESS);
    EXPECT_EQ(Sim.Images().LoadedImageCount(), 1u);
  }
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 0u);
  EXPECT_EQ(Sim.Images().UnloadCalls().size(), 1u);

  {
    LoadedImage Loaded;
    ASSERT_EQ(Loaded.Load(Sim.ImageHandle(), nullptr, Buffer.data(), Buffer.size()), EFI_SUCCESS);
    EXPECT_EQ(Loaded.Start(nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(Loaded.Handle(), nullptr);
  }
  EXPECT_EQ(Runs, 1u);
  // The firmware unloaded the application when it returned; the owner did
  // not unload it again.
  EXPECT_EQ(Sim.Images().UnloadCalls().size(), 1u);

  for (EFI_STATUS Verdict : {EFI_SECURITY_VIOLATION, EFI_ACCESS_DENIED}) {
    Sim.Images().SetSecurityPolicy([Verdict](const EFI_DEVICE_PATH_PROTOCOL *, const std::string &) { return Verdict; });
    LoadedImage Refused;
    EXPECT_EQ(Refused.Load(Sim.ImageHandle(), nullptr, Buffer.data(), Buffer.size()), Verdict);
    EXPECT_EQ(Refused.Handle(), nullptr);
    EXPECT_EQ(Sim.Images().LoadedImageCount(), 0u);
  }
}

TEST_F(OwnersTest, TypedLookupsFindTheProtocolOrLeaveNull) {
  SimVolume Volume(Sim.Protocols());
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  EXPECT_EQ(HandleProtocolOf(Volume.Handle(), &FileSystem), EFI_SUCCESS);
  EXPECT_NE(FileSystem, nullptr);
  EFI_LOADED_IMAGE_PROTOCOL *Image = reinterpret_cast<EFI_LOADED_IMAGE_PROTOCOL *>(1);
  EXPECT_EQ(HandleProtocolOf(Volume.Handle(), &Image), EFI_UNSUPPORTED);
  EXPECT_EQ(Image, nullptr);
  EXPECT_EQ(LocateProtocolOf(&FileSystem), EFI_SUCCESS);
  EXPECT_NE(FileSystem, nullptr);
  EFI_ACPI_TABLE_PROTOCOL *Acpi = reinterpret_cast<EFI_ACPI_TABLE_PROTOCOL *>(1);
  EXPECT_EQ(LocateProtocolOf(&Acpi), EFI_NOT_FOUND);
  EXPECT_EQ(Acpi, nullptr);
}

}  // namespace
