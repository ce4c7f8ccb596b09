// Kits: directories of material for one kind of machine, each described by a
// Kit.toml, whose contributions join the configuration's global lists.
#pragma once

#include "config/Config.h"

// The file describing a kit, in the kit's directory.
#define KIT_DESCRIPTION_NAME "Kit.toml"

// The kits step of loading: KitsVisit with KitLoad for every kit.
VOID KitsLoad(BootConfig *Config, const TomlNode *Root);

// Called once per kit directory found, with its volume path; the path is
// the caller's and lives only during the call.
typedef VOID (*KitVisitor)(BootConfig *Config, const CHAR16 *KitPath, VOID *Context);

// Finds the kits of the configuration Root on Config->ConfigVolume and
// hands each to Visit, in loading order:
//   1. every [[kit]] table that is not disabled (enabled = false) and has a
//      string path, resolved against \EFI\Tolvar; the others are passed
//      over silently;
//   2. when [kits] autoload = true, every name in the directory [kits]
//      directory (default "Kits", resolved against \EFI\Tolvar) that is
//      longer than ".kit" and ends in it (letter case ignored), sorted
//      without regard to letter case. A directory that cannot be opened
//      gives none, and so does one whose names find no memory.
// A kit listed and also found automatically is visited twice.
VOID KitsVisit(BootConfig *Config, const TomlNode *Root, KitVisitor Visit, VOID *Context);

// Loads the kit at KitPath on Volume: reads and checks its Kit.toml, tests
// its [match] conditions and, when they hold, appends its drivers,
// overlays (read now), patches, ACPI tables and kexts to Config's global
// lists behind the source label "kit <name>". Counts the kit in KitsLoaded
// or KitsSkipped. Outcomes go to the log:
//   "kit %s: no Kit.toml (%r)", "kit %s: <parser message>",
//   "kit %s: needs [kit] name and schema = 1"   (ConfigError, skipped)
//   "kit %a %a: not loaded, [match] %a not satisfied"  (log only, skipped)
//   "kit %a %a: loaded"                          (log only)
// Faulty items of a loaded kit are reported by their readers and left out.
VOID KitLoad(BootConfig *Config, EFI_HANDLE Volume, const CHAR16 *KitPath);
