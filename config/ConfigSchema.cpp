#include "config/ConfigSchema.h"

#include "config/BootEntry.h"
#include "config/DtPatch.h"
#include "efi/Debug.h"
#include "efi/String.h"

namespace {

// ---- Words ----

#define WORDS(Array, First, AnyCase) {Array, static_cast<UINT8>(ARRAY_SIZE(Array)), First, AnyCase}

// Each list names the values from its first one on, in order.
const CHAR8 *const kLayoutWordList[] = {"auto", "landscape", "portrait"};
static_assert(LAYOUT_AUTO == 0 && LAYOUT_LANDSCAPE == 1 && LAYOUT_PORTRAIT == 2, "layout words");
const CHAR8 *const kConsoleWordList[] = {"auto", "graphics", "text", "none"};
static_assert(CONSOLE_AUTO == 0 && CONSOLE_GRAPHICS == 1 && CONSOLE_TEXT == 2 && CONSOLE_NONE == 3, "console words");
const CHAR8 *const kThemeWordList[] = {"default", "oc-like"};
static_assert(THEME_DEFAULT == 0 && THEME_OC_LIKE == 1, "theme words");
const CHAR8 *const kEntryTypeWordList[] = {"efi", "linux", "action", "xnu"};
static_assert(ENTRY_EFI == 0 && ENTRY_LINUX == 1 && ENTRY_ACTION == 2 && ENTRY_XNU == 3, "entry type words");
const CHAR8 *const kEntryActionWordList[] = {"reset", "shutdown", "exit", "tools"};
static_assert(ACTION_RESET == 1 && ACTION_SHUTDOWN == 2 && ACTION_EXIT == 3 && ACTION_TOOLS == 4, "action words");
const CHAR8 *const kDtOpWordList[] = {"set", "delete-prop", "add-node", "delete-node", "overlay"};
static_assert(DT_OP_SET == 0 && DT_OP_DELETE_PROP == 1 && DT_OP_ADD_NODE == 2 && DT_OP_DELETE_NODE == 3 &&
                  DT_OP_OVERLAY == 4,
              "dt_patch op words");
// In the order of the encoder's types, and of the variable reader's.
const CHAR8 *const kDtTypeWordList[] = {"empty", "string", "stringlist", "u32", "u64", "bytes"};
const CHAR8 *const kVariableTypeWordList[] = {"ascii", "ucs2", "u8", "u16", "u32", "u64", "bytes"};
const CHAR8 *const kGuardPlatformWordList[] = {"qcom-sm8845"};
const CHAR8 *const kArchWordList[] = {"AARCH64"};

const ConfigWordList kLayoutWords = WORDS(kLayoutWordList, 0, FALSE);
const ConfigWordList kConsoleWords = WORDS(kConsoleWordList, 0, FALSE);
const ConfigWordList kThemeWords = WORDS(kThemeWordList, 0, TRUE);

// ---- What the rows' numbers name ----

constexpr const ConfigWordList *kWordLinks[] = {
    nullptr,         &kLayoutWords, &kConsoleWords,       &kThemeWords,         &kEntryTypeWords, &kEntryActionWords,
    &kDtOpWords,     &kDtTypeWords, &kVariableTypeWords,  &kGuardPlatformWords, &kArchWords,
};

#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
constexpr const ConfigTableSchema *kTableLinks[] = {
    nullptr,           &kBootSchema,         &kUiSchema,           &kDriverSchema,     &kKitDriverSchema,
    &kDtPatchSchema,   &kEntryDtPatchSchema, &kChosenSchema,       &kKitOverlaySchema, &kKitAcpiSchema,
    &kBlockSliceSchema, &kAcpiSchema,        &kKitsSchema,         &kKitSchema,        &kEntrySchema,
    &kVariableSchema,  &kKextSchema,         &kKitKextSchema,      &kKitHeaderSchema,  &kMatchSchema,
};
#endif

constexpr const CHAR8 *kDefaultTexts[] = {nullptr, "", "Tolvar", "auto", "default", "set", "Kits", "?",
                                          "Contents/Info.plist", "efi"};

constexpr bool SameText(const CHAR8 *A, const CHAR8 *B) {
  while (*A != '\0' && *A == *B) {
    A++;
    B++;
  }
  return *A == *B;
}

// The number of what a row names. One that is not in its list makes the
// row no constant, which fails the build: the lists above must hold it.
constexpr UINT8 WordNumber(const ConfigWordList *Words) {
  UINTN Index = 0;
  while (kWordLinks[Index] != Words) {
    Index++;
  }
  return static_cast<UINT8>(Index);
}

#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
constexpr UINT8 TableNumber(const ConfigTableSchema *Table) {
  UINTN Index = 0;
  while (kTableLinks[Index] != Table) {
    Index++;
  }
  return static_cast<UINT8>(Index);
}
#endif

constexpr UINT8 TextNumber(const CHAR8 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  UINTN Index = 1;
  while (!SameText(kDefaultTexts[Index], Text)) {
    Index++;
  }
  return static_cast<UINT8>(Index);
}

// ---- Rows ----

#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
#define DESCRIBED(Description) , Description
#else
#define DESCRIBED(Description)
#endif

constexpr ConfigKeySchema MakeKey(const CHAR8 *Name, UINT8 Kinds, UINT8 Flags, INT16 Default, INT8 Minimum, INT8 Maximum,
                                  const ConfigWordList *Words, UINT8 Link, const CHAR8 *Description) {
  (void)Description;
  return {Name, Default, Minimum, Maximum, Kinds, Flags, WordNumber(Words), Link DESCRIBED(Description)};
}

constexpr ConfigKeySchema Row(const CHAR8 *Name, UINT8 Kinds, const CHAR8 *Description, UINT8 Flags = 0) {
  return MakeKey(Name, Kinds, Flags, 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, nullptr, 0, Description);
}

constexpr ConfigKeySchema Text(const CHAR8 *Name, const CHAR8 *Default, const CHAR8 *Description, UINT8 Flags = 0) {
  return MakeKey(Name, KIND_STRING, Flags, 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, nullptr, TextNumber(Default),
                 Description);
}

constexpr ConfigKeySchema Word(const CHAR8 *Name, const CHAR8 *Default, const ConfigWordList *Words,
                               const CHAR8 *Description) {
  return MakeKey(Name, KIND_STRING, 0, 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, Words, TextNumber(Default), Description);
}

constexpr ConfigKeySchema Integer(const CHAR8 *Name, INT16 Default, INT8 Minimum, INT8 Maximum,
                                  const CHAR8 *Description, UINT8 Flags = 0) {
  return MakeKey(Name, KIND_INTEGER, Flags, Default, Minimum, Maximum, nullptr, 0, Description);
}

constexpr ConfigKeySchema Boolean(const CHAR8 *Name, BOOLEAN Default, const CHAR8 *Description) {
  return MakeKey(Name, KIND_BOOLEAN, 0, Default, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, nullptr, 0, Description);
}

#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
constexpr ConfigKeySchema Table(const CHAR8 *Name, const ConfigTableSchema *Table, const CHAR8 *Description) {
  return MakeKey(Name, KIND_TABLE, 0, 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, nullptr, TableNumber(Table),
                 Description);
}
#endif

#define KEYS(Array) static_cast<UINT8>(ARRAY_SIZE(Array)), Array

// ---- tolvar.toml ----

constexpr ConfigKeySchema kBootKeys[] = {
    Integer("timeout", 5, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM,
            CONFIG_TEXT("seconds of the countdown before the default entry boots; 0 boots at once, negative waits")),
    Row("default", KIND_STRING | KIND_INTEGER, CONFIG_TEXT("the entry the countdown boots: its id or its number from 0")),
    Row("fallback", KIND_STRING | KIND_INTEGER, CONFIG_TEXT("the stable entry the boot guard falls back to")),
    Integer("max_failures", 0, 0, 15, CONFIG_TEXT("unconfirmed XNU boots allowed before the fallback; 0 turns the guard off")),
    MakeKey("boot_guard_platform", KIND_STRING, 0, 0, CONFIG_NO_MINIMUM, CONFIG_GUARD_PLATFORM_SIZE - 1,
            &kGuardPlatformWords, TextNumber(""),
            CONFIG_TEXT("the PMIC layout when the firmware's tree does not describe the SPMI arbiter")),
    Integer("rotate", 0, 0, CONFIG_NO_MAXIMUM, CONFIG_TEXT("move the selection every this many seconds until a key")),
    Integer("fallback_timeout", 10, 1, CONFIG_NO_MAXIMUM,
            CONFIG_TEXT("the countdown on a device without input when timeout gives none")),
    Boolean("connect_all", TRUE, CONFIG_TEXT("connect every controller once more after drivers started")),
    Boolean("bls_entries", TRUE,
            CONFIG_TEXT("list the installed systems' entry files and unified kernel images after the entries")),
};

constexpr ConfigKeySchema kUiKeys[] = {
    Text("title", "Tolvar", CONFIG_TEXT("the name shown above the entries")),
    Word("console", "auto", &kConsoleWords, CONFIG_TEXT("graphics screen, text console or no menu (headless)")),
    Word("theme", "default", &kThemeWords, CONFIG_TEXT("the look of the graphics menu")),
    Word("layout", "auto", &kLayoutWords, CONFIG_TEXT("landscape, portrait, or by the screen's shape")),
    Integer("portrait_below", 800, 1, CONFIG_NO_MAXIMUM,
            CONFIG_TEXT("width per height, in thousandths, below which the screen counts as portrait")),
    Integer("scale", 0, 0, CONFIG_NO_MAXIMUM, CONFIG_TEXT("text scale of the graphics menu; 0 chooses by the screen")),
    Boolean("logo", TRUE, CONFIG_TEXT("draw the logo or the wordmark")),
    Row("screen_mm", KIND_ARRAY,
        CONFIG_TEXT("the screen's visible width and height in millimetres, as the device is held natively: text and rows sized to read and tap")),
};

constexpr ConfigKeySchema kDriverKeys[] = {
    Text("path", nullptr, CONFIG_TEXT("the driver image"), KEY_REQUIRED),
    Text("args", nullptr, CONFIG_TEXT("load options handed to the driver")),
    Boolean("connect", TRUE, CONFIG_TEXT("connect all controllers once more after it started")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves the table out")),
};

constexpr ConfigKeySchema kDtPatchKeys[] = {
    Word("op", "set", &kDtOpWords, CONFIG_TEXT("the edit: set, delete-prop, add-node, delete-node or overlay")),
    Text("node", nullptr, CONFIG_TEXT("the node's path, from the root or an alias")),
    Text("prop", nullptr, CONFIG_TEXT("the property's name")),
    Row("value", KIND_VALUE, CONFIG_TEXT("the property's value")),
    Word("type", nullptr, &kDtTypeWords, CONFIG_TEXT("how value is encoded; inferred from it when absent")),
    Text("file", nullptr, CONFIG_TEXT("the overlay's .dtbo file")),
};

constexpr ConfigKeySchema kBlockSliceKeys[] = {
    Text("partition", nullptr, CONFIG_TEXT("the GPT partition's name"), KEY_REQUIRED),
    Integer("offset", 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, CONFIG_TEXT("where the range begins, in bytes, not negative")),
    Integer("length", 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM,
            CONFIG_TEXT("the range's length in bytes, not negative; 0 to the end")),
    Text("name", nullptr, CONFIG_TEXT("the name in the log; the partition's by default")),
    Boolean("writable", FALSE, CONFIG_TEXT("allow writes")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves the table out")),
};

constexpr ConfigKeySchema kAcpiKeys[] = {
    Row("add", KIND_ARRAY, CONFIG_TEXT("ACPI table files installed at start-up, in order")),
};

constexpr ConfigKeySchema kKitsKeys[] = {
    Boolean("autoload", FALSE, CONFIG_TEXT("load every directory ending in .kit in directory")),
    Text("directory", "Kits", CONFIG_TEXT("where automatic kits are looked for")),
};

constexpr ConfigKeySchema kKitKeys[] = {
    Text("path", nullptr, CONFIG_TEXT("the kit's directory"), KEY_REQUIRED),
    Boolean("enabled", TRUE, CONFIG_TEXT("false skips it")),
};

constexpr ConfigKeySchema kVariableKeys[] = {
    Text("guid", nullptr, CONFIG_TEXT("the vendor GUID"), KEY_REQUIRED),
    Text("name", nullptr, CONFIG_TEXT("the variable's name"), KEY_REQUIRED),
    Row("value", KIND_STRING | KIND_INTEGER | KIND_ARRAY, CONFIG_TEXT("the value, encoded by type"), KEY_REQUIRED),
    Word("type", nullptr, &kVariableTypeWords, CONFIG_TEXT("how value is encoded; inferred from it when absent")),
    Boolean("volatile", TRUE, CONFIG_TEXT("gone at the next start; false keeps it in the firmware's store")),
};

constexpr ConfigKeySchema kKextKeys[] = {
    Text("bundle", nullptr, CONFIG_TEXT("the .kext directory"), KEY_REQUIRED),
    Text("plist", "Contents/Info.plist", CONFIG_TEXT("the property list, inside the bundle")),
    Text("executable", "", CONFIG_TEXT("the Mach-O executable, inside the bundle")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves it out")),
};


constexpr ConfigKeySchema kEntryKeys[] = {
    Text("id", nullptr, CONFIG_TEXT("a short name for default, fallback, kits and messages")),
    Text("title", nullptr, CONFIG_TEXT("the text on the menu; the id, else Untitled")),
    Word("type", "efi", &kEntryTypeWords, CONFIG_TEXT("what the entry boots")),
    Word("action", "", &kEntryActionWords, CONFIG_TEXT("what an action entry does")),
    Text("path", nullptr, CONFIG_TEXT("the image to boot; required except for actions")),
    Text("args", nullptr, CONFIG_TEXT("load options: for linux, the kernel command line")),
    Row("initrd", KIND_STRING | KIND_ARRAY, CONFIG_TEXT("the initrd file, or files joined in order")),
    Text("dtb", nullptr, CONFIG_TEXT("the device tree: firmware, auto:DIR or a .dtb file")),
    Text("confirm", nullptr, CONFIG_TEXT("a question asked before the entry boots")),
    Row("confirm_titles", KIND_ARRAY, CONFIG_TEXT("variants the question offers")),
    Row("confirm_args", KIND_ARRAY, CONFIG_TEXT("what each variant adds to args")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves the entry out entirely")),
    CONFIG_TOOLS_ONLY(Table("dt_patch", &kEntryDtPatchSchema, CONFIG_TEXT("the entry's own device-tree patches")), )
    CONFIG_TOOLS_ONLY(Table("chosen", &kChosenSchema, CONFIG_TEXT("properties of /chosen for this entry")), )
    CONFIG_TOOLS_ONLY(Table("variable", &kVariableSchema, CONFIG_TEXT("UEFI variables set before the entry boots")), )
    CONFIG_TOOLS_ONLY(Table("kext", &kKextSchema, CONFIG_TEXT("kernel extensions staged for an XNU entry")), )
};

constexpr ConfigKeySchema kConfigFileKeys[] = {
    Integer("version", 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, CONFIG_TEXT("must be 1"), KEY_REQUIRED),
    CONFIG_TOOLS_ONLY(Table("boot", &kBootSchema, CONFIG_TEXT("the countdown, the default entry and the boot guard")), )
    CONFIG_TOOLS_ONLY(Table("ui", &kUiSchema, CONFIG_TEXT("the menu's look")), )
    CONFIG_TOOLS_ONLY(Table("driver", &kDriverSchema, CONFIG_TEXT("UEFI drivers started at start-up")), )
    CONFIG_TOOLS_ONLY(Table("dt_patch", &kDtPatchSchema, CONFIG_TEXT("device-tree patches for every entry with dtb")), )
    CONFIG_TOOLS_ONLY(Table("block_slice", &kBlockSliceSchema, CONFIG_TEXT("partition ranges published as block devices")), )
    CONFIG_TOOLS_ONLY(Table("acpi", &kAcpiSchema, CONFIG_TEXT("ACPI tables to install")), )
    CONFIG_TOOLS_ONLY(Table("kits", &kKitsSchema, CONFIG_TEXT("the automatic scan for kits")), )
    CONFIG_TOOLS_ONLY(Table("kit", &kKitSchema, CONFIG_TEXT("kits to load by name")), )
    CONFIG_TOOLS_ONLY(Table("entry", &kEntrySchema, CONFIG_TEXT("the menu entries")), )
};

// ---- Kit.toml ----

constexpr ConfigKeySchema kKitHeaderKeys[] = {
    Text("name", nullptr, CONFIG_TEXT("the kit's name in messages"), KEY_REQUIRED),
    Text("version", "?", CONFIG_TEXT("shown in the log")),
};

constexpr ConfigKeySchema kMatchKeys[] = {
    MakeKey("arch", KIND_STRING | KIND_ARRAY, 0, 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, &kArchWords, 0,
            CONFIG_TEXT("must be, or contain, the machine's architecture")),
    Row("fdt_compatible", KIND_STRING | KIND_ARRAY, CONFIG_TEXT("one must be a compatible string of the tree's root")),
    Row("firmware_vendor", KIND_STRING | KIND_ARRAY, CONFIG_TEXT("one must occur in the firmware's vendor text")),
    Row("requires_protocol", KIND_STRING | KIND_ARRAY, CONFIG_TEXT("each must be the GUID of a protocol present")),
};

constexpr ConfigKeySchema kKitDriverKeys[] = {
    Text("file", nullptr, CONFIG_TEXT("the driver image, in the kit"), KEY_REQUIRED),
    Text("args", nullptr, CONFIG_TEXT("load options handed to the driver")),
    Boolean("connect", TRUE, CONFIG_TEXT("connect all controllers once more after it started")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves the table out")),
};

constexpr ConfigKeySchema kKitFileKey[] = {
    Text("file", nullptr, CONFIG_TEXT("the file, in the kit"), KEY_REQUIRED),
};

constexpr ConfigKeySchema kKitKextKeys[] = {
    Text("entry", nullptr, CONFIG_TEXT("the id of the XNU entry the kext is for"), KEY_REQUIRED),
    Text("bundle", nullptr, CONFIG_TEXT("the .kext directory"), KEY_REQUIRED),
    Text("plist", "Contents/Info.plist", CONFIG_TEXT("the property list, inside the bundle")),
    Text("executable", "", CONFIG_TEXT("the Mach-O executable, inside the bundle")),
    Boolean("enabled", TRUE, CONFIG_TEXT("false leaves it out")),
};


constexpr ConfigKeySchema kKitFileKeys[] = {
    Integer("schema", 0, CONFIG_NO_MINIMUM, CONFIG_NO_MAXIMUM, CONFIG_TEXT("must be 1"), KEY_REQUIRED),
    CONFIG_TOOLS_ONLY(Table("kit", &kKitHeaderSchema, CONFIG_TEXT("the kit's name and version")), )
    CONFIG_TOOLS_ONLY(Table("match", &kMatchSchema, CONFIG_TEXT("the machines the kit is for")), )
    CONFIG_TOOLS_ONLY(Table("driver", &kKitDriverSchema, CONFIG_TEXT("drivers of the kit")), )
    CONFIG_TOOLS_ONLY(Table("overlay", &kKitOverlaySchema, CONFIG_TEXT("device-tree overlays of the kit")), )
    CONFIG_TOOLS_ONLY(Table("dt_patch", &kDtPatchSchema, CONFIG_TEXT("device-tree patches of the kit")), )
    CONFIG_TOOLS_ONLY(Table("acpi", &kKitAcpiSchema, CONFIG_TEXT("ACPI tables of the kit")), )
    CONFIG_TOOLS_ONLY(Table("kext", &kKitKextSchema, CONFIG_TEXT("kexts of the kit, each for one entry")), )
};

}  // namespace

const ConfigWordList kEntryTypeWords = WORDS(kEntryTypeWordList, 0, FALSE);
const ConfigWordList kEntryActionWords = WORDS(kEntryActionWordList, ACTION_RESET, FALSE);
const ConfigWordList kDtOpWords = WORDS(kDtOpWordList, 0, FALSE);
const ConfigWordList kDtTypeWords = WORDS(kDtTypeWordList, 0, FALSE);
const ConfigWordList kVariableTypeWords = WORDS(kVariableTypeWordList, 0, FALSE);
const ConfigWordList kGuardPlatformWords = WORDS(kGuardPlatformWordList, 0, TRUE);
const ConfigWordList kArchWords = WORDS(kArchWordList, 0, FALSE);

const ConfigTableSchema kEntryDtPatchSchema = {"[[entry.dt_patch]]", TABLE_ARRAY, KEYS(kDtPatchKeys)};
const ConfigTableSchema kChosenSchema = {"[entry.chosen]", TABLE_FREE_KEYS, 0, nullptr};
const ConfigTableSchema kKitOverlaySchema = {"[[overlay]]", TABLE_ARRAY, KEYS(kKitFileKey)};
const ConfigTableSchema kKitAcpiSchema = {"[[acpi]]", TABLE_ARRAY, KEYS(kKitFileKey)};
const ConfigTableSchema kBootSchema = {"[boot]", 0, KEYS(kBootKeys)};
const ConfigTableSchema kUiSchema = {"[ui]", 0, KEYS(kUiKeys)};
const ConfigTableSchema kDriverSchema = {"[[driver]]", TABLE_ARRAY, KEYS(kDriverKeys)};
const ConfigTableSchema kKitDriverSchema = {"[[driver]]", TABLE_ARRAY, KEYS(kKitDriverKeys)};
const ConfigTableSchema kDtPatchSchema = {"[[dt_patch]]", TABLE_ARRAY, KEYS(kDtPatchKeys)};
const ConfigTableSchema kBlockSliceSchema = {"[[block_slice]]", TABLE_ARRAY, KEYS(kBlockSliceKeys)};
const ConfigTableSchema kAcpiSchema = {"[acpi]", 0, KEYS(kAcpiKeys)};
const ConfigTableSchema kKitsSchema = {"[kits]", 0, KEYS(kKitsKeys)};
const ConfigTableSchema kKitSchema = {"[[kit]]", TABLE_ARRAY, KEYS(kKitKeys)};
const ConfigTableSchema kEntrySchema = {"[[entry]]", TABLE_ARRAY, KEYS(kEntryKeys)};
const ConfigTableSchema kVariableSchema = {"[[entry.variable]]", TABLE_ARRAY, KEYS(kVariableKeys)};
const ConfigTableSchema kKextSchema = {"[[entry.kext]]", TABLE_ARRAY | TABLE_REFUSES_KINDS, KEYS(kKextKeys)};
const ConfigTableSchema kKitKextSchema = {"[[kext]]", TABLE_ARRAY | TABLE_REFUSES_KINDS, KEYS(kKitKextKeys)};
const ConfigTableSchema kKitHeaderSchema = {"[kit]", 0, KEYS(kKitHeaderKeys)};
const ConfigTableSchema kMatchSchema = {"[match]", 0, KEYS(kMatchKeys)};
const ConfigTableSchema kConfigFileSchema = {"the top level", 0, KEYS(kConfigFileKeys)};
const ConfigTableSchema kKitFileSchema = {"the top level", 0, KEYS(kKitFileKeys)};

const ConfigWordList *ConfigKeyWords(const ConfigKeySchema *Key) {
  return Key->Words < ARRAY_SIZE(kWordLinks) ? kWordLinks[Key->Words] : nullptr;
}

const ConfigTableSchema *ConfigKeyTable(const ConfigKeySchema *Key) {
#if defined(TOLVAR_SCHEMA_FOR_TOOLS)
  return Key->Kinds == KIND_TABLE && Key->Link < ARRAY_SIZE(kTableLinks) ? kTableLinks[Key->Link] : nullptr;
#else
  (VOID) Key;
  return nullptr;
#endif
}

const CHAR8 *ConfigKeyDefaultText(const ConfigKeySchema *Key) {
  return Key->Kinds != KIND_TABLE && Key->Link < ARRAY_SIZE(kDefaultTexts) ? kDefaultTexts[Key->Link] : nullptr;
}

const ConfigKeySchema *ConfigSchemaKey(const ConfigTableSchema *Schema, const CHAR8 *Name) {
  for (UINTN Index = 0; Index < Schema->KeyCount; Index++) {
    if (AsciiStrCmp(Schema->Keys[Index].Name, Name) == 0) {
      return &Schema->Keys[Index];
    }
  }
  return nullptr;
}

// The row a reader asks for; a reader that names a key the schema lacks is
// a mistake of the code, caught by every test that runs it.
static const ConfigKeySchema *ConfigReaderKey(const ConfigTableSchema *Schema, const CHAR8 *Name) {
  const ConfigKeySchema *Key = ConfigSchemaKey(Schema, Name);
  ASSERT(Key != nullptr);
  return Key;
}

INT64 ConfigSchemaInteger(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name) {
  const ConfigKeySchema *Key = ConfigReaderKey(Schema, Name);
  if (Key == nullptr) {
    return 0;
  }
  INT64 Value = TomlGetInteger(Table, Name, Key->Default);
  if (Value < Key->Minimum && Key->Minimum != CONFIG_NO_MINIMUM) {
    return Key->Minimum;
  }
  return Value > Key->Maximum && Key->Maximum != CONFIG_NO_MAXIMUM ? Key->Maximum : Value;
}

BOOLEAN ConfigSchemaBoolean(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name) {
  const ConfigKeySchema *Key = ConfigReaderKey(Schema, Name);
  return TomlGetBoolean(Table, Name, Key != nullptr && Key->Default != 0);
}

const CHAR8 *ConfigSchemaString(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name) {
  const ConfigKeySchema *Key = ConfigReaderKey(Schema, Name);
  return TomlGetString(Table, Name, Key != nullptr ? ConfigKeyDefaultText(Key) : nullptr);
}

BOOLEAN ConfigSchemaWord(const TomlNode *Table, const ConfigTableSchema *Schema, const CHAR8 *Name, UINT32 *Value,
                         const CHAR8 **Word) {
  const ConfigKeySchema *Key = ConfigReaderKey(Schema, Name);
  *Word = TomlGetString(Table, Name, Key != nullptr ? ConfigKeyDefaultText(Key) : nullptr);
  return Key != nullptr && *Word != nullptr && ConfigListWordValue(ConfigKeyWords(Key), *Word, Value);
}

BOOLEAN ConfigListWordValue(const ConfigWordList *List, const CHAR8 *Word, UINT32 *Value) {
  if (List == nullptr || Word == nullptr) {
    return FALSE;
  }
  for (UINTN Index = 0; Index < List->Count; Index++) {
    const CHAR8 *Candidate = List->Words[Index];
    if ((List->AnyCase ? AsciiStriCmp(Word, Candidate) : AsciiStrCmp(Word, Candidate)) == 0) {
      *Value = List->First + static_cast<UINT32>(Index);
      return TRUE;
    }
  }
  return FALSE;
}

const CHAR8 *ConfigListValueWord(const ConfigWordList *List, UINT32 Value, const CHAR8 *Otherwise) {
  return Value >= List->First && Value - List->First < List->Count ? List->Words[Value - List->First] : Otherwise;
}
