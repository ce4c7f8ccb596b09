#include "tools/tolvarctl/DtNearMiss.h"

#include <libfdt.h>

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
