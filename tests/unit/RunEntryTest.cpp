// Running a chosen entry: the actions, one boot attempt of an EFI, Linux or
// XNU entry with its initrd, and what is left behind for the menu.
#include <gtest/gtest.h>
#include <libfdt.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "app/MenuLoop.h"
#include "boot/Initrd.h"
#include "config/BootEntry.h"
#include "config/VariableSpec.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/LoadedImage.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmwareVolume.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/GzipSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

const EFI_GUID kFvName = {0x7E1A0C3B, 0x55D2, 0x4A61, {0x9C, 0x1E, 0x0B, 0x7A, 0x2F, 0x44, 0x18, 0x90}};
const EFI_GUID kUiAppGuid = {0x462CAA21, 0x7614, 0x4503, {0x83, 0x6E, 0x8A, 0xB6, 0xF4, 0x66, 0x23, 0x31}};

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

std::string Utf8(const CHAR16 *Text) { return SimUtf16ToUtf8(std::u16string(Text)); }

std::u16string Ascii16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

bool Contains(const Lines &Log, const std::string &Line) {
  for (const std::string &Each : Log) {
    if (Each == Line) {
      return true;
    }
  }
  return false;
}

bool AnyStartsWith(const Lines &Log, const std::string &Prefix) {
  for (const std::string &Each : Log) {
    if (Each.rfind(Prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

// What the image saw of the initrd, the way a kernel's EFI stub asks.
struct StubView {
  EFI_STATUS Located = EFI_SUCCESS;
  std::vector<UINT8> Initrd;
};

StubView LoadInitrdLikeAStub() {
  StubView View;
  EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)&InitrdMediaDevicePath;
  EFI_HANDLE Handle = nullptr;
  View.Located = gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Handle);
  if (EFI_ERROR(View.Located)) {
    return View;
  }
  EFI_LOAD_FILE2_PROTOCOL *LoadFile = nullptr;
  gBS->HandleProtocol(Handle, &gEfiLoadFile2ProtocolGuid, (VOID **)&LoadFile);
  UINTN Size = 0;
  if (LoadFile->LoadFile(LoadFile, Remaining, FALSE, &Size, nullptr) != EFI_BUFFER_TOO_SMALL) {
    return View;
  }
  View.Initrd.resize(Size);
  if (LoadFile->LoadFile(LoadFile, Remaining, FALSE, &Size, View.Initrd.data()) != EFI_SUCCESS) {
    View.Initrd.clear();
  }
  return View;
}

// One variable an entry sets before it boots.
UINT8 kRunModeValue[] = {1};
VariableSpec kEntryVariable = {{0x3B8C11A2, 0x4D5E, 0x4F60, {0x81, 0x92, 0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8}},
                               const_cast<CHAR16 *>(u"RunMode"),
                               kRunModeValue,
                               sizeof(kRunModeValue),
                               EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS};

class RunEntryTest : public SimTest {
 protected:
  RunEntryTest() : Volume(Sim.Protocols()) {
    PoolBefore = Sim.Pool().LivePoolCount();
    HandlesBefore = Sim.Protocols().Handles().size();
  }

  const CHAR16 *Text(const std::string &Utf8Text) {
    Strings.push_back(Ascii16(Utf8Text));
    return Strings.back().c_str();
  }

  // A path of the test volume, as the loader makes it; none for null.
  BootPath OnVolume(const char *Path) {
    return MakeBootPath(Volume.Handle(), Path != nullptr ? const_cast<CHAR16 *>(Text(Path)) : nullptr);
  }

  BootEntry &AddEntry(const char *Id, const std::string &Title, UINT32 Type, const char *Path = nullptr) {
    BootEntry Entry = {};
    Entry.Id = const_cast<CHAR8 *>(Id);
    Entry.Title = const_cast<CHAR16 *>(Text(Title));
    Entry.Type = Type;
    Entry.Path = OnVolume(Path);
    Entries.push_back(Entry);
    return Entries.back();
  }

  BOOLEAN Run(UINTN Index, const char *Args = nullptr) {
    Config.Entries = Entries.data();
    Config.EntryCount = Entries.size();
    CHAR16 *ArgsText = Args != nullptr ? const_cast<CHAR16 *>(Text(Args)) : nullptr;
    return RunChosenEntry(&Ui, &Config, &Guard, Index, ArgsText);
  }

  std::string Notice() const { return Utf8(Ui.NoticeLine); }

  // The log from the last Mark on, so one test can run several attempts.
  void Mark() { LogMark = LogLines().size(); }
  Lines NewLog() const {
    const Lines All = LogLines();
    return Lines(All.begin() + static_cast<std::ptrdiff_t>(LogMark), All.end());
  }

  // Nothing of the attempt stays: no pool, no handles, no loaded images.
  void ExpectNothingLeft() {
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Sim.Pool().LeakReport();
    EXPECT_EQ(Sim.Protocols().Handles().size(), HandlesBefore);
    EXPECT_EQ(Sim.Images().LoadedImageCount(), 0u);
    EFI_STATUS Status;
    EFI_DEVICE_PATH_PROTOCOL *Remaining = (EFI_DEVICE_PATH_PROTOCOL *)&InitrdMediaDevicePath;
    EFI_HANDLE Handle = nullptr;
    Status = gBS->LocateDevicePath(&gEfiLoadFile2ProtocolGuid, &Remaining, &Handle);
    EXPECT_EQ(Status, EFI_NOT_FOUND) << "the initrd is still published";
  }

  SimVolume Volume;
  BootConfig Config = {};
  UiContext Ui = {};
  BootGuardState Guard = {};
  std::vector<BootEntry> Entries;
  std::deque<std::u16string> Strings;
  UINTN PoolBefore = 0;
  UINTN HandlesBefore = 0;
  size_t LogMark = 0;
};

TEST_F(RunEntryTest, ReturningImageGetsItsArgumentsAndLeavesTheNoticeLine) {
  Volume.AddFile("\\EFI\\Tolvar\\show.efi", "show-args image");
  Sim.Images().AddImageBytes("show", Bytes("show-args image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    gBS->SetWatchdogTimer(300, 0, 0, nullptr);  // and forgets it
    return EFI_NOT_FOUND;
  });
  AddEntry("show", "Show", ENTRY_EFI, "\\EFI\\Tolvar\\show.efi");

  EXPECT_FALSE(Run(0, "abcdefghij0123456789"));

  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  const SimStartImageCall &Start = Sim.Images().StartCalls()[0];
  EXPECT_EQ(Start.LoadOptionsSize, 42u);
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(Start.LoadOptions.data()))), "abcdefghij0123456789");
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'show' (Show)", "boot: starting \\EFI\\Tolvar\\show.efi",
                               "boot: \\EFI\\Tolvar\\show.efi returned Not Found", "menu: entry 0 returned Not Found"}));
  EXPECT_EQ(Notice(), "'Show' returned: Not Found");
  EXPECT_EQ(Sim.WatchdogTimeout(), 0u);
  // Started by the application itself, from the entry's volume.
  ASSERT_EQ(Sim.Images().LoadCalls().size(), 1u);
  EXPECT_EQ(Sim.Images().LoadCalls()[0].ParentImageHandle, Sim.ImageHandle());
  EXPECT_FALSE(Sim.Images().LoadCalls()[0].BootPolicy);
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, AnImageThatWritesIntoItsOptionsDoesNotChangeTheNextAttempt) {
  Volume.AddFile("\\a.efi", "scribbler");
  Sim.Images().AddImageBytes("scribbler", Bytes("scribbler"), [](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    gBS->HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded));
    static_cast<CHAR16 *>(Loaded->LoadOptions)[0] = u'X';
    return EFI_SUCCESS;
  });
  BootEntry &Entry = AddEntry("s", "Scribbler", ENTRY_EFI, "\\a.efi");
  Entry.Args = const_cast<CHAR16 *>(Text("quiet splash"));
  Config.Entries = Entries.data();
  Config.EntryCount = Entries.size();
  for (int Attempt = 0; Attempt < 2; Attempt++) {
    EXPECT_FALSE(RunChosenEntry(&Ui, &Config, &Guard, 0, Entries[0].Args));
  }
  ASSERT_EQ(Sim.Images().StartCalls().size(), 2u);
  for (const SimStartImageCall &Start : Sim.Images().StartCalls()) {
    EXPECT_EQ(SimUtf16ToUtf8(std::u16string(reinterpret_cast<const char16_t *>(Start.LoadOptions.data()))), "quiet splash");
  }
  EXPECT_EQ(Utf8(Entries[0].Args), "quiet splash");
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, WithoutArgumentsTheLoadOptionsStayAsLoaded) {
  Volume.AddFile("\\a.efi", "plain image");
  Sim.Images().AddImageBytes("plain", Bytes("plain image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  AddEntry(nullptr, "Untitled", ENTRY_EFI, "\\a.efi");
  EXPECT_FALSE(Run(0));
  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  EXPECT_EQ(Sim.Images().StartCalls()[0].LoadOptionsSize, 0u);
  EXPECT_TRUE(Contains(LogLines(), "boot: entry '?' (Untitled)"));
  EXPECT_EQ(Notice(), "'Untitled' returned: Success");
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, LinuxStubPullsTheInitrdThatIsWithdrawnAfterwards) {
  const std::string InitrdBytes(3000, 'i');
  Volume.AddFile("\\EFI\\Tolvar\\vmlinuz", "kernel image");
  Volume.AddFile("\\EFI\\Tolvar\\initrd.img", InitrdBytes);
  StubView Seen;
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Seen = LoadInitrdLikeAStub();
    return EFI_LOAD_ERROR;  // a kernel that could not boot
  });
  BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\EFI\\Tolvar\\vmlinuz");
  Linux.Initrd = OnVolume("\\EFI\\Tolvar\\initrd.img");

  EXPECT_FALSE(Run(0, "console=ttyAMA0"));

  EXPECT_EQ(Seen.Located, EFI_SUCCESS);
  EXPECT_EQ(Seen.Initrd, Bytes(InitrdBytes));
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'linux' (Linux)", "boot: initrd \\EFI\\Tolvar\\initrd.img, 3000 bytes on LoadFile2 initrd media",
                               "boot: starting \\EFI\\Tolvar\\vmlinuz", "boot: \\EFI\\Tolvar\\vmlinuz returned Load Error",
                               "menu: entry 0 returned Load Error"}));
  ExpectNothingLeft();
  EXPECT_EQ(Volume.OpenHandleCount(), 0u);
}

