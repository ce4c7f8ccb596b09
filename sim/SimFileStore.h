// Where a simulated volume's names and bytes come from: memory, a host
// folder, or a FAT file system read through a block device.
#pragma once

#include <string>
#include <vector>

#include "efi/Types.h"

// A path as its components, without separators.
typedef std::vector<std::string> SimPathComponents;

struct SimStoreEntry {
  std::string Name;
  bool Directory;
};

// Lookups take components in any case and resolve them to the stored
// spelling, as on FAT.
class SimFileStore {
 public:
  virtual ~SimFileStore() = default;
  virtual bool Find(const SimPathComponents &Components, SimPathComponents *Resolved, bool *Directory) const = 0;
  // A directory's entries in their stored order.
  virtual std::vector<SimStoreEntry> List(const SimPathComponents &Directory) const = 0;
  virtual std::vector<UINT8> Read(const SimPathComponents &File) const = 0;
};
