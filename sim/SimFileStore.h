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

// FAT compares names without regard to the case of ASCII letters: both
// sides are folded to upper case.
inline std::string SimFoldName(const std::string &Name) {
  std::string Folded = Name;
  for (char &Char : Folded) {
    if (Char >= 'a' && Char <= 'z') {
      Char = static_cast<char>(Char - 'a' + 'A');
    }
  }
  return Folded;
}

// Lookups take components in any case and resolve them to the stored
// spelling, as on FAT.
class SimFileStore {
 public:
  virtual ~SimFileStore() = default;
  virtual bool Find(const SimPathComponents &Components, SimPathComponents *Resolved, bool *Directory) const = 0;
  // A directory's entries in their stored order.
  virtual std::vector<SimStoreEntry> List(const SimPathComponents &Directory) const = 0;
  virtual std::vector<UINT8> Read(const SimPathComponents &File) const = 0;
  // A file's size in bytes, without its bytes where the store can tell.
  virtual UINT64 Size(const SimPathComponents &File) const { return Read(File).size(); }
};
