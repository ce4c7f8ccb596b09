#include "platform/DeviceTreeInstall.h"

EFI_STATUS InstallEntryDeviceTree(BootConfig *Config, BootEntry *Entry, VOID **Installed, UINTN *InstalledSize) {
  // Device-tree handling is not built yet: every entry boots with the
  // firmware's tree as it is.
  (VOID) Config;
  (VOID) Entry;
  *Installed = nullptr;
  *InstalledSize = 0;
  return EFI_SUCCESS;
}

VOID ReleaseEntryDeviceTree(VOID *FirmwareTree, VOID *Installed) {
  (VOID) FirmwareTree;
  (VOID) Installed;
}