TEST_F(RunEntryTest, EntryWithoutInitrdPublishesNone) {
  Volume.AddFile("\\vmlinuz", "kernel image");
  StubView Seen;
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Seen = LoadInitrdLikeAStub();
    return EFI_SUCCESS;
  });
  AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
  Run(0);
  EXPECT_EQ(Seen.Located, EFI_NOT_FOUND);
  EXPECT_FALSE(AnyStartsWith(LogLines(), "boot: initrd"));
}

TEST_F(RunEntryTest, AnEmptyInitrdIsSaidAndNotPublished) {
  Volume.AddFile("\\vmlinuz", "kernel image");
  Volume.AddFile("\\empty.img", "");
  StubView Seen;
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Seen = LoadInitrdLikeAStub();
    return EFI_SUCCESS;
  });
  AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz").Initrd = OnVolume("\\empty.img");
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(Seen.Located, EFI_NOT_FOUND);
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'linux' (Linux)", "boot: initrd \\empty.img is empty, booting without one",
                               "boot: starting \\vmlinuz", "boot: \\vmlinuz returned Success", "menu: entry 0 returned Success"}));
  ExpectNothingLeft();
}

// Several initrds reach the stub as one buffer: each part in order, each
// starting and ending on a 4-byte boundary with zeros in the gaps.
TEST_F(RunEntryTest, SeveralInitrdsAreJoinedInOrderOnFourByteBoundaries) {
  Volume.AddFile("\\vmlinuz", "kernel image");
  const std::map<std::string, std::string> Files = {
      {"\\a.img", "AAAAA"},  // 3 bytes of padding
      {"\\b.img", "BBBB"},   // already aligned
      {"\\empty.img", ""},   // adds nothing
      {"\\c.img", "C"},
  };
  for (const auto &File : Files) {
    Volume.AddFile(File.first, File.second);
  }
  struct Case {
    const char *Name;
    std::vector<const char *> Parts;
    std::string Seen;
  } Cases[] = {
      {"two", {"\\a.img", "\\b.img"}, std::string("AAAAA\0\0\0BBBB", 12)},
      {"three with an empty one", {"\\b.img", "\\empty.img", "\\a.img", "\\c.img"},
       std::string("BBBBAAAAA\0\0\0C\0\0\0", 16)},
      {"the same file twice", {"\\c.img", "\\c.img"}, std::string("C\0\0\0C\0\0\0", 8)},
  };
  StubView Seen;
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Seen = LoadInitrdLikeAStub();
    return EFI_SUCCESS;
  });
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Entries.clear();
    Mark();
    std::vector<BootPath> More;
    for (size_t Index = 1; Index < C.Parts.size(); Index++) {
      More.push_back(OnVolume(C.Parts[Index]));
    }
    BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
    Linux.Initrd = OnVolume(C.Parts[0]);
    Linux.MoreInitrds = More.data();
    Linux.MoreInitrdCount = More.size();
    Seen = StubView();

    EXPECT_FALSE(Run(0));

    EXPECT_EQ(Seen.Located, EFI_SUCCESS);
    EXPECT_EQ(Seen.Initrd, Bytes(C.Seen));
    Lines Expected = {"boot: entry 'linux' (Linux)"};
    for (const char *Part : C.Parts) {
      Expected.push_back(std::string("boot: initrd part ") + Part + ", " + std::to_string(Files.at(Part).size()) + " bytes");
    }
    Expected.push_back("boot: initrd of " + std::to_string(C.Parts.size()) + " parts, " + std::to_string(C.Seen.size()) +
                       " bytes on LoadFile2 initrd media");
    Expected.insert(Expected.end(), {"boot: starting \\vmlinuz", "boot: \\vmlinuz returned Success", "menu: entry 0 returned Success"});
    EXPECT_EQ(NewLog(), Expected);
    ExpectNothingLeft();
  }
}

