// Kits: directories of material for one kind of machine, each described by a
// Kit.toml, whose contributions join the configuration's global lists.
#pragma once

#include "config/Config.h"

// The kits step of loading: the explicitly listed [[kit]] directories, then
// the automatically found ones of [kits], each loaded when its conditions
// hold for the running machine.
VOID KitsLoad(BootConfig *Config, const TomlNode *Root);
