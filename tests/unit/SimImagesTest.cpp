// The simulated image services other tests build on: how LoadImage finds an
// image, what stays loaded after StartImage, and the security policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/protocols/LoadedImage.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"

namespace {

// Images are registered with SimFirmware under a name, with an entry callback and either source
// bytes or a device path, then loaded and started through gBS as boot code would do it. The
// callback's status comes back from StartImage and, with the image kind, decides whether the
// handle survives. Each test builds its SimFirmware before it touches gBS, and checks the result
// against the simulator's own image count and call log.
const EFI_GUID kDriverProtocol = {0x0C2B7F1E, 0x3A4D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};
// Differs from kDriverProtocol only in the last digit of the first field, so a path built from the
// other GUID is a near miss.
const EFI_GUID kImageNode = {0x0C2B7F1F, 0x3A4D, 0x4E5F, {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7}};

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

TEST(SimImagesTest, DriversStayLoadedApplicationsAndFailedDriversGo) {
  SimFirmware Sim;
  // Static, so the captureless callback can take its address; only the address matters, as a
  // non-null interface.
  static int Interface = 0;
  Sim.Images().AddImageBytes("driver", Bytes("driver"), [](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) {
    // Self already holds the image's handle, so the protocol is installed there instead of on a
    // new handle.
    return gBS->InstallProtocolInterface(&Self, &kDriverProtocol, EFI_NATIVE_INTERFACE, &Interface);
  }, SIM_IMAGE_BOOT_DRIVER);
  Sim.Images().AddImageBytes("broken", Bytes("broken"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_DEVICE_ERROR; },
                             SIM_IMAGE_BOOT_DRIVER);
  Sim.Images().AddImageBytes("app", Bytes("app"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });

  // The name doubles as the source bytes, which is how LoadImage picks the registered image when
  // no path is given.
  auto LoadAndStart = [&](const std::string &Name) {
    std::vector<UINT8> Source = Bytes(Name);
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->LoadImage(FALSE, gImageHandle, nullptr, Source.data(), Source.size(), &Handle), EFI_SUCCESS);
    return std::make_pair(Handle, gBS->StartImage(Handle, nullptr, nullptr));
  };
  const auto Driver = LoadAndStart("driver");
  EXPECT_EQ(Driver.second, EFI_SUCCESS);
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 1u);
  VOID *Found = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&kDriverProtocol, nullptr, &Found), EFI_SUCCESS);
  EXPECT_EQ(gBS->UnloadImage(Driver.first), EFI_UNSUPPORTED) << "a started driver without Unload stays";

  EXPECT_EQ(LoadAndStart("broken").second, EFI_DEVICE_ERROR);
  const auto App = LoadAndStart("app");
  EXPECT_EQ(App.second, EFI_SUCCESS);
  // Still just the driver: the failed driver and the finished application are both gone.
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 1u);
  EXPECT_FALSE(Sim.Protocols().IsValidHandle(App.first));
  EXPECT_EQ(gBS->StartImage(App.first, nullptr, nullptr), EFI_INVALID_PARAMETER);
}

TEST(SimImagesTest, FindsImagesByPathAndAppliesTheSecurityPolicy) {
  SimFirmware Sim;
  SimDevicePath Path;
  Path.Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kImageNode);
  int Runs = 0;
  Sim.Images().AddImageAt("at-path", Path.Get(), [&Runs](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Runs++;
    return EFI_SUCCESS;
  });
  SimDevicePath Elsewhere;
  Elsewhere.Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kDriverProtocol);
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(gBS->LoadImage(FALSE, gImageHandle, Elsewhere.Get(), nullptr, 0, &Handle), EFI_NOT_FOUND);
  EXPECT_EQ(Handle, nullptr);
  // The path is known here, so the refusal comes from the null parent handle alone.
  EXPECT_EQ(gBS->LoadImage(FALSE, nullptr, Path.Get(), nullptr, 0, &Handle), EFI_INVALID_PARAMETER);

  Sim.Images().SetSecurityPolicy([](const EFI_DEVICE_PATH_PROTOCOL *, const std::string &Name) {
    return Name == "at-path" ? EFI_SECURITY_VIOLATION : EFI_SUCCESS;
  });
  ASSERT_EQ(gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Handle), EFI_SECURITY_VIOLATION);
  // A security violation still yields a handle: the image is loaded but may not be started.
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(gBS->StartImage(Handle, nullptr, nullptr), EFI_SECURITY_VIOLATION);
  EXPECT_EQ(Runs, 0);
  // The image never ran, so nothing has dropped it yet; without this call the count checked at the
  // end would be 1.
  EXPECT_EQ(gBS->UnloadImage(Handle), EFI_SUCCESS);

  Sim.Images().SetSecurityPolicy(nullptr);
  Handle = nullptr;
  ASSERT_EQ(gBS->LoadImage(FALSE, gImageHandle, Path.Get(), nullptr, 0, &Handle), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = Sim.Images().LoadedImageOf(Handle);
  ASSERT_NE(Loaded, nullptr);
  EXPECT_EQ(Loaded->ParentHandle, gImageHandle);
  EXPECT_EQ(gBS->StartImage(Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Runs, 1);
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 0u);
  // Refused loads are logged too: not found, null parent, security violation and success make
  // four.
  EXPECT_EQ(Sim.Images().LoadCalls().size(), 4u);
}

}  // namespace
