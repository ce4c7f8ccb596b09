// The simulated firmware's own contract: the tables it publishes, its pool
// accounting and failure injection, and the protocol database semantics the
// rest of the host tests rely on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "efi/Debug.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/protocols/LoadedImage.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"

namespace {

// Protocols no firmware defines, for interfaces the tests make up.
const EFI_GUID kProtocolA = {0x6A1C0F52, 0x1D2B, 0x4E3A, {0x9B, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75}};
const EFI_GUID kProtocolB = {0x6A1C0F53, 0x1D2B, 0x4E3A, {0x9B, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75}};
const EFI_GUID kProtocolC = {0x6A1C0F54, 0x1D2B, 0x4E3A, {0x9B, 0x11, 0x20, 0x31, 0x42, 0x53, 0x64, 0x75}};

bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

bool HeaderCrcIsValid(const EFI_TABLE_HEADER *Header) {
  std::vector<UINT8> Copy(reinterpret_cast<const UINT8 *>(Header), reinterpret_cast<const UINT8 *>(Header) + Header->HeaderSize);
  reinterpret_cast<EFI_TABLE_HEADER *>(Copy.data())->CRC32 = 0;
  UINT32 Crc = 0;
  return gBS->CalculateCrc32(Copy.data(), Copy.size(), &Crc) == EFI_SUCCESS && Crc == Header->CRC32;
}

EFI_HANDLE InstallOnNewHandle(const EFI_GUID &Protocol, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE, Interface), EFI_SUCCESS);
  return Handle;
}

std::vector<EFI_HANDLE> LocateAll(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  std::vector<EFI_HANDLE> Handles;
  if (gBS->LocateHandleBuffer(SearchType, Protocol, nullptr, &Count, &Buffer) == EFI_SUCCESS) {
    Handles.assign(Buffer, Buffer + Count);
    gBS->FreePool(Buffer);
  }
  return Handles;
}

