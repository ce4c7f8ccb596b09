#include "app/ConfigDiscovery.h"

VOID DiscoverConfiguration(BootConfig *Config, EFI_HANDLE ImageHandle) {
  // No configuration is read yet: the model stays empty.
  (VOID) Config;
  (VOID) ImageHandle;
}
