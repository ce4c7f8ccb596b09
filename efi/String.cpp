// String and GUID-text helpers with BaseLib's checks and results.
//
// The CHAR8 and CHAR16 functions share one template each, so both widths
// check their parameters the same way.
#include "efi/String.h"

namespace {

// BaseLib's default limit for string sizes, of either width.
const UINTN kStringSizeMax = 1000000;

template <typename CharT>
UINTN LengthOf(const CharT *String) {
  UINTN Length = 0;
  if (String != nullptr) {
    while (String[Length] != 0) {
      Length++;
    }
  }
  return Length;
}

template <typename CharT>
UINTN BoundedLengthOf(const CharT *String, UINTN MaxSize) {
  UINTN Length = 0;
  if (String != nullptr) {
    while (Length < MaxSize && String[Length] != 0) {
      Length++;
    }
  }
  return Length;
}

// Characters compare as unsigned values, so the sign of the result does not
// depend on the signedness of char.
template <typename CharT>
UINT32 CharValue(CharT Character) {
  return sizeof(CharT) == 1 ? (UINT32)(UINT8)Character : (UINT32)Character;
}

UINT32 FoldValue(UINT32 Value) { return (Value >= 'a' && Value <= 'z') ? Value - ('a' - 'A') : Value; }

// Compares at most Length characters; null counts as "".
template <typename CharT>
INTN CompareStrings(const CharT *First, const CharT *Second, UINTN Length, BOOLEAN Fold) {
  static const CharT Empty[1] = {0};
  First = First != nullptr ? First : Empty;
  Second = Second != nullptr ? Second : Empty;
  for (UINTN Index = 0; Index < Length; Index++) {
    UINT32 A = CharValue(First[Index]);
    UINT32 B = CharValue(Second[Index]);
    if (Fold) {
      A = FoldValue(A);
      B = FoldValue(B);
    }
    if (A != B || A == 0) {
      return (INTN)A - (INTN)B;
    }
  }
  return 0;
}

BOOLEAN Overlaps(const VOID *First, UINTN FirstSize, const VOID *Second, UINTN SecondSize) {
  UINTN A = (UINTN)First;
  UINTN B = (UINTN)Second;
  return ((A >= B && A < B + SecondSize) || (B >= A && B < A + FirstSize)) ? TRUE : FALSE;
}

// Every failure leaves an empty destination behind, so a caller that
// ignores the status still holds a valid string.
template <typename CharT>
RETURN_STATUS FailCopy(CharT *Destination, UINTN DestMax, RETURN_STATUS Status) {
  if (Destination != nullptr && DestMax != 0 && DestMax <= kStringSizeMax) {
    Destination[0] = 0;
  }
  return Status;
}

template <typename CharT>
RETURN_STATUS CheckDestination(const CharT *Destination, UINTN DestMax, const CharT *Source) {
  if (Destination == nullptr || Source == nullptr || DestMax > kStringSizeMax || DestMax == 0) {
    return RETURN_INVALID_PARAMETER;
  }
  return RETURN_SUCCESS;
}

// Copies up to Length characters of Source; the unbounded copy passes
// Length = MAX_UINTN.
template <typename CharT>
RETURN_STATUS CopyString(CharT *Destination, UINTN DestMax, const CharT *Source, UINTN Length) {
  RETURN_STATUS Status = CheckDestination(Destination, DestMax, Source);
  if (RETURN_ERROR(Status)) {
    return FailCopy(Destination, DestMax, Status);
  }
  UINTN SourceLength = BoundedLengthOf(Source, DestMax < Length ? DestMax : Length);
  if (DestMax <= Length && SourceLength >= DestMax) {
    return FailCopy(Destination, DestMax, RETURN_BUFFER_TOO_SMALL);
  }
  if (Overlaps(Destination, DestMax * sizeof(CharT), Source, (SourceLength + 1) * sizeof(CharT))) {
    return FailCopy(Destination, DestMax, RETURN_ACCESS_DENIED);
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[Index] = Source[Index];
  }
  Destination[SourceLength] = 0;
  return RETURN_SUCCESS;
}

template <typename CharT>
RETURN_STATUS BoundedCopyString(CharT *Destination, UINTN DestMax, const CharT *Source, UINTN Length) {
  if (Length > kStringSizeMax) {
    return FailCopy(Destination, DestMax, RETURN_INVALID_PARAMETER);
  }
  return CopyString(Destination, DestMax, Source, Length);
}

template <typename CharT>
RETURN_STATUS AppendString(CharT *Destination, UINTN DestMax, const CharT *Source) {
  RETURN_STATUS Status = CheckDestination(Destination, DestMax, Source);
  if (RETURN_ERROR(Status)) {
    return FailCopy(Destination, DestMax, Status);
  }
  UINTN DestinationLength = BoundedLengthOf(Destination, DestMax);
  UINTN Room = DestMax - DestinationLength;
  if (Room == 0) {
    return FailCopy(Destination, DestMax, RETURN_BAD_BUFFER_SIZE);
  }
  UINTN SourceLength = BoundedLengthOf(Source, Room);
  if (SourceLength >= Room) {
    return FailCopy(Destination, DestMax, RETURN_BUFFER_TOO_SMALL);
  }
  if (Overlaps(Destination, DestMax * sizeof(CharT), Source, (SourceLength + 1) * sizeof(CharT))) {
    return FailCopy(Destination, DestMax, RETURN_ACCESS_DENIED);
  }
  for (UINTN Index = 0; Index < SourceLength; Index++) {
    Destination[DestinationLength + Index] = Source[Index];
  }
  Destination[DestinationLength + SourceLength] = 0;
  return RETURN_SUCCESS;
}


// Digits hex digits at String into a number; FALSE when one is not a digit
// (the terminator included, so a short text stops there).
BOOLEAN ReadHexField(const CHAR8 *String, UINTN Digits, UINT64 *Value) {
  UINT64 Result = 0;
  for (UINTN Index = 0; Index < Digits; Index++) {
    INTN Digit = HexDigitValue(String[Index]);
    if (Digit < 0) {
      return FALSE;
    }
    Result = (Result << 4) | (UINT64)Digit;
  }
  *Value = Result;
  return TRUE;
}

// Shared by the decimal and hex readers: Radix 10 or 16.
RETURN_STATUS StringToUintn(const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data, UINT32 Radix) {
  if (String == nullptr || Data == nullptr || BoundedLengthOf(String, kStringSizeMax + 1) > kStringSizeMax) {
    return RETURN_INVALID_PARAMETER;
  }
  if (EndPointer != nullptr) {
    *EndPointer = const_cast<CHAR8 *>(String);
  }
  while (*String == ' ' || *String == '\t') {
    String++;
  }
  BOOLEAN SkippedZero = FALSE;
  while (*String == '0') {
    String++;
    SkippedZero = TRUE;
  }
  if (Radix == 16 && (*String == 'x' || *String == 'X')) {
    if (!SkippedZero) {
      // An 'x' without its zero is no number at all.
      *Data = 0;
      return RETURN_SUCCESS;
    }
    String++;
  }
  UINTN Value = 0;
  for (;;) {
    INTN Digit = HexDigitValue(*String);
    if (Digit < 0 || (UINT32)Digit >= Radix) {
      break;
    }
    if (Value > (MAX_UINTN - (UINTN)Digit) / Radix) {
      *Data = MAX_UINTN;
      if (EndPointer != nullptr) {
        *EndPointer = const_cast<CHAR8 *>(String);
      }
      return RETURN_UNSUPPORTED;
    }
    Value = Value * Radix + (UINTN)Digit;
    String++;
  }
  *Data = Value;
  if (EndPointer != nullptr) {
    *EndPointer = const_cast<CHAR8 *>(String);
  }
  return RETURN_SUCCESS;
}

}  // namespace

