#include "platform/BootRamDisk.h"

EFI_HANDLE RamDiskHandle = nullptr;
CHAR16 RamDiskStatusText[64] = u"ramdisk: none";

VOID PublishBootRamDisk() {
  // No boot image is looked for yet, so there is never a RAM disk.
}
