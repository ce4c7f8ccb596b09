/*
 * Describes the two configuration files as constant data: which keys a table takes, which kinds of
 * value go with a key, and which table a key opens. A key array comes first, then the table record
 * that points to it, and parent tables point on to their children, so a reader starts at
 * kConfigFileKeys or kKitFileKeys and follows the Table pointers downward. FindConfigKey is the
 * one lookup. Nothing here changes after initialization, so pointers into the tables stay good for
 * the whole run.
 */
#include "tools/tolvarctl/ConfigKeys.h"

#include <cstring>

namespace {

// Expands to two initializers, Keys and KeyCount, so the count follows the array when a key is
// added: kBootKeys holds 8 records and gives 8. It needs a real array; with a pointer the division
// would no longer count records.
#define KEYS(Array) Array, sizeof(Array) / sizeof((Array)[0])

const char kString[] = "a string";
const char kInteger[] = "an integer";
const char kBoolean[] = "true or false";
const char kTable[] = "a table";
const char kIdOrIndex[] = "an entry id or index";
const char kValue[] = "a string, integer, true or an array";

// Kinds is a set of bits: default takes KEY_STRING | KEY_INTEGER, so a value fits when the bit 1u
// << its TomlKind is in the set. The last field is null because none of these keys opens a table.
const ConfigKey kBootKeys[] = {
    {"timeout", KEY_INTEGER, kInteger, nullptr},
    {"default", KEY_STRING | KEY_INTEGER, kIdOrIndex, nullptr},
    {"fallback", KEY_STRING | KEY_INTEGER, kIdOrIndex, nullptr},
    {"max_failures", KEY_INTEGER, kInteger, nullptr},
    {"boot_guard_platform", KEY_STRING, kString, nullptr},
    {"rotate", KEY_INTEGER, kInteger, nullptr},
    {"fallback_timeout", KEY_INTEGER, kInteger, nullptr},
    {"connect_all", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kBootTable = {"[boot]", false, false, TABLE_ROLE_BOOT, KEYS(kBootKeys)};

const ConfigKey kUiKeys[] = {
    {"title", KEY_STRING, kString, nullptr},     {"scale", KEY_INTEGER, kInteger, nullptr},
    {"logo", KEY_BOOLEAN, kBoolean, nullptr},    {"layout", KEY_STRING, kString, nullptr},
    {"portrait_below", KEY_INTEGER, kInteger, nullptr}, {"console", KEY_STRING, kString, nullptr},
    {"theme", KEY_STRING, kString, nullptr},
    {"screen_mm", KEY_ARRAY, "an array of two integers", nullptr},
};
const ConfigKeyTable kUiTable = {"[ui]", false, false, TABLE_ROLE_UI, KEYS(kUiKeys)};

const ConfigKey kDriverKeys[] = {
    {"path", KEY_STRING, kString, nullptr},
    {"args", KEY_STRING, kString, nullptr},
    {"connect", KEY_BOOLEAN, kBoolean, nullptr},
    {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kDriverTable = {"[[driver]]", true, false, TABLE_ROLE_DRIVER, KEYS(kDriverKeys)};

// The same keys for global and entry patches.
const ConfigKey kDtPatchKeys[] = {
    {"op", KEY_STRING, kString, nullptr},    {"node", KEY_STRING, kString, nullptr},
    {"prop", KEY_STRING, kString, nullptr},  {"value", KEY_ANY_VALUE, kValue, nullptr},
    {"type", KEY_STRING, kString, nullptr},  {"file", KEY_STRING, kString, nullptr},
};
// Two records share one key array and one role and differ in Heading, so a message can name the
// place where the patch was written. A key added to kDtPatchKeys is taken in both places.
const ConfigKeyTable kDtPatchTable = {"[[dt_patch]]", true, false, TABLE_ROLE_DT_PATCH, KEYS(kDtPatchKeys)};
const ConfigKeyTable kEntryDtPatchTable = {"[[entry.dt_patch]]", true, false, TABLE_ROLE_DT_PATCH, KEYS(kDtPatchKeys)};

const ConfigKey kBlockSliceKeys[] = {
    {"partition", KEY_STRING, kString, nullptr}, {"offset", KEY_INTEGER, kInteger, nullptr},
    {"length", KEY_INTEGER, kInteger, nullptr},  {"name", KEY_STRING, kString, nullptr},
    {"writable", KEY_BOOLEAN, kBoolean, nullptr}, {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kBlockSliceTable = {"[[block_slice]]", true, false, TABLE_ROLE_PLAIN, KEYS(kBlockSliceKeys)};

const ConfigKey kAcpiKeys[] = {
    {"add", KEY_ARRAY, "an array of file paths", nullptr},
};
const ConfigKeyTable kAcpiTable = {"[acpi]", false, false, TABLE_ROLE_ACPI, KEYS(kAcpiKeys)};

const ConfigKey kKitsKeys[] = {
    {"autoload", KEY_BOOLEAN, kBoolean, nullptr},
    {"directory", KEY_STRING, kString, nullptr},
};
const ConfigKeyTable kKitsTable = {"[kits]", false, false, TABLE_ROLE_PLAIN, KEYS(kKitsKeys)};

const ConfigKey kKitKeys[] = {
    {"path", KEY_STRING, kString, nullptr},
    {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kKitTable = {"[[kit]]", true, false, TABLE_ROLE_KIT, KEYS(kKitKeys)};

// With FreeKeys set there is no list to hold the names against. Keys is null and KeyCount 0, so
// FindConfigKey returns null for each name here, and a caller has to look at FreeKeys before it
// takes null for an unknown key.
const ConfigKeyTable kChosenTable = {"[entry.chosen]", false, true, TABLE_ROLE_CHOSEN, nullptr, 0};

const ConfigKey kVariableKeys[] = {
    {"guid", KEY_STRING, kString, nullptr},  {"name", KEY_STRING, kString, nullptr},
    {"value", KEY_ANY_VALUE, kValue, nullptr}, {"type", KEY_STRING, kString, nullptr},
    {"volatile", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kVariableTable = {"[[entry.variable]]", true, false, TABLE_ROLE_PLAIN, KEYS(kVariableKeys)};

const ConfigKey kKextKeys[] = {
    {"bundle", KEY_STRING, kString, nullptr},     {"plist", KEY_STRING, kString, nullptr},
    {"executable", KEY_STRING, kString, nullptr}, {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
// The last true sets RefusesKinds, which is false where it is left out: a value of the wrong kind
// here is a fault the device reports, not a key it passes over.
const ConfigKeyTable kKextTable = {"[[entry.kext]]", true, false, TABLE_ROLE_PLAIN, KEYS(kKextKeys), true};

// The last four keys have Kinds 0 and a Table instead. No bit can match, so a reader has to test
// Table before it compares kinds. ArrayOfTables behind that pointer tells whether [[...]] or [...]
// is expected.
const ConfigKey kEntryKeys[] = {
    {"id", KEY_STRING, kString, nullptr},
    {"title", KEY_STRING, kString, nullptr},
    {"type", KEY_STRING, kString, nullptr},
    {"action", KEY_STRING, kString, nullptr},
    {"path", KEY_STRING, kString, nullptr},
    {"args", KEY_STRING, kString, nullptr},
    {"initrd", KEY_STRING | KEY_ARRAY, "a path or an array of paths", nullptr},
    {"dtb", KEY_STRING, kString, nullptr},
    {"confirm", KEY_STRING, kString, nullptr},
    {"confirm_titles", KEY_ARRAY, "an array of strings", nullptr},
    {"confirm_args", KEY_ARRAY, "an array of strings", nullptr},
    {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
    {"dt_patch", 0, kTable, &kEntryDtPatchTable},
    {"chosen", 0, kTable, &kChosenTable},
    {"variable", 0, kTable, &kVariableTable},
    {"kext", 0, kTable, &kKextTable},
};
const ConfigKeyTable kEntryTable = {"[[entry]]", true, false, TABLE_ROLE_ENTRY, KEYS(kEntryKeys)};

const ConfigKey kFileKeys[] = {
    {"version", KEY_INTEGER, kInteger, nullptr},
    {"boot", 0, kTable, &kBootTable},
    {"ui", 0, kTable, &kUiTable},
    {"driver", 0, kTable, &kDriverTable},
    {"dt_patch", 0, kTable, &kDtPatchTable},
    {"block_slice", 0, kTable, &kBlockSliceTable},
    {"acpi", 0, kTable, &kAcpiTable},
    {"kits", 0, kTable, &kKitsTable},
    {"kit", 0, kTable, &kKitTable},
    {"entry", 0, kTable, &kEntryTable},
};

// A kit's own tables: paths are the kit's, and its kexts name their entry.
const ConfigKey kKitHeaderKeys[] = {
    {"name", KEY_STRING, kString, nullptr},
    {"version", KEY_STRING, kString, nullptr},
};
// version is a string here, while version at the top level of tolvar.toml is an integer, so the
// two keys cannot share a record.
const ConfigKeyTable kKitHeaderTable = {"[kit]", false, false, TABLE_ROLE_PLAIN, KEYS(kKitHeaderKeys)};

const char kTextOrList[] = "a string or an array of strings";
const ConfigKey kMatchKeys[] = {
    {"arch", KEY_STRING | KEY_ARRAY, kTextOrList, nullptr},
    {"fdt_compatible", KEY_STRING | KEY_ARRAY, kTextOrList, nullptr},
    {"firmware_vendor", KEY_STRING | KEY_ARRAY, kTextOrList, nullptr},
    {"requires_protocol", KEY_STRING | KEY_ARRAY, kTextOrList, nullptr},
};
const ConfigKeyTable kMatchTable = {"[match]", false, false, TABLE_ROLE_PLAIN, KEYS(kMatchKeys)};

const ConfigKey kKitDriverKeys[] = {
    {"file", KEY_STRING, kString, nullptr},
    {"args", KEY_STRING, kString, nullptr},
    {"connect", KEY_BOOLEAN, kBoolean, nullptr},
    {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
// Has the role of tolvar.toml's [[driver]] although the path stands under file here and under path
// there; code that acts on the role has to find out which of the two the table knows.
const ConfigKeyTable kKitDriverTable = {"[[driver]]", true, false, TABLE_ROLE_DRIVER, KEYS(kKitDriverKeys)};

const ConfigKey kKitFileKey[] = {
    {"file", KEY_STRING, kString, nullptr},
};
const ConfigKeyTable kKitOverlayTable = {"[[overlay]]", true, false, TABLE_ROLE_KIT_FILE, KEYS(kKitFileKey)};
const ConfigKeyTable kKitAcpiTable = {"[[acpi]]", true, false, TABLE_ROLE_KIT_FILE, KEYS(kKitFileKey)};

const ConfigKey kKitKextKeys[] = {
    {"entry", KEY_STRING, kString, nullptr},      {"bundle", KEY_STRING, kString, nullptr},
    {"plist", KEY_STRING, kString, nullptr},      {"executable", KEY_STRING, kString, nullptr},
    {"enabled", KEY_BOOLEAN, kBoolean, nullptr},
};
const ConfigKeyTable kKitKextTable = {"[[kext]]", true, false, TABLE_ROLE_PLAIN, KEYS(kKitKextKeys), true};

const ConfigKey kKitFileKeyList[] = {
    {"schema", KEY_INTEGER, kInteger, nullptr},
    {"kit", 0, kTable, &kKitHeaderTable},
    {"match", 0, kTable, &kMatchTable},
    {"driver", 0, kTable, &kKitDriverTable},
    {"overlay", 0, kTable, &kKitOverlayTable},
    {"dt_patch", 0, kTable, &kDtPatchTable},
    {"acpi", 0, kTable, &kKitAcpiTable},
    {"kext", 0, kTable, &kKitKextTable},
};

}  // namespace

const ConfigKeyTable kKitFileKeys = {"the top level", false, false, TABLE_ROLE_PLAIN, KEYS(kKitFileKeyList)};

const ConfigKeyTable kConfigFileKeys = {"the top level", false, false, TABLE_ROLE_CONFIG_FILE, KEYS(kFileKeys)};

// Compares names exactly, case included, and goes through the keys in order. The result points
// into the static table, so the caller does not free it. Null means the table has no such key;
// Name itself must not be null.
const ConfigKey *FindConfigKey(const ConfigKeyTable &Table, const char *Name) {
  for (size_t Index = 0; Index < Table.KeyCount; Index++) {
    if (std::strcmp(Table.Keys[Index].Name, Name) == 0) {
      return &Table.Keys[Index];
    }
  }
  return nullptr;
}