TEST(SimFirmwareTest, PublishesGenuineTablesAndOwnsTheGlobalsForItsLifetime) {
  EFI_SYSTEM_TABLE *const SystemTableBefore = gST;
  {
    SimFirmware Sim;
    EXPECT_EQ(gST, Sim.SystemTable());
    EXPECT_EQ(gBS, gST->BootServices);
    EXPECT_EQ(gRT, gST->RuntimeServices);
    EXPECT_EQ(gImageHandle, Sim.ImageHandle());

    EXPECT_EQ(gST->Hdr.Signature, EFI_SYSTEM_TABLE_SIGNATURE);
    EXPECT_EQ(gBS->Hdr.Signature, EFI_BOOT_SERVICES_SIGNATURE);
    EXPECT_EQ(gRT->Hdr.Signature, EFI_RUNTIME_SERVICES_SIGNATURE);
    EXPECT_EQ(gBS->Hdr.HeaderSize, sizeof(EFI_BOOT_SERVICES));
    // The standard check value of CRC-32 first, then the tables' own.
    char Check[] = "123456789";
    UINT32 Crc = 0;
    ASSERT_EQ(gBS->CalculateCrc32(Check, 9, &Crc), EFI_SUCCESS);
    EXPECT_EQ(Crc, 0xCBF43926U);
    EXPECT_TRUE(HeaderCrcIsValid(&gST->Hdr));
    EXPECT_TRUE(HeaderCrcIsValid(&gBS->Hdr));
    EXPECT_TRUE(HeaderCrcIsValid(&gRT->Hdr));

    // Every service slot leads somewhere; only the reserved one is empty.
    const UINT8 *BootTable = reinterpret_cast<const UINT8 *>(gBS);
    for (size_t Offset = sizeof(EFI_TABLE_HEADER); Offset < sizeof(EFI_BOOT_SERVICES); Offset += sizeof(VOID *)) {
      VOID *Slot = nullptr;
      std::memcpy(&Slot, BootTable + Offset, sizeof(Slot));
      EXPECT_EQ(Slot == nullptr, Offset == offsetof(EFI_BOOT_SERVICES, Reserved)) << "boot services offset " << Offset;
    }
    const UINT8 *RuntimeTable = reinterpret_cast<const UINT8 *>(gRT);
    for (size_t Offset = sizeof(EFI_TABLE_HEADER); Offset < sizeof(EFI_RUNTIME_SERVICES); Offset += sizeof(VOID *)) {
      VOID *Slot = nullptr;
      std::memcpy(&Slot, RuntimeTable + Offset, sizeof(Slot));
      EXPECT_NE(Slot, nullptr) << "runtime services offset " << Offset;
    }

    EXPECT_EQ(std::u16string(gST->FirmwareVendor), u"EDK II");
    EXPECT_EQ(gST->FirmwareRevision, 0x10000U);
    VOID *Interface = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(gST->ConsoleOutHandle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, gST->ConOut);
    ASSERT_EQ(gBS->HandleProtocol(gST->StandardErrorHandle, &gEfiSimpleTextOutProtocolGuid, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, gST->StdErr);
    ASSERT_EQ(gBS->HandleProtocol(gST->ConsoleInHandle, &gEfiSimpleTextInProtocolGuid, &Interface), EFI_SUCCESS);
    EXPECT_EQ(Interface, gST->ConIn);
  }
  EXPECT_EQ(gST, SystemTableBefore);
  EXPECT_EQ(SimFirmware::Active(), nullptr);
}

TEST(SimFirmwareTest, FirmwareVendorAndRevisionCanBeChanged) {
  SimFirmware Sim;
  Sim.SetFirmwareVendor(u"Tablet Firmware");
  Sim.SetFirmwareRevision(0x20005);
  EXPECT_EQ(std::u16string(gST->FirmwareVendor), u"Tablet Firmware");
  EXPECT_EQ(gST->FirmwareRevision, 0x20005U);
  Sim.SetFirmwareVendor(nullptr);
  EXPECT_EQ(gST->FirmwareVendor, nullptr);
  EXPECT_TRUE(HeaderCrcIsValid(&gST->Hdr));
}

TEST(SimFirmwareDeathTest, SecondInstanceIsFatal) {
  SimFirmware Sim;
  EXPECT_DEATH({ SimFirmware Second; }, "only one may exist");
}

TEST(SimFirmwareDeathTest, FailedAssertionShowsItsMessageOnTheHost) {
  SimFirmware Sim;
  const int Entries = 0;
  // The message goes to the firmware's StdErr first, which only the
  // simulation sees; the host must show it too.
  EXPECT_DEATH(ASSERT(Entries > 0), "DebugAssertHalt: ASSERT .*SimFirmwareTest\\.cpp\\([0-9]+\\): Entries > 0");
}

TEST(SimPoolTest, AccountsLiveAllocationsWithTheirTypesAndReportsLeaks) {
  SimFirmware Sim;
  SimPool &Pool = Sim.Pool();
  ASSERT_EQ(Pool.LivePoolCount(), 0U);

  VOID *Data = nullptr;
  VOID *Table = nullptr;
  VOID *Empty = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 24, &Data), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePool(EfiACPIReclaimMemory, 100, &Table), EFI_SUCCESS);
  ASSERT_EQ(gBS->AllocatePool(EfiLoaderData, 0, &Empty), EFI_SUCCESS);
  EXPECT_NE(Empty, nullptr);
  EXPECT_EQ(Pool.LivePoolCount(), 3U);
  EXPECT_EQ(Pool.LivePoolBytes(), 124U);
  ASSERT_NE(Pool.FindPoolBlock(Table), nullptr);
  EXPECT_EQ(Pool.FindPoolBlock(Table)->Type, EfiACPIReclaimMemory);
  // Pool is not zeroed; code that forgets to clear it must not pass by luck.
  EXPECT_EQ(static_cast<UINT8 *>(Data)[23], 0xAF);

  ASSERT_EQ(gBS->FreePool(Data), EFI_SUCCESS);
  const std::string Report = Pool.LeakReport();
  EXPECT_NE(Report.find("pool allocation #2: 100 bytes of EfiACPIReclaimMemory"), std::string::npos) << Report;
  EXPECT_NE(Report.find("pool allocation #3: 0 bytes of EfiLoaderData"), std::string::npos) << Report;
  EXPECT_EQ(Report.find("#1"), std::string::npos) << Report;

  ASSERT_EQ(gBS->FreePool(Table), EFI_SUCCESS);
  ASSERT_EQ(gBS->FreePool(Empty), EFI_SUCCESS);
  EXPECT_EQ(Pool.LivePoolCount(), 0U);
  EXPECT_EQ(Pool.LeakReport(), "");
  EXPECT_EQ(gBS->FreePool(nullptr), EFI_INVALID_PARAMETER);
}

TEST(SimPoolTest, RefusesTypesCallersMayNotAllocate) {
  SimFirmware Sim;
  const UINT32 Refused[] = {EfiConventionalMemory, EfiPersistentMemory, EfiUnacceptedMemoryType, EfiMaxMemoryType};
  for (UINT32 Type : Refused) {
    VOID *Buffer = nullptr;
    EFI_PHYSICAL_ADDRESS Address = 0;
    EXPECT_EQ(gBS->AllocatePool(static_cast<EFI_MEMORY_TYPE>(Type), 16, &Buffer), EFI_INVALID_PARAMETER) << Type;
    EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, static_cast<EFI_MEMORY_TYPE>(Type), 1, &Address), EFI_INVALID_PARAMETER) << Type;
  }
  EXPECT_EQ(Sim.Pool().AllocationCount(), 0U);
  VOID *Huge = nullptr;
  EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, MAX_UINTN, &Huge), EFI_OUT_OF_RESOURCES);
}

