#include "platform/Slice.h"

VOID PublishBlockSlices(const BootConfig *Config) {
  // The configuration's slices are read, but none is published yet.
  (VOID) Config;
}
