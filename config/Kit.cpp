#include "config/Kit.h"

VOID KitsLoad(BootConfig *Config, const TomlNode *Root) {
  // Will find the listed and the automatic kits on the configuration's
  // volume and load those that match. Until then no kit is tried.
  (VOID) Config;
  (VOID) Root;
}
