/*
 * Logs the configuration as it stands at the call, changing nothing: one line of counts, then one
 * line per entry, ending in the flag words joined in a small stack buffer.
 */
#include "app/ConfigSummary.h"

#include "config/BootEntry.h"
#include "config/EntryWords.h"
#include "core/Log.h"
#include "efi/String.h"

// " (default, confirm)" and the like; empty when no flag applies.
static VOID EntryFlags(const BootConfig *Config, UINTN Index, UINT64 DefaultIndex, CHAR8 *Flags, UINTN FlagsSize) {
  const CHAR8 *Words[ENTRY_FLAG_WORDS_MAX];
  const UINTN Count = EntryFlagWords(Config, Index, DefaultIndex, Words);
  // The appends below need a terminated string to start from, and an entry without flags keeps
  // this empty one.
  Flags[0] = '\0';
  for (UINTN Word = 0; Word < Count; Word++) {
    AsciiStrCatS(Flags, FlagsSize, Word == 0 ? " (" : ", ");
    AsciiStrCatS(Flags, FlagsSize, Words[Word]);
  }
  if (Count > 0) {
    AsciiStrCatS(Flags, FlagsSize, ")");
  }
}

VOID LogConfigSummary(const BootConfig *Config, UINT64 DefaultIndex) {
  LogPrint("config: %u entries, %u drivers, %u dt patches, %u acpi tables, %u slices, %u kits loaded, %u skipped",
           (UINT32)Config->EntryCount, (UINT32)Config->DriverCount, (UINT32)Config->DtPatchCount,
           (UINT32)Config->AcpiTableCount, (UINT32)Config->SliceCount, (UINT32)Config->KitsLoaded,
           (UINT32)Config->KitsSkipped);

  for (UINTN Index = 0; Index < Config->EntryCount; Index++) {
    const BootEntry *Entry = &Config->Entries[Index];
    const CHAR16 *Title = Entry->Title != nullptr ? Entry->Title : u"?";
    // Must hold the joined flags with their zero: " (default, confirm)" takes 20 of the 32 bytes.
    CHAR8 Flags[32];
    EntryFlags(Config, Index, DefaultIndex, Flags, sizeof(Flags));
    if (Entry->Type == ENTRY_ACTION) {
      LogPrint("config: entry %u '%s' action %a%a", (UINT32)Index, Title, EntryActionWord(Entry->Action), Flags);
    } else {
      // Title and path are CHAR16 and print with %s, type word and flags with %a; a null path
      // shows as a dash.
      LogPrint("config: entry %u '%s' %a %s%a", (UINT32)Index, Title, EntryTypeWord(Entry->Type),
               Entry->Path.Text != nullptr ? Entry->Path.Text : u"-", Flags);
    }
  }
}
