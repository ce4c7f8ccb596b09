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
#include "tests/unit/StorageTestSupport.h"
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

// The handles that carry a device path: the controllers a pass offers
// when no bus driver made any of them another's child.
std::vector<EFI_HANDLE> HandlesWithDevicePath() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Handles) != EFI_SUCCESS) {
    return {};
  }
  std::vector<EFI_HANDLE> Found(Handles, Handles + Count);
  gBS->FreePool(Handles);
  return Found;
}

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
  const size_t Controllers = HandlesWithDevicePath().size();
  ASSERT_GT(Controllers, 0u);

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  // The configuration is on the image's own volume and nothing before the
  // menu needs another controller: every controller (the handles with a
  // device path) is connected once, right after the menu was
  // shown and before the default entry runs. The boot RAM disk's search
  // finds no tree and no boot image here, so there is no second pass.
  std::vector<std::string> Lines = LogLines();
  auto Position = [&](const std::string &Prefix) {
    for (size_t Index = 0; Index < Lines.size(); Index++) {
      if (Lines[Index].rfind(Prefix, 0) == 0) {
        return Index;
      }
    }
    return Lines.size();
  };
  const size_t Shown = Position("menu: shown");
  ASSERT_LT(Shown, Lines.size());
  EXPECT_EQ(std::count(LinesAtConnect.begin(), LinesAtConnect.end(), Shown + 1), (std::ptrdiff_t)Controllers);
  EXPECT_EQ(LinesAtConnect.size(), Controllers);
  ASSERT_GE(Lines.size(), 6u);
  EXPECT_EQ(Lines[0], "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
  EXPECT_EQ(Lines[1], "boot ramdisk: no valid firmware FDT: Not Found");
  EXPECT_EQ(Lines[2], "boot ramdisk: no match (0 candidates, 0x0 bytes)");
  EXPECT_EQ(Lines[3], "boot ramdisk: no /chosen initrd and no boot image buffer");
  EXPECT_EQ(Lines[4], "config: loaded \\EFI\\Tolvar\\tolvar.toml");
  EXPECT_EQ(Lines[5], "config: 2 entries, 0 drivers, 0 dt patches, 1 acpi tables, 0 slices, 0 kits loaded, 0 skipped");
  // The display is set up after the platform was prepared, and the menu's
  // exit action ends the run.
  EXPECT_LT(Position("acpi"), Position("sequence: "));
  EXPECT_EQ(Lines[Position("sequence: ")],
            "sequence: menu first: configuration on the image's own volume, nothing before the menu needs other controllers");
  EXPECT_LT(Position("sequence: "), Position("ui: "));
  EXPECT_LT(Position("ui: "), Shown);
  EXPECT_EQ(Lines[Shown + 1], "connect: start: " + std::to_string(Controllers) + " of " + std::to_string(HandleCount) +
                                  " handles offered, 0 started, 0.000 ms");
  EXPECT_EQ(Lines[Shown + 2], "menu: timeout 0, booting default");
  EXPECT_EQ(Lines.back(), "action: exit");
}

// A step before the menu that needs another controller or volume runs the
// start's pass first, once, and the line before it says why; otherwise
// the menu comes first.
TEST_F(StartupTest, WhatNeedsOtherControllersConnectsFirstAndSaysWhy) {
  const std::string Entry = "[[entry]]\nid = \"leave\"\ntype = \"action\"\naction = \"exit\"\n";
  const std::string Head = "version = 1\n[boot]\ntimeout = 0\n";
  struct Case {
    const char *Name;
    std::string OwnConfig;    // empty: no tolvar.toml on the image's volume
    std::string OtherConfig;  // on a second volume
    std::string Kit;          // \EFI\Tolvar\Kits\k.kit\Kit.toml on the image's volume
    const char *Sequence;
    const char *After;  // the pass comes before the first line with this prefix
    bool BootImage = false;  // an Android boot image in loader memory
  };
  const std::vector<Case> Cases = {
      {"menu first", Head + Entry, "", "", "sequence: menu first: configuration on the image's own volume, nothing before the menu needs other controllers",
       "menu: timeout 0"},
      {"a driver", Head + "[[driver]]\npath = \"d.efi\"\n" + Entry, "", "", "sequence: connect first: drivers", "driver "},
      {"a block slice", Head + "[[block_slice]]\npartition = \"userdata\"\n" + Entry, "", "", "sequence: connect first: block slices",
       "slice "},
      {"on another volume", "", Head + Entry, "", "sequence: connect first: no configuration on the image's own volume", "config: loaded"},
      {"nowhere", "", "", "", "sequence: connect first: no configuration on the image's own volume", "config: "},
      {"a file that does not parse", "version = \n", "", "",
       "sequence: connect first: the built-in configuration lists every volume's loader", "config: 6 entries"},
      {"a kit that matches on protocols", Head + "[[kit]]\npath = \"Kits/k.kit\"\n" + Entry, "",
       "schema = 1\n[kit]\nname = \"k\"\n[match]\nrequires_protocol = \"BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD\"\n",
       "sequence: connect first: a kit matches on protocols", "kit k"},
      {"a boot RAM disk", Head + Entry, "", "", "sequence: connect first: the boot RAM disk", "boot ramdisk: ", true},
  };
  for (const Case &Each : Cases) {
    SCOPED_TRACE(Each.Name);
    SimVolume Own(Sim.Protocols());
    SimVolume Other(Sim.Protocols());
    if (!Each.OwnConfig.empty()) {
      Own.AddFile("\\EFI\\Tolvar\\tolvar.toml", Each.OwnConfig);
    }
    if (!Each.OtherConfig.empty()) {
      Other.AddFile("\\EFI\\Tolvar\\tolvar.toml", Each.OtherConfig);
    }
    if (!Each.Kit.empty()) {
      Own.AddFile("\\EFI\\Tolvar\\Kits\\k.kit\\Kit.toml", Each.Kit);
    }
    Other.AddFile("\\EFI\\BOOT\\BOOTAA64.EFI", "MZ");
    Sim.LoadedImage().DeviceHandle = Own.Handle();
    if (Each.BootImage) {
      ASSERT_NE(Sim.MemoryMap().PlaceInLoaderMemory(TestBootImage(TestKernel(), {0xEB, 0x3C}, 16 << 20)), 0u);
    }
    const size_t Before = LogLines().size();

    ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

    std::vector<std::string> Lines = LogLines();
    Lines.erase(Lines.begin(), Lines.begin() + static_cast<std::ptrdiff_t>(Before));
    if (Each.BootImage) {
      EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [](const std::string &Line) { return Line.rfind("connect: ramdisk: ", 0) == 0; }), 1);
    }
    std::vector<std::string> Sequence;
    size_t Pass = Lines.size();
    size_t After = Lines.size();
    for (size_t Index = 0; Index < Lines.size(); Index++) {
      if (Lines[Index].rfind("sequence: ", 0) == 0) {
        Sequence.push_back(Lines[Index]);
      }
      Pass = Lines[Index].rfind("connect: start: ", 0) == 0 && Pass == Lines.size() ? Index : Pass;
      After = Lines[Index].rfind(Each.After, 0) == 0 && After == Lines.size() ? Index : After;
    }
    EXPECT_EQ(Sequence, std::vector<std::string>{Each.Sequence});
    ASSERT_LT(Pass, Lines.size()) << "one pass in every start";
    EXPECT_LT(Pass, After);
    if (Each.Sequence[10] == 'c') {
      EXPECT_EQ(Lines[Pass - 1], Each.Sequence) << "the reason right before the pass";
    }
    EXPECT_EQ(std::count_if(Lines.begin(), Lines.end(), [](const std::string &Line) { return Line.rfind("connect: start: ", 0) == 0; }), 1);
  }
}

