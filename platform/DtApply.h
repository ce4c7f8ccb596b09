// Carrying a list of device-tree patches out on a tree in memory, and the
// check a blob must pass before libfdt may open it.
#pragma once

#include "efi/Types.h"

struct DtPatch;

// Applies the Count records of List in order to Tree, a writable flattened
// device tree whose total size is the room it may grow into (as
// fdt_open_into leaves it). Each record that fails is logged as
// "dt: <source>: op <n> on <node>[:<prop>] failed: <libfdt error>" and the
// next one still runs; the list itself is never changed, so it can be
// applied again at a later boot attempt.
VOID DtApplyPatches(VOID *Tree, const DtPatch *List, UINTN Count);

// The offset of the node at Path, creating every missing node on the way,
// or a negative libfdt error. An empty path, or one of only '/', is the
// root.
INTN DtFindOrCreateNode(VOID *Tree, const CHAR8 *Path);

// TRUE when libfdt can open Data as a tree within Size bytes: the whole
// header is there and libfdt accepts it, its total size lies within Size,
// and its memory-reservation map ends inside the tree. fdt_open_into trusts
// the last two and would read or move memory out of bounds otherwise.
BOOLEAN DtIsOpenableTree(const VOID *Data, UINTN Size);
