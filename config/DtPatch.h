// Device-tree patches: one edit of the tree the operating system receives.
// Global patches live in BootConfig.DtPatches, an entry's own in its
// BootEntry.DtPatches; records, strings and values live as long as the
// configuration.
#pragma once

#include "efi/Types.h"

enum DtPatchOp : UINT32 {
  DT_OP_SET = 0,
  DT_OP_DELETE_PROP = 1,
  DT_OP_ADD_NODE = 2,
  DT_OP_DELETE_NODE = 3,
  DT_OP_OVERLAY = 4,
};

struct DtPatch {
  UINT32 Op;        // DtPatchOp
  CHAR8 *Node;      // node path; null when not given
  CHAR8 *Property;  // property name; null when not given
  VOID *Value;      // set: encoded property bytes; overlay: the overlay file
  UINT64 ValueSize; // bytes in Value (0 for a zero-length property)
  CHAR8 *Source;    // label of where the patch was configured, for messages
  CHAR16 *File;     // overlay: the file's resolved path, for messages; else null
  UINT64 Line;      // the line of its table (or /chosen member) in its file, for the tools
};

// The configuration's word for Op ("set", "delete-prop", "add-node",
// "delete-node", "overlay"), or "?" for a number no reader produces.
const CHAR8 *DtPatchOpWord(UINT32 Op);
