#include "platform/PlatformState.h"

#include "efi/Memory.h"
#include "efi/String.h"

VOID InitPlatformState(PlatformState *State) {
  ZeroMem(State, sizeof(*State));
  StrCpyS(State->RamDiskStatusText, RAM_DISK_STATUS_TEXT_SIZE, u"ramdisk: none");
}
