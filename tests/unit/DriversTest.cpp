// The configured drivers and ACPI tables: reading [[driver]], loading and
// starting the drivers with their counters, notes and the connection that
// follows, and handing ACPI table files to the firmware.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/ReaderSupport.h"
#include "config/Readers.h"
#include "config/Toml.h"
#include "efi/Globals.h"
#include "platform/Drivers.h"
#include "sim/SimAcpi.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"
#include "ui/MenuModel.h"

namespace {

using Lines = std::vector<std::string>;

// What the probe drivers install, so a later step can find them.
const EFI_GUID kProbeProtocolGuid = {0x5D1F4C2A, 0x8B37, 0x4E90, {0xA1, 0x6C, 0x2E, 0x44, 0x70, 0x9B, 0x13, 0xF8}};

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

class DriversTest : public ConfigTest {
 protected:
  DriversTest() : Volume(Sim.Protocols()) { InitPlatformState(&Platform); }

  PlatformState Platform;

  // A boot-service driver at \EFI\Tolvar\<Name> that installs the probe
  // protocol on a handle of its own and returns Result.
  void AddDriver(const std::string &Name, EFI_STATUS Result = EFI_SUCCESS) {
    const std::vector<UINT8> Image = Bytes("MZ driver " + Name);
    Volume.AddFile("\\EFI\\Tolvar\\" + Name, Image);
    Sim.Images().AddImageBytes(
        Name, Image,
        [this, Result](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
          EFI_HANDLE Handle = nullptr;
          gBS->InstallProtocolInterface(&Handle, &kProbeProtocolGuid, EFI_NATIVE_INTERFACE, &ProbeMarker);
          return Result;
        },
        SIM_IMAGE_BOOT_DRIVER);
  }

  // The message line of the menu after the driver step: the configuration's
  // first fault, else the first driver failure.
  std::string MenuMessage(const BootConfig &Config) {
    const BootGuardState Guard = {};
    return MenuModelForRun(&Config, &Platform, &Guard).ConfigError;
  }

  BootConfig &LoadDrivers(const std::string &Text) {
    BootConfig &Config = Load("version = 1\n" + Text, Volume.Handle());
    LoadConfiguredDrivers(&Config, Sim.ImageHandle(), &Platform);
    return Config;
  }

  // Lines of one area, in order.
  Lines LinesStartingWith(const std::string &Prefix) const {
    Lines Found;
    for (const std::string &Line : LogLines()) {
      if (Line.rfind(Prefix, 0) == 0) {
        Found.push_back(Line);
      }
    }
    return Found;
  }

  // One pass of ConnectAllControllers offers every handle once.
  size_t ConnectPasses() const {
    size_t Passes = 0;
    for (const SimConnectCall &Call : Sim.ConnectCalls()) {
      Passes += Call.ControllerHandle == Volume.Handle() ? 1 : 0;
    }
    return Passes;
  }

  UINTN ProbeCount() {
    UINTN Count = 0;
    EFI_HANDLE *Handles = nullptr;
    if (gBS->LocateHandleBuffer(ByProtocol, &kProbeProtocolGuid, nullptr, &Count, &Handles) == EFI_SUCCESS) {
      FreePool(Handles);
    }
    return Count;
  }

