// The PrintLib dialect of formatted output.
//
// Directives: %a (CHAR8 text), %s (CHAR16 text), %c (CHAR16 character),
// %r (EFI_STATUS name), %g (EFI_GUID pointer), %d %i %u %x %X (32-bit unless
// the l flag is given: %ld %lu %lx %lX take 64 bits), %p (pointer), %%.
// Flags: '-' left justify, '0' zero fill, '+' and ' ' sign, ',' thousands,
// a width as digits or '*' (an int; negative means left justify), and a
// precision '.N' or '.*' (most characters of a text, which then need not
// end with a zero, as with C's printf; least digits of a number). Hex digits are upper case, in %x, %p, %g and unknown %r codes
// alike; %X is zero-filled to its width. A null text prints "<null string>",
// a null GUID "<null guid>"; an unknown directive prints its character.
// A line feed in the format becomes CR LF ("\r\n" and "\n\r" stay one CR LF);
// arguments are copied unchanged. CHAR16 text in CHAR8 output keeps the low
// byte of each character. Buffer sizes are in bytes for both variants and
// include the terminating zero; output that does not fit is cut, and a null
// buffer or one too small for the zero gets nothing. The results count
// characters written, the terminating zero excluded.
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
