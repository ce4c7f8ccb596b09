#include "app/ConfigSummary.h"

#include "config/BootEntry.h"
#include "core/Log.h"
#include "efi/String.h"

static const CHAR8 *EntryTypeWord(UINT32 Type) {
  switch (Type) {
    case ENTRY_EFI:
      return "efi";
    case ENTRY_LINUX:
      return "linux";
    case ENTRY_ACTION:
      return "action";
    case ENTRY_XNU:
      return "xnu";
    default:
      return "?";
  }
}

static const CHAR8 *EntryActionWord(UINT32 Action) {
  switch (Action) {
    case ACTION_RESET:
      return "reset";
    case ACTION_SHUTDOWN:
      return "shutdown";
    case ACTION_EXIT:
      return "exit";
    case ACTION_TOOLS:
      return "tools";
    default:
      return "none";
  }
}

// " (default, confirm)" and the like; empty when no flag applies.
static VOID EntryFlags(const BootConfig *Config, UINTN Index, CHAR8 *Flags, UINTN FlagsSize) {
  const CHAR8 *Words[3];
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
  Flags[0] = '\0';
  for (UINTN Word = 0; Word < Count; Word++) {
    AsciiStrCatS(Flags, FlagsSize, Word == 0 ? " (" : ", ");
    AsciiStrCatS(Flags, FlagsSize, Words[Word]);
  }
  if (Count > 0) {
    AsciiStrCatS(Flags, FlagsSize, ")");
  }
}

VOID LogConfigSummary(const BootConfig *Config) {
  LogPrint("config: %u entries, %u drivers, %u dt patches, %u acpi tables, %u slices, %u kits loaded, %u skipped",
           (UINT32)Config->EntryCount, (UINT32)Config->DriverCount, (UINT32)Config->DtPatchCount,
           (UINT32)Config->AcpiTableCount, (UINT32)Config->SliceCount, (UINT32)Config->KitsLoaded,
           (UINT32)Config->KitsSkipped);

  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    const BootEntry *Entry = &Config->Entries[Index];
    const CHAR16 *Title = Entry->Title != nullptr ? Entry->Title : u"?";
    CHAR8 Flags[32];
    EntryFlags(Config, Index, Flags, sizeof(Flags));
    if (Entry->Type == ENTRY_ACTION) {
      LogPrint("config: entry %u '%s' action %a%a", (UINT32)Index, Title, EntryActionWord(Entry->Action), Flags);
    } else {
      LogPrint("config: entry %u '%s' %a %s%a", (UINT32)Index, Title, EntryTypeWord(Entry->Type),
               Entry->Path != nullptr ? Entry->Path : u"-", Flags);
    }
  }
}
