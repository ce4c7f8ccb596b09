#include "config/EntryWords.h"

#include "config/BootEntry.h"
#include "config/ConfigSchema.h"
#include "config/ReaderSupport.h"
#include "efi/String.h"


const CHAR8 *EntryTypeWord(UINT32 Type, const CHAR8 *Otherwise) {
  return ConfigListValueWord(&kEntryTypeWords, Type, Otherwise);
}
const CHAR8 *EntryActionWord(UINT32 Action) { return ConfigListValueWord(&kEntryActionWords, Action, "none"); }
BOOLEAN EntryTypeFromWord(const CHAR8 *Word, UINT32 *Type) {
  return ConfigListWordValue(&kEntryTypeWords, Word, Type);
}
BOOLEAN EntryActionFromWord(const CHAR8 *Word, UINT32 *Action) {
  return ConfigListWordValue(&kEntryActionWords, Word, Action);
}

UINTN EntryFlagWords(const BootConfig *Config, UINTN Index, UINT64 DefaultIndex,
                     const CHAR8 *Words[ENTRY_FLAG_WORDS_MAX]) {
  UINTN Count = 0;
  if (Index == DefaultIndex) {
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