TEST(SimPoolTest, PagesArePageAlignedTypedAndAccounted) {
  SimFirmware Sim;
  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiACPIReclaimMemory, 3, &Address), EFI_SUCCESS);
  EXPECT_EQ(Address % EFI_PAGE_SIZE, 0U);
  std::memset(reinterpret_cast<VOID *>(Address), 0, 3 * EFI_PAGE_SIZE);  // all of it is ours
  ASSERT_EQ(Sim.Pool().LivePageRangeCount(), 1U);
  EXPECT_EQ(Sim.Pool().LivePageRanges()[0].Pages, 3U);
  EXPECT_EQ(Sim.Pool().LivePageRanges()[0].Type, EfiACPIReclaimMemory);
  EXPECT_NE(Sim.Pool().LeakReport().find("3 pages of EfiACPIReclaimMemory"), std::string::npos);

  EFI_PHYSICAL_ADDRESS Fixed = 0x80000000;
  EXPECT_EQ(gBS->AllocatePages(AllocateAddress, EfiLoaderData, 1, &Fixed), EFI_NOT_FOUND);
  EXPECT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 0, &Fixed), EFI_INVALID_PARAMETER);

  ASSERT_EQ(gBS->FreePages(Address, 3), EFI_SUCCESS);
  EXPECT_EQ(Sim.Pool().LivePageRangeCount(), 0U);
}

TEST(SimPoolDeathTest, FreeingWhatThePoolDidNotHandOutIsFatal) {
  SimFirmware Sim;
  UINT64 Local = 0;
  EXPECT_DEATH(gBS->FreePool(&Local), "not a live pool allocation");

  UINT8 *Buffer = nullptr;
  ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 16, reinterpret_cast<VOID **>(&Buffer)), EFI_SUCCESS);
  EXPECT_DEATH(gBS->FreePool(Buffer + 4), "not a live pool allocation");
  ASSERT_EQ(gBS->FreePool(Buffer), EFI_SUCCESS);
  EXPECT_DEATH(gBS->FreePool(Buffer), "not a live pool allocation");

  EFI_PHYSICAL_ADDRESS Address = 0;
  ASSERT_EQ(gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 2, &Address), EFI_SUCCESS);
  EXPECT_DEATH(gBS->FreePages(Address, 1), "has 2 pages");
  EXPECT_DEATH(gBS->FreePages(Address + EFI_PAGE_SIZE, 1), "not the start of a live page range");
  ASSERT_EQ(gBS->FreePages(Address, 2), EFI_SUCCESS);
}

struct FailureCase {
  const char *Name;
  bool EveryFromK;
  UINTN K;
  std::vector<EFI_STATUS> Expected;  // of four allocations, pool and pages alternating
};

TEST(SimPoolTest, InjectsFailuresCountedFromNow) {
  const FailureCase Cases[] = {
      {"only the next", false, 1, {EFI_OUT_OF_RESOURCES, EFI_SUCCESS, EFI_SUCCESS, EFI_SUCCESS}},
      {"only the third", false, 3, {EFI_SUCCESS, EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_SUCCESS}},
      {"from the next on", true, 1, {EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}},
      {"from the second on", true, 2, {EFI_SUCCESS, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES}},
  };
  for (const FailureCase &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SimFirmware Sim;
    SimPool &Pool = Sim.Pool();
    VOID *Earlier = nullptr;
    ASSERT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &Earlier), EFI_SUCCESS);  // "from now" starts after this one
    if (Case.EveryFromK) {
      Pool.FailAllocationsFrom(Case.K);
    } else {
      Pool.FailAllocation(Case.K);
    }
    std::vector<EFI_STATUS> Results;
    UINTN Failures = 0;
    for (int Index = 0; Index < 4; Index++) {
      VOID *Buffer = nullptr;
      EFI_PHYSICAL_ADDRESS Address = 0;
      Results.push_back(Index % 2 == 0 ? gBS->AllocatePool(EfiBootServicesData, 8, &Buffer)
                                       : gBS->AllocatePages(AllocateAnyPages, EfiLoaderData, 1, &Address));
      Failures += Results.back() == EFI_OUT_OF_RESOURCES ? 1 : 0;
    }
    EXPECT_EQ(Results, Case.Expected);
    EXPECT_EQ(Pool.AllocationCount(), 5U);
    EXPECT_EQ(Pool.InjectedFailureCount(), Failures);
    EXPECT_EQ(Pool.LivePoolCount() + Pool.LivePageRangeCount(), 5U - Failures);

    Pool.ClearAllocationFailures();
    VOID *After = nullptr;
    EXPECT_EQ(gBS->AllocatePool(EfiBootServicesData, 8, &After), EFI_SUCCESS);
  }
}

