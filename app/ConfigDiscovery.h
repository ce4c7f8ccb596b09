// Where the configuration comes from: the one tolvar.toml that is loaded,
// or the built-in configuration with an entry for every other volume's
// removable-media loader, and the guarantees the menu relies on afterwards.
#pragma once

#include "config/Config.h"

// The configuration file, at the same path on every volume.
#define CONFIG_FILE_PATH u"\\EFI\\Tolvar\\tolvar.toml"
// The standard removable-media loader of AArch64 machines.
#define REMOVABLE_LOADER_PATH u"\\EFI\\BOOT\\BOOTAA64.EFI"

// Fills Config (zero-filled here first) from the first tolvar.toml found:
// on the boot RAM disk (RamDisk, null when none was published), then on the
// application's own volume, then on every file system. A file that does not parse ends the search. Without a
// usable file the built-in configuration is loaded, with the removable
// loaders of the other volumes. Either way the entries of the installed
// systems (config/LoaderEntries.h) of the application's volume and of an
// Extended Boot Loader partition come after the configuration's. Afterwards there is at least one entry and,
// when any entry can do without one, a default that asks no confirmation.
VOID DiscoverConfiguration(BootConfig *Config, EFI_HANDLE ImageHandle, EFI_HANDLE RamDisk);

// What became of looking for the configuration file on one volume.
enum ConfigLoadResult : UINT32 {
  CONFIG_NOT_FOUND = 0,    // the volume has no readable file; nothing was reported
  CONFIG_PARSE_ERROR = 1,  // the file does not parse: reported through ConfigError
  CONFIG_LOADED = 2,       // read, parsed and loaded into Config (its faulty items do not change that)
  CONFIG_UNREADABLE = 3,   // the file is there but cannot be read whole (too large, a read error): logged
};

// Loads Volume's tolvar.toml into Config.
ConfigLoadResult LoadConfigFromVolume(BootConfig *Config, EFI_HANDLE Volume);

// Adds the installed systems' own entries (ReadLoaderEntries), then an
// entry for each volume holding \EFI\BOOT\BOOTAA64.EFI, except the
// application's own file, in front of the last (up to three) entries.
// Returns the number of entries added.
UINTN AddRemovableLoaders(BootConfig *Config, EFI_HANDLE ImageHandle);