// A part that cannot be read stops the attempt with its status, whichever
// part it is, and what was read before it is freed.
TEST_F(RunEntryTest, AnInitrdPartThatCannotBeReadStopsTheAttempt) {
  Volume.AddFile("\\vmlinuz", "kernel image");
  Volume.AddFile("\\a.img", "AAAA");
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  for (std::vector<const char *> Parts : {std::vector<const char *>{"\\gone.img", "\\a.img"},
                                          std::vector<const char *>{"\\a.img", "\\a.img", "\\gone.img"}}) {
    SCOPED_TRACE(Parts.size());
    Entries.clear();
    Mark();
    std::vector<BootPath> More;
    for (size_t Index = 1; Index < Parts.size(); Index++) {
      More.push_back(OnVolume(Parts[Index]));
    }
    BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
    Linux.Initrd = OnVolume(Parts[0]);
    Linux.MoreInitrds = More.data();
    Linux.MoreInitrdCount = More.size();

    EXPECT_FALSE(Run(0));

    EXPECT_TRUE(Contains(NewLog(), "boot: cannot read initrd \\gone.img: Not Found")) << ::testing::PrintToString(NewLog());
    EXPECT_EQ(Notice(), "'Linux' returned: Not Found");
    EXPECT_FALSE(AnyStartsWith(NewLog(), "boot: starting"));
    ExpectNothingLeft();
  }
  EXPECT_TRUE(Sim.Images().StartCalls().empty());
}