// Lists every handle's protocols: two allocations from the pool when all
// goes well. Frees what it got on every path.
EFI_STATUS ListFirstHandleProtocols() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  EFI_STATUS Status = gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles);
  if (EFI_ERROR(Status)) {
    EXPECT_EQ(Handles, nullptr);
    EXPECT_EQ(Count, 0U);
    return Status;
  }
  EFI_GUID **Guids = nullptr;
  UINTN GuidCount = 0;
  Status = gBS->ProtocolsPerHandle(Handles[0], &Guids, &GuidCount);
  if (!EFI_ERROR(Status)) {
    gBS->FreePool(Guids);
  }
  gBS->FreePool(Handles);
  return Status;
}

TEST(SimPoolTest, SweepingFailuresReachesTheBuffersServicesHandOut) {
  UINTN Allocations = 0;
  {
    SimFirmware Sim;
    ASSERT_EQ(ListFirstHandleProtocols(), EFI_SUCCESS);
    Allocations = Sim.Pool().AllocationCount();
  }
  ASSERT_EQ(Allocations, 2U);
  for (UINTN K = 1; K <= Allocations; K++) {
    SCOPED_TRACE(K);
    SimFirmware Sim;
    Sim.Pool().FailAllocation(K);
    EXPECT_EQ(ListFirstHandleProtocols(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Sim.Pool().InjectedFailureCount(), 1U);
    EXPECT_EQ(Sim.Pool().LeakReport(), "");
  }
}

TEST(SimProtocolDatabaseTest, InstallReinstallAndUninstallFollowUefi) {
  SimFirmware Sim;
  int A = 1;
  int B = 2;
  EFI_HANDLE Handle = InstallOnNewHandle(kProtocolA, &A);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &kProtocolA, EFI_NATIVE_INTERFACE, &B), EFI_INVALID_PARAMETER);
  ASSERT_EQ(gBS->InstallProtocolInterface(&Handle, &kProtocolB, EFI_NATIVE_INTERFACE, &B), EFI_SUCCESS);

  VOID *Interface = &A;
  ASSERT_EQ(gBS->HandleProtocol(Handle, &kProtocolA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);
  EXPECT_EQ(gBS->HandleProtocol(Handle, &kProtocolC, &Interface), EFI_UNSUPPORTED);
  EXPECT_EQ(Interface, nullptr);

  EXPECT_EQ(gBS->ReinstallProtocolInterface(Handle, &kProtocolA, &B, &B), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->ReinstallProtocolInterface(Handle, &kProtocolA, &A, &B), EFI_SUCCESS);
  ASSERT_EQ(gBS->HandleProtocol(Handle, &kProtocolA, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &B);

  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kProtocolA, &A), EFI_NOT_FOUND);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &kProtocolA, &B), EFI_SUCCESS);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &kProtocolB, &B), EFI_SUCCESS);
  // Without protocols the handle is gone, and stays gone.
  EXPECT_EQ(gBS->HandleProtocol(Handle, &kProtocolB, &Interface), EFI_INVALID_PARAMETER);
  EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &kProtocolA, EFI_NATIVE_INTERFACE, &A), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Sim.Protocols().IsValidHandle(Handle));
}

