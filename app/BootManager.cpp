// The main sequence: every subsystem once, in a fixed order, then the menu.
#include "app/BootManager.h"

#include "app/ConfigDiscovery.h"
#include "app/ConfigSummary.h"
#include "app/MenuLoop.h"
#include "config/Config.h"
#include "core/ConnectAll.h"
#include "core/Log.h"
#include "efi/Version.h"
#include "efi/Clock.h"
#include "efi/Debug.h"
#include "efi/Globals.h"
#include "efi/Image.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "guard/BootGuard.h"
#include "platform/BootRamDisk.h"
#include "platform/Drivers.h"
#include "platform/LoaderInterface.h"
#include "platform/PlatformState.h"
#include "platform/SecureBoot.h"
#include "platform/Slice.h"
#include "ui/Display.h"

// All four live for the whole run and are handed to the booted system's
// environment as they are; nothing frees them. Static storage keeps them
// off the small firmware stack, and it starts zero-filled: each step fills
// its own record. The configuration is settled by discovery and Secure
// Boot's withholding; from then on it is only read, and what the run
// decides goes to the platform's and the guard's records.
static BootConfig mConfig;
static UiContext mUi;
static PlatformState mPlatform;
static BootGuardState mGuard;

// Where the image's code runs: a debugger needs it to place the symbols of
// tolvar.elf, which is linked at address 0. (Not the loaded image's base:
// tolvar.efi unpacks the application into pages of its own.)
static VOID LogImageBase() {
  UINTN Base = 0;
  UINTN Size = 0;
  if (DebugLinesEnabled() && RunningImageRange(&Base, &Size)) {
    LogDebug("tolvar: loaded at 0x%lx, 0x%lx bytes", (UINT64)Base, (UINT64)Size);
  }
}

VOID BootManagerMain(EFI_HANDLE ImageHandle, BOOLEAN StartedAsBootOption) {
  // The booted system counts the loader's time from here.
  const UINT64 StartMicroseconds = ReadClockMicroseconds();
  BootConfig *Config = &mConfig;
  UiContext *Ui = &mUi;
  PlatformState *Platform = &mPlatform;
  InitPlatformState(Platform);
  BootGuardState *Guard = &mGuard;
  ZeroMem(Guard, sizeof(*Guard));

  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  LogFindSerialPort();
  LogPrint("Tolvar %a starting as %a, firmware %s rev 0x%x", TOLVAR_VERSION_IN_IMAGE,
           StartedAsBootOption ? "firmware boot option" : "application",
           gST->FirmwareVendor != nullptr ? gST->FirmwareVendor : u"?", gST->FirmwareRevision);
  LogImageBase();
  LoaderInterfaceStart(ImageHandle, StartMicroseconds);

  // The firmware connected the image's own volume to load the image. When
  // the configuration is there, the pass over every controller waits for
  // the menu's first frame, unless a step before the menu needs another
  // controller: each such step runs the owed pass first.
  if (BootRamDiskPresent()) {
    LogPrint("sequence: connect first: the boot RAM disk");
    ConnectAllControllers("start");
  } else {
    DeferConnectAll();
  }
  PublishBootRamDisk(Platform);
  // Only a published RAM disk brings a controller that needs connecting;
  // another pass over every handle would cost a fifth of a second for
  // nothing.
  if (Platform->RamDiskHandle != nullptr) {
    ConnectAllControllers("ramdisk");
  }

  DiscoverConfiguration(Config, ImageHandle, Platform->RamDiskHandle);
  LoaderInterfaceApply(Config);

  if (BootGuardApplies(Config, Platform->RamDiskHandle != nullptr)) {
    BootGuardDecide(Config, Guard);
  }

  LogConfigSummary(Config, BootGuardDefaultIndex(Config, Guard));

  Platform->SecureBoot = SecureBootEnabled();
  if (Platform->SecureBoot) {
    WithholdUnverifiedMaterial(Config);
  }

  PublishBlockSlices(Config);
  LoadConfiguredDrivers(Config, ImageHandle, Platform);
  InstallConfiguredAcpiTables(Config);

  if (ConnectAllDeferred()) {
    LogPrint("sequence: menu first: configuration on the image's own volume, nothing before the menu needs other controllers");
  }
  UiSetup(Config, Platform, Ui);
  MenuLoop(Ui, Config, Platform, Guard);
}
