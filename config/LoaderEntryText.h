// The text of a Boot Loader Specification entry file
// (/loader/entries/*.conf) and of an image's os-release section, read
// line by line. Pure text handling: the readers that find the files and
// turn them into menu entries are in config/LoaderEntries.cpp.
#pragma once

#include "efi/Types.h"

// The keys of an entry file.
enum LoaderEntryKey : UINT32 {
  LOADER_KEY_UNKNOWN = 0,
  LOADER_KEY_TITLE,
  LOADER_KEY_VERSION,
  LOADER_KEY_MACHINE_ID,
  LOADER_KEY_SORT_KEY,
  LOADER_KEY_LINUX,
  LOADER_KEY_INITRD,
  LOADER_KEY_EFI,
  LOADER_KEY_OPTIONS,
  LOADER_KEY_DEVICETREE,
  LOADER_KEY_DEVICETREE_OVERLAY,
  LOADER_KEY_ARCHITECTURE,
  LOADER_KEY_COUNT,
};

// The key Word names, compared exactly; LOADER_KEY_UNKNOWN for any other.
UINT32 LoaderEntryKeyOf(const CHAR8 *Word);
// The word of a key, for messages; "?" for LOADER_KEY_UNKNOWN.
const CHAR8 *LoaderEntryKeyWord(UINT32 Key);
// TRUE for the keys whose value is a path on the entry's partition.
BOOLEAN LoaderEntryKeyIsPath(UINT32 Key);

// One line of an entry file that holds a key: Key and Value point into the
// text, each ended by a zero written in its place; Value is empty for a key
// without one. Number counts lines from 1.
struct LoaderEntryLine {
  CHAR8 *Key;
  CHAR8 *Value;
  UINT32 Number;
};

// Reads the next key line from *Cursor, which starts at a zero-terminated
// text that this overwrites. Lines end at '\n' (a '\r' before it is
// dropped); blank lines and lines whose first non-blank character is '#'
// are passed over; the key is the first word, the value the rest after the
// blanks that follow it, without blanks at its end. *LineNumber counts the
// lines read so far (start it at 0). FALSE at the end of the text.
BOOLEAN LoaderEntryNextLine(CHAR8 **Cursor, UINT32 *LineNumber, LoaderEntryLine *Line);

// TRUE when Name is a file name an entry may have: 1 to 255 of the ASCII
// letters, digits and "+-_.", ending in ".conf" (ASCII case folded), and
// the "~^" of versions, which kernel-install puts in the names of entries
// for kernels whose versions have them; and with an id left once the
// boot counter is taken off (see LoaderEntryIdOf).
BOOLEAN LoaderEntryFileNameValid(const CHAR16 *Name);

// The entry's id from its file name (or an image's from its name): Length
// characters without the suffix SuffixLength long (".conf", ".efi") and
// without a boot-counting suffix "+LEFT" or "+LEFT-DONE" before it, in
// *IdLength. *TriesLeft is the LEFT number, or -1 when there is no counter.
VOID LoaderEntryIdOf(const CHAR16 *Name, UINTN SuffixLength, UINTN *IdLength, INT64 *TriesLeft);

// TRUE for 32 lower-case hexadecimal digits.
BOOLEAN LoaderMachineIdValid(const CHAR8 *Text);

// The value of Key in os-release text (KEY=value lines, the value perhaps
// in double or single quotes), copied into Value (at most ValueSize bytes
// with its zero, the rest cut). FALSE when the key is not there or its
// value is empty.
BOOLEAN OsReleaseValue(const CHAR8 *Text, UINTN TextSize, const CHAR8 *Key, CHAR8 *Value, UINTN ValueSize);
