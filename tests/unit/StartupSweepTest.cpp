// Start-up when memory runs out: the whole application, from its entry to
// the exit action, on a machine with a rich configuration (drivers, device
// tree patches and an overlay, ACPI tables, a slice, entries of every type
// with variables and confirmation choices), run once per allocation a clean
// run makes, failing that one allocation.
//
// Every run must come through: the menu is shown, the run ends with the
// exit action, and it leaves no more memory allocated than a clean run
// does (the configuration and the display context live for the whole run,
// so a clean run's leftovers are the measure, not zero).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/Log.h"
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "efi/protocols/AcpiTable.h"
#include "sim/SimAcpi.h"
#include "sim/SimFirmware.h"
#include "sim/SimFirmwareTree.h"
#include "sim/SimKeyScript.h"
#include "sim/SimVolume.h"
#include "tests/unit/DtTestSupport.h"
#include "tests/unit/TestSupport.h"

namespace {

// The default entry is an exit action and the timeout 0, so a run ends as
// soon as the menu is up. Should a failure lose that entry, the default
// falls back to the first entry, another exit; the key queued for a later
// menu picks it too.
const char kConfig[] =
    "version = 1\n"
    "[boot]\n"
    "timeout = 0\n"
    "default = \"leave\"\n"
    "fallback = \"stable\"\n"
    "max_failures = 3\n"
    "[ui]\n"
    "title = \"Sweep\"\n"
    "scale = 1\n"
    "[acpi]\n"
    "add = [\"ssdt.aml\", \"short.aml\", \"missing.aml\"]\n"
    "[[driver]]\npath = \"probe.efi\"\nargs = \"-v\"\n"
    "[[driver]]\npath = \"refuses.efi\"\nconnect = false\n"
    "[[driver]]\npath = \"missing.efi\"\n"
    "[[driver]]\nenabled = false\npath = \"off.efi\"\n"
    "[[dt_patch]]\nnode = \"/chosen\"\nprop = \"sweep\"\nvalue = \"global\"\n"
    "[[dt_patch]]\nop = \"overlay\"\nfile = \"overlay.dtbo\"\n"
    "[[dt_patch]]\nop = \"delete-node\"\nnode = \"/soc/old\"\n"
    "[[dt_patch]]\nop = \"add-node\"\nnode = \"/soc/new\"\n"
    "[[block_slice]]\npartition = \"userdata\"\nname = \"esp2\"\noffset = 4096\nlength = 65536\n"
    "[[entry]]\nid = \"first\"\ntitle = \"Leave\"\ntype = \"action\"\naction = \"exit\"\n"
    "[[entry]]\nid = \"linux\"\ntitle = \"Linux\"\ntype = \"linux\"\npath = \"vmlinuz\"\ninitrd = \"initrd.img\"\n"
    "args = \"console=ttyMSM0 quiet\"\ndtb = \"firmware\"\n"
    "[entry.chosen]\nbootargs = \"from entry\"\n\"linux,initrd-end\" = 4096\n"
    "[[entry.dt_patch]]\nnode = \"/soc/new\"\nprop = \"reg\"\nvalue = [1, 2]\ntype = \"u64\"\n"
    "[[entry.variable]]\nguid = \"8BE4DF61-93CA-11D2-AA0D-00E098032B8C\"\nname = \"BootNext\"\nvalue = 1\ntype = \"u16\"\n"
    "[[entry]]\nid = \"stable\"\ntitle = \"Stable\"\npath = \"stable.efi\"\ndtb = \"board.dtb\"\n"
    "[[entry.variable]]\nguid = \"3F1C2A7E-5B0D-4E61-9A2C-7108D4E356B9\"\nname = \"Mode\"\nvalue = \"safe\"\ntype = \"ucs2\"\n"
    "volatile = false\n"
    "[[entry.variable]]\nguid = \"3F1C2A7E-5B0D-4E61-9A2C-7108D4E356B9\"\nname = \"Blob\"\nvalue = \"de:ad:be:ef\"\n"
    "type = \"bytes\"\n"
    "[[entry]]\nid = \"mac\"\ntitle = \"macOS\"\ntype = \"xnu\"\npath = \"kernel\"\n"
    "[[entry.kext]]\nbundle = \"Sweep.kext\"\n"
    "[[entry]]\nid = \"choices\"\ntitle = \"With choices\"\npath = \"choices.efi\"\nconfirm = \"Which one?\"\n"
    "confirm_titles = [\"Normal\", \"Verbose\"]\nconfirm_args = [\"\", \"-v\"]\n"
    "[[entry]]\nid = \"reset\"\ntitle = \"Restart\"\ntype = \"action\"\naction = \"reset\"\nconfirm = \"Restart now?\"\n"
    "[[entry]]\nid = \"off\"\ntitle = \"Power off\"\ntype = \"action\"\naction = \"shutdown\"\n"
    "[[entry]]\nid = \"tools\"\ntitle = \"Tools\"\ntype = \"action\"\naction = \"tools\"\n"
    "[[entry]]\nid = \"leave\"\ntitle = \"Return to firmware\"\ntype = \"action\"\naction = \"exit\"\n";

const EFI_GUID kProbeProtocolGuid = {0x6A0E2C51, 0x3D84, 0x4F17, {0x9B, 0x25, 0xC8, 0x61, 0x0F, 0x3E, 0x72, 0xA4}};

std::vector<UINT8> Bytes(const std::string &Text) { return std::vector<UINT8>(Text.begin(), Text.end()); }

// A table of one standard header and a little content, its length right.
std::vector<UINT8> AcpiTable(size_t Size) {
  std::vector<UINT8> Table(Size, 0);
  const char Signature[] = "SSDT";
  std::copy(Signature, Signature + 4, Table.begin());
  for (int Byte = 0; Byte < 4; Byte++) {
    Table[ACPI_TABLE_LENGTH_OFFSET + Byte] = static_cast<UINT8>(Size >> (8 * Byte));
  }
  return Table;
}

DtTestNode MachineTree() {
  return DtTestNode{"", {{"model", DtText("sweep")}}, {{"chosen", {}, {}}, {"soc", {}, {{"old", {}, {}}}}}};
}

// What one run of the application left and logged.
struct RunOutcome {
  std::vector<std::string> Lines;
  UINTN Allocations;  // made during the run, failed ones included
  UINTN Injected;     // allocations the injection failed
  UINTN LivePool;     // pool blocks still allocated from the run
  UINTN LiveBytes;
  UINTN LivePages;    // page ranges still allocated from the run
};

// A machine with a display, a keyboard, an ACPI table protocol, its own
// device tree and the application's own volume holding the configuration
// (unless WithConfig is false) and its files.
class SweepMachine {
 public:
  explicit SweepMachine(bool WithConfig = true)
      : Own(Sim.Protocols()), Acpi(Sim.Protocols()), Firmware(Sim, DtBuildTree(MachineTree())) {
    Sim.AddGop(1024, 768);
    Sim.ConIn().AddKeyboard();
    if (WithConfig) {
      Own.AddFile("\\EFI\\Tolvar\\tolvar.toml", kConfig);
    }
    Own.AddFile("\\EFI\\Tolvar\\ssdt.aml", AcpiTable(64));
    Own.AddFile("\\EFI\\Tolvar\\short.aml", std::vector<UINT8>(35, 0));
    Own.AddFile("\\EFI\\Tolvar\\overlay.dtbo", DtBuildOverlay("/soc", DtTestNode{"", {{"status", DtText("okay")}}, {}}));
    Own.AddFile("\\EFI\\Tolvar\\board.dtb", DtBuildTree(MachineTree()));
    AddDriver("probe.efi", EFI_SUCCESS);
    AddDriver("refuses.efi", EFI_UNSUPPORTED);
    Sim.LoadedImage().DeviceHandle = Own.Handle();
  }

