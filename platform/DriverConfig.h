// The reader of driver tables, for the configuration file and for kits.
#pragma once

#include "config/Config.h"
#include "platform/DriverSpec.h"

// Reads one driver table and appends at most one DriverSpec to
// Config->Drivers; the image path is read from the key PathKey ("path" in the
// configuration file, "file" in a kit) and resolved against BaseDirectory.
VOID DriverSpecRead(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                    const CHAR8 *Source, const CHAR8 *PathKey);