// Failures before the image starts: each one comes back with its status
// and leaves nothing installed.
TEST_F(RunEntryTest, FailuresComeBackWithTheirStatus) {
  Volume.AddFile("\\EFI\\Tolvar\\vmlinuz", "kernel image");
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  struct Case {
    const char *Name;
    const char *Path;
    const char *Initrd;
    const char *Line;
    const char *Status;
  } Cases[] = {
      {"missing kernel", "\\EFI\\Tolvar\\nothere", nullptr, "boot: LoadImage \\EFI\\Tolvar\\nothere: Not Found", "Not Found"},
      {"not an image", "\\EFI\\Tolvar\\vmlinuz.txt", nullptr, "boot: LoadImage \\EFI\\Tolvar\\vmlinuz.txt: Load Error", "Load Error"},
      {"missing initrd", "\\EFI\\Tolvar\\vmlinuz", "\\EFI\\Tolvar\\gone.img", "boot: cannot read initrd \\EFI\\Tolvar\\gone.img: Not Found",
       "Not Found"},
      {"no path", nullptr, nullptr, "boot: cannot resolve <null string>", "Not Found"},
      {"unknown firmware file", "\\fv:9D2E0A44-7C1B-4B6F-8E30-5A1D2C3B4F50", nullptr,
       "boot: cannot resolve \\fv:9D2E0A44-7C1B-4B6F-8E30-5A1D2C3B4F50", "Not Found"},
  };
  Volume.AddFile("\\EFI\\Tolvar\\vmlinuz.txt", "just text");
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Entries.clear();
    Mark();
    BootEntry &Entry = AddEntry("k", "Kernel", ENTRY_LINUX, C.Path);
    Entry.Initrd = OnVolume(C.Initrd);
    EXPECT_FALSE(Run(0));
    EXPECT_TRUE(Contains(NewLog(), C.Line)) << ::testing::PrintToString(NewLog());
    EXPECT_EQ(Notice(), std::string("'Kernel' returned: ") + C.Status);
    EXPECT_TRUE(Contains(NewLog(), std::string("menu: entry 0 returned ") + C.Status));
    EXPECT_FALSE(AnyStartsWith(NewLog(), "boot: starting"));
    ExpectNothingLeft();
  }
  EXPECT_TRUE(Sim.Images().StartCalls().empty());
}

