#include "platform/DtApply.h"

#include <libfdt.h>

#include "config/DtPatch.h"
#include "core/Log.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"

INTN DtPathStart(const VOID *Tree, const CHAR8 *Path, INTN *Node, const CHAR8 **Rest) {
  *Node = 0;
  *Rest = Path;
  if (Path[0] == '/' || Path[0] == '\0') {
    return 0;
  }
  UINTN Length = 0;
  while (Path[Length] != '\0' && Path[Length] != '/') {
    Length++;
  }
  const CHAR8 *Alias = fdt_get_alias_namelen(Tree, Path, static_cast<int>(Length));
  if (Alias == nullptr) {
    return 0;
  }
  if (Alias[0] != '/') {
    return -FDT_ERR_BADPATH;
  }
  *Node = fdt_path_offset(Tree, Alias);
  *Rest = Path + Length;
  return *Node < 0 ? *Node : 0;
}

namespace {

// Longer node names are refused rather than cut into another name; real
// names are a few dozen characters at most.
constexpr UINTN kDtMaxNodeName = 127;

BOOLEAN DtPathIsSafe(const VOID *Tree, const CHAR8 *Path) {
  INTN Node;
  const CHAR8 *Rest;
  return DtPathStart(Tree, Path, &Node, &Rest) != -FDT_ERR_BADPATH;
}

// The node at Path, walked one component at a time from the root or the
// alias's node; with Create, missing nodes are made on the way and
// *Created is the offset of the first one made (left alone when none is).
// Nodes made later go in below it, so that offset stays valid.
INTN DtWalkPath(VOID *Tree, const CHAR8 *Path, BOOLEAN Create, INTN *Created) {
  INTN Current;
  const CHAR8 *Cursor;
  INTN Start = DtPathStart(Tree, Path, &Current, &Cursor);
  if (Start < 0) {
    return Start;
  }
  for (;;) {
    while (*Cursor == '/') {
      Cursor++;
    }
    if (*Cursor == '\0') {
      return Current;
    }
    const CHAR8 *End = Cursor;
    while (*End != '\0' && *End != '/') {
      End++;
    }
    int Length = static_cast<int>(End - Cursor);
    if (static_cast<UINTN>(Length) > kDtMaxNodeName) {
      return -FDT_ERR_BADPATH;
    }
    INTN Child = fdt_subnode_offset_namelen(Tree, static_cast<int>(Current), Cursor, Length);
    if (Child == -FDT_ERR_NOTFOUND && Create) {
      Child = fdt_add_subnode_namelen(Tree, static_cast<int>(Current), Cursor, Length);
      if (Child >= 0 && *Created < 0) {
        *Created = Child;
      }
    }
    if (Child < 0) {
      return Child;
    }
    Current = Child;
    Cursor = End;
  }
}

INTN DtPathOffset(const VOID *Tree, const CHAR8 *Path) {
  INTN Created = -1;
  return DtWalkPath(const_cast<VOID *>(Tree), Path, FALSE, &Created);
}

// The targets fdt_overlay_apply will look up in the tree, checked as above.
BOOLEAN DtOverlayTargetsAreSafe(const VOID *Tree, const VOID *Overlay) {
  int Fragment;
  fdt_for_each_subnode(Fragment, Overlay, 0) {
    int Length = 0;
    const CHAR8 *Target = static_cast<const CHAR8 *>(fdt_getprop(Overlay, Fragment, "target-path", &Length));
    if (Target == nullptr) {
      continue;
    }
    // Unterminated text would be read past the property.
    if (Length <= 0 || Target[Length - 1] != '\0' || !DtPathIsSafe(Tree, Target)) {
      return FALSE;
    }
  }
  return TRUE;
}

// The labels an overlay's fix-ups name are looked up in the tree's
// __symbols__ and their values looked up as paths, where a value that is no
// full path would recurse through the aliases like a patch path.
BOOLEAN DtOverlaySymbolsAreSafe(const VOID *Tree, const VOID *Overlay) {
  int Fixups = fdt_path_offset(Overlay, "/__fixups__");
  int Symbols = fdt_path_offset(Tree, "/__symbols__");
  if (Fixups < 0 || Symbols < 0) {
    return TRUE;
  }
  int Property;
  fdt_for_each_property_offset(Property, Overlay, Fixups) {
    const CHAR8 *Label = nullptr;
    if (fdt_getprop_by_offset(Overlay, Property, &Label, nullptr) == nullptr || Label == nullptr) {
      return FALSE;
    }
    int Length = 0;
    const CHAR8 *Value = static_cast<const CHAR8 *>(fdt_getprop(Tree, Symbols, Label, &Length));
    if (Value != nullptr && (Length <= 0 || Value[Length - 1] != '\0' || Value[0] != '/')) {
      return FALSE;
    }
  }
  return TRUE;
}

// fdt_overlay_apply consumes the overlay it is given and, when it fails,
// leaves the base tree half-edited with its magic erased, which would cost
// every later patch and the boot its tree. So it works on a copy of the
// stored overlay, and a snapshot of the tree is put back when it fails.
INTN DtApplyOverlay(VOID *Tree, const DtPatch *Patch) {
  // libfdt reads the overlay as far as its header claims; the stored blob
  // ends at ValueSize.
  if (Patch->ValueSize < sizeof(fdt_header)) {
    return -FDT_ERR_TRUNCATED;
  }
  int Header = fdt_check_header(Patch->Value);
  if (Header != 0) {
    return Header;
  }
  if (fdt_totalsize(Patch->Value) > Patch->ValueSize) {
    return -FDT_ERR_TRUNCATED;
  }
  PoolPtr<VOID> Overlay(AllocateCopyPool(Patch->ValueSize, Patch->Value));
  UINTN TreeSize = fdt_totalsize(Tree);
  PoolPtr<VOID> Snapshot(AllocateCopyPool(TreeSize, Tree));
  if (!Overlay || !Snapshot) {
    return -1;
  }
  // libfdt walks an overlay recursively, one stack frame per level: a
  // deeper one than any real overlay would exhaust the firmware's stack.
  INTN OverlayDepth = DtTreeDepth(Overlay.Get());
  INTN TreeDepth = DtTreeDepth(Tree);
  if (OverlayDepth < 0 || OverlayDepth > DT_MAX_DEPTH || TreeDepth < 0 || TreeDepth > DT_MAX_DEPTH) {
    return -FDT_ERR_BADOVERLAY;
  }
  if (!DtOverlayTargetsAreSafe(Tree, Overlay.Get()) || !DtOverlaySymbolsAreSafe(Tree, Overlay.Get())) {
    return -FDT_ERR_BADPATH;
  }
  INTN Result = fdt_overlay_apply(Tree, Overlay.Get());
  if (Result < 0) {
    CopyMem(Tree, Snapshot.Get(), TreeSize);
  }
  return Result;
}

// Carries one record out; *Created becomes the offset of the first node it
// made, if it made any.
INTN DtApplyOne(VOID *Tree, const DtPatch *Patch, INTN *Created) {
  INTN Node;
  switch (Patch->Op) {
    case DT_OP_SET:
      Node = DtWalkPath(Tree, Patch->Node, TRUE, Created);
      if (Node < 0) {
        return Node;
      }
      return fdt_setprop(Tree, static_cast<int>(Node), Patch->Property, Patch->Value,
                         static_cast<int>(static_cast<UINT32>(Patch->ValueSize)));
    case DT_OP_DELETE_PROP:
      Node = DtPathOffset(Tree, Patch->Node);
      if (Node < 0) {
        return Node;
      }
      return fdt_delprop(Tree, static_cast<int>(Node), Patch->Property);
    case DT_OP_ADD_NODE:
      Node = DtWalkPath(Tree, Patch->Node, TRUE, Created);
      return Node < 0 ? Node : 0;
    case DT_OP_DELETE_NODE:
      Node = DtPathOffset(Tree, Patch->Node);
      if (Node < 0) {
        return Node;
      }
      // Without its root a tree is no tree at all.
      if (Node == 0) {
        return -FDT_ERR_BADPATH;
      }
      return fdt_del_node(Tree, static_cast<int>(Node));
    case DT_OP_OVERLAY:
      return DtApplyOverlay(Tree, Patch);
    default:
      // Numbers no reader produces are passed over.
      return 0;
  }
}

}  // namespace

