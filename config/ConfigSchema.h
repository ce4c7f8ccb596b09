// The schema of tolvar.toml and Kit.toml: every table and key with the kinds
// of value it takes, its default, its range, the words it accepts and what
// it is for. The readers take their defaults, ranges and words from it,
// tolvarctl check holds a file against it, and the reference documents
// exactly its keys. A new key is one row here plus the code that reads it.
//
// The descriptions, and the rows that only say which table a key opens, are
// for the tools: a build without TOLVAR_SCHEMA_FOR_TOOLS (the firmware's,
// whose readers walk the tables themselves) carries neither.
#pragma once

#include "config/Config.h"
#include "config/Toml.h"

#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
#define CONFIG_TEXT(Text) Text
#define CONFIG_TOOLS_ONLY(...) __VA_ARGS__
#else
#define CONFIG_TEXT(Text) nullptr
#define CONFIG_TOOLS_ONLY(...)
#endif

// The kinds of value a key takes, one bit per TomlKind.
enum ConfigKindBits : UINT8 {
  KIND_STRING = 1u << TOML_STRING,
  KIND_INTEGER = 1u << TOML_INTEGER,
  KIND_BOOLEAN = 1u << TOML_BOOLEAN,
  KIND_ARRAY = 1u << TOML_ARRAY,
  KIND_TABLE = 1u << TOML_TABLE,
  KIND_VALUE = KIND_STRING | KIND_INTEGER | KIND_BOOLEAN | KIND_ARRAY,
};

// The words a key accepts, and whether their letter case counts. Word N
// stands for the value First + N.
struct ConfigWordList {
  const CHAR8 *const *Words;
  UINT8 Count;
  UINT8 First;
  BOOLEAN AnyCase;
};

// No bound on an integer's range.
#define CONFIG_NO_MINIMUM (-128)
#define CONFIG_NO_MAXIMUM 127

enum ConfigKeyFlags : UINT8 {
  KEY_REQUIRED = 1,  // the table is refused or reported without it
};

struct ConfigTableSchema;

// One key, kept small since the firmware carries every row: an integer key
// below Minimum becomes Minimum, above Maximum becomes Maximum; Words,
// Table and DefaultText are numbers that ConfigKeyWords, ConfigKeyTable and
// ConfigKeyDefaultText turn into what they name.
struct ConfigKeySchema {
  const CHAR8 *Name;
  INT16 Default;  // of an integer or boolean key
  INT8 Minimum;
  INT8 Maximum;
  UINT8 Kinds;
  UINT8 Flags;
  UINT8 Words;        // the words of a string key whose value is one word of a list; 0 for none
  UINT8 Link;         // a table key: its table; a string key: its default text (0: none)
#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
  const CHAR8 *Description;  // one line, for the tools
#endif
};

enum ConfigTableFlags : UINT8 {
  TABLE_ARRAY = 1,          // written [[...]], one table each
  TABLE_FREE_KEYS = 2,      // every key is a name of its own ([entry.chosen])
  TABLE_REFUSES_KINDS = 4,  // a key of another kind makes the device refuse the table
};

struct ConfigTableSchema {
  const CHAR8 *Heading;  // as messages name it: "[boot]", "[[entry]]"
  UINT8 Flags;
  UINT8 KeyCount;
  const ConfigKeySchema *Keys;
};

// The top level of tolvar.toml, and of a kit's Kit.toml.
extern const ConfigTableSchema kConfigFileSchema;
extern const ConfigTableSchema kKitFileSchema;

// The tables the readers read, as they appear in the two top levels.
extern const ConfigTableSchema kBootSchema;
extern const ConfigTableSchema kUiSchema;
extern const ConfigTableSchema kDriverSchema;
extern const ConfigTableSchema kKitDriverSchema;
extern const ConfigTableSchema kDtPatchSchema;
extern const ConfigTableSchema kEntryDtPatchSchema;
extern const ConfigTableSchema kChosenSchema;
extern const ConfigTableSchema kKitOverlaySchema;
extern const ConfigTableSchema kKitAcpiSchema;
extern const ConfigTableSchema kBlockSliceSchema;
extern const ConfigTableSchema kAcpiSchema;
extern const ConfigTableSchema kKitsSchema;
extern const ConfigTableSchema kKitSchema;
extern const ConfigTableSchema kEntrySchema;
extern const ConfigTableSchema kVariableSchema;
extern const ConfigTableSchema kKextSchema;
extern const ConfigTableSchema kKitKextSchema;
extern const ConfigTableSchema kKitHeaderSchema;
extern const ConfigTableSchema kMatchSchema;

// The word lists the readers and what shows the model share.
extern const ConfigWordList kEntryTypeWords;
extern const ConfigWordList kEntryActionWords;
extern const ConfigWordList kDtOpWords;
extern const ConfigWordList kDtTypeWords;
extern const ConfigWordList kVariableTypeWords;
extern const ConfigWordList kGuardPlatformWords;
extern const ConfigWordList kArchWords;

// What the numbers of a row name: its word list or null, the table a key
// opens or null (always null without TOLVAR_SCHEMA_FOR_TOOLS), the default
// text of a string key or null.
const ConfigWordList *ConfigKeyWords(const ConfigKeySchema *Key);
const ConfigTableSchema *ConfigKeyTable(const ConfigKeySchema *Key);
const CHAR8 *ConfigKeyDefaultText(const ConfigKeySchema *Key);

// The key Name of Schema, or null.
const ConfigKeySchema *ConfigSchemaKey(const ConfigTableSchema *Schema, const CHAR8 *Name);

// The value of key Name of Table (a table node, or null) as the schema
// reads it: of its kind, else the default; an integer kept in its range.
// Name must be a key of Schema.
INT64 ConfigSchemaInteger(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name);
BOOLEAN ConfigSchemaBoolean(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name);
const CHAR8 *ConfigSchemaString(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name);

// The word of key Name (its string, else its default text) in *Word, and
// TRUE with its value in *Value when it is one of the key's words.
BOOLEAN ConfigSchemaWord(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name, UINT32 *Value,
                         const CHAR8 **Word);

// The value of Word in List (letter case as the list says); FALSE, with
// *Value untouched, for a word the list lacks.
BOOLEAN ConfigListWordValue(const ConfigWordList *List, const CHAR8 *Word, UINT32 *Value);

// The word of Value in List, or Otherwise.
const CHAR8 *ConfigListValueWord(const ConfigWordList *List, UINT32 Value, const CHAR8 *Otherwise);
