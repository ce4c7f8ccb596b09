#include "config/LoaderEntryText.h"

#include "config/ConfigSchema.h"
#include "core/Paths.h"
#include "efi/String.h"

namespace {

// The keys from LOADER_KEY_TITLE on, in order.
const CHAR8 *const kKeys[] = {"title",  "version", "machine-id", "sort-key",           "linux",       "initrd",
                              "efi",    "options", "devicetree", "devicetree-overlay", "architecture"};
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == LOADER_KEY_COUNT - LOADER_KEY_TITLE, "one word per key");
const ConfigWordList kKeyWords = {kKeys, sizeof(kKeys) / sizeof(kKeys[0]), LOADER_KEY_TITLE, FALSE};

BOOLEAN IsBlank(CHAR8 C) { return C == ' ' || C == '\t' || C == '\r'; }

BOOLEAN IsDigit(CHAR16 C) { return C >= '0' && C <= '9'; }

}  // namespace

UINT32 LoaderEntryKeyOf(const CHAR8 *Word) {
  UINT32 Key = LOADER_KEY_UNKNOWN;
  ConfigListWordValue(&kKeyWords, Word, &Key);
  return Key;
}

const CHAR8 *LoaderEntryKeyWord(UINT32 Key) { return ConfigListValueWord(&kKeyWords, Key, "?"); }

BOOLEAN LoaderEntryKeyIsPath(UINT32 Key) {
  return Key == LOADER_KEY_LINUX || Key == LOADER_KEY_INITRD || Key == LOADER_KEY_EFI ||
                 Key == LOADER_KEY_DEVICETREE || Key == LOADER_KEY_DEVICETREE_OVERLAY
             ? TRUE
             : FALSE;
}

BOOLEAN LoaderEntryNextLine(CHAR8 **Cursor, UINT32 *LineNumber, LoaderEntryLine *Line) {
  CHAR8 *Text = *Cursor;
  while (*Text != '\0') {
    CHAR8 *Start = Text;
    while (*Text != '\0' && *Text != '\n') {
      Text++;
    }
    CHAR8 *End = Text;
    if (*Text == '\n') {
      *Text++ = '\0';
    }
    (*LineNumber)++;

    while (IsBlank(*Start)) {
      Start++;
    }
    while (End > Start && IsBlank(End[-1])) {
      End--;
    }
    *End = '\0';
    if (*Start == '\0' || *Start == '#') {
      continue;
    }

    CHAR8 *Value = Start;
    while (*Value != '\0' && !IsBlank(*Value)) {
      Value++;
    }
    if (*Value != '\0') {
      *Value++ = '\0';
      while (IsBlank(*Value)) {
        Value++;
      }
    }
    Line->Key = Start;
    Line->Value = Value;
    Line->Number = *LineNumber;
    *Cursor = Text;
    return TRUE;
  }
  *Cursor = Text;
  return FALSE;
}

BOOLEAN LoaderEntryFileNameValid(const CHAR16 *Name) {
  static const CHAR16 kSuffix[] = u".conf";
  const UINTN SuffixLength = sizeof(kSuffix) / sizeof(CHAR16) - 1;
  const UINTN Length = StrLen(Name);
  if (Length <= SuffixLength || Length > 255 || StrCaseCompare(Name + Length - SuffixLength, kSuffix) != 0) {
    return FALSE;
  }
  // A name that is all boot counter ("+3.conf") leaves no id to name it by.
  UINTN IdLength = 0;
  INT64 TriesLeft = -1;
  LoaderEntryIdOf(Name, SuffixLength, &IdLength, &TriesLeft);
  if (IdLength == 0) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < Length; Index++) {
    const CHAR16 C = Name[Index];
    const BOOLEAN Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z');
    if (!Letter && !IsDigit(C) && C != '+' && C != '-' && C != '_' && C != '.' && C != '~' && C != '^') {
      return FALSE;
    }
  }
  return TRUE;
}

VOID LoaderEntryIdOf(const CHAR16 *Name, UINTN SuffixLength, UINTN *IdLength, INT64 *TriesLeft) {
  UINTN Length = StrLen(Name);
  Length = Length > SuffixLength ? Length - SuffixLength : 0;
  *IdLength = Length;
  *TriesLeft = -1;

  // The counter: '+', digits, and perhaps '-' and digits, at the end.
  UINTN Plus = Length;
  while (Plus > 0 && Name[Plus - 1] != '+') {
    Plus--;
  }
  UINTN At = Plus;
  INT64 Left = 0;
  while (At < Length && IsDigit(Name[At])) {
    Left = Left < 100000000 ? Left * 10 + (Name[At] - '0') : Left;
    At++;
  }
  if (Plus == 0 || At == Plus) {
    return;
  }
  if (At < Length && Name[At] == '-' && At + 1 < Length) {
    At++;
    while (At < Length && IsDigit(Name[At])) {
      At++;
    }
  }
  if (At == Length) {
    *IdLength = Plus - 1;
    *TriesLeft = Left;
  }
}

BOOLEAN LoaderMachineIdValid(const CHAR8 *Text) {
  UINTN Length = 0;
  for (; Text[Length] != '\0'; Length++) {
    const CHAR8 C = Text[Length];
    if (!((C >= '0' && C <= '9') || (C >= 'a' && C <= 'f'))) {
      return FALSE;
    }
  }
  return Length == 32 ? TRUE : FALSE;
}

BOOLEAN OsReleaseValue(const CHAR8 *Text, UINTN TextSize, const CHAR8 *Key, CHAR8 *Value, UINTN ValueSize) {
  const UINTN KeyLength = AsciiStrLen(Key);
  const CHAR8 *End = Text + TextSize;
  for (const CHAR8 *Line = Text; Line + KeyLength < End; Line++) {
    if ((Line != Text && Line[-1] != '\n') || AsciiStrnCmp(Line, Key, KeyLength) != 0 || Line[KeyLength] != '=') {
      continue;
    }
    const CHAR8 *At = Line + KeyLength + 1;
    const CHAR8 Quote = At < End && (*At == '"' || *At == '\'') ? *At++ : '\n';
    UINTN Length = 0;
    while (At < End && *At != Quote && *At != '\n' && *At != '\0' && Length + 1 < ValueSize) {
      Value[Length++] = *At++;
    }
    Value[Length] = '\0';
    return Length > 0 ? TRUE : FALSE;
  }
  return FALSE;
}