INTN HexDigitValue(CHAR8 Character) {
  if (Character >= '0' && Character <= '9') {
    return Character - '0';
  }
  if (Character >= 'a' && Character <= 'f') {
    return Character - 'a' + 10;
  }
  if (Character >= 'A' && Character <= 'F') {
    return Character - 'A' + 10;
  }
  return -1;
}

UINTN AsciiStrLen(const CHAR8 *String) { return LengthOf(String); }
UINTN AsciiStrnLenS(const CHAR8 *String, UINTN MaxSize) { return BoundedLengthOf(String, MaxSize); }
UINTN AsciiStrSize(const CHAR8 *String) { return String != nullptr ? LengthOf(String) + 1 : 0; }
UINTN StrLen(const CHAR16 *String) { return LengthOf(String); }
UINTN StrnLenS(const CHAR16 *String, UINTN MaxSize) { return BoundedLengthOf(String, MaxSize); }
UINTN StrSize(const CHAR16 *String) { return String != nullptr ? (LengthOf(String) + 1) * sizeof(CHAR16) : 0; }

INTN AsciiStrCmp(const CHAR8 *First, const CHAR8 *Second) { return CompareStrings(First, Second, MAX_UINTN, FALSE); }
INTN AsciiStrnCmp(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  return CompareStrings(First, Second, Length, FALSE);
}
INTN AsciiStriCmp(const CHAR8 *First, const CHAR8 *Second) { return CompareStrings(First, Second, MAX_UINTN, TRUE); }
INTN StrCmp(const CHAR16 *First, const CHAR16 *Second) { return CompareStrings(First, Second, MAX_UINTN, FALSE); }
INTN StrnCmp(const CHAR16 *First, const CHAR16 *Second, UINTN Length) {
  return CompareStrings(First, Second, Length, FALSE);
}

