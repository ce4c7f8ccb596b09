// Finding the configuration: which volume's tolvar.toml is loaded, what a
// machine without one offers, and the entry guarantees the menu relies on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ConfigDiscovery.h"
#include "core/VolumeFile.h"
#include "config/BootEntry.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/protocols/PartitionInfo.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

const char kLoaderPath[] = "\\EFI\\BOOT\\BOOTAA64.EFI";
const char kConfigPath[] = "\\EFI\\Tolvar\\tolvar.toml";

// A file that names its volume in its only entry, so a test sees whose
// file was loaded.
std::string ConfigNaming(const std::string &Name) {
  return "version = 1\n[[entry]]\nid = \"" + Name + "\"\npath = \"" + Name + ".efi\"\n";
}

class ConfigDiscoveryTest : public ConfigTest {
 protected:
  EFI_HANDLE RamDiskHandle = nullptr;  // the boot RAM disk the platform step published

  void TearDown() override {
    for (const auto &Volume : Volumes) {
      EXPECT_EQ(Volume->OpenHandleCount(), 0u) << testing::PrintToString(Volume->OpenHandlePaths());
    }
    ConfigTest::TearDown();
  }

  SimVolume &AddVolume() {
    Volumes.push_back(std::make_unique<SimVolume>(Sim.Protocols()));
    return *Volumes.back();
  }

  // The application as the firmware started it: from Path on Volume.
  void StartedFrom(SimVolume &Volume, const std::u16string &Path) {
    std::vector<UINT8> Body((Path.size() + 1) * sizeof(char16_t), 0);
    CopyMem(Body.data(), Path.c_str(), Path.size() * sizeof(char16_t));
    OwnFilePath = SimDevicePath();
    OwnFilePath.Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body.data(), Body.size());
    Sim.LoadedImage().DeviceHandle = Volume.Handle();
    Sim.LoadedImage().FilePath = OwnFilePath.Get();
  }

  BootConfig &Discover() {
    Models.push_back(std::make_unique<BootConfig>());
    BootConfig *Config = Models.back().get();
    SetMem(Config, sizeof(*Config), 0xA5);  // discovery zero-fills it itself
    MessagesBefore = ConfigMessages().size();
    DiscoverConfiguration(Config, Sim.ImageHandle(), RamDiskHandle);
    return *Config;
  }

  // The "config: " lines the last discovery logged.
  std::vector<std::string> NewMessages() const {
    std::vector<std::string> Messages = ConfigMessages();
    Messages.erase(Messages.begin(), Messages.begin() + MessagesBefore);
    return Messages;
  }

  static std::vector<std::string> Titles(const BootConfig &Config) {
    std::vector<std::string> Result;
    for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
      Result.push_back(Text16(Config.Entries[Index].Title));
    }
    return Result;
  }

  std::vector<std::unique_ptr<SimVolume>> Volumes;
  SimDevicePath OwnFilePath;
  size_t MessagesBefore = 0;
};

TEST_F(ConfigDiscoveryTest, TheRamDiskComesBeforeTheOwnVolume) {
  SimVolume &Boot = AddVolume();
  Boot.AddFile(kConfigPath, ConfigNaming("boot"));
  SimVolume &RamDisk = AddVolume();
  RamDisk.AddFile(kConfigPath, ConfigNaming("ramdisk"));
  StartedFrom(Boot, u"\\EFI\\Tolvar\\tolvar.efi");
  RamDiskHandle = RamDisk.Handle();

  BootConfig &Config = Discover();

  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_STREQ(Config.Entries[0].Id, "ramdisk");
  EXPECT_EQ(Config.ConfigVolume, RamDisk.Handle());
  EXPECT_EQ(Text16(Config.ConfigSource), "config: \\EFI\\Tolvar\\tolvar.toml");
  EXPECT_EQ(NewMessages(), std::vector<std::string>{"loaded \\EFI\\Tolvar\\tolvar.toml"});
  EXPECT_STREQ(Config.StatusText, "");
}

TEST_F(ConfigDiscoveryTest, TheOwnVolumeComesBeforeTheOtherFileSystems) {
  SimVolume &First = AddVolume();
  First.AddFile(kConfigPath, ConfigNaming("first"));
  SimVolume &Own = AddVolume();
  Own.AddFile(kConfigPath, ConfigNaming("own"));
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_STREQ(Config.Entries[0].Id, "own");
  EXPECT_EQ(Config.ConfigVolume, Own.Handle());
}