  // Runs the application with the FailAt-th allocation of the run failing
  // (0: none).
  RunOutcome RunApplication(UINTN FailAt) {
    // A later menu, should there be one, gets "1": the first entry, an exit.
    UINT64 End = 0;
    std::string Error;
    EXPECT_TRUE(SimQueueKeyScript(Sim.ConIn(), 0, "wait:3000 1", &End, &Error)) << Error;
    SimPool &Pool = Sim.Pool();
    const UINTN Blocks = Pool.LivePoolCount();
    const UINTN Bytes = Pool.LivePoolBytes();
    const UINTN Pages = Pool.LivePageRangeCount();
    const UINTN Allocations = Pool.AllocationCount();
    const UINTN Injected = Pool.InjectedFailureCount();
    if (FailAt != 0) {
      Pool.FailAllocation(FailAt);
    }
    ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());
    Pool.ClearAllocationFailures();
    RunOutcome Result;
    Result.Lines = LogLinesOf(Sim.SerialText());
    Result.Allocations = Pool.AllocationCount() - Allocations;
    Result.Injected = Pool.InjectedFailureCount() - Injected;
    Result.LivePool = Pool.LivePoolCount() - Blocks;
    Result.LiveBytes = Pool.LivePoolBytes() - Bytes;
    Result.LivePages = Pool.LivePageRangeCount() - Pages;
    return Result;
  }