const CHAR8 *DtLongComponent(const CHAR8 *Path) {
  for (const CHAR8 *Cursor = Path; *Cursor != '\0';) {
    const CHAR8 *End = Cursor;
    while (*End != '\0' && *End != '/') {
      End++;
    }
    if (static_cast<UINTN>(End - Cursor) > kDtMaxNodeName) {
      return Cursor;
    }
    Cursor = *End == '/' ? End + 1 : End;
  }
  return nullptr;
}

namespace {

// Logs "dt: <source>: <op> on <node>[:<prop>] <what><detail>", the form of
// every line about one patch.
VOID DtLogPatch(const DtPatch *Patch, const CHAR8 *What, const CHAR8 *Detail) {
  LogPrint("dt: %a: %a on %a%a%a %a%a", Patch->Source, DtPatchOpWord(Patch->Op),
           Patch->Node != nullptr ? Patch->Node : "(overlay)", Patch->Property != nullptr ? ":" : "",
           Patch->Property != nullptr ? Patch->Property : "", What, Detail);
}

// Logs that Patch made nodes, naming the first, by its full path so that a
// node made under an alias's target shows where it landed.
VOID DtLogCreated(const VOID *Tree, const DtPatch *Patch, INTN Offset) {
  CHAR8 Path[256];
  if (fdt_get_path(Tree, static_cast<int>(Offset), Path, sizeof(Path)) != 0) {
    const CHAR8 *Name = fdt_get_name(Tree, static_cast<int>(Offset), nullptr);
    AsciiSPrint(Path, sizeof(Path), ".../%a", Name != nullptr ? Name : "?");
  }
  DtLogPatch(Patch, "created ", Path);
}

// Appends Word to the list in Text (Size bytes), separated by ", "; a list
// that would not fit ends in "..." instead.
VOID DtAppendWord(CHAR8 *Text, UINTN Size, const CHAR8 *Word) {
  UINTN Length = AsciiStrLen(Text);
  if (Length >= 3 && AsciiStrCmp(Text + Length - 3, "...") == 0) {
    return;
  }
  const CHAR8 *Separator = Length > 0 ? ", " : "";
  if (Length + AsciiStrLen(Separator) + AsciiStrLen(Word) + 4 > Size) {
    AsciiSPrint(Text + Length, Size - Length, "%a...", Separator);
    return;
  }
  AsciiSPrint(Text + Length, Size - Length, "%a%a", Separator, Word);
}

// After the failure line of an overlay: which file it was and why, when
// that can be told: nesting deeper than libfdt may walk, or fix-ups naming
// labels the tree cannot resolve. Most firmware trees are built without
// labels at all, and then only overlays that target nodes by path
// (&{/path}) can apply.
VOID DtLogOverlayFailure(const VOID *Tree, const DtPatch *Patch) {
  const VOID *Overlay = Patch->Value;
  const BOOLEAN Readable = Patch->ValueSize >= sizeof(fdt_header) && fdt_check_header(Overlay) == 0 &&
                           fdt_totalsize(Overlay) <= Patch->ValueSize;
  int Fixups = Readable ? fdt_path_offset(Overlay, "/__fixups__") : -1;
  int Symbols = fdt_path_offset(Tree, "/__symbols__");
  const CHAR8 *Reason = "";
  CHAR8 Missing[96];
  Missing[0] = '\0';
  CHAR8 Deep[48];
  const BOOLEAN OverlayTooDeep = Readable && DtTreeDepth(Overlay) > DT_MAX_DEPTH;
  if (OverlayTooDeep || DtTreeDepth(Tree) > DT_MAX_DEPTH) {
    AsciiSPrint(Deep, sizeof(Deep), ": %a nests deeper than %u levels", OverlayTooDeep ? "it" : "the tree",
                static_cast<UINT32>(DT_MAX_DEPTH));
    Reason = Deep;
  } else if (Fixups >= 0 && Symbols < 0) {
    Reason = ": it uses labels, and the tree was built without labels (dtc -@), so only &{/path} overlays can apply";
  } else if (Fixups >= 0) {
    int Property;
    fdt_for_each_property_offset(Property, Overlay, Fixups) {
      const CHAR8 *Label = nullptr;
      if (fdt_getprop_by_offset(Overlay, Property, &Label, nullptr) != nullptr && Label != nullptr &&
          fdt_getprop(Tree, Symbols, Label, nullptr) == nullptr) {
        DtAppendWord(Missing, sizeof(Missing), Label);
      }
    }
    if (Missing[0] != '\0') {
      Reason = ": the tree's __symbols__ has no label ";
    }
  }
  LogPrint("dt: %a: overlay %s not applied%a%a", Patch->Source, Patch->File != nullptr ? Patch->File : u"(unnamed)",
           Reason, Missing);
}

}  // namespace