TEST_F(ConfigDiscoveryTest, AnotherVolumesFileIsUsedAndItsEntriesReadFromThere) {
  SimVolume &Own = AddVolume();
  Own.AddFile("\\EFI\\Tolvar\\tolvar.efi", "MZ");
  SimVolume &Without = AddVolume();
  Without.AddFile("\\EFI\\Tolvar\\other.toml", ConfigNaming("other"));
  SimVolume &Data = AddVolume();
  Data.AddFile(kConfigPath, ConfigNaming("data"));
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  // Volumes without the file are passed over without a word.
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_STREQ(Config.Entries[0].Id, "data");
  EXPECT_EQ(Config.ConfigVolume, Data.Handle());
  EXPECT_EQ(Config.Entries[0].Path.Volume, Data.Handle());
  EXPECT_EQ(Text16(Config.Entries[0].Path), "\\EFI\\Tolvar\\data.efi");
  EXPECT_EQ(NewMessages(), std::vector<std::string>{"loaded \\EFI\\Tolvar\\tolvar.toml"});
}

TEST_F(ConfigDiscoveryTest, AFileThatDoesNotParseEndsTheSearchWithTheBuiltInMenu) {
  SimVolume &Own = AddVolume();
  Own.AddFile(kConfigPath, "version = 1\n[boot]\ntimeout = 1.5\n");
  SimVolume &Other = AddVolume();
  Other.AddFile(kConfigPath, ConfigNaming("other"));
  Other.AddFile(kLoaderPath, "MZ");
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  EXPECT_EQ(Titles(Config), (std::vector<std::string>{"Return to firmware", "EFI loader on volume 1", "Restart",
                                                       "Power off", "Tools"}));
  const char kMessage[] = "tolvar.toml line 3: invalid number (floats are not supported)";
  EXPECT_STREQ(Config.StatusText, kMessage);
  // The file was found and is not used: said so, not that none was found.
  EXPECT_EQ(NewMessages(), (std::vector<std::string>{
                               kMessage, "\\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration"}));
  EXPECT_STREQ(Config.NoticeText, "tolvar.toml found but not used");
  EXPECT_EQ(Config.ConfigVolume, nullptr);
  EXPECT_EQ(Text16(Config.ConfigSource), "built-in configuration");
  EXPECT_EQ(Config.Entries[1].Path.Volume, Other.Handle());
}

// A file that is there but cannot be read whole was meant to be used as
// much as one that does not parse: another volume's file does not take its
// place, and the reason is said once.
TEST_F(ConfigDiscoveryTest, AFileThatCannotBeReadEndsTheSearchWithTheBuiltInMenu) {
  struct Case {
    const char *Name;
    void (*Break)(SimVolume &Own);
    std::vector<std::string> Log;  // every line of discovery
  } Cases[] = {
      {"one byte over the cap",
       [](SimVolume &Own) { Own.AddFile(kConfigPath, std::string(FILE_CAP_CONFIG + 1, '#')); },
       {"file \\EFI\\Tolvar\\tolvar.toml is 1048577 bytes, more than the 1048576 allowed",
        "config: \\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration"}},
      {"a read error",
       [](SimVolume &Own) {
         Own.AddFile(kConfigPath, ConfigNaming("own"));
         Own.InjectFault(SIM_FILE_READ, EFI_DEVICE_ERROR, kConfigPath);
       },
       {"config: cannot read \\EFI\\Tolvar\\tolvar.toml: Device Error",
        "config: \\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration"}},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Volumes.clear();
    SimVolume &Own = AddVolume();
    C.Break(Own);
    SimVolume &Other = AddVolume();
    Other.AddFile(kConfigPath, ConfigNaming("other"));
    Other.AddFile(kLoaderPath, "MZ");
    StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");
    size_t Mark = LogLines().size();

    BootConfig &Config = Discover();

    EXPECT_EQ(Titles(Config), (std::vector<std::string>{"Return to firmware", "EFI loader on volume 1", "Restart",
                                                         "Power off", "Tools"}));
    std::vector<std::string> Log = LogLines();
    EXPECT_EQ(std::vector<std::string>(Log.begin() + static_cast<std::ptrdiff_t>(Mark), Log.end()), C.Log);
    EXPECT_STREQ(Config.NoticeText, "tolvar.toml found but not used");
    EXPECT_EQ(Config.ConfigVolume, nullptr);
  }
}

