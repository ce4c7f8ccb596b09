#include "config/EntryWords.h"

#include "config/BootEntry.h"
#include "config/ReaderSupport.h"
#include "efi/String.h"

namespace {

const ConfigWord kTypeWords[] = {
    {"efi", ENTRY_EFI},
    {"linux", ENTRY_LINUX},
    {"action", ENTRY_ACTION},
    {"xnu", ENTRY_XNU},
};

const ConfigWord kActionWords[] = {
    {"reset", ACTION_RESET},
    {"shutdown", ACTION_SHUTDOWN},
    {"exit", ACTION_EXIT},
    {"tools", ACTION_TOOLS},
};

}  // namespace

const CHAR8 *EntryTypeWord(UINT32 Type, const CHAR8 *Otherwise) {
  return ConfigValueWord(kTypeWords, ARRAY_SIZE(kTypeWords), Type, Otherwise);
}
const CHAR8 *EntryActionWord(UINT32 Action) { return ConfigValueWord(kActionWords, ARRAY_SIZE(kActionWords), Action, "none"); }
BOOLEAN EntryTypeFromWord(const CHAR8 *Word, UINT32 *Type) {
  return ConfigWordValue(kTypeWords, ARRAY_SIZE(kTypeWords), Word, Type);
}
BOOLEAN EntryActionFromWord(const CHAR8 *Word, UINT32 *Action) {
  return ConfigWordValue(kActionWords, ARRAY_SIZE(kActionWords), Word, Action);
}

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