TEST(SimProtocolDatabaseTest, SearchesReturnHandlesInCreationOrder) {
  SimFirmware Sim;
  const std::vector<EFI_HANDLE> FirmwareHandles = Sim.Protocols().Handles();
  int A1 = 1, A2 = 2, B2 = 3, B3 = 4, A3 = 5;
  EFI_HANDLE H1 = InstallOnNewHandle(kProtocolA, &A1);
  EFI_HANDLE H2 = InstallOnNewHandle(kProtocolA, &A2);
  ASSERT_EQ(gBS->InstallProtocolInterface(&H2, &kProtocolB, EFI_NATIVE_INTERFACE, &B2), EFI_SUCCESS);
  EFI_HANDLE H3 = InstallOnNewHandle(kProtocolB, &B3);
  ASSERT_EQ(gBS->InstallProtocolInterface(&H3, &kProtocolA, EFI_NATIVE_INTERFACE, &A3), EFI_SUCCESS);

  // The buffer is pool memory the caller frees.
  UINTN Count = 0;
  EFI_HANDLE *Buffer = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kProtocolA, nullptr, &Count, &Buffer), EFI_SUCCESS);
  EXPECT_EQ(std::vector<EFI_HANDLE>(Buffer, Buffer + Count), (std::vector<EFI_HANDLE>{H1, H2, H3}));
  ASSERT_NE(Sim.Pool().FindPoolBlock(Buffer), nullptr);
  EXPECT_EQ(Sim.Pool().FindPoolBlock(Buffer)->Size, 3 * sizeof(EFI_HANDLE));
  gBS->FreePool(Buffer);

  std::vector<EFI_HANDLE> Everything = FirmwareHandles;
  Everything.insert(Everything.end(), {H1, H2, H3});
  EXPECT_EQ(LocateAll(AllHandles, nullptr), Everything);

  UINTN Size = 0;
  EXPECT_EQ(gBS->LocateHandle(ByProtocol, &kProtocolB, nullptr, &Size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(Size, 2 * sizeof(EFI_HANDLE));
  EFI_HANDLE Found[2] = {};
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &kProtocolB, nullptr, &Size, Found), EFI_SUCCESS);
  EXPECT_EQ(Found[0], H2);
  EXPECT_EQ(Found[1], H3);

  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&kProtocolB, nullptr, &Interface), EFI_SUCCESS);
  EXPECT_EQ(Interface, &B2);

  EFI_GUID **Guids = nullptr;
  UINTN GuidCount = 0;
  ASSERT_EQ(gBS->ProtocolsPerHandle(H3, &Guids, &GuidCount), EFI_SUCCESS);
  ASSERT_EQ(GuidCount, 2U);
  EXPECT_TRUE(SameGuid(*Guids[0], kProtocolB));
  EXPECT_TRUE(SameGuid(*Guids[1], kProtocolA));
  gBS->FreePool(Guids);

  // Removing the first handle keeps the order of the others.
  ASSERT_EQ(gBS->UninstallProtocolInterface(H1, &kProtocolA, &A1), EFI_SUCCESS);
  EXPECT_EQ(LocateAll(ByProtocol, &kProtocolA), (std::vector<EFI_HANDLE>{H2, H3}));

  EXPECT_EQ(gBS->LocateHandleBuffer(ByProtocol, &kProtocolC, nullptr, &Count, &Buffer), EFI_NOT_FOUND);
  EXPECT_EQ(Count, 0U);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_EQ(gBS->LocateProtocol(&kProtocolC, nullptr, &Interface), EFI_NOT_FOUND);
  EXPECT_EQ(Interface, nullptr);
  EXPECT_EQ(Sim.Pool().LivePoolCount(), 0U);
}

TEST(SimProtocolDatabaseTest, MultipleInstallAndUninstallAreAllOrNothing) {
  SimFirmware Sim;
  int A = 1, B = 2;
  SimDevicePath Path;
  Path.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kProtocolA);
  EFI_HANDLE First = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&First, &gEfiDevicePathProtocolGuid, Path.Get(), &kProtocolA, &A, nullptr),
            EFI_SUCCESS);
  const std::vector<EFI_HANDLE> HandlesBefore = Sim.Protocols().Handles();

  // The same device path, in a buffer of its own, on a second handle.
  SimDevicePath SamePath;
  SamePath.Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kProtocolA);
  EFI_HANDLE Second = nullptr;
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Second, &kProtocolB, &B, &gEfiDevicePathProtocolGuid, SamePath.Get(), nullptr),
            EFI_ALREADY_STARTED);
  EXPECT_EQ(Second, nullptr);
  EXPECT_EQ(Sim.Protocols().Handles(), HandlesBefore);
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&kProtocolB, nullptr, &Interface), EFI_NOT_FOUND);

  // A protocol the handle already has spoils the whole call.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&First, &kProtocolB, &B, &kProtocolA, &A, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_FALSE(Sim.Protocols().HasProtocol(First, kProtocolB));

  EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(First, &kProtocolA, &A, &kProtocolB, &B, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_TRUE(Sim.Protocols().HasProtocol(First, kProtocolA));

  ASSERT_EQ(gBS->UninstallMultipleProtocolInterfaces(First, &gEfiDevicePathProtocolGuid, Path.Get(), &kProtocolA, &A, nullptr),
            EFI_SUCCESS);
  EXPECT_FALSE(Sim.Protocols().IsValidHandle(First));
  // With the first path gone, the same path installs.
  EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Second, &kProtocolB, &B, &gEfiDevicePathProtocolGuid, SamePath.Get(), nullptr),
            EFI_SUCCESS);
}

