// The DTB chosen by machine (dtb = "auto:DIR"): of the .dtb files in a
// directory, the one made for the machine the firmware's own tree
// describes, told by the root compatible lists.
#pragma once

#include "efi/Owners.h"
#include "efi/Types.h"

// The rank of a tree that fits no machine string of the firmware's.
#define DTB_NO_MATCH MAX_UINT32

// How well Candidate fits the machine of Firmware. A tree is made for the
// machine its own first compatible string names: it fits only when that
// string is one of Firmware's root compatible strings (most specific
// first), and its rank is that string's index there; 0 is the best. So a
// board's tree fits its board, a SoC's generic tree any board of the SoC,
// and another board's tree of the same SoC none. DTB_NO_MATCH when it does
// not fit or either tree has no root compatible. Both trees must have
// passed DtIsOpenableTree; neither is changed.
UINT32 DtbMatchRank(const VOID *Firmware, const VOID *Candidate);

// Reads the files of Directory on Volume whose names end in ".dtb" (letter
// case ignored), in name order, looking one level into subfolders at the
// place of their names (dtbs/qcom/*.dtb), and picks the best by
// DtbMatchRank, the first in that order among equals. Files that cannot be
// read or are no tree are logged and passed over. On success *Chosen owns
// the file's bytes (*Size of them) and the choice is logged as
//   "dt: auto chose %s for the firmware's compatible '%a'"
// Otherwise *Chosen is empty:
//   "dt: cannot read %s: %r"         the directory's status
//   "dt: auto %s needs the firmware's device tree, and none is installed"
//                                    EFI_NOT_FOUND (Firmware null)
//   "dt: no DTB in %s matches the firmware's compatible %a"
//                                    EFI_NOT_FOUND, with every string of the
//                                    firmware's ('a', 'b', ...; '' when its
//                                    root has no compatible)
// Firmware is the firmware's tree, already checked with DtIsOpenableTree, or
// null.
EFI_STATUS ChooseMachineDtb(EFI_HANDLE Volume, const CHAR16 *Directory, const VOID *Firmware, PoolPtr<VOID> *Chosen,
                            UINTN *Size);