UINTN DtApplyPatches(VOID *Tree, const DtPatch *List, UINTN Count) {
  UINTN Applied = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    const DtPatch *Patch = &List[Index];
    INTN Created = -1;
    INTN Result = DtApplyOne(Tree, Patch, &Created);
    // A node made on the way is often a typo in the path (a unit address
    // that does not exist): say where the new branch begins.
    if (Created >= 0) {
      DtLogCreated(Tree, Patch, Created);
    }
    if (Result >= 0) {
      Applied++;
      continue;
    }
    DtLogPatch(Patch, "failed: ", fdt_strerror(static_cast<int>(Result)));
    if (Patch->Op == DT_OP_OVERLAY) {
      DtLogOverlayFailure(Tree, Patch);
    }
    // Most such patches were meant as delete-prop.
    if (Patch->Op == DT_OP_DELETE_NODE && Patch->Node != nullptr && DtPathOffset(Tree, Patch->Node) == 0) {
      LogPrint("dt: %a: the root node cannot be deleted%a", Patch->Source,
               Patch->Property != nullptr ? "; to delete a property, write op = \"delete-prop\"" : "");
    }
    const CHAR8 *Long = Patch->Node != nullptr ? DtLongComponent(Patch->Node) : nullptr;
    if (Long != nullptr) {
      CHAR8 Beginning[33];
      CopyMem(Beginning, Long, sizeof(Beginning) - 1);
      Beginning[sizeof(Beginning) - 1] = '\0';
      LogPrint("dt: %a: node name '%a...' is longer than %u characters", Patch->Source, Beginning,
               static_cast<UINT32>(kDtMaxNodeName));
    }
  }
  return Applied;
}

