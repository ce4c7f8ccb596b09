#include "config/EntryWords.h"

#include "config/BootEntry.h"
#include "efi/String.h"

namespace {

struct EntryWord {
  const CHAR8 *Word;
  UINT32 Value;
};

const EntryWord kTypeWords[] = {
    {"efi", ENTRY_EFI},
    {"linux", ENTRY_LINUX},
    {"action", ENTRY_ACTION},
    {"xnu", ENTRY_XNU},
};

const EntryWord kActionWords[] = {
    {"reset", ACTION_RESET},
    {"shutdown", ACTION_SHUTDOWN},
    {"exit", ACTION_EXIT},
    {"tools", ACTION_TOOLS},
};

template <UINTN Count>
const CHAR8 *WordOf(const EntryWord (&Table)[Count], UINT32 Value, const CHAR8 *Otherwise) {
  for (const EntryWord &Entry : Table) {
    if (Entry.Value == Value) {
      return Entry.Word;
    }
  }
  return Otherwise;
}

template <UINTN Count>
BOOLEAN ValueOf(const EntryWord (&Table)[Count], const CHAR8 *Word, UINT32 *Value) {
  for (const EntryWord &Entry : Table) {
    if (AsciiStrCmp(Word, Entry.Word) == 0) {
      *Value = Entry.Value;
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

const CHAR8 *EntryTypeWord(UINT32 Type, const CHAR8 *Otherwise) { return WordOf(kTypeWords, Type, Otherwise); }
const CHAR8 *EntryActionWord(UINT32 Action) { return WordOf(kActionWords, Action, "none"); }
BOOLEAN EntryTypeFromWord(const CHAR8 *Word, UINT32 *Type) { return ValueOf(kTypeWords, Word, Type); }
BOOLEAN EntryActionFromWord(const CHAR8 *Word, UINT32 *Action) { return ValueOf(kActionWords, Word, Action); }

UINTN EntryFlagWords(const BootConfig *Config, UINTN Index, const CHAR8 *Words[ENTRY_FLAG_WORDS_MAX]) {
  UINTN Count = 0;
  if (Index == Config->DefaultIndex) {
    Words[Count++] = "default";
  }
  if (Config->FallbackIndex >= 0 && (UINT64)Config->FallbackIndex == Index) {
    Words[Count++] = "fallback";
  }
  if (Config->Entries[Index].Confirm != nullptr) {
    Words[Count++] = "confirm";
  }
  return Count;
}