TEST(SimProtocolDatabaseTest, OpensAreRecordedUntilClosed) {
  SimFirmware Sim;
  int A = 1;
  EFI_HANDLE Handle = InstallOnNewHandle(kProtocolA, &A);
  VOID *Interface = nullptr;
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kProtocolA, &Interface, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL), EFI_SUCCESS);
  EXPECT_EQ(Interface, &A);
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kProtocolA, nullptr, gImageHandle, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL), EFI_SUCCESS);
  ASSERT_EQ(Sim.Protocols().OpenRecords().size(), 1U);  // a test open leaves nothing to close
  EXPECT_EQ(Sim.Protocols().UnclosedOpenCount(), 1U);

  ASSERT_EQ(gBS->CloseProtocol(Handle, &kProtocolA, gImageHandle, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Sim.Protocols().UnclosedOpenCount(), 0U);
  ASSERT_EQ(Sim.Protocols().OpenRecords().size(), 1U);
  const SimOpenRecord &Record = Sim.Protocols().OpenRecords()[0];
  EXPECT_EQ(Record.Handle, Handle);
  EXPECT_TRUE(SameGuid(Record.Protocol, kProtocolA));
  EXPECT_EQ(Record.AgentHandle, gImageHandle);
  EXPECT_EQ(Record.Attributes, static_cast<UINT32>(EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  EXPECT_TRUE(Record.Closed);
  EXPECT_EQ(gBS->CloseProtocol(Handle, &kProtocolA, gImageHandle, nullptr), EFI_NOT_FOUND);

  // A driver's open is exclusive among drivers and pins the protocol.
  int Other = 0;
  EFI_HANDLE Driver = InstallOnNewHandle(kProtocolC, &Other);
  EFI_HANDLE Rival = InstallOnNewHandle(kProtocolC, &Other);
  ASSERT_EQ(gBS->OpenProtocol(Handle, &kProtocolA, &Interface, Driver, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_SUCCESS);
  EXPECT_EQ(gBS->OpenProtocol(Handle, &kProtocolA, &Interface, Driver, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ALREADY_STARTED);
  EXPECT_EQ(gBS->OpenProtocol(Handle, &kProtocolA, &Interface, Rival, Handle, EFI_OPEN_PROTOCOL_BY_DRIVER), EFI_ACCESS_DENIED);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kProtocolA, &A), EFI_ACCESS_DENIED);
  ASSERT_EQ(gBS->CloseProtocol(Handle, &kProtocolA, Driver, Handle), EFI_SUCCESS);
  EXPECT_EQ(gBS->UninstallProtocolInterface(Handle, &kProtocolA, &A), EFI_SUCCESS);
}

TEST(SimFirmwareTest, ConnectControllerRecordsCallsAndRunsModelledDrivers) {
  SimFirmware Sim;
  int Bus = 1, Device = 2, Function = 3;
  EFI_HANDLE Controller = InstallOnNewHandle(kProtocolA, &Bus);
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);

  // A bus driver makes one child per bus controller; a device driver
  // starts on the child and adds its function.
  EFI_HANDLE Child = nullptr;
  Sim.AddDriver([&](EFI_HANDLE Handle) {
    if (!Sim.Protocols().HasProtocol(Handle, kProtocolA)) {
      return EFI_UNSUPPORTED;
    }
    if (Child != nullptr) {
      return EFI_ALREADY_STARTED;
    }
    return gBS->InstallProtocolInterface(&Child, &kProtocolB, EFI_NATIVE_INTERFACE, &Device);
  });
  Sim.AddDriver([&](EFI_HANDLE Handle) {
    if (!Sim.Protocols().HasProtocol(Handle, kProtocolB) || Sim.Protocols().HasProtocol(Handle, kProtocolC)) {
      return EFI_UNSUPPORTED;
    }
    return gBS->InstallProtocolInterface(&Handle, &kProtocolC, EFI_NATIVE_INTERFACE, &Function);
  });
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, FALSE), EFI_SUCCESS);
  ASSERT_NE(Child, nullptr);
  EXPECT_FALSE(Sim.Protocols().HasProtocol(Child, kProtocolC));  // not recursive: the child waits
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_NOT_FOUND);
  EXPECT_FALSE(Sim.Protocols().HasProtocol(Child, kProtocolC));  // no new child this time either
  EXPECT_EQ(gBS->ConnectController(Child, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(Sim.Protocols().HasProtocol(Child, kProtocolC));

  EFI_HANDLE Drivers[] = {gImageHandle, nullptr};
  int Stale = 0;
  EFI_HANDLE Gone = InstallOnNewHandle(kProtocolC, &Stale);
  ASSERT_EQ(gBS->UninstallProtocolInterface(Gone, &kProtocolC, &Stale), EFI_SUCCESS);
  EXPECT_EQ(gBS->ConnectController(Gone, Drivers, nullptr, TRUE), EFI_INVALID_PARAMETER);

  const std::vector<SimConnectCall> &Calls = Sim.ConnectCalls();
  ASSERT_EQ(Calls.size(), 5U);
  EXPECT_EQ(Calls[0].ControllerHandle, Controller);
  EXPECT_EQ(Calls[0].Recursive, TRUE);
  EXPECT_EQ(Calls[0].Status, EFI_NOT_FOUND);
  EXPECT_EQ(Calls[1].Recursive, FALSE);
  EXPECT_EQ(Calls[1].Status, EFI_SUCCESS);
  EXPECT_EQ(Calls[3].ControllerHandle, Child);
  EXPECT_EQ(Calls[4].DriverImageHandles, (std::vector<EFI_HANDLE>{gImageHandle}));
  EXPECT_EQ(Calls[4].Status, EFI_INVALID_PARAMETER);
}

TEST(SimFirmwareTest, RecursiveConnectReachesChildrenMadeOnTheWay) {
  SimFirmware Sim;
  int Bus = 1, Device = 2;
  EFI_HANDLE Controller = InstallOnNewHandle(kProtocolA, &Bus);
  EFI_HANDLE Child = nullptr;
  bool ChildConnected = false;
  Sim.AddDriver([&](EFI_HANDLE Handle) {
    if (Handle == Controller && Child == nullptr) {
      return gBS->InstallProtocolInterface(&Child, &kProtocolB, EFI_NATIVE_INTERFACE, &Device);
    }
    if (Handle == Child && Child != nullptr) {
      ChildConnected = true;
    }
    return EFI_UNSUPPORTED;
  });
  EXPECT_EQ(gBS->ConnectController(Controller, nullptr, nullptr, TRUE), EFI_SUCCESS);
  EXPECT_TRUE(ChildConnected);
  EXPECT_EQ(Sim.ConnectCalls().size(), 1U);  // the firmware's own recursion is not a caller's call
}

TEST(SimSerialPortTest, KeepsEachWriteApartAndTheWireTextSeparately) {
  SimFirmware Sim;
  ASSERT_NE(Sim.SerialPort(), nullptr);
  EFI_SERIAL_IO_PROTOCOL *Port = nullptr;
  ASSERT_EQ(gBS->LocateProtocol(&gEfiSerialIoProtocolGuid, nullptr, reinterpret_cast<VOID **>(&Port)), EFI_SUCCESS);
  EXPECT_EQ(Port, Sim.SerialPort()->Protocol());
  EFI_DEVICE_PATH_PROTOCOL *Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Sim.SerialPort()->Handle(), &gEfiDevicePathProtocolGuid, reinterpret_cast<VOID **>(&Path)),
            EFI_SUCCESS);
  EXPECT_EQ(Path->Type, ACPI_DEVICE_PATH);
  EXPECT_EQ(SimDevicePathSize(Path), 12U + 19U + 4U);  // ACPI, UART, end

  char One[] = "one\r\n";
  char Two[] = "two\r\n";
  char Lost[] = "lost\r\n";
  UINTN Size = 5;
  ASSERT_EQ(Port->Write(Port, &Size, One), EFI_SUCCESS);
  EXPECT_EQ(Size, 5U);
  Size = sizeof(Two);  // the terminating zero goes out too
  ASSERT_EQ(Port->Write(Port, &Size, Two), EFI_SUCCESS);
  Sim.SerialPort()->FailWrites(EFI_DEVICE_ERROR, 1);
  Size = 6;
  EXPECT_EQ(Port->Write(Port, &Size, Lost), EFI_DEVICE_ERROR);
  EXPECT_EQ(Size, 0U);
  Size = 5;
  ASSERT_EQ(Port->Write(Port, &Size, One), EFI_SUCCESS);

  EXPECT_EQ(Sim.SerialWrites(), (std::vector<std::string>{"one\r\n", std::string("two\r\n\0", 6), "lost\r\n", "one\r\n"}));
  EXPECT_EQ(Sim.SerialText(), std::string("one\r\ntwo\r\n\0one\r\n", 16));
  EXPECT_EQ(Sim.SerialPort()->ResetCount() + Sim.SerialPort()->SetAttributesCount() + Sim.SerialPort()->ReadCount(), 0U);
}

