// What booting each entry would do, run with the device's own code on the
// machine tolvarctl check simulates: the kexts an XNU entry stages, with
// the refusal that stops its boot, and the device tree an entry with dtb
// gets, with each patch that fails or makes a node. Each finding is placed
// at the line of the table it concerns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/Config.h"

// A finding at a line of a file the device read (its volume path).
struct BootFinding {
  std::string File;
  UINT64 Line;
  bool Error;  // the device refuses the boot; else it boots without the item
  std::string Message;
  std::string Subject;  // what it is about, as its message begins: "entry 'a': dt_patch /soc status"
};

// A kit the configuration loaded: its label ("kit NAME"), its directory and
// the volume path of its Kit.toml.
struct KitPlace {
  std::string Label;
  std::string Directory;
  std::string File;
};

// What the run needs beyond the model: the lines of the entries' tables in
// tolvar.toml (one per loaded entry, in order), the kits, whether the
// machine has a firmware tree, and the log since a mark.
struct BootRun {
  std::vector<UINT64> EntryLines;
  std::vector<KitPlace> Kits;
  bool FirmwareTree = false;
  std::function<size_t()> LogMark;
  std::function<std::vector<std::string>(size_t Mark)> LogSince;
};

std::vector<BootFinding> CheckEntryBoots(const BootConfig &Config, const BootRun &Run);