TEST_F(ConfigDiscoveryTest, AFileThatDoesNotParseIsNotReportedAsNoBootEntryFound) {
  SimVolume &Own = AddVolume();
  Own.AddFile(kConfigPath, "version = 1\n[boot\n");
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  EXPECT_EQ(Titles(Config), (std::vector<std::string>{"Return to firmware", "Restart", "Power off", "Tools"}));
  std::vector<std::string> Messages = NewMessages();
  ASSERT_EQ(Messages.size(), 2u);
  EXPECT_EQ(Messages[0].rfind("tolvar.toml line 2: ", 0), 0u) << Messages[0];
  EXPECT_EQ(Messages[1], "\\EFI\\Tolvar\\tolvar.toml found but not used, using built-in configuration");
  EXPECT_STREQ(Config.NoticeText, "tolvar.toml found but not used");
  EXPECT_STREQ(Config.StatusText, Messages[0].c_str());
}

TEST_F(ConfigDiscoveryTest, TheBuiltInConfigurationWithoutLoadersSaysSo) {
  AddVolume();

  BootConfig &Config = Discover();

  EXPECT_EQ(Titles(Config), (std::vector<std::string>{"Return to firmware", "Restart", "Power off", "Tools"}));
  std::vector<UINT32> Actions;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    EXPECT_EQ(Config.Entries[Index].Type, ENTRY_ACTION);
    Actions.push_back(Config.Entries[Index].Action);
  }
  EXPECT_EQ(Actions, (std::vector<UINT32>{ACTION_EXIT, ACTION_RESET, ACTION_SHUTDOWN, ACTION_TOOLS}));
  EXPECT_EQ(Config.DefaultIndex, 0u);
  EXPECT_EQ(Config.Timeout, 10);
  EXPECT_EQ(Config.Rotate, 2u);
  EXPECT_EQ(Text16(Config.Title), "Tolvar");
  EXPECT_EQ(Config.FallbackIndex, -1);
  EXPECT_STREQ(Config.NoticeText, "no boot entry found");
  EXPECT_STREQ(Config.StatusText, "");
  EXPECT_EQ(Text16(Config.ConfigSource), "built-in configuration");
  EXPECT_EQ(NewMessages(),
            (std::vector<std::string>{"no boot entry found", "none found, using built-in configuration"}));
}

// The installed systems' entries of the application's volume and of an
// Extended Boot Loader partition come after the configuration's; with the
// built-in configuration, in front of the removable loaders and the last
// actions, and they count as boot entries found.
TEST_F(ConfigDiscoveryTest, TheInstalledSystemsEntriesFollowTheConfigurationsAndTheBuiltInFirstEntry) {
  SimVolume &Esp = AddVolume();
  Esp.AddFile("\\loader\\entries\\debian.conf", "title Debian\nlinux /vmlinuz\n");
  SimVolume &Other = AddVolume();
  Other.AddFile("\\loader\\entries\\elsewhere.conf", "title Not listed\nlinux /vmlinuz\n");
  SimVolume &Xbootldr = AddVolume();
  Xbootldr.AddFile("\\loader\\entries\\fedora.conf", "title Fedora\nlinux /vmlinuz\n");
  EFI_PARTITION_INFO_PROTOCOL Info = {};
  Info.Type = PARTITION_TYPE_GPT;
  Info.Info.Gpt.PartitionTypeGUID = {0xBC13C2FF, 0x59E6, 0x4262, {0xA3, 0x52, 0xB2, 0x75, 0xFD, 0x6F, 0x71, 0x72}};
  EFI_HANDLE Handle = Xbootldr.Handle();
  ASSERT_EQ(Sim.Protocols().InstallProtocolInterface(&Handle, &gEfiPartitionInfoProtocolGuid, EFI_NATIVE_INTERFACE, &Info),
            EFI_SUCCESS);
  StartedFrom(Esp, u"\\EFI\\BOOT\\BOOTAA64.EFI");

  BootConfig &BuiltIn = Discover();
  EXPECT_EQ(Titles(BuiltIn), (std::vector<std::string>{"Return to firmware", "Fedora", "Debian", "Restart", "Power off",
                                                       "Tools"}));
  EXPECT_EQ(BuiltIn.Entries[1].Path.Volume, Xbootldr.Handle());
  EXPECT_STREQ(BuiltIn.NoticeText, "");

  Esp.AddFile(kConfigPath, ConfigNaming("own"));
  BootConfig &Loaded = Discover();
  EXPECT_EQ(Titles(Loaded), (std::vector<std::string>{"own", "Fedora", "Debian"}));
  Sim.Protocols().UninstallProtocolInterface(Handle, &gEfiPartitionInfoProtocolGuid, &Info);
}