TEST_F(RunEntryTest, InitrdPathServedByTheFirmwareAlreadyStopsTheAttempt) {
  EFI_LOAD_FILE2_PROTOCOL Firmware = {nullptr};
  EFI_HANDLE FirmwareHandle = nullptr;
  ASSERT_EQ(gBS->InstallMultipleProtocolInterfaces(&FirmwareHandle, &gEfiDevicePathProtocolGuid, (VOID *)&InitrdMediaDevicePath,
                                                   &gEfiLoadFile2ProtocolGuid, &Firmware, nullptr),
            EFI_SUCCESS);
  HandlesBefore = Sim.Protocols().Handles().size();
  Volume.AddFile("\\vmlinuz", "kernel image");
  Volume.AddFile("\\initrd", "ramdisk");
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
  Linux.Initrd = OnVolume("\\initrd");

  EXPECT_FALSE(Run(0));
  EXPECT_TRUE(Contains(LogLines(), "boot: cannot publish initrd: Already started"));
  EXPECT_EQ(Notice(), "'Linux' returned: Already started");
  EXPECT_TRUE(Sim.Images().LoadCalls().empty());
  EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore);
  EXPECT_EQ(Sim.Protocols().Handles().size(), HandlesBefore);
}

TEST_F(RunEntryTest, ImageRefusedBySecureBootIsUnloadedWhenItGotAHandle) {
  Volume.AddFile("\\signed.efi", "image");
  Sim.Images().AddImageBytes("image", Bytes("image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  AddEntry("img", "Image", ENTRY_EFI, "\\signed.efi");
  for (EFI_STATUS Verdict : {EFI_SECURITY_VIOLATION, EFI_ACCESS_DENIED}) {
    Sim.Images().SetSecurityPolicy([Verdict](const EFI_DEVICE_PATH_PROTOCOL *, const std::string &) { return Verdict; });
    const size_t UnloadsBefore = Sim.Images().UnloadCalls().size();
    EXPECT_FALSE(Run(0));
    EXPECT_EQ(Sim.Images().UnloadCalls().size() - UnloadsBefore, Verdict == EFI_SECURITY_VIOLATION ? 1u : 0u);
    ExpectNothingLeft();
  }
  const Lines Log = LogLines();
  EXPECT_TRUE(Contains(Log, "boot: LoadImage \\signed.efi: Security Violation"));
  EXPECT_TRUE(Contains(Log, "boot: LoadImage \\signed.efi: Access Denied"));
  EXPECT_TRUE(Sim.Images().StartCalls().empty());
}

// A gzip'd kernel (Ubuntu's vmlinuz, Android's Image.gz) boots as the image
// inside, loaded from memory under its file's device path, so the security
// policy judges it as a file; its initrd and arguments go with it as usual.
TEST_F(RunEntryTest, GzipKernelBootsAsTheImageInside) {
  const std::vector<UINT8> Image = SampleImage(300000);
  const std::vector<UINT8> Packed = GzipOf(Image, GzipFields{8, {}, "Image", "", false});
  Volume.AddFile("\\EFI\\Tolvar\\vmlinuz", Packed);
  Volume.AddFile("\\EFI\\Tolvar\\initrd.img", std::string(3000, 'i'));
  StubView Seen;
  Sim.Images().AddImageBytes("kernel", Image, [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    Seen = LoadInitrdLikeAStub();
    return EFI_ABORTED;
  });
  std::vector<std::vector<UINT8>> JudgedPaths;
  Sim.Images().SetSecurityPolicy([&JudgedPaths](const EFI_DEVICE_PATH_PROTOCOL *Path, const std::string &) {
    JudgedPaths.emplace_back(reinterpret_cast<const UINT8 *>(Path), reinterpret_cast<const UINT8 *>(Path) + SimDevicePathSize(Path));
    return EFI_SUCCESS;
  });
  BootEntry &Entry = AddEntry("linux", "Linux", ENTRY_LINUX, "\\EFI\\Tolvar\\vmlinuz");
  Entry.Initrd = OnVolume("\\EFI\\Tolvar\\initrd.img");
  EXPECT_FALSE(Run(0, "console=ttyMSM0"));

  const Lines Log = LogLines();
  const std::string Unpacked = "boot: \\EFI\\Tolvar\\vmlinuz: gzip, " + std::to_string(Packed.size()) + " bytes unpacked to 300000 in ";
  EXPECT_TRUE(AnyStartsWith(Log, Unpacked)) << ::testing::PrintToString(Log);
  EXPECT_TRUE(Contains(Log, "boot: \\EFI\\Tolvar\\vmlinuz returned Aborted"));
  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  EXPECT_EQ(Sim.Images().StartCalls()[0].ImageName, "kernel");
  const std::u16string Options(u"console=ttyMSM0");
  EXPECT_EQ(Sim.Images().StartCalls()[0].LoadOptionsSize, (Options.size() + 1) * 2);
  EXPECT_EQ(Seen.Initrd.size(), 3000u);
  ASSERT_EQ(Sim.Images().LoadCalls().size(), 1u);
  const SimLoadImageCall &Load = Sim.Images().LoadCalls()[0];
  EXPECT_TRUE(Load.FromBuffer);
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> FilePath(BootPathToDevicePath(&Entry.Path));
  const std::vector<UINT8> Expected(reinterpret_cast<const UINT8 *>(FilePath.Get()),
                                    reinterpret_cast<const UINT8 *>(FilePath.Get()) + SimDevicePathSize(FilePath.Get()));
  FilePath.Reset();
  EXPECT_TRUE(Load.DevicePath == Expected);
  ASSERT_EQ(JudgedPaths.size(), 1u);
  EXPECT_TRUE(JudgedPaths[0] == Expected);
  ExpectNothingLeft();
}

// A plain kernel is left to LoadImage, which reads the file itself: only
// its first bytes are read before, to tell.
TEST_F(RunEntryTest, PlainKernelIsLoadedFromItsFile) {
  Volume.AddFile("\\vmlinuz", "MZ kernel image");
  Sim.Images().AddImageBytes("kernel", Bytes("MZ kernel image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
  EXPECT_FALSE(Run(0));
  ASSERT_EQ(Sim.Images().LoadCalls().size(), 1u);
  EXPECT_FALSE(Sim.Images().LoadCalls()[0].FromBuffer);
  EXPECT_EQ(Sim.Images().StartCalls().size(), 1u);
  EXPECT_FALSE(AnyStartsWith(LogLines(), "boot: \\vmlinuz: gzip"));
  ExpectNothingLeft();
}

// Other compressions are named and refused before anything is loaded; an
// EFI entry's file is never unpacked (an EFI application is no kernel), and
// a damaged gzip kernel comes back with its status.
TEST_F(RunEntryTest, OtherCompressionsAndDamagedGzipAreRefusedInOneLine) {
  std::vector<UINT8> Damaged = GzipOf(SampleImage(2000));
  Damaged[Damaged.size() - 8] ^= 0xFF;
  struct Case {
    const char *Name;
    std::vector<UINT8> File;
    UINT32 Type;
    const char *Line;
    const char *Status;
  } Cases[] = {
      {"xz", {0xFD, '7', 'z', 'X', 'Z', 0x00, 0x00, 0x04}, ENTRY_LINUX, "boot: \\k is xz-compressed; only gzip kernels are unpacked",
       "Unsupported"},
      {"zstd", {0x28, 0xB5, 0x2F, 0xFD, 0x24, 0x00}, ENTRY_LINUX, "boot: \\k is zstd-compressed; only gzip kernels are unpacked",
       "Unsupported"},
      {"lz4", {0x02, 0x21, 0x4C, 0x18, 0x00, 0x00}, ENTRY_LINUX, "boot: \\k is lz4-compressed; only gzip kernels are unpacked",
       "Unsupported"},
      {"bzip2", Bytes("BZh91AY&SY"), ENTRY_LINUX, "boot: \\k is bzip2-compressed; only gzip kernels are unpacked", "Unsupported"},
      {"damaged gzip", Damaged, ENTRY_LINUX, nullptr, "CRC Error"},
      {"gzip as an EFI entry", GzipOf(SampleImage(2000)), ENTRY_EFI, "boot: LoadImage \\k: Load Error", "Load Error"},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Volume.AddFile("\\k", C.File);
    Entries.clear();
    Mark();
    AddEntry("k", "Kernel", C.Type, "\\k");
    EXPECT_FALSE(Run(0));
    if (C.Line != nullptr) {
      EXPECT_TRUE(Contains(NewLog(), C.Line)) << ::testing::PrintToString(NewLog());
    }
    EXPECT_EQ(Notice(), std::string("'Kernel' returned: ") + C.Status);
    ExpectNothingLeft();
  }
  EXPECT_EQ(Sim.Images().LoadCalls().size(), 1u) << "only the EFI entry gets to LoadImage";
  EXPECT_TRUE(Sim.Images().StartCalls().empty());
}

TEST_F(RunEntryTest, FirmwareVolumeFileStartsLikeADiskFile) {
  SimFirmwareVolume Fv(Sim.Protocols(), Sim.Pool(), kFvName);
  Fv.AddFile(kUiAppGuid, Bytes("setup application"));
  HandlesBefore = Sim.Protocols().Handles().size();
  EFI_HANDLE Device = nullptr;
  Sim.Images().AddImageBytes("UiApp", Bytes("setup application"), [&Device](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) {
    EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
    gBS->HandleProtocol(Self, &gEfiLoadedImageProtocolGuid, (VOID **)&Loaded);
    Device = Loaded->DeviceHandle;
    return EFI_ABORTED;
  });
  AddEntry("setup", "Setup", ENTRY_EFI, "\\fv:462CAA21-7614-4503-836E-8AB6F4662331");
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(Device, Fv.Handle());
  EXPECT_TRUE(Contains(LogLines(), "boot: \\fv:462CAA21-7614-4503-836E-8AB6F4662331 returned Aborted"));
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, ExitDataOfTheImageIsFreed) {
  Volume.AddFile("\\x.efi", "exits");
  Sim.Images().AddImageBytes("exits", Bytes("exits"), [](EFI_HANDLE Self, EFI_SYSTEM_TABLE *) {
    CHAR16 *Data = nullptr;
    gBS->AllocatePool(EfiBootServicesData, 16, (VOID **)&Data);
    std::memcpy(Data, u"why", 8);
    gBS->Exit(Self, EFI_DEVICE_ERROR, 8, Data);
    return EFI_SUCCESS;
  });
  AddEntry("x", "X", ENTRY_EFI, "\\x.efi");
  Run(0);
  EXPECT_EQ(Notice(), "'X' returned: Device Error");
  ExpectNothingLeft();
}

// The device tree installed for an attempt is withdrawn when control comes
// back, whatever the image did to the table and however the attempt ended.
TEST_F(RunEntryTest, FirmwareDeviceTreeIsBackAfterTheAttempt) {
  std::vector<UINT8> FirmwareTree(4096);
  ASSERT_EQ(fdt_create_empty_tree(FirmwareTree.data(), static_cast<int>(FirmwareTree.size())), 0);
  Sim.ConfigTables().Set(gFdtTableGuid, FirmwareTree.data());
  static int ImageTable = 0;
  Volume.AddFile("\\vmlinuz", "kernel image");
  VOID *SeenTree = nullptr;
  Sim.Images().AddImageBytes("kernel", Bytes("kernel image"), [&SeenTree](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    SeenTree = SimFirmware::Current().ConfigTables().Find(gFdtTableGuid);
    gBS->InstallConfigurationTable(&gFdtTableGuid, &ImageTable);  // an image that changes it
    return EFI_SUCCESS;
  });
  const UINTN PagesBefore = Sim.Pool().LivePageRangeCount();
  for (const char *Initrd : {static_cast<const char *>(nullptr), "\\missing.img"}) {
    SCOPED_TRACE(Initrd != nullptr ? Initrd : "no initrd");
    Entries.clear();
    BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
    Linux.DtbSource = DTB_FIRMWARE;
    Linux.Initrd = OnVolume(Initrd);
    EXPECT_FALSE(Run(0));
    EXPECT_EQ(Sim.ConfigTables().Find(gFdtTableGuid), FirmwareTree.data());
    EXPECT_EQ(Sim.Pool().LivePageRangeCount(), PagesBefore);
  }
  ASSERT_EQ(Sim.Images().StartCalls().size(), 1u);
  EXPECT_NE(SeenTree, nullptr);
  EXPECT_NE(SeenTree, FirmwareTree.data()) << "the image booted with the entry's own copy";
}

TEST_F(RunEntryTest, MissingDtbStopsTheAttemptBeforeTheInitrdIsRead) {
  Volume.AddFile("\\vmlinuz", "kernel image");
  Volume.AddFile("\\initrd", "ramdisk");
  BootEntry &Linux = AddEntry("linux", "Linux", ENTRY_LINUX, "\\vmlinuz");
  Linux.DtbSource = DTB_FILE;
  Linux.Dtb = OnVolume("\\board.dtb");
  Linux.Initrd = OnVolume("\\initrd");
  Linux.Variables = &kEntryVariable;
  Linux.VariableCount = 1;
  const UINTN ReadsBefore = Volume.FileReadCount();
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(Volume.FileReadCount(), ReadsBefore) << "the initrd was read";
  // The variables come first, so they were already set.
  ASSERT_EQ(Sim.Variables().SetCalls().size(), 1u);
  EXPECT_EQ(Sim.Variables().SetCalls()[0].Name, u"RunMode");
  EXPECT_TRUE(Contains(LogLines(), "dt: cannot read \\board.dtb: Not Found"));
  EXPECT_TRUE(Sim.Images().LoadCalls().empty());
  EXPECT_EQ(Notice(), "'Linux' returned: Not Found");
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, ActionsLogAndCallTheFirmware) {
  struct Case {
    UINT32 Action;
    const char *Line;  // null: none
    bool Resets;
    EFI_RESET_TYPE Type;
  } Cases[] = {
      {ACTION_RESET, "action: reset", true, EfiResetCold},
      {ACTION_SHUTDOWN, "action: shutdown", true, EfiResetShutdown},
      {ACTION_NONE, nullptr, false, EfiResetCold},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Action);
    Entries.clear();
    Mark();
    const size_t ResetsBefore = Sim.ResetCalls().size();
    AddEntry("act", "Act", ENTRY_ACTION).Action = C.Action;
    // On firmware whose ResetSystem returns, the menu comes back.
    EXPECT_FALSE(Run(0));
    Lines Expected = {"boot: entry 'act' (Act)"};
    if (C.Line != nullptr) {
      Expected.push_back(C.Line);
    }
    Expected.push_back("menu: entry 0 returned Unsupported");
    EXPECT_EQ(NewLog(), Expected);
    EXPECT_EQ(Notice(), "'Act' returned: Unsupported");
    ASSERT_EQ(Sim.ResetCalls().size() - ResetsBefore, C.Resets ? 1u : 0u);
    if (C.Resets) {
      EXPECT_EQ(Sim.ResetCalls().back().ResetType, C.Type);
      EXPECT_EQ(Sim.ResetCalls().back().ResetStatus, EFI_SUCCESS);
      EXPECT_TRUE(Sim.ResetCalls().back().ResetData.empty());
    }
  }
}

TEST_F(RunEntryTest, ExitEndsTheRunWithoutANotice) {
  AddEntry("bye", "Exit", ENTRY_ACTION).Action = ACTION_EXIT;
  EXPECT_TRUE(Run(0));
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'bye' (Exit)", "action: exit"}));
  EXPECT_EQ(Notice(), "");
}

TEST_F(RunEntryTest, RefusedKextsStopEveryTypeButExitStillEnds) {
  AddEntry("bye", "Exit", ENTRY_ACTION).Action = ACTION_EXIT;
  Entries.back().KextConfigError = TRUE;
  Volume.AddFile("\\a.efi", "image");
  Sim.Images().AddImageBytes("image", Bytes("image"), [](EFI_HANDLE, EFI_SYSTEM_TABLE *) { return EFI_SUCCESS; });
  BootEntry &Efi = AddEntry("efi", "Efi", ENTRY_EFI, "\\a.efi");
  Efi.KextConfigError = TRUE;
  Efi.Variables = &kEntryVariable;
  Efi.VariableCount = 1;

  EXPECT_TRUE(Run(0));
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'bye' (Exit)", "kext: invalid entry configuration; boot refused"}));
  EXPECT_EQ(Notice(), "");

  Mark();
  EXPECT_FALSE(Run(1));
  EXPECT_EQ(NewLog(), (Lines{"boot: entry 'efi' (Efi)", "kext: invalid entry configuration; boot refused",
                               "menu: entry 1 returned Invalid Parameter"}));
  EXPECT_TRUE(Sim.Images().LoadCalls().empty());
  EXPECT_TRUE(Sim.Variables().SetCalls().empty()) << "a refused entry set its variables";
}

TEST_F(RunEntryTest, XnuEntryWithoutALoaderIsUnsupported) {
  Volume.AddFile("\\ramdisk", "xnu ramdisk");
  BootEntry &Xnu = AddEntry("mac", "Mac", ENTRY_XNU, "\\kernelcache");
  Xnu.Initrd = OnVolume("\\ramdisk");
  EXPECT_FALSE(Run(0));
  EXPECT_EQ(LogLines(), (Lines{"boot: entry 'mac' (Mac)", "xnu: no loader protocol installed; Tolvar does not provide one",
                               "menu: entry 0 returned Unsupported"}));
  EXPECT_TRUE(Sim.Images().LoadCalls().empty());
  ExpectNothingLeft();
}

TEST_F(RunEntryTest, IndexPastTheEntriesDoesNothing) {
  AddEntry("only", "Only", ENTRY_ACTION).Action = ACTION_SHUTDOWN;
  EXPECT_FALSE(Run(1));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_TRUE(Sim.ResetCalls().empty());
}

}  // namespace