TEST(SimSerialPortTest, CanBeLeftOutAndAddedLater) {
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  SimFirmware Sim(Options);
  VOID *Port = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&gEfiSerialIoProtocolGuid, nullptr, &Port), EFI_NOT_FOUND);
  EXPECT_EQ(Sim.SerialPort(), nullptr);
  EXPECT_EQ(Sim.SerialText(), "");
  EXPECT_TRUE(Sim.SerialWrites().empty());

  SimSerialPort &Late = Sim.AddSerialPort();
  ASSERT_EQ(gBS->LocateProtocol(&gEfiSerialIoProtocolGuid, nullptr, &Port), EFI_SUCCESS);
  EXPECT_EQ(Port, Late.Protocol());
  EXPECT_EQ(LocateAll(AllHandles, nullptr).back(), Late.Handle());
}

TEST(SimFirmwareTest, LoadedImageOfTheRunningImage) {
  SimFirmware Sim;
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Image)), EFI_SUCCESS);
  EXPECT_EQ(Image->SystemTable, gST);
  EXPECT_EQ(Image->LoadOptions, nullptr);
  EXPECT_EQ(Image->LoadOptionsSize, 0U);

  {
    const CHAR16 Marker[] = u"tolvar:firmware";
    Sim.SetLoadOptions(Marker, sizeof(Marker));
  }
  ASSERT_EQ(Image->LoadOptionsSize, 32U);
  EXPECT_EQ(std::memcmp(Image->LoadOptions, u"tolvar:firmware", 32), 0);  // a copy, still there

  Sim.RemoveLoadedImage();
  VOID *Interface = nullptr;
  EXPECT_EQ(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Interface), EFI_UNSUPPORTED);
  EXPECT_TRUE(Sim.Protocols().IsValidHandle(gImageHandle));
}