// An Extended Boot Loader partition the firmware did not connect gets its
// file system from a connection of its own, not of every controller.
TEST_F(ConfigDiscoveryTest, AnUnconnectedExtendedBootLoaderPartitionIsConnectedAlone) {
  SimVolume &Esp = AddVolume();
  Esp.AddFile(kConfigPath, ConfigNaming("own"));
  StartedFrom(Esp, u"\\EFI\\BOOT\\BOOTAA64.EFI");
  // Its file system, installed on the partition only when it is connected.
  SimVolume &Files = AddVolume();
  Files.AddFile("\\EFI\\Linux\\not-a-uki.efi", "MZ");
  Files.AddFile("\\loader\\entries\\fedora.conf", "title Fedora\nlinux /vmlinuz\n");
  EFI_PARTITION_INFO_PROTOCOL Info = {};
  Info.Type = PARTITION_TYPE_GPT;
  Info.Info.Gpt.PartitionTypeGUID = {0xBC13C2FF, 0x59E6, 0x4262, {0xA3, 0x52, 0xB2, 0x75, 0xFD, 0x6F, 0x71, 0x72}};
  EFI_HANDLE Partition = nullptr;
  ASSERT_EQ(Sim.Protocols().InstallProtocolInterface(&Partition, &gEfiPartitionInfoProtocolGuid, EFI_NATIVE_INTERFACE,
                                                     &Info),
            EFI_SUCCESS);
  Sim.AddDriver([&](EFI_HANDLE Controller) -> EFI_STATUS {
    if (Controller != Partition) {
      return EFI_UNSUPPORTED;
    }
    EFI_HANDLE Handle = Partition;
    return Sim.Protocols().InstallProtocolInterface(&Handle, &gEfiSimpleFileSystemProtocolGuid, EFI_NATIVE_INTERFACE,
                                                    Files.Protocol());
  });

  BootConfig &Config = Discover();
  EXPECT_EQ(Titles(Config), (std::vector<std::string>{"own", "Fedora"}));
  EXPECT_EQ(Config.Entries[1].Path.Volume, Partition);
  ASSERT_EQ(Sim.ConnectCalls().size(), 1u);
  EXPECT_EQ(Sim.ConnectCalls()[0].ControllerHandle, Partition);
  Sim.Protocols().UninstallProtocolInterface(Partition, &gEfiSimpleFileSystemProtocolGuid, Files.Protocol());
  Sim.Protocols().UninstallProtocolInterface(Partition, &gEfiPartitionInfoProtocolGuid, &Info);
}

