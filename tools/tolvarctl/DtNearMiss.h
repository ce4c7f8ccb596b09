// "Did you mean" for a device-tree patch that would create a node next to
// one of the same name with another unit address (apr-service@1 where the
// tree has apr-service@3): the patch then adds a whole branch unnoticed.
#pragma once

#include <string>
#include <vector>

#include "efi/Types.h"

struct DtNearMiss {
  std::string Created;  // the first node the patch would create
  std::string Sibling;  // the existing node of the same name, another unit address
};

// Walks Path (absolute, or beginning with an alias of /aliases) in the
// flattened tree Fdt. TRUE with *Miss filled when the first missing
// component has a sibling of the same name and another unit address; FALSE
// when the path exists, an alias is unknown, or nothing near is there.
// With AddsLast (add-node) the last component is meant to be new, beside
// siblings of its name or not, and only the nodes above it are looked at.
bool FindDtNearMiss(const void *Fdt, const std::string &Path, bool AddsLast, DtNearMiss *Miss);

// The tree as a list of patches sees it, one patch after the other: nodes
// that earlier patches make on purpose (add-node, a set on a path not there
// yet, or an overlay) are there for the later ones, as on the device, so a
// patch on a node the configuration creates gets no "did you mean".
class DtPatchedTree {
 public:
  // A copy of Fdt; a blob that is no tree gives an empty one (Tree() null).
  explicit DtPatchedTree(const void *Fdt);

  const void *Tree() const { return Blob_.empty() ? nullptr : Blob_.data(); }
  // FindDtNearMiss in the tree as the patches so far left it.
  bool NearMiss(const std::string &Path, bool AddsLast, DtNearMiss *Miss) const;
  // Makes the nodes of Path that are not there yet, as the device's walk
  // for a set or add-node does.
  void MakeNodes(const char *Path);
  // Applies the compiled overlay of Size bytes, as the device's overlay
  // patch does; one that does not apply leaves the tree as it was.
  void ApplyOverlay(const void *Overlay, size_t Size);

 private:
  std::vector<UINT64> Blob_;  // 8-byte aligned, as libfdt wants a tree
};