  SimVolume Volume;
  UINT32 ProbeMarker = 0;
};

TEST_F(DriversTest, ReaderKeepsPathArgsConnectAndLabel) {
  BootConfig &Config = Load(R"(version = 1
[[driver]]
path = "drivers/fs.efi"
args = "-v x"
[[driver]]
path = "/Other/net.efi"
connect = false
)");

  ASSERT_EQ(Config.DriverCount, 2u);
  EXPECT_EQ(Config.Drivers[0].Path.Volume, TestConfigVolume());
  EXPECT_EQ(Text16(Config.Drivers[0].Path), "\\EFI\\Tolvar\\drivers\\fs.efi");
  EXPECT_EQ(Text16(Config.Drivers[0].Args), "-v x");
  EXPECT_TRUE(Config.Drivers[0].Connect);
  EXPECT_EQ(Text8(Config.Drivers[0].Source), "config");
  EXPECT_EQ(Text16(Config.Drivers[1].Path), "\\Other\\net.efi");
  EXPECT_EQ(Text16(Config.Drivers[1].Args), "<null>");
  EXPECT_FALSE(Config.Drivers[1].Connect);
  EXPECT_TRUE(ConfigMessages().empty());
}

TEST_F(DriversTest, ReaderSkipsDisabledTablesSilentlyAndNeedsThePathKey) {
  struct {
    const char *Table;
    UINTN Records;
    Lines Messages;
  } Cases[] = {
      {"[[driver]]\nenabled = false\n", 0, {}},
      {"[[driver]]\nenabled = false\npath = \"a.efi\"\n", 0, {}},
      {"\n[[driver]]\nargs = \"x\"\n", 0, {"driver needs 'path' (line 3)"}},
      {"[[driver]]\npath = 5\n", 0, {"driver needs 'path' (line 2)"}},
      {"[[driver]]\nenabled = \"no\"\npath = \"a.efi\"\n", 1, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Table);
    const size_t Before = ConfigMessages().size();
    BootConfig &Config = Load(std::string("version = 1\n") + Case.Table);
    Lines Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + static_cast<std::ptrdiff_t>(Before));
    EXPECT_EQ(Config.DriverCount, Case.Records);
    EXPECT_EQ(Messages, Case.Messages);
  }
}

TEST_F(DriversTest, KitReaderNamesItsOwnKeyAndDirectory) {
  TomlNode *Root = ParseText("[[driver]]\nfile = \"fs.efi\"\n[[driver]]\npath = \"fs.efi\"\n");
  ASSERT_NE(Root, nullptr);
  BootConfig &Config = Load("version = 1\n");
  for (const TomlNode *Table = ConfigFirstTable(TomlFind(Root, "driver")); Table != nullptr; Table = ConfigNextTable(Table)) {
    ReadDriverSpec(&Config, Table, Volume.Handle(), u"\\EFI\\Tolvar\\Kits\\a.kit", "kit a", "file");
  }
  TomlFree(Root);

  ASSERT_EQ(Config.DriverCount, 1u);
  EXPECT_EQ(Config.Drivers[0].Path.Volume, Volume.Handle());
  EXPECT_EQ(Text16(Config.Drivers[0].Path), "\\EFI\\Tolvar\\Kits\\a.kit\\fs.efi");
  EXPECT_EQ(Text8(Config.Drivers[0].Source), "kit a");
  EXPECT_EQ(ConfigMessages(), (Lines{"kit a: driver needs 'file' (line 3)"}));
}

TEST_F(DriversTest, StartedDriverSeesItsArgumentsAndLeavesItsProtocol) {
  AddDriver("probe.efi");
  LoadDrivers("[[driver]]\npath = \"probe.efi\"\nargs = \"mode=fast 7\"\n");

  // The line before the start names the driver should it never come back.
  EXPECT_EQ(LinesStartingWith("driver "),
            (Lines{"driver \\EFI\\Tolvar\\probe.efi: starting", "driver \\EFI\\Tolvar\\probe.efi (config): started"}));
  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  const SimStartImageCall &Start = Sim.Images().StartCalls()[0];
  EXPECT_EQ(Start.LoadOptionsSize, 24u);  // 11 characters and the zero
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(Start.LoadOptions.data()))), "mode=fast 7");
  EXPECT_EQ(ProbeCount(), 1u);
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 1u);  // a started driver stays
  EXPECT_EQ(Platform.DriversStarted, 1u);
  EXPECT_EQ(Platform.DriversFailed, 0u);
}

TEST_F(DriversTest, WithoutArgumentsTheDriverStartsWithoutOptions) {
  AddDriver("probe.efi");
  LoadDrivers("[[driver]]\npath = \"probe.efi\"\n");

  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  EXPECT_EQ(Sim.Images().StartCalls()[0].LoadOptionsSize, 0u);
  EXPECT_EQ(Platform.DriversStarted, 1u);
}

