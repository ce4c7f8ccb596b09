#include "platform/PlatformState.h"

#include "efi/Memory.h"

VOID InitPlatformState(PlatformState *State) {
  static const CHAR16 kNoRamDisk[] = u"ramdisk: none";
  static_assert(sizeof(kNoRamDisk) <= sizeof(State->RamDiskStatusText), "the text fits its field");
  ZeroMem(State, sizeof(*State));
  CopyMem(State->RamDiskStatusText, kNoRamDisk, sizeof(kNoRamDisk));
}
