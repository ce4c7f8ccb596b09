// The version comparison of the Boot Loader Specification, which the
// booted systems' own tools use to order kernels: "6.1.0-10" after
// "6.1.0-9", "6.1.0-10~rc1" before "6.1.0-10".
#pragma once

#include "efi/Types.h"

// Negative, zero or positive as First is older than, the same as or newer
// than Second. Null counts as the empty string. Characters other than
// letters, digits and "-.~^" are passed over; a '~' sorts before anything,
// even the end of the other string; then the string that ended is older;
// '-', then '^', then '.' sort before what the other string has there;
// a run of digits (leading zeros passed over) is newer than a run of
// letters, longer numbers newer than shorter ones; letters compare by
// their codes, so upper case is older than lower case, and a longer run
// is newer.
INTN CompareVersions(const CHAR8 *First, const CHAR8 *Second);
