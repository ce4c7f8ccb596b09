// Shared pieces of the device-tree tests: small trees and overlays built
// with libfdt's sequential-write functions, patch records made from test
// strings, and a tree printed as text lines so that a comparison shows
// what differs.
#pragma once

#include <libfdt.h>

#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "config/DtPatch.h"
#include "efi/Types.h"

using DtBytes = std::vector<UINT8>;

inline DtBytes DtText(const std::string &Text) {
  DtBytes Bytes(Text.begin(), Text.end());
  Bytes.push_back(0);
  return Bytes;
}

inline DtBytes DtCell(UINT32 Value) {
  return DtBytes{static_cast<UINT8>(Value >> 24), static_cast<UINT8>(Value >> 16), static_cast<UINT8>(Value >> 8),
                 static_cast<UINT8>(Value)};
}

// A node of a tree to build: its name ("" for the root), properties in
// order and children in order.
struct DtTestNode {
  std::string Name;
  std::vector<std::pair<std::string, DtBytes>> Properties;
  std::vector<DtTestNode> Children;
};

inline void DtWriteNode(void *Blob, const DtTestNode &Node) {
  fdt_begin_node(Blob, Node.Name.c_str());
  for (const auto &Property : Node.Properties) {
    fdt_property(Blob, Property.first.c_str(), Property.second.data(), static_cast<int>(Property.second.size()));
  }
  for (const DtTestNode &Child : Node.Children) {
    DtWriteNode(Blob, Child);
  }
  fdt_end_node(Blob);
}

// The packed blob of the tree under Root.
inline DtBytes DtBuildTree(const DtTestNode &Root) {
  DtBytes Blob(1 << 16);
  fdt_create(Blob.data(), static_cast<int>(Blob.size()));
  fdt_finish_reservemap(Blob.data());
  DtWriteNode(Blob.data(), Root);
  fdt_finish(Blob.data());
  Blob.resize(fdt_totalsize(Blob.data()));
  return Blob;
}

// An overlay with one fragment that adds Content (name ignored) under the
// node at TargetPath.
inline DtBytes DtBuildOverlay(const std::string &TargetPath, DtTestNode Content) {
  Content.Name = "__overlay__";
  DtTestNode Fragment{"fragment@0", {{"target-path", DtText(TargetPath)}}, {Content}};
  return DtBuildTree(DtTestNode{"", {}, {Fragment}});
}

// Blob opened into a buffer with Room bytes to grow, as the installation
// makes its working copy.
inline DtBytes DtWorkingCopy(const DtBytes &Blob, size_t Room) {
  DtBytes Copy(Blob.size() + Room);
  int Result = fdt_open_into(Blob.data(), Copy.data(), static_cast<int>(Copy.size()));
  if (Result != 0) {
    Copy.clear();
  }
  return Copy;
}

inline std::string DtHex(const void *Data, int Length) {
  std::string Text;
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  for (int Index = 0; Index < Length; Index++) {
    char Digits[4];
    std::snprintf(Digits, sizeof(Digits), Index == 0 ? "%02x" : " %02x", Bytes[Index]);
    Text += Digits;
  }
  return Text;
}

inline void DtListNode(const void *Tree, int Node, const std::string &Path, std::vector<std::string> *Lines) {
  Lines->push_back(Path);
  int Property;
  fdt_for_each_property_offset(Property, Tree, Node) {
    const char *Name = nullptr;
    int Length = 0;
    const void *Value = fdt_getprop_by_offset(Tree, Property, &Name, &Length);
    Lines->push_back(Path + ":" + Name + "=" + DtHex(Value, Length));
  }
  int Child;
  fdt_for_each_subnode(Child, Tree, Node) {
    std::string Name = fdt_get_name(Tree, Child, nullptr);
    DtListNode(Tree, Child, (Path == "/" ? "/" : Path + "/") + Name, Lines);
  }
}

// Every node path and every "path:property=hex bytes" of Tree, in tree
// order; a single "invalid: <error>" line for a tree libfdt rejects.
inline std::vector<std::string> DtTreeLines(const void *Tree) {
  int Check = fdt_check_header(Tree);
  if (Check != 0) {
    return {std::string("invalid: ") + fdt_strerror(Check)};
  }
  std::vector<std::string> Lines;
  DtListNode(Tree, 0, "/", &Lines);
  return Lines;
}

// Patch records whose strings the test keeps alive; null fields for
// absent ones.
class DtPatchList {
 public:
  DtPatchList &Add(UINT32 Op, const char *Node, const char *Property, const DtBytes &Value = DtBytes(),
                   const char *Source = "config") {
    DtPatch Patch = {};
    Patch.Op = Op;
    Patch.Node = Keep(Node);
    Patch.Property = Keep(Property);
    Values_.push_back(Value);
    Patch.Value = Values_.back().empty() ? nullptr : Values_.back().data();
    Patch.ValueSize = Values_.back().size();
    Patch.Source = Keep(Source);
    Patches_.push_back(Patch);
    return *this;
  }
  // Names the last record's overlay file, as the readers do.
  DtPatchList &File(const char16_t *Path) {
    Files_.emplace_back(Path);
    Patches_.back().File = Files_.back().data();
    return *this;
  }
  const DtPatch *Data() const { return Patches_.data(); }
  UINTN Count() const { return Patches_.size(); }

 private:
  CHAR8 *Keep(const char *Text) {
    if (Text == nullptr) {
      return nullptr;
    }
    Strings_.emplace_back(Text);
    return Strings_.back().data();
  }

  // Deques, so that the pointers handed out stay valid as the lists grow.
  std::deque<std::string> Strings_;
  std::deque<std::u16string> Files_;
  std::deque<DtBytes> Values_;
  std::vector<DtPatch> Patches_;
};
