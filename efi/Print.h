// The PrintLib dialect of formatted output.
//
// Directives: %a (CHAR8 text), %s (CHAR16 text), %c (CHAR16 character),
// %r (EFI_STATUS name), %g (EFI_GUID pointer), %d %u %x %X (32-bit unless
// the l flag is given: %ld %lu %lx %lX take 64 bits), %p (pointer), %%.
// Flags: '-' left justify, '0' zero fill, '+' and ' ' sign, ',' thousands,
// a width as digits or '*', and a precision '.N' or '.*'. A null text prints
// "<null string>". Buffer sizes are in bytes and include the terminating
// zero; output that does not fit is cut. The results count characters
// written, the terminating zero excluded.
#pragma once

#include "efi/Types.h"

UINTN AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);
// CHAR16 output from an ASCII format.
UINTN UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...);
UINTN UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker);

// The name %r prints for Status ("Success", "Not Found", ...), or null when
// the status has no name.
const CHAR8 *StatusName(EFI_STATUS Status);
