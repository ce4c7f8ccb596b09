// String and GUID-text helpers in the BaseLib style. Sizes and lengths are
// in characters unless the name says otherwise. A null string counts as the
// empty string for the length and comparison functions.
//
// The *S functions check their parameters in BaseLib's order and return
// RETURN_SUCCESS or the first failed check: RETURN_INVALID_PARAMETER for a
// null pointer, a DestMax of 0, or a DestMax or Length above 1,000,000;
// RETURN_BAD_BUFFER_SIZE when AsciiStrCatS/StrCatS find no terminator
// within DestMax; RETURN_BUFFER_TOO_SMALL when the result does not fit;
// RETURN_ACCESS_DENIED when source and destination overlap. On any failure
// they leave an empty string in the destination when there is one to write.
#pragma once

#include "efi/Types.h"

// The BaseLib return codes share their values with the EFI status codes.
#ifndef RETURN_SUCCESS
#define RETURN_SUCCESS EFI_SUCCESS
#define RETURN_INVALID_PARAMETER EFI_INVALID_PARAMETER
#define RETURN_UNSUPPORTED EFI_UNSUPPORTED
#define RETURN_BAD_BUFFER_SIZE EFI_BAD_BUFFER_SIZE
#define RETURN_BUFFER_TOO_SMALL EFI_BUFFER_TOO_SMALL
#define RETURN_ACCESS_DENIED EFI_ACCESS_DENIED
#endif

UINTN AsciiStrLen(const CHAR8 *String);
// The *nLenS functions count at most MaxSize characters; 0 for null.
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize);
UINTN AsciiStrSize(const CHAR8 *String);  // bytes, zero included
UINTN StrLen(const CHAR16 *String);
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize);
UINTN StrSize(const CHAR16 *String);  // bytes, zero included

INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second);
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length);
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second);  // ASCII letters fold
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second);
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length);

RETURN_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
RETURN_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length);
RETURN_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source);
RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);
RETURN_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length);
RETURN_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source);

CHAR8 AsciiCharToUpper(CHAR8 Char);
CHAR16 CharToUpper(CHAR16 Char);

// The characters of a GUID's text form, without a terminating zero.
#define GUID_TEXT_LENGTH 36

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (hex digits of either case) to a
// GUID; the last eight bytes go into Data4 in the order written. Like
// BaseLib it looks only at those 36 characters: callers that need the text
// to end there check its length. RETURN_INVALID_PARAMETER for a null
// pointer, RETURN_UNSUPPORTED for a malformed text; Guid is written only on
// success.
RETURN_STATUS AsciiStrToGuid(const CHAR8 *String, EFI_GUID *Guid);
// The value of one hex digit (0-9, a-f, A-F), or -1 for any other character.
INTN HexDigitValue(CHAR8 Character);

// Length hex digits to Length / 2 bytes, the first digit of each pair the
// high nibble. Checked in this order: null pointers or an odd Length give
// RETURN_INVALID_PARAMETER, MaxBufferSize below Length / 2 gives
// RETURN_BUFFER_TOO_SMALL, a character that is not a hex digit among the
// first Length gives RETURN_UNSUPPORTED. Buffer is written only on success.
RETURN_STATUS AsciiStrHexToBytes(const CHAR8 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize);
// Decimal and hexadecimal text to a number, as BaseLib reads it: leading
// spaces and tabs are skipped, then leading zeros, and for hex one 'x' or
// 'X' right after a zero. Digits are read as far as they go; EndPointer
// (optional) gets the first character not used. Text without digits is not
// an error: *Data is 0 and EndPointer points behind the skipped blanks (at
// the start for a hex text whose 'x' has no zero before it). A value beyond
// MAX_UINTN gives RETURN_UNSUPPORTED, *Data = MAX_UINTN and EndPointer at the
// digit that overflowed. Null String or Data: RETURN_INVALID_PARAMETER.
RETURN_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
RETURN_STATUS AsciiStrHexToUintnS(const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data);
