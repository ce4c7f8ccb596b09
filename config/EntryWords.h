// The words of entry types, actions and flags: as the configuration writes
// them, and as the log, the menu and tolvarctl show them. One table each, so
// that what is read and what is shown cannot drift apart.
#pragma once

#include "config/Config.h"

// The type's word ("efi", "linux", "action", "xnu"); Otherwise for any
// other value.
const CHAR8 *EntryTypeWord(UINT32 Type, const CHAR8 *Otherwise = "?");

// The action's word ("reset", "shutdown", "exit", "tools"); "none" for
// ACTION_NONE and any other value.
const CHAR8 *EntryActionWord(UINT32 Action);

// The type or action a configuration word names, compared byte for byte.
// FALSE, with *Type or *Action untouched, for a word that names none.
BOOLEAN EntryTypeFromWord(const CHAR8 *Word, UINT32 *Type);
BOOLEAN EntryActionFromWord(const CHAR8 *Word, UINT32 *Action);

// The most flags one entry can carry.
#define ENTRY_FLAG_WORDS_MAX 3

// Fills Words with the flags of Config's entry Index, in this order:
// "default" (for the entry DefaultIndex: the configuration's default, or
// the one the boot guard chose for the run), "fallback", "confirm"; returns
// how many apply.
UINTN EntryFlagWords(const BootConfig *Config, UINTN Index, UINT64 DefaultIndex,
                     const CHAR8 *Words[ENTRY_FLAG_WORDS_MAX]);
