#include "tools/tolvarctl/DtNearMiss.h"

#include <libfdt.h>

#include <cstring>

#include "platform/DtApply.h"

namespace {

std::string BaseName(const std::string &Name) { return Name.substr(0, Name.find('@')); }

std::string NodePath(const void *Fdt, int Offset) {
  char Path[1024];
  return fdt_get_path(Fdt, Offset, Path, sizeof(Path)) == 0 ? Path : "";
}

}  // namespace

bool FindDtNearMiss(const void *Fdt, const std::string &Path, bool AddsLast, DtNearMiss *Miss) {
  std::string Rest = Path;
  if (AddsLast) {
    // The parent of the new node: what comes before its last '/' (an alias
    // alone, or the root, has nothing above it that could be mistyped).
    const size_t Slash = Rest.find_last_not_of('/') == std::string::npos ? 0 : Rest.rfind('/', Rest.find_last_not_of('/'));
    if (Slash == std::string::npos || Slash == 0) {
      return false;
    }
    Rest = Rest.substr(0, Slash);
  }
  // Where the device's walk starts: the root, or the node an alias names.
  INTN Node = 0;
  const CHAR8 *Remaining = nullptr;
  if (DtPathStart(Fdt, Rest.c_str(), &Node, &Remaining) != 0) {
    return false;
  }
  int Offset = static_cast<int>(Node);
  Rest = std::string(Remaining);
  size_t Start = 0;
  while (Start < Rest.size()) {
    const size_t End = Rest.find('/', Start) == std::string::npos ? Rest.size() : Rest.find('/', Start);
    const std::string Name = Rest.substr(Start, End - Start);
    Start = End + 1;
    if (Name.empty()) {
      continue;
    }
    const int Child = fdt_subnode_offset_namelen(Fdt, Offset, Name.c_str(), static_cast<int>(Name.size()));
    if (Child >= 0) {
      Offset = Child;
      continue;
    }
    const std::string Parent = NodePath(Fdt, Offset);
    int Sibling;
    fdt_for_each_subnode(Sibling, Fdt, Offset) {
      const char *Other = fdt_get_name(Fdt, Sibling, nullptr);
      if (Other != nullptr && BaseName(Other) == BaseName(Name)) {
        Miss->Created = (Parent == "/" ? "" : Parent) + "/" + Name;
        Miss->Sibling = NodePath(Fdt, Sibling);
        return true;
      }
    }
    return false;
  }
  return false;
}

namespace {

// Room a copy gets to grow by, at first and each time it runs out.
const size_t kDtPlannedRoom = 64 * 1024;

}  // namespace

DtPatchedTree::DtPatchedTree(const void *Fdt) {
  if (Fdt == nullptr || fdt_check_header(Fdt) != 0) {
    return;
  }
  Blob_.resize((fdt_totalsize(Fdt) + kDtPlannedRoom + 7) / 8);
  if (fdt_open_into(Fdt, Blob_.data(), static_cast<int>(Blob_.size() * 8)) != 0) {
    Blob_.clear();
  }
}

bool DtPatchedTree::NearMiss(const std::string &Path, bool AddsLast, DtNearMiss *Miss) const {
  return Tree() != nullptr && FindDtNearMiss(Tree(), Path, AddsLast, Miss);
}

void DtPatchedTree::MakeNodes(const char *Path) {
  // One round of growth is room for any path; a few more cost nothing.
  for (int Round = 0; Round < 4 && Tree() != nullptr && DtFindOrCreateNode(Blob_.data(), Path) == -FDT_ERR_NOSPACE; Round++) {
    std::vector<UINT64> Grown(Blob_.size() + kDtPlannedRoom / 8);
    if (fdt_open_into(Blob_.data(), Grown.data(), static_cast<int>(Grown.size() * 8)) != 0) {
      return;
    }
    Blob_.swap(Grown);
  }
}

void DtPatchedTree::ApplyOverlay(const void *Overlay, size_t Size) {
  if (Tree() == nullptr || Overlay == nullptr || !DtIsOpenableTree(Overlay, Size)) {
    return;
  }
  // libfdt consumes the overlay as it applies it, and leaves the tree
  // damaged when it fails: both are copies until it has succeeded. An
  // overlay adds at most about its own size.
  for (size_t Room = Size + kDtPlannedRoom; Room <= 4 * (Size + kDtPlannedRoom); Room *= 2) {
    std::vector<UINT64> Base((fdt_totalsize(Tree()) + Room + 7) / 8);
    std::vector<UINT64> Copy((Size + 7) / 8);
    std::memcpy(Copy.data(), Overlay, Size);
    if (fdt_open_into(Tree(), Base.data(), static_cast<int>(Base.size() * 8)) != 0) {
      return;
    }
    const int Result = fdt_overlay_apply(Base.data(), Copy.data());
    if (Result == 0) {
      Blob_.swap(Base);
    }
    if (Result != -FDT_ERR_NOSPACE) {
      return;
    }
  }
}
