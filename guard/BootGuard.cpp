#include "guard/BootGuard.h"

VOID BootGuardDecide(BootConfig *Config) {
  // The attempt cell cannot be reached yet: nothing changes.
  (VOID) Config;
}

VOID BootGuardArm(BootConfig *Config, UINTN Index) {
  // No cell to count in yet.
  (VOID) Config;
  (VOID) Index;
}
