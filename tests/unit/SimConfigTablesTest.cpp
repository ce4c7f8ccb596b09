// The simulated configuration tables and LocateDevicePath: the firmware
// behaviour the device-tree installation and the initrd publication rely on.
#include <gtest/gtest.h>

#include <vector>

#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"

namespace {

const EFI_GUID kTableA = {0x3B4C2D1E, 0x0F1A, 0x4B2C, {0x8D, 0x9E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
const EFI_GUID kTableB = {0x3B4C2D1F, 0x0F1A, 0x4B2C, {0x8D, 0x9E, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}};
const EFI_GUID kVendorNode = {0x51A2B3C4, 0xD5E6, 0x4F70, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}};

VOID *Lookup(const EFI_GUID &Guid) {
  VOID *Table = reinterpret_cast<VOID *>(1);
  const EFI_STATUS Status = EfiGetSystemConfigurationTable(&Guid, &Table);
  EXPECT_EQ(Status == EFI_SUCCESS, Table != nullptr);
  return Table;
}

TEST(SimConfigTablesTest, InstallAddsReplacesAndRemovesThroughTheSystemTable) {
  SimFirmware Sim;
  // The firmware's own tables (its DXE services) are there from the start.
  const UINTN Own = gST->NumberOfTableEntries;
  int First = 0, Second = 0, Third = 0;
  EXPECT_EQ(Lookup(kTableA), nullptr);
  EXPECT_EQ(gBS->InstallConfigurationTable(&kTableA, nullptr), EFI_NOT_FOUND);

  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableA, &First), EFI_SUCCESS);
  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableB, &Second), EFI_SUCCESS);
  EXPECT_EQ(gST->NumberOfTableEntries, Own + 2);
  EXPECT_EQ(Lookup(kTableA), &First);
  EXPECT_EQ(Lookup(kTableB), &Second);

  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableA, &Third), EFI_SUCCESS);
  EXPECT_EQ(gST->NumberOfTableEntries, Own + 2);
  EXPECT_EQ(Lookup(kTableA), &Third);

  ASSERT_EQ(gBS->InstallConfigurationTable(&kTableA, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gST->NumberOfTableEntries, Own + 1);
  EXPECT_EQ(Lookup(kTableA), nullptr);
  EXPECT_EQ(Lookup(kTableB), &Second);
  EXPECT_EQ(gBS->InstallConfigurationTable(nullptr, &First), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Sim.ConfigTables().Calls().size(), 6u);

  // The system table stays checksummed after each change.
  std::vector<UINT8> Copy(reinterpret_cast<UINT8 *>(gST), reinterpret_cast<UINT8 *>(gST) + gST->Hdr.HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER *>(Copy.data())->CRC32 = 0;
  UINT32 Crc = 0;
  ASSERT_EQ(gBS->CalculateCrc32(Copy.data(), Copy.size(), &Crc), EFI_SUCCESS);
  EXPECT_EQ(Crc, gST->Hdr.CRC32);
}

TEST(SimConfigTablesTest, FirmwareTablesAndInjectedFailures) {
  SimFirmware Sim;
  int Firmware = 0, Other = 0;
  Sim.ConfigTables().Set(gFdtTableGuid, &Firmware);
  EXPECT_EQ(Lookup(gFdtTableGuid), &Firmware);
  EXPECT_TRUE(Sim.ConfigTables().Calls().empty());

  Sim.ConfigTables().FailInstall(EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(gBS->InstallConfigurationTable(&gFdtTableGuid, &Other), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), &Firmware);
  Sim.ConfigTables().FailInstall(EFI_SUCCESS);
  EXPECT_EQ(gBS->InstallConfigurationTable(&gFdtTableGuid, &Other), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), &Other);
}

EFI_HANDLE InstallPath(SimDevicePath &Path, const EFI_GUID &Protocol) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Path.Get(), &Protocol, nullptr, nullptr),
            EFI_SUCCESS);
  return Handle;
}

TEST(SimLocateDevicePathTest, FindsTheLongestWholeNodePrefixAndHandsBackTheRest) {
  SimFirmware Sim;
  SimDevicePath Root;
  Root.Acpi(SimEisaPnpId(0x0A03), 0);
  SimDevicePath Child;
  Child.Acpi(SimEisaPnpId(0x0A03), 0).Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorNode);
  const EFI_HANDLE RootHandle = InstallPath(Root, gEfiBlockIoProtocolGuid);
  const EFI_HANDLE ChildHandle = InstallPath(Child, gEfiBlockIoProtocolGuid);
  SimDevicePath Request;
  Request.Acpi(SimEisaPnpId(0x0A03), 0).Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kVendorNode).Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVendorNode);
  // The whole request, but with another protocol: not a candidate.
  SimDevicePath Longer(Request);
  InstallPath(Longer, gEfiLoadFile2ProtocolGuid);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Request.Get();
  EFI_HANDLE Device = nullptr;
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, ChildHandle);
  EXPECT_EQ(Remaining->Type, MEDIA_DEVICE_PATH);
  EXPECT_EQ(reinterpret_cast<UINT8 *>(Remaining) - reinterpret_cast<UINT8 *>(Request.Get()), static_cast<std::ptrdiff_t>(Child.Size() - 4));

  SimDevicePath Sibling;
  Sibling.Acpi(SimEisaPnpId(0x0A03), 0).Acpi(SimEisaPnpId(0x0501), 1);
  Remaining = Sibling.Get();
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, RootHandle);

  // Exactly the handle's own path leaves the end node.
  Remaining = Root.Get();
  ASSERT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device), EFI_SUCCESS);
  EXPECT_EQ(Device, RootHandle);
  EXPECT_EQ(Remaining->Type, END_DEVICE_PATH_TYPE);
}

TEST(SimLocateDevicePathTest, RefusesBadArgumentsAndMissesWithoutTouchingThePath) {
  SimFirmware Sim;
  SimDevicePath Only;
  Only.Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kVendorNode);
  InstallPath(Only, gEfiLoadFile2ProtocolGuid);
  SimDevicePath Other;
  Other.Vendor(MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, kTableA);
  EFI_DEVICE_PATH_PROTOCOL *Remaining = Other.Get();
  EFI_HANDLE Device = nullptr;
  EXPECT_EQ(gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Device), EFI_NOT_FOUND);
  EXPECT_EQ(Remaining, Other.Get());
  Remaining = Only.Get();
  EXPECT_EQ(gBS->LocateDevicePath(&gEfiBlockIoProtocolGuid, &Remaining, &Device), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->LocateDevicePath(nullptr, &Remaining, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, nullptr, &Device), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, nullptr), EFI_INVALID_PARAMETER);
  EFI_DEVICE_PATH_PROTOCOL *Null = nullptr;
  EXPECT_EQ(gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Null, &Device), EFI_INVALID_PARAMETER);
}

}  // namespace