// Each failure is logged, counted and, being the first, noted for the menu.
TEST_F(DriversTest, FailuresAreLoggedCountedAndNoted) {
  struct {
    const char *Name;
    std::function<void()> Prepare;
    Lines Log;
    std::string Note;
  } Cases[] = {
      {"missing file", [] {},
       {"driver \\EFI\\Tolvar\\d.efi (config): load failed: Not Found"}, "driver \\EFI\\Tolvar\\d.efi: load failed: Not Found"},
      {"not an image", [this] { Volume.AddFile("\\EFI\\Tolvar\\d.efi", "just text"); },
       {"driver \\EFI\\Tolvar\\d.efi (config): load failed: Load Error"}, "driver \\EFI\\Tolvar\\d.efi: load failed: Load Error"},
      {"entry fails", [this] { AddDriver("d.efi", EFI_DEVICE_ERROR); },
       {"driver \\EFI\\Tolvar\\d.efi: starting", "driver \\EFI\\Tolvar\\d.efi (config): start failed: Device Error"},
       "driver \\EFI\\Tolvar\\d.efi: start failed: Device Error"},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Volume.Remove("\\EFI\\Tolvar\\d.efi");
    Case.Prepare();
    const size_t Before = LinesStartingWith("driver ").size();
    BootConfig &Config = LoadDrivers("[[driver]]\npath = \"d.efi\"\n");
    Lines Log = LinesStartingWith("driver ");
    Log.erase(Log.begin(), Log.begin() + static_cast<std::ptrdiff_t>(Before));
    EXPECT_EQ(Log, Case.Log);
    EXPECT_EQ(MenuMessage(Config), Case.Note);
    EXPECT_EQ(Platform.DriversStarted, 0u);
    EXPECT_EQ(Platform.DriversFailed, 1u);
  }
}

TEST_F(DriversTest, BuiltInConfigurationDriverCannotBeResolved) {
  BootConfig &Config = Load("version = 1\n[[driver]]\npath = \"d.efi\"\n", nullptr);
  LoadConfiguredDrivers(&Config, Sim.ImageHandle(), &Platform);

  EXPECT_EQ(LinesStartingWith("driver "), (Lines{"driver \\EFI\\Tolvar\\d.efi (config): cannot resolve path"}));
  EXPECT_EQ(MenuMessage(Config), "driver \\EFI\\Tolvar\\d.efi: cannot resolve path: Not Found");
  EXPECT_TRUE(Sim.Images().LoadCalls().empty());
  EXPECT_EQ(Platform.DriversFailed, 1u);
}

TEST_F(DriversTest, AccessDeniedByPathLoadsFromMemory) {
  AddDriver("probe.efi");
  Sim.Images().SetSecurityPolicy([](const EFI_DEVICE_PATH_PROTOCOL *Path, const std::string &) {
    return Path != nullptr ? EFI_ACCESS_DENIED : EFI_SUCCESS;
  });
  LoadDrivers("[[driver]]\npath = \"probe.efi\"\nargs = \"a\"\n");

  EXPECT_EQ(LinesStartingWith("driver "),
            (Lines{"driver \\EFI\\Tolvar\\probe.efi (config): path load failed: Access Denied; memory load: Success",
                   "driver \\EFI\\Tolvar\\probe.efi: starting", "driver \\EFI\\Tolvar\\probe.efi (config): started"}));
  ASSERT_EQ(Sim.Images().LoadCalls().size(), 2u);
  EXPECT_TRUE(Sim.Images().LoadCalls()[1].FromBuffer);
  EXPECT_EQ(Sim.Images().StartCalls()[0].LoadOptionsSize, 4u);
  EXPECT_EQ(ProbeCount(), 1u);
  EXPECT_EQ(Platform.DriversStarted, 1u);
}

TEST_F(DriversTest, MemoryRouteFailureIsTheOutcomeWithoutASecondLoadLine) {
  AddDriver("probe.efi");
  Sim.Images().SetSecurityPolicy([](const EFI_DEVICE_PATH_PROTOCOL *, const std::string &) { return EFI_ACCESS_DENIED; });
  BootConfig &Config = LoadDrivers("[[driver]]\npath = \"probe.efi\"\n");

  EXPECT_EQ(LinesStartingWith("driver "),
            (Lines{"driver \\EFI\\Tolvar\\probe.efi (config): path load failed: Access Denied; memory load: Access Denied"}));
  EXPECT_EQ(MenuMessage(Config), "driver \\EFI\\Tolvar\\probe.efi: load failed: Access Denied");
  EXPECT_EQ(Platform.DriversFailed, 1u);
}

