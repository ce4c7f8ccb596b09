// The readers that turn a table of the configuration (or of a kit) into a
// record of the model. Each appends at most one record to its list and
// reports a faulty table through ConfigError behind the Source label; memory
// that runs out drops the record silently. Paths are resolved against
// BaseDirectory and read from Volume.
#pragma once

#include "config/Config.h"

struct BootEntry;
struct DtPatch;
struct VariableSpec;
struct KextSpec;

// A driver table; the image path comes from the key PathKey ("path" in the
// configuration file, "file" in a kit). Appends to Config->Drivers.
VOID ReadDriverSpec(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                    const CHAR8 *Source, const CHAR8 *PathKey);

// A [[dt_patch]] table; an overlay's file is read here.
VOID ReadDtPatch(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                 const CHAR8 *Source, DtPatch **List, UINTN *Count);

// Each member of an entry's [entry.chosen] table, as a "set" patch on
// /chosen.
VOID ReadDtChosen(BootConfig *Config, const TomlNode *Chosen, const CHAR8 *Source, DtPatch **List, UINTN *Count);

// An [[entry.variable]] table.
VOID ReadVariableSpec(BootConfig *Config, const TomlNode *Table, const CHAR8 *Source, VariableSpec **List,
                      UINTN *Count);

// A kext table, of an entry (KitScope FALSE: no "entry" key) or of a kit
// (KitScope TRUE: "entry" names the entry it is staged for). The bundle is
// resolved against BaseDirectory, the property list and executable against
// the bundle. An invalid table is reported and sets *ErrorFlag; so does a
// record that finds no memory, silently, since the boot would miss it. A
// path or id that finds no memory leaves the record Incomplete.
VOID ReadKextSpec(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                  const CHAR8 *Source, BOOLEAN KitScope, KextSpec **List, UINTN *Count, BOOLEAN *ErrorFlag);

// Appends Path (the model's, or no path: nothing) to the entry's initrds,
// which the kernel gets as one, in order.
VOID EntryAddInitrd(BootConfig *Config, BootEntry *Entry, BootPath Path);

// The entries step of ConfigLoad: one BootEntry per enabled element of the
// root array of tables `entry`, with its patches, variables and kexts.
VOID ReadBootEntries(BootConfig *Config, const TomlNode *Root);
