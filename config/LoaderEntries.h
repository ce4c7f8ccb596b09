// Menu entries the installed systems describe themselves, read beside the
// configuration: Boot Loader Specification entry files
// (/loader/entries/*.conf) and unified kernel images (/EFI/Linux/*.efi with
// an .osrel section), on the volume the application was started from and
// on an Extended Boot Loader partition.
#pragma once

#include "config/Config.h"

// The folders read, from the root of each volume.
#define LOADER_ENTRIES_DIRECTORY u"\\loader\\entries"
#define UKI_DIRECTORY u"\\EFI\\Linux"

// Appends the entries of Config->EspVolume and Config->XbootldrVolume (a
// null volume has none) to Config->Entries, ordered so:
// entries whose boot counter says no tries are left last; entries with a
// sort-key before those without, by sort-key, machine-id and then version,
// newest first; the rest by id, newest version first. Paths are taken from
// the root of the volume the file is on. A file that cannot be used is
// reported through ConfigError with its name (and line) and skipped; one
// for another architecture is logged and left out. Ids are chosen by, so
// the first of one id wins: an entry of the configuration over a file, the
// ESP's folders over the Extended Boot Loader partition's, and within a
// folder the name that sorts first (ASCII case folded: "a+3.conf" before
// "a.conf"); a later file is reported naming the first and skipped.
// Returns the number of entries appended.
UINTN ReadLoaderEntries(BootConfig *Config);
