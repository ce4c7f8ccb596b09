// Carrying a list of device-tree patches out on a tree in memory, and the
// check a blob must pass before libfdt may open it.
#pragma once

#include "efi/Types.h"

struct DtPatch;

// Applies the Count records of List in order to Tree, a writable flattened
// device tree whose total size is the room it may grow into (as
// fdt_open_into leaves it), and returns how many were applied. Deleting the
// root is refused; an overlay that nests deeper than DT_MAX_DEPTH (or goes
// into a tree that does) is refused with FDT_ERR_BADOVERLAY, one whose
// targets or fix-up symbols name no full path with FDT_ERR_BADPATH. Each
// record that fails is logged as
// "dt: <source>: <op word> on <node>[:<prop>] failed: <libfdt error>" (an
// overlay's with one more line naming its file and the labels the tree
// lacks) and the next one still runs; one that made nodes is logged as
// "... created <path of the first node made>". The list itself is never
// changed, so it can be applied again at a later boot attempt.
UINTN DtApplyPatches(VOID *Tree, const DtPatch *List, UINTN Count);

// The offset of the node at Path, creating every missing node on the way,
// or a negative libfdt error. An empty path, or one of only '/', is the
// root.
INTN DtFindOrCreateNode(VOID *Tree, const CHAR8 *Path);

// How deeply an overlay, and the tree it goes into, may nest nodes: libfdt
// applies overlays recursively, and the firmware's stack is small. Real
// trees nest fewer than 16 levels.
#define DT_MAX_DEPTH 64

// The levels of nodes below Tree's root (0 for a root alone), or a negative
// libfdt error for a broken structure. Walks without recursion.
INTN DtTreeDepth(const VOID *Tree);

// TRUE when libfdt can open Data as a tree within Size bytes: the whole
// header is there and libfdt accepts it, its total size lies within Size,
// and its memory-reservation map ends inside the tree. fdt_open_into trusts
// the last two and would read or move memory out of bounds otherwise. A
// tree older than version 17 must also hold every property name inside the
// strings block as its header sizes it: the version-17 copy fdt_open_into
// makes keeps only that block, and would lose the names beyond it.
BOOLEAN DtIsOpenableTree(const VOID *Data, UINTN Size);

// Where a patch's path starts. A path whose first component names an alias
// of /aliases starts at the alias's node; any other path, with a leading '/'
// or without, is a path from the root. libfdt looks an alias's value up as
// a path again, so an alias whose value is not a full path (as aliases must
// be) would make it recurse until the stack runs out: such an alias makes
// the path a bad path. Otherwise 0, *Node is where the walk starts (the
// alias's node, or the root) and *Rest what is left of the path; a libfdt
// error below 0 when the alias's target is not in the tree.
INTN DtPathStart(const VOID *Tree, const CHAR8 *Path, INTN *Node, const CHAR8 **Rest);

// The first component of the node path Path (a zero-ended text) that is
// longer than a node name may be (127 characters), pointing into Path, or
// null when every one fits.
const CHAR8 *DtLongComponent(const CHAR8 *Path);

// Why the tree at Tree, within Size bytes, is not a whole tree to hand to
// an operating system, or null when it is one: libfdt's full check (its
// error name), and "no root node" for a structure block that does not
// begin with the root, which that check lets pass.
const CHAR8 *DtTreeFault(const VOID *Tree, UINTN Size);