TEST_F(DriversTest, SecurityViolationIsUnloaded) {
  AddDriver("probe.efi");
  Sim.Images().SetSecurityPolicy([](const EFI_DEVICE_PATH_PROTOCOL *, const std::string &) { return EFI_SECURITY_VIOLATION; });
  BootConfig &Config = LoadDrivers("[[driver]]\npath = \"probe.efi\"\n");

  EXPECT_EQ(LinesStartingWith("driver "), (Lines{"driver \\EFI\\Tolvar\\probe.efi (config): load failed: Security Violation"}));
  EXPECT_EQ(MenuMessage(Config), "driver \\EFI\\Tolvar\\probe.efi: load failed: Security Violation");
  ASSERT_EQ(Sim.Images().LoadCalls().size(), 1u);
  EXPECT_EQ(Sim.Images().UnloadCalls(), (std::vector<EFI_HANDLE>{Sim.Images().LoadCalls()[0].ImageHandle}));
  EXPECT_EQ(Sim.Images().LoadedImageCount(), 0u);
  EXPECT_TRUE(Sim.Images().StartCalls().empty());
  EXPECT_EQ(ProbeCount(), 0u);
}

TEST_F(DriversTest, NoteNeverOverwritesAConfigurationErrorOrAnEarlierNote) {
  AddDriver("bad.efi", EFI_DEVICE_ERROR);
  BootConfig &WithError = LoadDrivers("[ui]\nlayout = \"sideways\"\n[[driver]]\npath = \"missing.efi\"\n");
  EXPECT_EQ(MenuMessage(WithError), "[ui] layout 'sideways' is not auto, landscape or portrait");

  BootConfig &TwoFailures = LoadDrivers("[[driver]]\npath = \"missing.efi\"\n[[driver]]\npath = \"bad.efi\"\n");
  EXPECT_EQ(MenuMessage(TwoFailures), "driver \\EFI\\Tolvar\\missing.efi: load failed: Not Found");
  EXPECT_EQ(Platform.DriversFailed, 2u);

  // The note is only ever a first message, never a log line of its own.
  const size_t Lines = LogLines().size();
  DriverFailureNote(&TwoFailures, &Platform, u"\\x.efi", "load failed", EFI_LOAD_ERROR);
  EXPECT_EQ(MenuMessage(TwoFailures), "driver \\EFI\\Tolvar\\missing.efi: load failed: Not Found");
  EXPECT_EQ(LogLines().size(), Lines);
}

TEST_F(DriversTest, CountersCountEnabledRecordsOfThisRunOnly) {
  AddDriver("a.efi");
  AddDriver("b.efi", EFI_UNSUPPORTED);
  LoadDrivers(R"([[driver]]
path = "a.efi"
[[driver]]
path = "c.efi"
enabled = false
[[driver]]
path = "b.efi"
[[driver]]
path = "missing.efi"
)");
  EXPECT_EQ(Platform.DriversStarted, 1u);
  EXPECT_EQ(Platform.DriversFailed, 2u);

  LoadDrivers("");
  EXPECT_EQ(Platform.DriversStarted, 0u);
  EXPECT_EQ(Platform.DriversFailed, 0u);
}

TEST_F(DriversTest, ConnectsAllControllersOnceWhenAStartedDriverAsks) {
  AddDriver("a.efi");
  AddDriver("b.efi");
  AddDriver("fails.efi", EFI_UNSUPPORTED);
  struct {
    const char *Name;
    std::string Text;
    size_t Passes;
  } Cases[] = {
      {"second of two asks", "[[driver]]\npath = \"a.efi\"\nconnect = false\n[[driver]]\npath = \"b.efi\"\n", 1},
      {"both ask", "[[driver]]\npath = \"a.efi\"\n[[driver]]\npath = \"b.efi\"\n", 1},
      {"connect_all off", "[boot]\nconnect_all = false\n[[driver]]\npath = \"a.efi\"\nconnect = false\n[[driver]]\npath = \"b.efi\"\n", 0},
      {"none asks", "[[driver]]\npath = \"a.efi\"\nconnect = false\n", 0},
      {"only a failed driver asks", "[[driver]]\npath = \"fails.efi\"\n[[driver]]\npath = \"missing.efi\"\n[[driver]]\npath = \"a.efi\"\nconnect = false\n", 0},
      {"no drivers", "", 0},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const size_t Before = ConnectPasses();
    LoadDrivers(Case.Text);
    EXPECT_EQ(ConnectPasses() - Before, Case.Passes);
  }
}