// When the menu came first, a keyboard that only the pass brings takes over
// the wait: no countdown or rotation that stood for a device without keys.
TEST_F(StartupTest, AKeyboardThatTheMenuFirstPassBringsEndsTheCountdown) {
  SimVolume Own(Sim.Protocols());
  Own.AddFile("\\EFI\\Tolvar\\tolvar.toml",
              "version = 1\n[boot]\ntimeout = -1\n[[entry]]\nid = \"leave\"\ntype = \"action\"\naction = \"exit\"\n");
  Sim.LoadedImage().DeviceHandle = Own.Handle();
  Sim.AddDriver([&](EFI_HANDLE) {
    Sim.ConIn().AddKeyboard();
    return EFI_UNSUPPORTED;
  });
  Sim.ConIn().PushKeyAt(60ULL * 1000 * 1000, EFI_INPUT_KEY{0, CHAR_CARRIAGE_RETURN});

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  std::vector<std::string> Menu;
  for (const std::string &Line : LogLines()) {
    if (Line.rfind("menu: ", 0) == 0) {
      Menu.push_back(Line);
    }
  }
  ASSERT_GE(Menu.size(), 3u);
  EXPECT_EQ(Menu[0], "menu: shown 1 entries, default 0 'leave', timeout 10000 ms, input no, rotate 2000 ms");
  EXPECT_EQ(Menu[1], "menu: input after connecting, timeout -1 ms, rotate 0 ms");
  EXPECT_EQ(Menu[2], "menu: enter, booting 0") << "a minute later, with no countdown run out";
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
  // one that also carries a device path, which stays a candidate; and a
  // service's handle without one.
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
  const EFI_GUID ServiceGuid = {0x5EED0002, 0x0001, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 1}};
  UINT32 Service = 0;
  EFI_HANDLE ServiceOnly = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&ServiceOnly, &ServiceGuid, &Service, nullptr), EFI_SUCCESS);
  std::vector<EFI_HANDLE> Offered;
  Sim.AddDriver([&](EFI_HANDLE Controller) {
    Offered.push_back(Controller);
    return EFI_UNSUPPORTED;
  });
  size_t Before = Sim.ConnectCalls().size();

  ConnectAllControllers("start");

  const std::vector<EFI_HANDLE> Controllers = HandlesWithDevicePath();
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
  EXPECT_EQ(std::find(Offered.begin(), Offered.end(), ImageOnly), Offered.end());
  EXPECT_EQ(std::find(Offered.begin(), Offered.end(), ServiceOnly), Offered.end());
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
  const UINTN Controllers = HandlesWithDevicePath().size();
  const UINT64 Start = Sim.ClockMicroseconds();

  ConnectAllControllers("ramdisk");

  const UINT64 Micros = Sim.ClockMicroseconds() - Start;
  EXPECT_EQ(Micros, Controllers * 1250);
  char Expected[128];
  std::snprintf(Expected, sizeof(Expected), "connect: ramdisk: %u of %u handles offered, 1 started, %u.%03u ms", (unsigned)Controllers,
                (unsigned)Count, (unsigned)(Micros / 1000), (unsigned)(Micros % 1000));
  EXPECT_EQ(LogLines(), std::vector<std::string>{Expected});
}

}  // namespace
