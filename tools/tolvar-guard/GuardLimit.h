// How many unconfirmed starts the boot manager allows: [boot] max_failures
// and [boot] fallback of the configuration on the ESP, read by the boot
// manager's own configuration loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GuardLimit {
  bool Known = false;       // a configuration was found and read
  std::string Config;       // its path, when there is one
  uint64_t MaxFailures = 0;  // 0 to 15; 0 leaves the guard off
  bool HasFallback = false;  // [boot] fallback names an entry
  std::string Why;          // why it is not known
};

// The ESP folders looked at when none is named: where Debian mounts it.
extern const std::vector<std::string> kDefaultEspFolders;

// The limit from EFI/Tolvar/tolvar.toml under Esp, or under the first of
// kDefaultEspFolders that has one when Esp is empty.
GuardLimit ReadGuardLimit(const std::string &Esp);
