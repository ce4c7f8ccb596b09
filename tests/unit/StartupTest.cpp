// Start-up: the load-option marker, the start line, the first phases.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/ConnectAll.h"
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

std::vector<UINT8> Utf16Bytes(const std::u16string &Text, bool WithZero) {
  std::vector<UINT8> Bytes;
  for (char16_t Char : Text) {
    Bytes.push_back(static_cast<UINT8>(Char & 0xFF));
    Bytes.push_back(static_cast<UINT8>(Char >> 8));
  }
  if (WithZero) {
    Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

struct MarkerCase {
  const char *Name;
  std::vector<UINT8> Options;
  bool BootOption;
};

std::vector<MarkerCase> MarkerCases() {
  std::vector<UINT8> Marker = Utf16Bytes(u"tolvar:firmware", true);
  std::vector<UINT8> Longer = Marker;
  for (UINT8 Byte : {UINT8('x'), UINT8(0), UINT8('y'), UINT8(0), UINT8('z'), UINT8(0), UINT8(0), UINT8(0)}) {
    Longer.push_back(Byte);
  }
  std::vector<UINT8> OtherEnd = Utf16Bytes(u"tolvar:firmwarex", false);
  const std::string AsciiText = "tolvar:firmware";
  std::vector<UINT8> Ascii(AsciiText.begin(), AsciiText.end());
  Ascii.resize(32, 0);
  return {
      {"marker with its zero, 32 bytes", Marker, true},
      {"marker followed by 8 more bytes", Longer, true},
      {"marker without its zero, 30 bytes", Utf16Bytes(u"tolvar:firmware", false), false},
      {"32 bytes with another character in place of the zero", OtherEnd, false},
      {"the marker as ASCII", Ascii, false},
      {"no load options", {}, false},
  };
}

class StartupTest : public SimTest {};

TEST_F(StartupTest, LoadOptionMarkerDecidesStartLineAndStatus) {
  for (const MarkerCase &Case : MarkerCases()) {
    SCOPED_TRACE(Case.Name);
    Sim.SetLoadOptions(Case.Options.empty() ? nullptr : Case.Options.data(), static_cast<UINT32>(Case.Options.size()));
    size_t Before = Sim.SerialWrites().size();

    EFI_STATUS Status = ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

    std::vector<std::string> Writes = Sim.SerialWrites();
    ASSERT_GT(Writes.size(), Before);
    std::string Expected = std::string("TOLVAR: Tolvar 0.1.0 starting as ") +
                           (Case.BootOption ? "firmware boot option" : "application") + ", firmware EDK II rev 0x10000\r\n";
    EXPECT_EQ(Writes[Before], Expected);
    EXPECT_EQ(Status, Case.BootOption ? EFI_ABORTED : EFI_SUCCESS);
  }
}

TEST_F(StartupTest, WithoutLoadedImageStartsAsApplication) {
  std::vector<UINT8> Marker = Utf16Bytes(u"tolvar:firmware", true);
  Sim.SetLoadOptions(Marker.data(), static_cast<UINT32>(Marker.size()));
  Sim.RemoveLoadedImage();

  EXPECT_EQ(ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(LogLines().at(0), "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
}

TEST_F(StartupTest, NullFirmwareVendorShowsQuestionMark) {
  Sim.SetFirmwareVendor(nullptr);
  Sim.SetFirmwareRevision(0x20250812);

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  EXPECT_EQ(LogLines().at(0), "Tolvar 0.1.0 starting as application, firmware ? rev 0x20250812");
}

TEST_F(StartupTest, WatchdogIsDisabledFirst) {
  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  ASSERT_GE(Sim.WatchdogCallCount(), 1u);
  EXPECT_EQ(Sim.WatchdogTimeout(), 0u);
  EXPECT_EQ(Sim.LastWatchdogCall().DataSize, 0u);
  EXPECT_EQ(Sim.LastWatchdogCall().WatchdogData, nullptr);
}

// The start line comes first, the configuration is loaded before its
// summary is logged, and the summary counts what was loaded.
TEST_F(StartupTest, PhasesLogInTheirOrder) {
  SimVolume Own(Sim.Protocols());
  Own.AddFile("\\EFI\\Tolvar\\tolvar.toml",
              "version = 1\n"
              "[boot]\n"
              "timeout = 0\n"
              "[acpi]\n"
              "add = [\"a.aml\"]\n"
              "[[entry]]\n"
              "id = \"leave\"\n"
              "title = \"Leave\"\n"
              "type = \"action\"\n"
              "action = \"exit\"\n"
              "[[entry]]\n"
              "id = \"other\"\n"
              "path = \"other.efi\"\n");
  Sim.LoadedImage().DeviceHandle = Own.Handle();
  // How many log lines stood when each controller was offered a driver.
  std::vector<size_t> LinesAtConnect;
  Sim.AddDriver([&](EFI_HANDLE) {
    LinesAtConnect.push_back(Sim.SerialWrites().size());
    return EFI_UNSUPPORTED;
  });
  UINTN HandleCount = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &HandleCount, &Handles), EFI_SUCCESS);
  gBS->FreePool(Handles);

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  // Every controller (all handles but the application's image) is
  // connected once between the start line and the loading of the
  // configuration: the boot RAM disk's search finds no tree and no boot
  // image here, so there is nothing for a second pass.
  EXPECT_EQ(std::count(LinesAtConnect.begin(), LinesAtConnect.end(), 1u), (std::ptrdiff_t)HandleCount - 1);
  EXPECT_EQ(std::count(LinesAtConnect.begin(), LinesAtConnect.end(), 5u), 0);
  std::vector<std::string> Lines = LogLines();
  ASSERT_GE(Lines.size(), 7u);
  EXPECT_EQ(Lines[0], "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
  EXPECT_EQ(Lines[1], "connect: start: " + std::to_string(HandleCount - 1) + " of " + std::to_string(HandleCount) +
                          " handles offered, 0 started, 0.000 ms");
  EXPECT_EQ(Lines[2], "boot ramdisk: no valid firmware FDT: Not Found");
  EXPECT_EQ(Lines[3], "boot ramdisk: no match (0 candidates, 0x0 bytes)");
  EXPECT_EQ(Lines[4], "boot ramdisk: no /chosen initrd and no boot image buffer");
  EXPECT_EQ(Lines[5], "config: loaded \\EFI\\Tolvar\\tolvar.toml");
  EXPECT_EQ(Lines[6], "config: 2 entries, 0 drivers, 0 dt patches, 1 acpi tables, 0 slices, 0 kits loaded, 0 skipped");
  // The display is set up after the platform was prepared, and the menu's
  // exit action ends the run.
  auto Position = [&](const std::string &Prefix) {
    for (size_t Index = 0; Index < Lines.size(); Index++) {
      if (Lines[Index].rfind(Prefix, 0) == 0) {
        return Index;
      }
    }
    return Lines.size();
  };
  EXPECT_LT(Position("acpi"), Position("ui: "));
  EXPECT_LT(Position("ui: "), Position("menu: shown"));
  EXPECT_EQ(Lines.back(), "action: exit");
}

// Under Secure Boot the configuration's device trees, kexts and ACPI tables
// are withheld; in setup mode, or without the variables, nothing changes.
TEST_F(StartupTest, SecureBootWithholdsTheConfigurationsDeviceTreesKextsAndAcpiTables) {
  const std::vector<std::string> kWithheld = {
      "secure boot: 1 device-tree patch(es) not applied: the configuration is not verified",
      "secure boot: device tree of entry 'dtb' not applied: the configuration is not verified",
      "secure boot: device tree of entry 2 'Debian' not applied: the configuration is not verified",
      "secure boot: kexts not staged: the configuration is not verified",
      "secure boot: 1 ACPI table(s) not applied: the configuration is not verified"};
  struct {
    const char *Name;
    std::vector<UINT8> SecureBoot;  // empty: no variable
    std::vector<UINT8> SetupMode;
    bool Withheld;
  } Cases[] = {
      {"secure boot on", {1}, {0}, true},
      {"setup mode", {1}, {1}, false},
      {"secure boot off", {0}, {0}, false},
      {"no variables", {}, {}, false},
      {"a variable of the wrong size", {1, 0}, {0}, false},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    SimVolume Own(Sim.Protocols());
    Own.AddFile("\\EFI\\Tolvar\\tolvar.toml",
                "version = 1\n[boot]\ntimeout = 0\n[acpi]\nadd = [\"a.aml\"]\n"
                "[[dt_patch]]\nop = \"delete-node\"\nnode = \"/x\"\n"
                "[[entry]]\nid = \"leave\"\ntype = \"action\"\naction = \"exit\"\n"
                "[[entry]]\nid = \"dtb\"\npath = \"a.efi\"\ndtb = \"firmware\"\n"
                "[[entry]]\ntitle = \"Debian\"\npath = \"d.efi\"\ndtb = \"firmware\"\n"
                "[[entry]]\nid = \"mac\"\ntype = \"xnu\"\npath = \"kernel\"\n[[entry.kext]]\nbundle = \"A.kext\"\n");
    Sim.LoadedImage().DeviceHandle = Own.Handle();
    const UINT32 Attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
    if (Case.SecureBoot.empty()) {
      gRT->SetVariable(const_cast<CHAR16 *>(u"SecureBoot"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), Attributes, 0, nullptr);
      gRT->SetVariable(const_cast<CHAR16 *>(u"SetupMode"), const_cast<EFI_GUID *>(&gEfiGlobalVariableGuid), Attributes, 0, nullptr);
    } else {
      Sim.Variables().Set(u"SecureBoot", gEfiGlobalVariableGuid, Attributes, Case.SecureBoot);
      Sim.Variables().Set(u"SetupMode", gEfiGlobalVariableGuid, Attributes, Case.SetupMode);
    }
    const size_t Before = LogLines().size();

    ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

    std::vector<std::string> Lines = LogLines();
    Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(Before));
    std::vector<std::string> Withheld;
    bool AcpiTried = false;
    for (const std::string &Line : Lines) {
      if (Line.rfind("secure boot: ", 0) == 0) {
        Withheld.push_back(Line);
      }
      AcpiTried = AcpiTried || Line.rfind("acpi", 0) == 0;
    }
    EXPECT_EQ(Withheld, Case.Withheld ? kWithheld : std::vector<std::string>{});
    EXPECT_EQ(AcpiTried, !Case.Withheld);
  }
}

TEST_F(StartupTest, ConnectAllConnectsEveryControllerRecursivelyInOrder) {
  // Two more images: a driver's without a device path (no controller) and
  // one that also carries a device path, which stays a candidate.
  EFI_LOADED_IMAGE_PROTOCOL DriverImage = {};
  EFI_HANDLE ImageOnly = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&ImageOnly, &gEfiLoadedImageProtocolGuid, &DriverImage, nullptr), EFI_SUCCESS);
  EFI_LOADED_IMAGE_PROTOCOL DeviceImage = {};
  struct {
    EFI_DEVICE_PATH_PROTOCOL End;
  } Path = {{0x7F, 0xFF, {4, 0}}};
  EFI_HANDLE ImageWithPath = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&ImageWithPath, &gEfiLoadedImageProtocolGuid, &DeviceImage,
                                                   &gEfiDevicePathProtocolGuid, &Path, nullptr),
            EFI_SUCCESS);
  std::vector<EFI_HANDLE> Offered;
  Sim.AddDriver([&](EFI_HANDLE Controller) {
    Offered.push_back(Controller);
    return EFI_UNSUPPORTED;
  });
  size_t Before = Sim.ConnectCalls().size();

  ConnectAllControllers("start");

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Controllers;
  for (UINTN Index = 0; Index < Count; Index++) {
    if (Handles[Index] != Sim.ImageHandle() && Handles[Index] != ImageOnly) {
      Controllers.push_back(Handles[Index]);
    }
  }
  gBS->FreePool(Handles);
  ASSERT_EQ(Sim.ConnectCalls().size() - Before, Controllers.size());
  for (size_t Index = 0; Index < Controllers.size(); Index++) {
    const SimConnectCall &Call = Sim.ConnectCalls()[Before + Index];
    EXPECT_EQ(Call.ControllerHandle, Controllers[Index]);
    EXPECT_TRUE(Call.DriverImageHandles.empty());
    EXPECT_EQ(Call.RemainingDevicePath, nullptr);
    EXPECT_TRUE(Call.Recursive);
  }
  EXPECT_EQ(Offered, Controllers);
  EXPECT_NE(std::find(Offered.begin(), Offered.end(), ImageWithPath), Offered.end());
}

// The pass's line: its reason, the handles offered out of all, those a
// driver started on, and the time on the machine's clock.
TEST_F(StartupTest, ConnectAllLogsWhatThePassCost) {
  EFI_HANDLE First = nullptr;
  Sim.AddDriver([&](EFI_HANDLE Controller) {
    if (First == nullptr) {
      First = Controller;
    }
    // Each offer costs 1.25 ms; the first controller takes the driver.
    gBS->Stall(1250);
    return Controller == First ? EFI_SUCCESS : EFI_UNSUPPORTED;
  });
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  gBS->FreePool(Handles);
  const UINT64 Start = Sim.ClockMicroseconds();

  ConnectAllControllers("ramdisk");

  const UINT64 Micros = Sim.ClockMicroseconds() - Start;
  EXPECT_EQ(Micros, (Count - 1) * 1250);
  char Expected[128];
  std::snprintf(Expected, sizeof(Expected), "connect: ramdisk: %u of %u handles offered, 1 started, %u.%03u ms", (unsigned)(Count - 1),
                (unsigned)Count, (unsigned)(Micros / 1000), (unsigned)(Micros % 1000));
  EXPECT_EQ(LogLines(), std::vector<std::string>{Expected});
}

}  // namespace