  ~SweepMachine() { LogSerialPort = nullptr; }

 private:
  // A boot-service driver at \EFI\Tolvar\<Name> that installs a protocol of
  // its own and returns Result.
  void AddDriver(const std::string &Name, EFI_STATUS Result) {
    const std::vector<UINT8> Image = Bytes("MZ driver " + Name);
    Own.AddFile("\\EFI\\Tolvar\\" + Name, Image);
    Sim.Images().AddImageBytes(
        Name, Image,
        [this, Result](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
          EFI_HANDLE Handle = nullptr;
          gBS->InstallProtocolInterface(&Handle, &kProbeProtocolGuid, EFI_NATIVE_INTERFACE, &Marker);
          return Result;
        },
        SIM_IMAGE_BOOT_DRIVER);
  }

  SimFirmware Sim;
  SimVolume Own;
  SimAcpiTables Acpi;
  SimFirmwareTree Firmware;
  UINT32 Marker = 0;
};

bool HasLineStarting(const std::vector<std::string> &Lines, const std::string &Prefix) {
  for (const std::string &Line : Lines) {
    if (Line.rfind(Prefix, 0) == 0) {
      return true;
    }
  }
  return false;
}

std::string Joined(const std::vector<std::string> &Lines) {
  std::string Text;
  for (const std::string &Line : Lines) {
    Text += Line + "\n";
  }
  return Text;
}

TEST(StartupSweepTest, EveryAllocationThatFailsStillLeadsToTheMenuAndLeaksNothing) {
  // The clean run: the configuration is loaded whole, every phase runs, and
  // its leftovers are what lives for the run.
  const RunOutcome Clean = SweepMachine().RunApplication(0);
  ASSERT_TRUE(HasLineStarting(Clean.Lines, "config: 9 entries, 3 drivers, 4 dt patches, 3 acpi tables, 1 slices"))
      << Joined(Clean.Lines);
  ASSERT_FALSE(HasLineStarting(Clean.Lines, "config: config:")) << Joined(Clean.Lines);
  ASSERT_TRUE(HasLineStarting(Clean.Lines, "driver \\EFI\\Tolvar\\probe.efi (config): started")) << Joined(Clean.Lines);
  ASSERT_TRUE(HasLineStarting(Clean.Lines, "acpi \\EFI\\Tolvar\\ssdt.aml (config): Success")) << Joined(Clean.Lines);
  ASSERT_TRUE(HasLineStarting(Clean.Lines, "menu: shown 9 entries, default 8 'leave'")) << Joined(Clean.Lines);
  ASSERT_EQ(Clean.Lines.back(), "action: exit");
  ASSERT_EQ(Clean.Injected, 0u);
  ASSERT_GT(Clean.Allocations, 0u);
  // A second clean run on a fresh machine makes the same allocations, so
  // that the K-th allocation below is the same one every time.
  ASSERT_EQ(SweepMachine().RunApplication(0).Allocations, Clean.Allocations);

  // A run that falls back to the built-in configuration measures against a
  // clean run that has nothing else.
  const RunOutcome BuiltIn = SweepMachine(false).RunApplication(0);
  ASSERT_TRUE(HasLineStarting(BuiltIn.Lines, "config: none found, using built-in configuration")) << Joined(BuiltIn.Lines);
  ASSERT_EQ(BuiltIn.Lines.back(), "action: exit");

  for (UINTN K = 1; K <= Clean.Allocations; K++) {
    SCOPED_TRACE("allocation " + std::to_string(K) + " of " + std::to_string(Clean.Allocations) + " fails");
    const RunOutcome Failing = SweepMachine().RunApplication(K);
    ASSERT_EQ(Failing.Injected, 1u);
    EXPECT_TRUE(HasLineStarting(Failing.Lines, "menu: shown ")) << Joined(Failing.Lines);
    EXPECT_EQ(Failing.Lines.back(), "action: exit") << Joined(Failing.Lines);
    const RunOutcome &Measure =
        HasLineStarting(Failing.Lines, "config: none found, using built-in configuration") ? BuiltIn : Clean;
    EXPECT_LE(Failing.LivePool, Measure.LivePool) << Joined(Failing.Lines);
    EXPECT_LE(Failing.LiveBytes, Measure.LiveBytes) << Joined(Failing.Lines);
    EXPECT_LE(Failing.LivePages, Measure.LivePages) << Joined(Failing.Lines);
    if (HasFailure()) {
      break;  // one failing allocation at a time: the first is the one to look at
    }
  }
}

}  // namespace
