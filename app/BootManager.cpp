// The main sequence: every subsystem once, in a fixed order, then the menu.
#include "app/BootManager.h"

#include "app/ConfigDiscovery.h"
#include "app/ConfigSummary.h"
#include "app/ConnectAll.h"
#include "app/Log.h"
#include "config/Config.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "guard/BootGuard.h"
#include "platform/BootRamDisk.h"
#include "platform/Drivers.h"
#include "platform/Slice.h"
#include "ui/Display.h"
#include "ui/MenuLoop.h"

// Both live for the whole run and are handed to the booted system's
// environment as they are; nothing frees them. Static storage keeps them
// off the small firmware stack.
static BootConfig mConfig;
static UiContext mUi;

// The boot guard counts unconfirmed XNU attempts against a fallback entry.
// It stays out of the way when the machine booted from a boot image's RAM
// disk, when counting is off, and when there is no fallback to fall to.
static BOOLEAN BootGuardApplies(const BootConfig *Config) {
  return RamDiskHandle == nullptr && Config->MaxFailures != 0 &&
         (UINT64)Config->FallbackIndex < (UINT64)Config->EntryCount;
}

VOID BootManagerMain(EFI_HANDLE ImageHandle, BOOLEAN StartedAsBootOption) {
  BootConfig *Config = &mConfig;
  UiContext *Ui = &mUi;
  ZeroMem(Config, sizeof(*Config));
  ZeroMem(Ui, sizeof(*Ui));

  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  LogFindSerialPort();
  LogPrint("Tolvar %a starting as %a, firmware %s rev 0x%x", TOLVAR_VERSION,
           StartedAsBootOption ? "firmware boot option" : "application",
           gST->FirmwareVendor != nullptr ? gST->FirmwareVendor : u"?", gST->FirmwareRevision);

  ConnectAllControllers();
  PublishBootRamDisk();
  ConnectAllControllers();

  DiscoverConfiguration(Config, ImageHandle);

  Config->GuardActive = 0;
  Config->FallbackActive = 0;
  Config->GuardFailures = 0;
  if (BootGuardApplies(Config)) {
    BootGuardDecide(Config);
  }

  LogConfigSummary(Config);

  PublishBlockSlices(Config);
  LoadConfiguredDrivers(Config, ImageHandle);
  InstallConfiguredAcpiTables(Config);

  UiSetup(Config, Ui);
  MenuLoop(Ui, Config);
}
