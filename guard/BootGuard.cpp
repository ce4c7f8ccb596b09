#include "guard/BootGuard.h"

VOID BootGuardDecide(BootConfig *Config) {
  // The attempt cell cannot be reached yet: nothing changes.
  (VOID) Config;
}
