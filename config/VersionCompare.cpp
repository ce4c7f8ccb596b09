#include "config/VersionCompare.h"

namespace {

BOOLEAN IsDigit(CHAR8 C) { return C >= '0' && C <= '9'; }
BOOLEAN IsLetter(CHAR8 C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
BOOLEAN Counts(CHAR8 C) {
  return IsDigit(C) || IsLetter(C) || C == '-' || C == '.' || C == '~' || C == '^';
}

INTN Order(UINTN First, UINTN Second) { return First < Second ? -1 : (First > Second ? 1 : 0); }

// The length of the run at Text of characters Is accepts.
UINTN RunLength(const CHAR8 *Text, BOOLEAN (*Is)(CHAR8)) {
  UINTN Length = 0;
  while (Is(Text[Length])) {
    Length++;
  }
  return Length;
}

// Compares Length bytes by their codes.
INTN CompareBytes(const CHAR8 *First, const CHAR8 *Second, UINTN Length) {
  for (UINTN Index = 0; Index < Length; Index++) {
    if (First[Index] != Second[Index]) {
      return Order((UINT8)First[Index], (UINT8)Second[Index]);
    }
  }
  return 0;
}

}  // namespace

INTN CompareVersions(const CHAR8 *First, const CHAR8 *Second) {
  const CHAR8 *A = First != nullptr ? First : "";
  const CHAR8 *B = Second != nullptr ? Second : "";
  // The separators in the order they decide: the string that has the first
  // one where the other has something else is the older.
  static const CHAR8 kSeparators[] = {'-', '^', '.'};
  while (TRUE) {
    while (*A != '\0' && !Counts(*A)) {
      A++;
    }
    while (*B != '\0' && !Counts(*B)) {
      B++;
    }
    if (*A == '~' || *B == '~') {
      if (*A != *B) {
        return *A == '~' ? -1 : 1;
      }
      A++;
      B++;
    }
    if (*A == '\0' || *B == '\0') {
      return Order(*A != '\0', *B != '\0');
    }

    BOOLEAN Separated = FALSE;
    for (CHAR8 Separator : kSeparators) {
      if (*A == Separator || *B == Separator) {
        if (*A != *B) {
          return *A == Separator ? -1 : 1;
        }
        A++;
        B++;
        Separated = TRUE;
        break;
      }
    }
    if (Separated) {
      continue;
    }

    if (IsDigit(*A) || IsDigit(*B)) {
      // A number is newer than letters.
      if (!IsDigit(*A) || !IsDigit(*B)) {
        return IsDigit(*A) ? 1 : -1;
      }
      while (*A == '0') {
        A++;
      }
      while (*B == '0') {
        B++;
      }
      const UINTN LengthA = RunLength(A, IsDigit);
      const UINTN LengthB = RunLength(B, IsDigit);
      INTN Result = LengthA != LengthB ? Order(LengthA, LengthB) : CompareBytes(A, B, LengthA);
      if (Result != 0) {
        return Result;
      }
      A += LengthA;
      B += LengthB;
      continue;
    }

    const UINTN LengthA = RunLength(A, IsLetter);
    const UINTN LengthB = RunLength(B, IsLetter);
    INTN Result = CompareBytes(A, B, LengthA < LengthB ? LengthA : LengthB);
    if (Result == 0) {
      Result = Order(LengthA, LengthB);
    }
    if (Result != 0) {
      return Result;
    }
    A += LengthA;
    B += LengthB;
  }
}
