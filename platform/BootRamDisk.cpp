#include "platform/BootRamDisk.h"

VOID PublishBootRamDisk(PlatformState *State) {
  // No boot image is looked for yet, so there is never a RAM disk and State
  // keeps saying so.
  (VOID) State;
}
