#include "boot/XnuBoot.h"

#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Owners.h"
#include "efi/protocols/XnuLoader.h"

EFI_STATUS BootXnuEntry(const BootConfig *Config, const BootEntry *Entry, CHAR16 *Args, VOID *DeviceTree, UINTN DeviceTreeSize, VOID *Ramdisk,
                        UINTN RamdiskSize) {
  XNU_LOADER_PROTOCOL *Loader = nullptr;
  if (EFI_ERROR(LocateProtocolOf(&Loader))) {
    LogPrint("xnu: no loader protocol installed; Tolvar does not provide one");
    return EFI_UNSUPPORTED;
  }
  // Building the boot request and staging kexts are not written yet: a
  // loader that is present cannot be used.
  (VOID) Config;
  (VOID) Entry;
  (VOID) Args;
  (VOID) DeviceTree;
  (VOID) DeviceTreeSize;
  (VOID) Ramdisk;
  (VOID) RamdiskSize;
  return EFI_UNSUPPORTED;
}