// Which volumes get a loader entry, by where the application was started
// from. The loaders are numbered among themselves.
TEST_F(ConfigDiscoveryTest, RemovableLoadersLeaveOutOnlyTheApplicationsOwnCopy) {
  struct Case {
    const char *Name;
    std::u16string OwnFile;  // empty: the loaded image has no file path
    bool WithLoadedImage;
    std::vector<std::string> Expected;  // titles of the loader entries, by volume
    std::vector<size_t> Volumes;        // the volumes they point at
  };
  const std::vector<Case> Cases = {
      {"started as the removable loader", u"\\EFI\\BOOT\\BOOTAA64.EFI", true,
       {"EFI loader on volume 1", "EFI loader on volume 2"}, {1, 2}},
      {"same, written in lower case", u"\\efi\\boot\\bootaa64.efi", true,
       {"EFI loader on volume 1", "EFI loader on volume 2"}, {1, 2}},
      {"started from another file", u"\\EFI\\Tolvar\\tolvar.efi", true,
       {"EFI loader on volume 1", "EFI loader on volume 2", "EFI loader on volume 3"}, {0, 1, 2}},
      {"no file path", u"", true,
       {"EFI loader on volume 1", "EFI loader on volume 2", "EFI loader on volume 3"}, {0, 1, 2}},
      {"no loaded image", u"\\EFI\\BOOT\\BOOTAA64.EFI", false,
       {"EFI loader on volume 1", "EFI loader on volume 2", "EFI loader on volume 3"}, {0, 1, 2}},
  };
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Volumes.clear();
    SimVolume &Usb = AddVolume();
    Usb.AddFile(kLoaderPath, "MZ");
    SimVolume &Internal = AddVolume();
    Internal.AddFile(kLoaderPath, "MZ");
    AddVolume();  // no loader
    SimVolume &Last = AddVolume();
    Last.AddFile(kLoaderPath, "MZ");
    const EFI_HANDLE Handles[] = {Usb.Handle(), Internal.Handle(), Last.Handle()};
    StartedFrom(Usb, Test.OwnFile);
    if (Test.OwnFile.empty()) {
      Sim.LoadedImage().FilePath = nullptr;
    }
    if (!Test.WithLoadedImage) {
      Sim.RemoveLoadedImage();
    }

    BootConfig &Config = Discover();

    std::vector<std::string> Expected = {"Return to firmware"};
    Expected.insert(Expected.end(), Test.Expected.begin(), Test.Expected.end());
    Expected.insert(Expected.end(), {"Restart", "Power off", "Tools"});
    EXPECT_EQ(Titles(Config), Expected);
    for (size_t Loader = 0; Loader < Test.Volumes.size() && Loader + 1 < Config.EntryCount; Loader++) {
      const BootEntry &Entry = Config.Entries[Loader + 1];
      EXPECT_STREQ(Entry.Id, "removable");
      EXPECT_EQ(Entry.Type, ENTRY_EFI);
      EXPECT_EQ(Entry.Path.Volume, Handles[Test.Volumes[Loader]]);
      EXPECT_EQ(Text16(Entry.Path), kLoaderPath);
      EXPECT_EQ(Entry.Args, nullptr);
    }
    EXPECT_STREQ(Config.NoticeText, "");
    if (!Test.WithLoadedImage) {
      break;  // the loaded image cannot be put back on this machine
    }
  }
}

TEST_F(ConfigDiscoveryTest, AFileWithoutEntriesGetsTheLastResortEntry) {
  SimVolume &Own = AddVolume();
  Own.AddFile(kConfigPath, "version = 1\n[boot]\ntimeout = 3\n");
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  ASSERT_EQ(Config.EntryCount, 1u);
  const BootEntry &Entry = Config.Entries[0];
  EXPECT_STREQ(Entry.Id, "exit");
  EXPECT_EQ(Text16(Entry.Title), "Return to firmware");
  EXPECT_EQ(Entry.Type, ENTRY_ACTION);
  EXPECT_EQ(Entry.Action, ACTION_EXIT);
  EXPECT_EQ(Entry.Path.Volume, nullptr);
  EXPECT_EQ(Entry.Path.Text, nullptr);
  EXPECT_EQ(Config.DefaultIndex, 0u);
  EXPECT_EQ(Config.Timeout, 3);
  EXPECT_STREQ(Config.StatusText, "no entries defined");
}

TEST_F(ConfigDiscoveryTest, AnEarlierFaultStaysTheStatusOverNoEntries) {
  SimVolume &Own = AddVolume();
  Own.AddFile(kConfigPath, "version = 2\n");
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");

  BootConfig &Config = Discover();

  EXPECT_EQ(Titles(Config), std::vector<std::string>{"Return to firmware"});
  EXPECT_STREQ(Config.StatusText, "expected 'version = 1'");
  EXPECT_EQ(NewMessages(), (std::vector<std::string>{"loaded \\EFI\\Tolvar\\tolvar.toml", "expected 'version = 1'",
                                                     "no entries defined"}));
}

