// A flattened device tree the simulated firmware publishes as its own, the
// way firmware installs its tree in the configuration table before it starts
// a boot option.
#pragma once

#include <vector>

#include "efi/Types.h"

class SimFirmware;

class SimFirmwareTree {
 public:
  // Keeps a copy of Blob (any bytes, a valid tree or not) and installs it as
  // Sim's device-tree configuration table, replacing one that is there.
  SimFirmwareTree(SimFirmware &Sim, const std::vector<UINT8> &Blob);
  // Removes the table if it still points at this tree.
  ~SimFirmwareTree();
  SimFirmwareTree(const SimFirmwareTree &) = delete;
  SimFirmwareTree &operator=(const SimFirmwareTree &) = delete;

  VOID *Address() { return Blob_.data(); }
  // The tree's bytes now: code that writes into the firmware's tree shows up.
  const std::vector<UINT8> &Bytes() const { return Blob_; }

 private:
  SimFirmware &Sim_;
  std::vector<UINT8> Blob_;
};