INTN DtFindOrCreateNode(VOID *Tree, const CHAR8 *Path) {
  INTN Created = -1;
  return DtWalkPath(Tree, Path, TRUE, &Created);
}

INTN DtTreeDepth(const VOID *Tree) {
  int Depth = 0;
  int Deepest = 0;
  int Node = 0;
  // fdt_next_node walks the structure without recursing; the depth drops
  // below 0 behind the root's end.
  while (Node >= 0 && Depth >= 0) {
    if (Depth > Deepest) {
      Deepest = Depth;
    }
    Node = fdt_next_node(Tree, Node, &Depth);
  }
  return Depth < 0 || Node == -FDT_ERR_NOTFOUND ? Deepest : Node;
}

namespace {

// Readers of a tree older than version 17 look property names up as far as
// the tree's end, whatever size its header gives the strings block.
// fdt_open_into keeps that size when it makes the version-17 copy, whose
// readers stop there: a name beyond it would be lost in the copy. FALSE
// when a name lies beyond the block or runs past it; a structure libfdt
// cannot walk is left to fdt_open_into, which refuses it.
BOOLEAN DtNamesInStringsBlock(const VOID *Tree) {
  const UINT32 StringsSize = fdt_size_dt_strings(Tree);
  const CHAR8 *Strings = static_cast<const CHAR8 *>(Tree) + fdt_off_dt_strings(Tree);
  int Offset = 0;
  for (;;) {
    int Next = 0;
    UINT32 Tag = fdt_next_tag(Tree, Offset, &Next);
    if (Tag == FDT_END || Next < 0) {
      return TRUE;
    }
    if (Tag == FDT_PROP) {
      // Older trees need not align the structure block, so the name's
      // offset (after the tag and the length) is read byte by byte.
      const UINT8 *NameOffset = static_cast<const UINT8 *>(fdt_offset_ptr(Tree, Offset + 8, sizeof(UINT32)));
      if (NameOffset == nullptr) {
        return TRUE;
      }
      UINT32 Name = (UINT32)NameOffset[0] << 24 | (UINT32)NameOffset[1] << 16 | (UINT32)NameOffset[2] << 8 | NameOffset[3];
      if (Name >= StringsSize || AsciiStrnLenS(Strings + Name, StringsSize - Name) == StringsSize - Name) {
        return FALSE;
      }
    }
    Offset = Next;
  }
}

}  // namespace

BOOLEAN DtIsOpenableTree(const VOID *Data, UINTN Size) {
  if (Size < sizeof(fdt_header) || fdt_check_header(Data) != 0 || fdt_totalsize(Data) > Size || fdt_num_mem_rsv(Data) < 0) {
    return FALSE;
  }
  return fdt_version(Data) >= 17 || DtNamesInStringsBlock(Data);
}

const CHAR8 *DtTreeFault(const VOID *Tree, UINTN Size) {
  int Check = Size < sizeof(fdt_header) ? -FDT_ERR_TRUNCATED : fdt_check_header(Tree);
  if (Check == 0 && fdt_totalsize(Tree) > Size) {
    Check = -FDT_ERR_TRUNCATED;
  }
  if (Check == 0) {
    Check = fdt_check_full(Tree, fdt_totalsize(Tree));
  }
  if (Check != 0) {
    return fdt_strerror(Check);
  }
  int Next = 0;
  return fdt_next_tag(Tree, 0, &Next) == FDT_BEGIN_NODE ? nullptr : "no root node";
}
