// The tables and keys of tolvar.toml that the loader reads, with the kinds
// of value it takes from each: one record per table, which tolvarctl check
// holds a configuration against (unknown keys, near misses, wrong kinds).
#pragma once

#include <cstddef>

#include "config/Toml.h"

// Kinds of value a key takes, one bit per TomlKind.
enum ConfigKeyKinds : unsigned {
  KEY_STRING = 1u << TOML_STRING,
  KEY_INTEGER = 1u << TOML_INTEGER,
  KEY_BOOLEAN = 1u << TOML_BOOLEAN,
  KEY_ARRAY = 1u << TOML_ARRAY,
  KEY_ANY_VALUE = KEY_STRING | KEY_INTEGER | KEY_BOOLEAN | KEY_ARRAY,
};

// What the linter checks beyond the keys, by table.
enum ConfigTableRole {
  TABLE_ROLE_PLAIN,
  TABLE_ROLE_CONFIG_FILE,  // tolvar.toml's top level: its version
  TABLE_ROLE_BOOT,
  TABLE_ROLE_UI,
  TABLE_ROLE_DRIVER,
  TABLE_ROLE_ACPI,
  TABLE_ROLE_KIT_FILE,  // a kit's [[overlay]] or [[acpi]]: its file
  TABLE_ROLE_DT_PATCH,
  TABLE_ROLE_ENTRY,
  TABLE_ROLE_CHOSEN,
  TABLE_ROLE_KIT,  // [[kit]]: its path
};

struct ConfigKeyTable;

// One key: its name, the kinds the loader takes, the word for a message
// ("an integer"), and for a table key the table it opens.
struct ConfigKey {
  const char *Name;
  unsigned Kinds;
  const char *KindText;
  const ConfigKeyTable *Table;
};

struct ConfigKeyTable {
  const char *Heading;    // as a message names it: "[boot]", "[[entry]]"
  bool ArrayOfTables;     // written as [[...]], one table each
  bool FreeKeys;          // every key is a name of its own ([entry.chosen])
  ConfigTableRole Role;
  const ConfigKey *Keys;
  size_t KeyCount;
  bool RefusesKinds = false;  // a key of another kind is a fault the device reports, not passed over
};

// The top level of tolvar.toml, and of a kit's Kit.toml.
extern const ConfigKeyTable kConfigFileKeys;
extern const ConfigKeyTable kKitFileKeys;

// The key Name of Table, or null.
const ConfigKey *FindConfigKey(const ConfigKeyTable &Table, const char *Name);
