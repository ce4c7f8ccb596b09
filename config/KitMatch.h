// The [match] conditions of a kit: whether it applies to the running
// machine, judged from the firmware's device tree, its vendor text and the
// protocols it provides.
#pragma once

#include "efi/Types.h"

struct TomlNode;

// A test of one condition text.
typedef BOOLEAN (*KitTextPredicate)(const CHAR8 *Text);

// TRUE when Node is a string that satisfies Predicate, or an array with at
// least one string element that does; FALSE for any other node, null
// included.
BOOLEAN MatchStringOrArray(const TomlNode *Node, KitTextPredicate Predicate);

// TRUE when the root node of the firmware's device tree (a configuration
// table with a sound header) has Text among the strings of a non-empty
// "compatible" property, exactly.
BOOLEAN KitMatchFdtCompatible(const CHAR8 *Text);

// TRUE when the system table's firmware vendor text contains Text (bytes of
// 0x80 and above taken as '?'), letter case counting.
BOOLEAN KitMatchFirmwareVendor(const CHAR8 *Text);

// TRUE when Text is a GUID in the registry format whose protocol the
// firmware provides (LocateProtocol finds it).
BOOLEAN KitMatchProtocol(const CHAR8 *Text);

// The first condition of the [match] table Match that does not hold, tested
// in the order arch, fdt_compatible, firmware_vendor, requires_protocol, or
// null when all hold (a missing key is no condition; so is a null Match):
//   arch               "AARCH64", or an array holding it
//   fdt_compatible     MatchStringOrArray with KitMatchFdtCompatible
//   firmware_vendor    MatchStringOrArray with KitMatchFirmwareVendor
//   requires_protocol  a string, or an array of strings only (an empty one
//                      holds), each satisfying KitMatchProtocol
const CHAR8 *KitFailedCondition(const TomlNode *Match);