RETURN_STATUS AsciiStrCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return CopyString(Destination, DestMax, Source, MAX_UINTN);
}
RETURN_STATUS AsciiStrnCpyS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source, UINTN Length) {
  return BoundedCopyString(Destination, DestMax, Source, Length);
}
RETURN_STATUS AsciiStrCatS(CHAR8 *Destination, UINTN DestMax, const CHAR8 *Source) {
  return AppendString(Destination, DestMax, Source);
}
RETURN_STATUS StrCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return CopyString(Destination, DestMax, Source, MAX_UINTN);
}
RETURN_STATUS StrnCpyS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source, UINTN Length) {
  return BoundedCopyString(Destination, DestMax, Source, Length);
}
RETURN_STATUS StrCatS(CHAR16 *Destination, UINTN DestMax, const CHAR16 *Source) {
  return AppendString(Destination, DestMax, Source);
}

CHAR8 AsciiCharToUpper(CHAR8 Char) { return (Char >= 'a' && Char <= 'z') ? (CHAR8)(Char - ('a' - 'A')) : Char; }
CHAR16 CharToUpper(CHAR16 Char) { return (Char >= u'a' && Char <= u'z') ? (CHAR16)(Char - (u'a' - u'A')) : Char; }

RETURN_STATUS AsciiStrToGuid(const CHAR8 *String, EFI_GUID *Guid) {
  if (String == nullptr || Guid == nullptr) {
    return RETURN_INVALID_PARAMETER;
  }
  // Each group must be complete before the next character is looked at, so
  // a short text never reads past its terminator.
  UINT64 Data1, Data2, Data3, Clock, Node;
  if (!ReadHexField(String, 8, &Data1) || String[8] != '-' || !ReadHexField(String + 9, 4, &Data2) ||
      String[13] != '-' || !ReadHexField(String + 14, 4, &Data3) || String[18] != '-' ||
      !ReadHexField(String + 19, 4, &Clock) || String[23] != '-' || !ReadHexField(String + 24, 12, &Node)) {
    return RETURN_UNSUPPORTED;
  }
  Guid->Data1 = (UINT32)Data1;
  Guid->Data2 = (UINT16)Data2;
  Guid->Data3 = (UINT16)Data3;
  Guid->Data4[0] = (UINT8)(Clock >> 8);
  Guid->Data4[1] = (UINT8)Clock;
  for (UINTN Index = 0; Index < 6; Index++) {
    Guid->Data4[2 + Index] = (UINT8)(Node >> (8 * (5 - Index)));
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiStrHexToBytes(const CHAR8 *String, UINTN Length, UINT8 *Buffer, UINTN MaxBufferSize) {
  if (String == nullptr || Buffer == nullptr || Length > kStringSizeMax || (Length & 1) != 0) {
    return RETURN_INVALID_PARAMETER;
  }
  if (MaxBufferSize < Length / 2) {
    return RETURN_BUFFER_TOO_SMALL;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    if (HexDigitValue(String[Index]) < 0) {
      return RETURN_UNSUPPORTED;
    }
  }
  for (UINTN Index = 0; Index < Length; Index += 2) {
    Buffer[Index / 2] = (UINT8)((HexDigitValue(String[Index]) << 4) | HexDigitValue(String[Index + 1]));
  }
  return RETURN_SUCCESS;
}

RETURN_STATUS AsciiStrDecimalToUintnS(const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return StringToUintn(String, EndPointer, Data, 10);
}

RETURN_STATUS AsciiStrHexToUintnS(const CHAR8 *String, CHAR8 **EndPointer, UINTN *Data) {
  return StringToUintn(String, EndPointer, Data, 16);
}
