#include "config/VersionCompare.h"

namespace {

BOOLEAN IsDigit(CHAR8 C) { return C >= '0' && C <= '9' ? TRUE : FALSE; }
BOOLEAN IsLetter(CHAR8 C) { return (C | 0x20) >= 'a' && (C | 0x20) <= 'z' ? TRUE : FALSE; }

// Where a character sorts against another at the same place: '-', '^',
// '.' and a '~' after the one that came first, in that order, before
// letters and digits; -1 for characters that do not count.
const INTN kRankRun = 4;
INTN RankOf(CHAR8 C) {
  if (IsDigit(C) || IsLetter(C)) {
    return kRankRun;
  }
  return C == '-' ? 0 : (C == '^' ? 1 : (C == '.' ? 2 : (C == '~' ? 3 : -1)));
}

INTN Order(UINTN First, UINTN Second) { return First < Second ? -1 : (First > Second ? 1 : 0); }

}  // namespace

INTN CompareVersions(const CHAR8 *First, const CHAR8 *Second) {
  const CHAR8 *A = First != nullptr ? First : "";
  const CHAR8 *B = Second != nullptr ? Second : "";
  while (TRUE) {
    while (*A != '\0' && RankOf(*A) < 0) {
      A++;
    }
    while (*B != '\0' && RankOf(*B) < 0) {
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
    const INTN RankA = RankOf(*A);
    const INTN RankB = RankOf(*B);
    if (RankA != RankB) {
      return RankA < RankB ? -1 : 1;
    }
    if (RankA != kRankRun) {
      A++;
      B++;
      continue;
    }

    // Runs of digits (a number is newer than letters, leading zeros do not
    // count, a longer number is newer) or of letters (by their codes, then
    // the longer run is newer).
    const BOOLEAN Number = IsDigit(*A);
    if (Number != IsDigit(*B)) {
      return Number ? 1 : -1;
    }
    BOOLEAN (*InRun)(CHAR8) = Number ? IsDigit : IsLetter;
    while (Number && *A == '0') {
      A++;
    }
    while (Number && *B == '0') {
      B++;
    }
    UINTN LengthA = 0;
    UINTN LengthB = 0;
    while (InRun(A[LengthA])) {
      LengthA++;
    }
    while (InRun(B[LengthB])) {
      LengthB++;
    }
    if (Number && LengthA != LengthB) {
      return Order(LengthA, LengthB);
    }
    for (UINTN Index = 0; Index < LengthA && Index < LengthB; Index++) {
      if (A[Index] != B[Index]) {
        return Order((UINT8)A[Index], (UINT8)B[Index]);
      }
    }
    if (LengthA != LengthB) {
      return Order(LengthA, LengthB);
    }
    A += LengthA;
    B += LengthB;
  }
}