TEST_F(ConfigDiscoveryTest, TheDefaultMovesAwayFromAnEntryThatAsksForConfirmation) {
  struct Case {
    const char *Name;
    const char *Entries;
    UINT64 Default;
    const char *Message;  // null: none
  };
  const Case Cases[] = {
      {"the first that asks nothing takes over",
       "default = \"a\"\n"
       "[[entry]]\nid = \"a\"\npath = \"a.efi\"\nconfirm = \"Sure?\"\n"
       "[[entry]]\nid = \"b\"\npath = \"b.efi\"\nconfirm = \"Sure?\"\n"
       "[[entry]]\nid = \"c\"\npath = \"c.efi\"\n",
       2, "default entry needs confirmation, using 'c'"},
      {"counting from the first entry",
       "default = 2\n"
       "[[entry]]\npath = \"a.efi\"\n"
       "[[entry]]\nid = \"b\"\npath = \"b.efi\"\n"
       "[[entry]]\nid = \"c\"\npath = \"c.efi\"\nconfirm = \"Sure?\"\n",
       0, "default entry needs confirmation, using entry 0 'Untitled'"},
      {"an entry without an id is named by its index and title",
       "default = 0\n"
       "[[entry]]\nid = \"a\"\npath = \"a.efi\"\nconfirm = \"Sure?\"\n"
       "[[entry]]\ntitle = \"Debian\"\npath = \"b.efi\"\n",
       1, "default entry needs confirmation, using entry 1 'Debian'"},
      {"every entry asks: the default stays, silently",
       "default = 1\n"
       "[[entry]]\nid = \"a\"\npath = \"a.efi\"\nconfirm = \"Sure?\"\n"
       "[[entry]]\nid = \"b\"\npath = \"b.efi\"\nconfirm = \"Sure?\"\n",
       1, nullptr},
  };
  SimVolume &Own = AddVolume();
  StartedFrom(Own, u"\\EFI\\Tolvar\\tolvar.efi");
  for (const Case &Test : Cases) {
    SCOPED_TRACE(Test.Name);
    Own.AddFile(kConfigPath, std::string("version = 1\n[boot]\n") + Test.Entries);

    BootConfig &Config = Discover();

    EXPECT_EQ(Config.DefaultIndex, Test.Default);
    std::vector<std::string> Expected = {"loaded \\EFI\\Tolvar\\tolvar.toml"};
    if (Test.Message != nullptr) {
      Expected.push_back(Test.Message);
    }
    EXPECT_EQ(NewMessages(), Expected);
    EXPECT_STREQ(Config.StatusText, Test.Message != nullptr ? Test.Message : "");
  }
}

// Running out of memory anywhere in the discovery costs at most what was
// being built, and nothing outside the model stays allocated.
TEST_F(ConfigDiscoveryTest, EveryFailedAllocationLeavesAMenuAndLeaksNothing) {
  SimVolume &Own = AddVolume();
  Own.AddFile(kLoaderPath, "MZ");
  SimVolume &Other = AddVolume();
  Other.AddFile(kLoaderPath, "MZ");
  StartedFrom(Own, u"\\EFI\\BOOT\\BOOTAA64.EFI");

  UINTN Start = Sim.Pool().AllocationCount();
  BootConfig &Reference = Discover();
  const UINTN Allocations = Sim.Pool().AllocationCount() - Start;
  ASSERT_EQ(Titles(Reference),
            (std::vector<std::string>{"Return to firmware", "EFI loader on volume 1", "Restart", "Power off", "Tools"}));

  for (UINTN K = 1; K <= Allocations; K++) {
    SCOPED_TRACE("failing allocation " + std::to_string(K) + " of " + std::to_string(Allocations));
    const UINTN Live = Sim.Pool().LivePoolCount();
    Sim.Pool().FailAllocation(K);
    BootConfig &Config = Discover();
    Sim.Pool().ClearAllocationFailures();

    // Never an empty menu while the last-resort entry can be made (a
    // failure inside the built-in text's parse leaves only that one and
    // the loader), and never a default outside the list. Without the text
    // of its own file path the application cannot recognise its own copy,
    // which then is listed too.
    EXPECT_GE(Config.EntryCount, 1u);
    EXPECT_LT(Config.DefaultIndex, Config.EntryCount);
    EXPECT_LE(Config.EntryCount, Reference.EntryCount + 1);
    ConfigFree(&Config);
    Models.pop_back();
    EXPECT_EQ(Sim.Pool().LivePoolCount(), Live) << Sim.Pool().LeakReport();
    if (HasFailure()) {
      break;
    }
  }
}

}  // namespace
