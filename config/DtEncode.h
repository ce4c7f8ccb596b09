// The patch-value encoder: a TOML value, with an optional type word, turned
// into the bytes of a device-tree property. Also serves the /chosen members
// of an entry and the "bytes" type of UEFI variables.
#pragma once

#include "efi/Types.h"

struct TomlNode;

// Encodes Value by Type ("empty", "string", "stringlist", "u32", "u64",
// "bytes"), or by the type inferred from Value when Type is null. Both
// outputs are cleared first. On TRUE, *Data is a fresh zero-filled pool
// buffer one byte longer than *Size (the extra byte is not part of the
// value; *Data may hold a zero-length value); the caller frees it. On FALSE
// nothing is allocated. A null Value only encodes with the type "empty".
BOOLEAN DtEncodeValue(const TomlNode *Value, const CHAR8 *Type, VOID **Data, UINTN *Size);

// TRUE when DtEncodeValue would succeed given the memory: the value and the
// type fit together. Allocates nothing, so a caller can tell a value that
// cannot be encoded from memory that ran out.
BOOLEAN DtValueEncodes(const TomlNode *Value, const CHAR8 *Type);

// The type word Index (0 to 5, in the order above), or null past the last:
// for what lists the words to a user.
const CHAR8 *DtValueTypeWord(UINTN Index);