TEST(SimFirmwareTest, WatchdogClockCountersAndResetKeepState) {
  SimFirmware Sim;
  EXPECT_EQ(Sim.WatchdogTimeout(), 300U);
  EXPECT_EQ(Sim.WatchdogCallCount(), 0U);
  ASSERT_EQ(gBS->SetWatchdogTimer(0, 0, 0, nullptr), EFI_SUCCESS);
  EXPECT_EQ(Sim.WatchdogTimeout(), 0U);
  EXPECT_EQ(Sim.WatchdogCallCount(), 1U);
  EXPECT_EQ(Sim.LastWatchdogCall().WatchdogData, nullptr);

  ASSERT_EQ(gBS->Stall(1500), EFI_SUCCESS);
  ASSERT_EQ(gBS->Stall(500), EFI_SUCCESS);
  EXPECT_EQ(Sim.ClockMicroseconds(), 2000U);

  UINT64 First = 0, Second = 0;
  ASSERT_EQ(gBS->GetNextMonotonicCount(&First), EFI_SUCCESS);
  ASSERT_EQ(gBS->GetNextMonotonicCount(&Second), EFI_SUCCESS);
  EXPECT_GT(Second, First);

  const EFI_TPL Old = gBS->RaiseTPL(TPL_NOTIFY);
  EXPECT_EQ(Old, static_cast<EFI_TPL>(TPL_APPLICATION));
  gBS->RestoreTPL(Old);
  EXPECT_EQ(Sim.CurrentTpl(), static_cast<EFI_TPL>(TPL_APPLICATION));

  gRT->ResetSystem(EfiResetShutdown, EFI_SUCCESS, 0, nullptr);
  ASSERT_EQ(Sim.ResetCalls().size(), 1U);
  EXPECT_EQ(Sim.ResetCalls()[0].ResetType, EfiResetShutdown);
}

TEST(SimConsoleTest, OutputsRecordTheirTextAndInputHandsOutQueuedKeys) {
  SimFirmware Sim;
  CHAR16 Hello[] = u"Hello\r\n";
  CHAR16 Accents[] = u"\u00e9t\u00e9";
  ASSERT_EQ(gST->ConOut->OutputString(gST->ConOut, Hello), EFI_SUCCESS);
  ASSERT_EQ(gST->StdErr->OutputString(gST->StdErr, Accents), EFI_SUCCESS);
  EXPECT_EQ(Sim.ConOut().Text(), "Hello\r\n");
  EXPECT_EQ(Sim.StdErr().Text(), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(gST->ConOut->Mode->CursorRow, 1);
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 0);

  EFI_INPUT_KEY Key = {};
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  Sim.ConIn().PushKey(EFI_INPUT_KEY{SCAN_DOWN, CHAR_NULL});
  ASSERT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.ScanCode, SCAN_DOWN);
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
}

}  // namespace
