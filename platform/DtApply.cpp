#include "platform/DtApply.h"

#include <libfdt.h>

#include "app/Log.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "platform/DtPatch.h"

namespace {

// Longest node name a path component is cut to when it is created.
constexpr UINTN kDtNodeNameSize = 128;

// fdt_overlay_apply consumes the overlay it is given and, when it fails,
// leaves the base tree half-edited with its magic erased, which would cost
// every later patch and the boot its tree. So it works on a copy of the
// stored overlay, and a snapshot of the tree is put back when it fails.
INTN DtApplyOverlay(VOID *Tree, const DtPatch *Patch) {
  PoolPtr<VOID> Overlay(AllocateCopyPool(Patch->ValueSize, Patch->Value));
  UINTN TreeSize = fdt_totalsize(Tree);
  PoolPtr<VOID> Snapshot(AllocateCopyPool(TreeSize, Tree));
  if (!Overlay || !Snapshot) {
    return -1;
  }
  INTN Result = fdt_overlay_apply(Tree, Overlay.Get());
  if (Result < 0) {
    CopyMem(Tree, Snapshot.Get(), TreeSize);
  }
  return Result;
}

INTN DtApplyOne(VOID *Tree, const DtPatch *Patch) {
  INTN Node;
  switch (Patch->Op) {
    case DT_OP_SET:
      Node = DtFindOrCreateNode(Tree, Patch->Node);
      if (Node < 0) {
        return Node;
      }
      return fdt_setprop(Tree, static_cast<int>(Node), Patch->Property, Patch->Value,
                         static_cast<int>(static_cast<UINT32>(Patch->ValueSize)));
    case DT_OP_DELETE_PROP:
      Node = fdt_path_offset(Tree, Patch->Node);
      if (Node < 0) {
        return Node;
      }
      return fdt_delprop(Tree, static_cast<int>(Node), Patch->Property);
    case DT_OP_ADD_NODE:
      Node = DtFindOrCreateNode(Tree, Patch->Node);
      return Node < 0 ? Node : 0;
    case DT_OP_DELETE_NODE:
      Node = fdt_path_offset(Tree, Patch->Node);
      if (Node < 0) {
        return Node;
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

VOID DtApplyPatches(VOID *Tree, const DtPatch *List, UINTN Count) {
  for (UINTN Index = 0; Index < Count; Index++) {
    const DtPatch *Patch = &List[Index];
    INTN Result = DtApplyOne(Tree, Patch);
    if (Result < 0) {
      LogPrint("dt: %a: op %u on %a%a%a failed: %a", Patch->Source, Patch->Op,
               Patch->Node != nullptr ? Patch->Node : "(overlay)", Patch->Property != nullptr ? ":" : "",
               Patch->Property != nullptr ? Patch->Property : "", fdt_strerror(static_cast<int>(Result)));
    }
  }
}

INTN DtFindOrCreateNode(VOID *Tree, const CHAR8 *Path) {
  INTN Found = fdt_path_offset(Tree, Path);
  if (Found >= 0) {
    return Found;
  }
  INTN Current = 0;
  const CHAR8 *Cursor = Path;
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
    INTN Length = End - Cursor;
    INTN Child = fdt_subnode_offset_namelen(Tree, static_cast<int>(Current), Cursor, static_cast<int>(Length));
    if (Child < 0) {
      CHAR8 Name[kDtNodeNameSize];
      UINTN Kept = static_cast<UINTN>(Length) < kDtNodeNameSize - 1 ? static_cast<UINTN>(Length) : kDtNodeNameSize - 1;
      CopyMem(Name, Cursor, Kept);
      Name[Kept] = '\0';
      Child = fdt_add_subnode(Tree, static_cast<int>(Current), Name);
      if (Child < 0) {
        return Child;
      }
    }
    Current = Child;
    Cursor = End;
  }
}