class AcpiTablesTest : public DriversTest {
 protected:
  // An ACPI table of Size bytes whose header claims Length.
  static std::vector<UINT8> Table(const char *Signature, UINT32 Size, UINT32 Length) {
    std::vector<UINT8> Bytes(Size, 0);
    for (size_t Index = 0; Index < 4 && Index < Size; Index++) {
      Bytes[Index] = static_cast<UINT8>(Signature[Index]);
    }
    for (size_t Index = 0; Index < 4 && 4 + Index < Size; Index++) {
      Bytes[4 + Index] = static_cast<UINT8>(Length >> (8 * Index));
    }
    return Bytes;
  }

  BootConfig &LoadTables(const std::string &Add) {
    BootConfig &Config = Load("version = 1\n[acpi]\nadd = [" + Add + "]\n", Volume.Handle());
    InstallConfiguredAcpiTables(&Config);
    return Config;
  }
};

TEST_F(AcpiTablesTest, SoundTablesGoInAndBadOnesAreRefusedWithoutStoppingTheRest) {
  SimAcpiTables Acpi(Sim.Protocols());
  const std::vector<UINT8> First = Table("SSDT", 36, 36);
  const std::vector<UINT8> Last = Table("SSDT", 60, 60);
  Volume.AddFile("\\EFI\\Tolvar\\first.aml", First);
  Volume.AddFile("\\EFI\\Tolvar\\short.aml", Table("SSDT", 35, 35));
  Volume.AddFile("\\EFI\\Tolvar\\lies.aml", Table("SSDT", 48, 64));
  Volume.AddFile("\\EFI\\Tolvar\\tail.aml", Table("SSDT", 48, 40));
  Volume.AddFile("\\EFI\\Tolvar\\last.aml", Last);

  BootConfig &Config = LoadTables(R"("first.aml", "short.aml", "lies.aml", "tail.aml", "gone.aml", 7, "last.aml")");

  EXPECT_EQ(LinesStartingWith("acpi"), (Lines{"acpi \\EFI\\Tolvar\\first.aml (config): Success",
                                               "acpi \\EFI\\Tolvar\\short.aml (config): Volume Corrupt",
                                               "acpi \\EFI\\Tolvar\\lies.aml (config): Volume Corrupt",
                                               "acpi \\EFI\\Tolvar\\tail.aml (config): Volume Corrupt",
                                               "acpi \\EFI\\Tolvar\\gone.aml (config): Not Found",
                                               "acpi \\EFI\\Tolvar\\last.aml (config): Success"}));
  EXPECT_EQ(Acpi.Installed(), (std::vector<std::vector<UINT8>>{First, Last}));
  EXPECT_EQ(Acpi.InstallCalls().size(), 2u);  // refused files never reach the firmware
  EXPECT_STREQ(Config.StatusText, "");
}

TEST_F(AcpiTablesTest, FirmwareRefusalIsLoggedWithItsStatus) {
  SimAcpiTables Acpi(Sim.Protocols());
  Acpi.FailInstall(EFI_OUT_OF_RESOURCES);
  Volume.AddFile("\\EFI\\Tolvar\\t.aml", Table("SSDT", 40, 40));

  LoadTables(R"("t.aml")");

  EXPECT_EQ(LinesStartingWith("acpi"), (Lines{"acpi \\EFI\\Tolvar\\t.aml (config): Out of Resources"}));
  EXPECT_TRUE(Acpi.Installed().empty());
}

TEST_F(AcpiTablesTest, WithoutTheProtocolOneLineCountsTheSkippedTables) {
  LoadTables(R"("a.aml", "b.aml", "c.aml")");
  EXPECT_EQ(LinesStartingWith("acpi"), (Lines{"acpi: no EFI_ACPI_TABLE_PROTOCOL, 3 table(s) skipped"}));
}

TEST_F(AcpiTablesTest, WithoutTablesNothingIsLookedUpOrLogged) {
  LoadTables("");
  EXPECT_TRUE(LinesStartingWith("acpi").empty());
}

}  // namespace
