// "Did you mean" for a device-tree patch that would create a node next to
// one of the same name with another unit address (apr-service@1 where the
// tree has apr-service@3): the patch then adds a whole branch unnoticed.
#pragma once

#include <string>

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
