#include "platform/Slice.h"

VOID PublishBlockSlices(BootConfig *Config) {
  // No slice can be configured yet.
  (VOID) Config;
}
