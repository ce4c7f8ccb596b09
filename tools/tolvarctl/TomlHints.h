// The likely cause of a TOML syntax error, for tolvarctl check to add to the
// device's line: a Windows path in a double-quoted string, an inline table
// broken over lines, a key a bare key cannot spell, a date or a float, the
// first line of a duplicate.
#pragma once

#include <string>

#include "efi/Types.h"

struct ConfigTableSchema;

// A hint for the reader's Message ("unknown escape in string") at Line of
// the document Text, whose top level Schema describes, or empty when no
// likely cause shows. When the cause is on an earlier line (a mistyped
// header that makes a later, correct one fail), *CauseLine is set to it.
std::string TomlErrorHint(const std::string &Text, UINT64 Line, const std::string &Message,
                          const ConfigTableSchema &Schema, UINT64 *CauseLine);
