/*
 * Checks a parsed configuration against its schema and against what is known of the machine, and
 * returns warnings in line order. LintConfiguration first collects the enabled entries, because
 * [boot] may refer to entries written after it, then walks the tree: WalkTable runs the checks of
 * the table's role and hands the members to WalkMember, which reports unknown keys and wrong kinds
 * and goes down into subtables. LintScope carries label, path and device tree downward by copy,
 * while Linter gathers findings and ids across the walk. Patches are tried in file order on a
 * model tree, so the order of the walk matters.
 */
#include "tools/tolvarctl/ConfigLint.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/BootEntry.h"
#include "config/ConfigSchema.h"
#include "config/DtEncode.h"
#include "config/DtPatch.h"
#include "config/EntryWords.h"
#include "config/KitMatch.h"
#include "config/ReaderSupport.h"
#include "efi/String.h"
#include "platform/DtApply.h"
#include "tools/tolvarctl/ConfigRules.h"
#include "tools/tolvarctl/DtNearMiss.h"
#include "tools/tolvarctl/NearestWord.h"

namespace {

// Indexed by TomlKind, so the order has to be that of the enum: string, integer, boolean, array,
// table.
const char *const kKindWords[] = {"a string", "an integer", "true or false", "an array", "a table"};

// What the linter checks beyond the keys, by table.
enum TableRole {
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
  TABLE_ROLE_MATCH,
  TABLE_ROLE_ENTRY_KEXT,
  TABLE_ROLE_KIT_KEXT,
  TABLE_ROLE_VARIABLE,
};

// A role goes with the address of a schema, not with its content, so a copy of a schema would get
// TABLE_ROLE_PLAIN. A schema that needs checks of its own has to be listed here as well as handled
// in CheckRole; left out, it gets just the key and kind checks.
TableRole RoleOf(const ConfigTableSchema &Keys) {
  const struct {
    const ConfigTableSchema *Table;
    TableRole Role;
  } kRoles[] = {
      {&kConfigFileSchema, TABLE_ROLE_CONFIG_FILE}, {&kBootSchema, TABLE_ROLE_BOOT},
      {&kUiSchema, TABLE_ROLE_UI},                  {&kDriverSchema, TABLE_ROLE_DRIVER},
      {&kKitDriverSchema, TABLE_ROLE_DRIVER},       {&kAcpiSchema, TABLE_ROLE_ACPI},
      {&kKitOverlaySchema, TABLE_ROLE_KIT_FILE},    {&kKitAcpiSchema, TABLE_ROLE_KIT_FILE},
      {&kDtPatchSchema, TABLE_ROLE_DT_PATCH},       {&kEntryDtPatchSchema, TABLE_ROLE_DT_PATCH},
      {&kEntrySchema, TABLE_ROLE_ENTRY},            {&kChosenSchema, TABLE_ROLE_CHOSEN},
      {&kKitSchema, TABLE_ROLE_KIT},                {&kMatchSchema, TABLE_ROLE_MATCH},
      {&kKextSchema, TABLE_ROLE_ENTRY_KEXT},        {&kKitKextSchema, TABLE_ROLE_KIT_KEXT},
      {&kVariableSchema, TABLE_ROLE_VARIABLE},
  };
  for (const auto &Role : kRoles) {
    if (Role.Table == &Keys) {
      return Role.Role;
    }
  }
  return TABLE_ROLE_PLAIN;
}

// The kinds a key takes, as a message says them: "an integer", "a string
// or an array".
std::string KindText(UINT8 Kinds) {
  // Bits are read in the order of TomlKind and joined with commas, the last with "or": the bits
  // for string, integer and array give "a string, an integer or an array". No bits give an empty
  // text.
  std::vector<std::string> Words;
  for (UINT32 Kind = TOML_STRING; Kind <= TOML_ARRAY; Kind++) {
    if ((Kinds & (1u << Kind)) != 0) {
      Words.push_back(kKindWords[Kind]);
    }
  }
  std::string Text;
  for (size_t Index = 0; Index < Words.size(); Index++) {
    Text += (Index == 0 ? "" : Index + 1 == Words.size() ? " or " : ", ") + Words[Index];
  }
  return Text;
}

// The words of a schema list, in its order.
std::vector<std::string> WordsOf(const ConfigWordList &List) {
  std::vector<std::string> Words;
  for (UINTN Index = 0; Index < List.Count; Index++) {
    Words.push_back(List.Words[Index]);
  }
  return Words;
}

// The word list of key Key of Keys.
const ConfigWordList &WordsOfKey(const ConfigTableSchema &Keys, const char *Key) { return *ConfigKeyWords(ConfigSchemaKey(&Keys, Key)); }

// Where the walk is: the table path for headings ("entry."), the label of
// the entry for messages, and the tree its patches apply to.
struct LintScope {
  // Ends in a dot below the top level, so a member's key can be appended: "entry." and dt_patch
  // make the heading [[entry.dt_patch]].
  std::string Path;
  std::string Label;  // empty for the file's own top-level tables
  // The tree its patches apply to, as the patches before them leave it.
  std::shared_ptr<DtPatchedTree> Tree;
  // Set by CheckEntry for an entry with enabled = false. The walk below it still reports unknown
  // keys and wrong kinds, but the checks of patches, chosen values, kexts and variables are
  // skipped.
  bool Disabled = false;
  bool WithoutDtb = false;  // an entry without dtb: its patches never apply
};

// State shared by the whole walk. EntryCount, EntryIds and Entries are filled before it starts and
// do not change during it; Findings, EntryIndex and SeenIds grow as it goes. SeenIds is separate
// because a duplicate is reported at the later entry, and EntryIds already holds the ids of later
// entries too. Machine is a reference and has to outlive the Linter.
struct Linter {
  const LintMachine &Machine;
  std::vector<LintFinding> Findings;
  size_t EntryIndex = 0;
  size_t EntryCount = 0;  // the entries the loader makes: the enabled ones
  std::vector<std::string> EntryIds;  // their ids, for default and fallback
  // The entries the loader makes, in order: id (empty for none) and
  // whether each asks for confirmation.
  struct Loaded {
    std::string Id;
    bool Confirm;
  };
  std::vector<Loaded> Entries;
  std::vector<std::string> SeenIds;  // the ids of the entries walked so far

  void Warn(const TomlNode *Node, const std::string &Message) { Findings.push_back({Node->Line, Message}); }
  void WalkTable(const TomlNode *Table, const ConfigTableSchema &Keys, const LintScope &Scope);
  void WalkMember(const TomlNode *Member, const ConfigTableSchema &Keys, const LintScope &Scope);
  void CheckRole(const TomlNode *Table, const ConfigTableSchema &Keys, LintScope *Scope);
  void CheckEntry(const TomlNode *Table, LintScope *Scope);
  void CheckFile(const TomlNode *Table, const char *Key, const std::string &What);
  void CheckPath(const TomlNode *Anchor, const char *Path, const std::string &What);
  void CheckPathList(const TomlNode *List, const std::string &ListWhat, const std::string &ItemWhat, const char *Effect);
  void CheckWord(const TomlNode *Table, const char *Key, const std::string &What, const ConfigWordList &List);
  void CheckDtValue(const TomlNode *Anchor, const TomlNode *Value, const char *Type, const std::string &What,
                    bool Typed = true);
  void CheckDtPatch(const TomlNode *Table, const LintScope &Scope);
  void CheckGuard(const TomlNode *Boot);
  void CheckMatch(const TomlNode *Match);
  void CheckKext(const TomlNode *Table, const LintScope &Scope, bool KitScope);
  void CheckVariable(const TomlNode *Table, const LintScope &Scope);
  long ResolveEntry(const TomlNode *Ref, long Otherwise) const;
};

// Text behind a label: "entry 'a': text", or the text alone for the file's
// own tables.
std::string Labelled(const std::string &Label, const std::string &Text) { return Label.empty() ? Text : Label + ": " + Text; }

std::string Quoted(const std::string &Text) { return "'" + Text + "'"; }

// The heading of a table at Path: [[name]] for an array of tables.
std::string Heading(const std::string &Path, const TomlNode *Member) {
  const bool Array = Member->Kind == TOML_ARRAY;
  return (Array ? "[[" : "[") + Path + Member->Key + (Array ? "]]" : "]");
}

// Returns an ending for a message, empty when NearestWord offers nothing. A near name that opens a
// table is shown by its heading, such as [[entry]], so the brackets to write are visible too; a
// plain key is shown in quotes.
std::string DidYouMean(const std::string &Word, const ConfigTableSchema &Keys) {
  std::vector<std::string> Names;
  for (size_t Index = 0; Index < Keys.KeyCount; Index++) {
    Names.push_back(Keys.Keys[Index].Name);
  }
  const std::string Near = NearestWord(Word, Names);
  if (Near.empty()) {
    return "";
  }
  const ConfigKeySchema *Key = ConfigSchemaKey(&Keys, Near.c_str());
  return "; did you mean " + (ConfigKeyTable(Key) != nullptr ? std::string(ConfigKeyTable(Key)->Heading) : Quoted(Near)) + "?";
}

// Works on a copy of the scope, so the label and Disabled flag that CheckRole sets for one entry
// reach its members but not the next entry. The copy still shares Tree with Outer: global patches
// therefore build on one another, until CheckEntry gives an entry a tree of its own. CheckRole has
// to run first because it sets what the members are checked with.
void Linter::WalkTable(const TomlNode *Table, const ConfigTableSchema &Keys, const LintScope &Outer) {
  LintScope Scope = Outer;
  CheckRole(Table, Keys, &Scope);
  // Names are free in such a table, so looking them up would report them as unknown; CheckRole has
  // already looked at the values.
  if ((Keys.Flags & TABLE_FREE_KEYS) != 0) {
    return;
  }
  for (const TomlNode *Member = Table->FirstChild; Member != nullptr; Member = Member->Next) {
    WalkMember(Member, Keys, Scope);
  }
}

void Linter::WalkMember(const TomlNode *Member, const ConfigTableSchema &Keys, const LintScope &Scope) {
  const ConfigKeySchema *Key = ConfigSchemaKey(&Keys, Member->Key);
  const bool IsTable = Member->Kind == TOML_TABLE || (Member->Kind == TOML_ARRAY && ConfigIsArrayOfTables(Member) &&
                                                      Member->FirstChild != nullptr);
  if (Key == nullptr) {
    const std::string Where = Scope.Path.empty() ? "" : std::string(" in ") + Keys.Heading;
    Warn(Member, (IsTable ? "unknown table " + Heading(Scope.Path, Member)
                          : "unknown key " + Quoted(Member->Key) + Where) +
                     DidYouMean(Member->Key, Keys));
    // The content of an unknown table is not walked, so one misspelled heading gives one finding
    // and not one for each key under it.
    return;
  }
  if (ConfigKeyTable(Key) == nullptr) {
    if ((Key->Kinds & (1u << Member->Kind)) == 0) {
      Warn(Member, Quoted(Member->Key) + " in " + Keys.Heading + " must be " + KindText(Key->Kinds) + ", not " +
                       kKindWords[Member->Kind] +
                       ((Keys.Flags & TABLE_REFUSES_KINDS) != 0 ? ": the boot manager refuses the table" : ": the boot manager ignores it"));
    }
    return;
  }
  const ConfigTableSchema &Sub = *ConfigKeyTable(Key);
  LintScope Inner = Scope;
  Inner.Path = Scope.Path + Member->Key + ".";
  if ((Sub.Flags & TABLE_ARRAY) != 0) {
    // [entry] and [[entry]] parse to different kinds, a table and an array of tables. Written with
    // single brackets, the table is reported and its members are left unwalked, as the device does
    // not read them.
    if (Member->Kind == TOML_TABLE) {
      Warn(Member, "[" + Scope.Path + Member->Key + "] is one table, which the boot manager does not read: write " +
                       Sub.Heading + " for each");
      return;
    }
    if (!ConfigIsArrayOfTables(Member)) {
      Warn(Member, Quoted(Member->Key) + " must be tables written " + Sub.Heading + ": the boot manager ignores it");
      return;
    }
    // The tables of one array get the same Inner, and each WalkTable call copies it. With three
    // [[dt_patch]] tables the third is checked on the tree the first two have left.
    for (const TomlNode *Table = ConfigFirstTable(Member); Table != nullptr; Table = ConfigNextTable(Table)) {
      WalkTable(Table, Sub, Inner);
    }
    return;
  }
  // The opposite mistake: [[boot]] where [boot] is meant. The finding goes to the first element if
  // there is one, and to the member itself for an empty array or a plain value.
  if (Member->Kind != TOML_TABLE) {
    Warn(Member->Kind == TOML_ARRAY && Member->FirstChild != nullptr ? Member->FirstChild : Member,
         std::string(Member->Kind == TOML_ARRAY ? "[[" + Scope.Path + Member->Key + "]]" : Quoted(Member->Key)) +
             " is not a table, which the boot manager does not read: write " + Sub.Heading + " once");
    return;
  }
  WalkTable(Member, Sub, Inner);
}

// A missing key is looked up as an empty word, so it is reported unless the list takes that; the
// finding then sits at the table. Callers for whom the key is optional test for it first.
// JoinWords spells out the list, and NearestWord adds a guess when one is close.
void Linter::CheckWord(const TomlNode *Table, const char *Key, const std::string &What, const ConfigWordList &List) {
  const TomlNode *Value = TomlFind(Table, Key);
  if (Value != nullptr && Value->Kind != TOML_STRING) {
    return;  // the kind is wrong, which the walk says
  }
  const std::string Word = Value != nullptr ? Value->String : "";
  UINT32 Unused = 0;
  if (ConfigListWordValue(&List, Word.c_str(), &Unused)) {
    return;
  }
  const std::vector<std::string> Words = WordsOf(List);
  const std::string Near = NearestWord(Word, Words);
  Warn(Value != nullptr ? Value : Table, What + " " + (Value != nullptr ? Quoted(Word) + " is not" : "is missing; it must be") +
                                             " one of " + JoinWords(Words) +
                                             (Near.empty() ? "" : "; did you mean " + Quoted(Near) + "?"));
}

void Linter::CheckFile(const TomlNode *Table, const char *Key, const std::string &What) {
  const TomlNode *Value = TomlFind(Table, Key);
  if (Value != nullptr && Value->Kind == TOML_STRING) {
    CheckPath(Value, Value->String, What);
  }
}

// Warns at Anchor when Path (relative to the configuration's folder, like
// every path) names nothing on the volume.
void Linter::CheckPath(const TomlNode *Anchor, const char *Path, const std::string &What) {
  std::string Where;
  // Without a FileExists callback nothing is known of the volume and no file is reported. The
  // callback fills Where, which ends the message, so it must run before the text is built.
  if (Machine.FileExists && !Machine.FileExists(Path, &Where)) {
    Warn(Anchor, What + " " + Quoted(Path) + " is missing: no " + Where);
  }
}

// An array of paths: each element that is not a string is left out (Effect
// says how), each string is looked for.
void Linter::CheckPathList(const TomlNode *List, const std::string &ListWhat, const std::string &ItemWhat,
                           const char *Effect) {
  for (const TomlNode *Element = List->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind != TOML_STRING) {
      Warn(Element, ListWhat + ": " + TomlValueText(Element) + " is not a file path: the boot manager " + Effect);
    } else {
      CheckPath(Element, Element->String, ItemWhat);
    }
  }
}

// Runs before the members of Table are walked and takes Scope by pointer, because CheckEntry
// changes it for them: label, Disabled, tree and WithoutDtb have to be set before a nested patch
// is checked.
void Linter::CheckRole(const TomlNode *Table, const ConfigTableSchema &Keys, LintScope *Scope) {
  switch (RoleOf(Keys)) {
    case TABLE_ROLE_CONFIG_FILE: {
      const TomlNode *Version = TomlFind(Table, "version");
      if (Version == nullptr) {
        Findings.push_back({1, "version = 1 is missing: put it first, before any table"});
      } else if (Version->Kind == TOML_INTEGER && Version->Integer != 1) {
        Warn(Version, "version = " + TomlValueText(Version) + " is not 1, the only version there is: write version = 1");
      }
      break;
    }
    case TABLE_ROLE_ENTRY:
      CheckEntry(Table, Scope);
      break;
    case TABLE_ROLE_BOOT:
      // An index past the entries is passed over without a word.
      for (const char *Key : {"default", "fallback"}) {
        // Indexes count from 0 over the enabled entries plus those in Machine.LoaderEntryIds: with
        // 3 in all, 0 to 2 are accepted, while 3 and -1 are reported. An id is looked up among the
        // ids of the same entries.
        const TomlNode *Ref = TomlFind(Table, Key);
        if (Ref != nullptr && Ref->Kind == TOML_INTEGER && (Ref->Integer < 0 || static_cast<UINT64>(Ref->Integer) >= EntryCount)) {
          Warn(Ref, std::string("[boot] ") + Key + " = " + TomlValueText(Ref) + " names no entry: entries count from 0, and there " +
                        (EntryCount == 1 ? "is 1" : "are " + std::to_string(EntryCount)) + "; the boot manager ignores it");
        }
        if (Ref != nullptr && Ref->Kind == TOML_STRING &&
            std::find(EntryIds.begin(), EntryIds.end(), Ref->String) == EntryIds.end()) {
          const std::string Near = NearestWord(Ref->String, EntryIds);
          Warn(Ref, std::string("[boot] ") + Key + " " + Quoted(Ref->String) + " is the id of no entry" +
                        (Near.empty() ? "" : "; did you mean " + Quoted(Near) + "?"));
        }
      }
      CheckGuard(Table);
      break;
    case TABLE_ROLE_UI:
      for (const char *Key : {"console", "layout", "theme"}) {
        if (TomlFind(Table, Key) != nullptr) {
          CheckWord(Table, Key, std::string("[ui] ") + Key, WordsOfKey(Keys, Key));
        }
      }
      break;
    case TABLE_ROLE_DRIVER:
      if (TomlGetBoolean(Table, "enabled", TRUE)) {
        // One role serves two schemas: a kit's driver names its path under file, the one in
        // tolvar.toml under path. The schema itself tells which.
        CheckFile(Table, ConfigSchemaKey(&Keys, "file") != nullptr ? "file" : "path", "driver");
      }
      break;
    case TABLE_ROLE_KIT_FILE:
      CheckFile(Table, "file", std::string(Keys.Heading) + " file");
      break;
    case TABLE_ROLE_ACPI: {
      const TomlNode *Add = TomlFind(Table, "add");
      if (Add != nullptr && Add->Kind == TOML_ARRAY) {
        CheckPathList(Add, "[acpi] add", "acpi table", "ignores it");
      }
      break;
    }
    case TABLE_ROLE_DT_PATCH:
      if (!Scope->Disabled) {
        CheckDtPatch(Table, *Scope);
      }
      break;
    case TABLE_ROLE_CHOSEN:
      if (!Scope->Disabled && Scope->WithoutDtb) {
        Warn(Table, Scope->Label + ": [entry.chosen] is not applied: the entry has no dtb; write dtb = \"firmware\" "
                                   "to change the firmware's tree");
      }
      // Each key is a property name and its value has no type key beside it, hence the null Type
      // and Typed false. The values are checked even when the table is not applied.
      for (const TomlNode *Member = Table->FirstChild; Member != nullptr && !Scope->Disabled; Member = Member->Next) {
        CheckDtValue(Member, Member, nullptr, Scope->Label + ": [entry.chosen] " + Member->Key, false);
      }
      break;
    case TABLE_ROLE_KIT:
      if (TomlGetBoolean(Table, "enabled", TRUE) && TomlFind(Table, "path") == nullptr) {
        Warn(Table, "[[kit]] has no path: the boot manager passes it over; write path = \"...\", the kit's folder");
      }
      break;
    case TABLE_ROLE_MATCH:
      CheckMatch(Table);
      break;
    case TABLE_ROLE_ENTRY_KEXT:
    case TABLE_ROLE_KIT_KEXT:
      if (!Scope->Disabled) {
        CheckKext(Table, *Scope, RoleOf(Keys) == TABLE_ROLE_KIT_KEXT);
      }
      break;
    case TABLE_ROLE_VARIABLE:
      if (!Scope->Disabled) {
        CheckVariable(Table, *Scope);
      }
      break;
    case TABLE_ROLE_PLAIN:
      break;
  }
}

// Why the device leaves a variable out ("variable needs guid, name and a
// valid value"): which of them is wrong.
void Linter::CheckVariable(const TomlNode *Table, const LintScope &Scope) {
  const TomlNode *Guid = TomlFind(Table, "guid");
  const CHAR8 *Name = TomlGetString(Table, "name", nullptr);
  const std::string What = Labelled(Scope.Label, "variable" + (Name != nullptr ? " " + std::string(Name) : std::string()));
  EFI_GUID Parsed;
  // Length and parse both have to hold: a well-formed GUID with text after it fails on the length.
  // A wrong GUID is reported at guid, missing keys below at the table, so a table with neither
  // guid, name nor value gives three findings.
  if (Guid != nullptr && Guid->Kind == TOML_STRING &&
      (std::strlen(Guid->String) != GUID_TEXT_LENGTH || AsciiStrToGuid(Guid->String, &Parsed) != RETURN_SUCCESS)) {
    Warn(Guid, What + ": guid " + Quoted(Guid->String) + " is not a GUID (8-4-4-4-12 hexadecimal digits); the boot "
                      "manager leaves the variable out");
  }
  for (const char *Key : {"guid", "name", "value"}) {
    if (TomlFind(Table, Key) == nullptr) {
      Warn(Table, What + ": it has no " + Key + "; the boot manager leaves the variable out");
    }
  }
  const TomlNode *Type = TomlFind(Table, "type");
  if (Type != nullptr) {
    CheckWord(Table, "type", What + ": type", kVariableTypeWords);
  }
  const TomlNode *Value = TomlFind(Table, "value");
  const bool Bytes = Type != nullptr ? Type->Kind == TOML_STRING && std::strcmp(Type->String, "bytes") == 0
                                     : Value != nullptr && Value->Kind == TOML_ARRAY;
  if (Bytes && Value != nullptr && !BytesFault(Value).empty()) {
    Warn(Value, What + ": value " + TomlValueText(Value) + " is no bytes: " + BytesFault(Value));
  }
}

// Where [boot] default or fallback leads, as the loader resolves it: an
// index in range, or the first entry with the id; Otherwise when neither.
long Linter::ResolveEntry(const TomlNode *Ref, long Otherwise) const {
  // With enabled entries a, b and c, 1 and "b" both give 1, while 3 and "d" give Otherwise. A null
  // Ref gives Otherwise too, so a caller can pass a key that is absent.
  if (Ref != nullptr && Ref->Kind == TOML_INTEGER) {
    return Ref->Integer >= 0 && static_cast<UINT64>(Ref->Integer) < Entries.size() ? static_cast<long>(Ref->Integer)
                                                                                     : Otherwise;
  }
  for (size_t Index = 0; Ref != nullptr && Ref->Kind == TOML_STRING && Index < Entries.size(); Index++) {
    if (Entries[Index].Id == Ref->String) {
      return static_cast<long>(Index);
    }
  }
  return Otherwise;
}

// Boot-guard settings that cannot work as written.
void Linter::CheckGuard(const TomlNode *Boot) {
  const TomlNode *Platform = TomlFind(Boot, "boot_guard_platform");
  UINT32 Unused = 0;
  if (Platform != nullptr && Platform->Kind == TOML_STRING && Platform->String[0] != '\0' &&
      !ConfigListWordValue(&kGuardPlatformWords, Platform->String, &Unused)) {
    const std::vector<std::string> Known = WordsOf(kGuardPlatformWords);
    const std::string Near = NearestWord(Platform->String, Known);
    Warn(Platform, "[boot] boot_guard_platform " + Quoted(Platform->String) + " is unknown: the boot guard knows " +
                       JoinWords(Known) + "; with another it needs the SPMI arbiter in the firmware's device tree" +
                       (Near.empty() ? "" : "; did you mean " + Quoted(Near) + "?"));
  }
  const TomlNode *Failures = TomlFind(Boot, "max_failures");
  const TomlNode *Fallback = TomlFind(Boot, "fallback");
  // -1 stands for no fallback that leads to an entry, be it absent, out of range or an unknown id.
  // Past the return below, the value is a valid index into Entries.
  const long FallbackIndex = ResolveEntry(Fallback, -1);
  if (Failures != nullptr && Failures->Kind == TOML_INTEGER && Failures->Integer > 0 && FallbackIndex < 0) {
    Warn(Failures, "[boot] max_failures = " + TomlValueText(Failures) + " needs a fallback entry: without [boot] fallback "
                   "naming one the boot guard is off; write fallback = \"ID\", the stable entry");
  }
  if (FallbackIndex < 0) {
    return;
  }
  const Loaded &Target = Entries[static_cast<size_t>(FallbackIndex)];
  const std::string Name = Target.Id.empty() ? "entry " + std::to_string(FallbackIndex) : Quoted(Target.Id);
  // The default resolves to 0 when it is absent or leads nowhere, so fallback = 0 in a [boot]
  // without default is reported as well. Comparing resolved indexes also catches one entry named
  // by id in one key and by index in the other.
  if (ResolveEntry(TomlFind(Boot, "default"), 0) == FallbackIndex) {
    Warn(Fallback, "[boot] fallback " + Name + " is the default entry too: after failed boots the boot guard falls back "
                   "to the entry that failed; name another, stable entry");
  }
  if (Target.Confirm) {
    Warn(Fallback, "[boot] fallback " + Name + " asks for confirmation: an unattended device stops at the question "
                   "after the boot guard falls back; name an entry without confirm");
  }
}

// Conditions of a kit that can never hold on this machine.
void Linter::CheckMatch(const TomlNode *Match) {
  const TomlNode *Arch = TomlFind(Match, "arch");
  if (Arch != nullptr && (Arch->Kind == TOML_STRING || Arch->Kind == TOML_ARRAY) &&
      !MatchStringOrArray(Arch, [](const CHAR8 *Text) -> BOOLEAN {
        UINT32 Unused = 0;
        return ConfigListWordValue(&kArchWords, Text, &Unused);
      })) {
    Warn(Arch, "[match] arch " + TomlValueText(Arch) + " never matches: this machine is " + JoinWords(WordsOf(kArchWords)) +
                   ", written so; the kit is never loaded");
  }
  // One text, or an array of them: each must be a GUID (another kind the
  // walk names).
  const TomlNode *Protocols = TomlFind(Match, "requires_protocol");
  const bool List = Protocols != nullptr && Protocols->Kind == TOML_ARRAY;
  const TomlNode *First = List ? Protocols->FirstChild
                               : (Protocols != nullptr && Protocols->Kind == TOML_STRING ? Protocols : nullptr);
  // A lone string runs through the loop once. Its Next is the following key of [match], not
  // another GUID, so Next is followed just in an array.
  for (const TomlNode *Item = First; Item != nullptr; Item = List ? Item->Next : nullptr) {
    EFI_GUID Guid;
    if (Item->Kind != TOML_STRING || std::strlen(Item->String) != GUID_TEXT_LENGTH ||
        AsciiStrToGuid(Item->String, &Guid) != RETURN_SUCCESS) {
      Warn(Item, "[match] requires_protocol " + TomlValueText(Item) + " is not a GUID (8-4-4-4-12 hexadecimal digits): "
                 "the kit is never loaded");
    }
  }
}

// A kext table the device refuses, with the rule it breaks, and a kit's
// kext for an entry that is not there.
void Linter::CheckKext(const TomlNode *Table, const LintScope &Scope, bool KitScope) {
  const TomlNode *Enabled = TomlFind(Table, "enabled");
  if (Enabled != nullptr && (Enabled->Kind != TOML_BOOLEAN || !Enabled->Boolean)) {
    return;  // left out, or a kind the walk names
  }
  for (const char *Key : {"bundle", "plist", "executable", "entry"}) {
    const TomlNode *Value = TomlFind(Table, Key);
    if (Value != nullptr && Value->Kind != TOML_STRING) {
      return;  // the walk names the kind
    }
  }
  const CHAR8 *Bundle = TomlGetString(Table, "bundle", nullptr);
  const std::string What = Labelled(Scope.Label, Bundle != nullptr ? "kext " + Quoted(Bundle) : std::string("kext"));
  const std::string Fault = KextTableFault(Table, KitScope);
  // KextTableFault gives the broken rule as text, empty for none. After a fault the entry is not
  // looked up: the return keeps it to one finding per table, and the lookup below needs an Entry
  // that is not null.
  if (!Fault.empty()) {
    Warn(Table, What + ": " + Fault + "; the boot manager refuses every XNU boot " +
                    (KitScope ? "while the kit is loaded" : "of the entry"));
    return;
  }
  const CHAR8 *Entry = TomlGetString(Table, "entry", nullptr);
  // Machine.EntryIds comes from the caller: a kit's file is walked on its own, so the Linter's own
  // EntryIds would not hold the entries of the configuration. When it is empty the lookup is
  // skipped, as there is nothing to hold the id against.
  if (KitScope && !Machine.EntryIds.empty() &&
      std::find(Machine.EntryIds.begin(), Machine.EntryIds.end(), Entry) == Machine.EntryIds.end()) {
    const std::string Near = NearestWord(Entry, Machine.EntryIds);
    Warn(TomlFind(Table, "entry"), What + ": it is for entry " + Quoted(Entry) + ", which no entry of the configuration "
                                   "is: it is never staged" + (Near.empty() ? "" : "; did you mean " + Quoted(Near) + "?"));
  }
}

void Linter::CheckEntry(const TomlNode *Table, LintScope *Scope) {
  const CHAR8 *Id = TomlGetString(Table, "id", nullptr);
  Scope->Disabled = !TomlGetBoolean(Table, "enabled", TRUE);
  if (Scope->Disabled) {
    return;  // not loaded: its words and files do not matter
  }
  Scope->Label = Id != nullptr ? "entry " + Quoted(Id) : "entry " + std::to_string(EntryIndex);
  // Advances for enabled entries with or without an id, so the labels agree with the indexes
  // [boot] uses. With the second of three entries disabled and no ids, the labels are "entry 0"
  // and "entry 1".
  EntryIndex++;
  if (Id != nullptr) {
    const auto First = std::find(SeenIds.begin(), SeenIds.end(), Id);
    if (First != SeenIds.end()) {
      Warn(Table, Scope->Label + ": an entry before it has the same id: [boot] default, fallback and kits' kexts "
                                 "reach only the first; give this one an id of its own");
    }
    SeenIds.push_back(Id);
  }
  const TomlNode *Type = TomlFind(Table, "type");
  if (Type != nullptr) {
    CheckWord(Table, "type", Scope->Label + ": type", kEntryTypeWords);
  }
  const bool Action = Type != nullptr && Type->Kind == TOML_STRING && std::strcmp(Type->String, "action") == 0;
  const bool Xnu = Type != nullptr && Type->Kind == TOML_STRING && std::strcmp(Type->String, "xnu") == 0;
  if (const TomlNode *Kexts = TomlFind(Table, "kext"); Kexts != nullptr && !Xnu) {
    Warn(Kexts->Kind == TOML_ARRAY && Kexts->FirstChild != nullptr ? Kexts->FirstChild : Kexts,
         Scope->Label + ": [[entry.kext]] needs type = \"xnu\": the boot manager refuses the entry's boot");
  }
  // CheckWord reports a missing action as well. An entry without a type is no action, so it falls
  // to the path checks.
  if (Action) {
    CheckWord(Table, "action", Scope->Label + ": action", kEntryActionWords);
  } else if (TomlFind(Table, "path") == nullptr) {
    Warn(Table, Scope->Label + ": path is missing: the entry cannot boot; write path = \"...\", the file to boot");
  } else {
    CheckFile(Table, "path", Scope->Label + ": path");
  }
  // The variants end, without a word, at the first element that is not a string.
  for (const char *Key : {"confirm_titles", "confirm_args"}) {
    const TomlNode *List = TomlFind(Table, Key);
    for (const TomlNode *Item = List != nullptr && List->Kind == TOML_ARRAY ? List->FirstChild : nullptr; Item != nullptr;
         Item = Item->Next) {
      if (Item->Kind != TOML_STRING) {
        Warn(Item, Scope->Label + ": " + Key + ": " + TomlValueText(Item) +
                       " is not a string: the boot manager offers only the variants before it");
        // One finding per list is enough, since the elements after this one are cut off with it.
        break;
      }
    }
  }
  const TomlNode *Initrds = TomlFind(Table, "initrd");
  if (Initrds != nullptr && Initrds->Kind == TOML_ARRAY) {
    CheckPathList(Initrds, Scope->Label + ": initrd", Scope->Label + ": initrd", "leaves it out");
  } else {
    CheckFile(Table, "initrd", Scope->Label + ": initrd");
  }
  // "auto:DIR" is a folder the device chooses from at boot.
  const CHAR8 *Dtb = TomlGetString(Table, "dtb", nullptr);
  if (Dtb != nullptr && std::strcmp(Dtb, "firmware") != 0 && std::strncmp(Dtb, "auto:", 5) != 0) {
    CheckFile(Table, "dtb", Scope->Label + ": dtb");
  }
  // Five characters are skipped to reach the folder: "auto:dtbs" looks for dtbs. A bare "auto:"
  // names no folder and is not looked up.
  if (Dtb != nullptr && std::strncmp(Dtb, "auto:", 5) == 0 && Dtb[5] != '\0') {
    CheckPath(TomlFind(Table, "dtb"), Dtb + 5, Scope->Label + ": dtb folder");
  }
  // The entry's patches apply to the firmware's tree or to its own file.
  // On the firmware's tree, after the global patches read so far.
  const bool OnFirmware = Dtb == nullptr || std::strcmp(Dtb, "firmware") == 0;
  // An entry gets a copy, so its patches do not show in the global tree or in the next entry;
  // otherwise a node one entry creates would hide the same near miss in another. With a file of
  // its own the entry starts from that file, without the global patches. With "auto:" or a file
  // that cannot be read, Tree stays null and near misses are not looked for.
  Scope->Tree = OnFirmware && Scope->Tree ? std::make_shared<DtPatchedTree>(*Scope->Tree) : nullptr;
  std::vector<UINT64> Tree;
  if (Dtb != nullptr && !OnFirmware && std::strncmp(Dtb, "auto:", 5) != 0 && Machine.ReadTree && Machine.ReadTree(Dtb, &Tree)) {
    Scope->Tree = std::make_shared<DtPatchedTree>(Tree.data());
  }
  // Asks for the key, not for a string value, so a dtb of the wrong kind does not also bring the
  // message that the entry has no dtb.
  Scope->WithoutDtb = TomlFind(Table, "dtb") == nullptr;
}

// Accepts the signed and the unsigned reading of a cell, from -2147483648 to 4294967295, so -1
// passes as 0xffffffff and 4294967296 does not.
bool FitsIn32Bits(INT64 Value) { return Value >= INT32_MIN && Value <= static_cast<INT64>(UINT32_MAX); }

// Integers encoded as 32-bit cells: for the type u32, named or inferred
// for an array of numbers (a lone number of 64 bits becomes a u64).
bool EncodesAsCells(const TomlNode *Value, const char *Type) {
  if (Type != nullptr) {
    return std::strcmp(Type, "u32") == 0;
  }
  // Without a type the first element decides: [1, 2] is cells, ["a", "b"] is not, nor is an empty
  // array or a lone integer.
  return Value->Kind == TOML_ARRAY && Value->FirstChild != nullptr && Value->FirstChild->Kind != TOML_STRING;
}

// Typed: the table takes a type key ([entry.chosen] does not).
void Linter::CheckDtValue(const TomlNode *Anchor, const TomlNode *Value, const char *Type, const std::string &What,
                          bool Typed) {
  // The tests go from cause to effect, and the first that fails ends the check: an unknown type
  // word, then a dotted key, then bytes, then encoding in general, then the width of cells. In
  // another order a misspelled type could show up as a value that does not encode.
  const std::vector<std::string> Words = WordsOf(kDtTypeWords);
  UINT32 Unused = 0;
  if (Type != nullptr && !ConfigListWordValue(&kDtTypeWords, Type, &Unused)) {
    const std::string Near = NearestWord(Type, Words);
    Warn(TomlFind(Anchor, "type") != nullptr ? TomlFind(Anchor, "type") : Anchor, What + ": type " + Quoted(Type) + " is not a type word (" + JoinWords(Words) + ")" +
                     (Near.empty() ? "" : "; did you mean " + Quoted(Near) + "?"));
    return;
  }
  // In [entry.chosen], a.b = 1 arrives as a table a that holds b. The message gives the line to
  // write instead, "a.b" = 1. When the first child is a table itself, no such line is made up and
  // the tests below go on.
  if (!Typed && Value != nullptr && Value->Kind == TOML_TABLE && Value->FirstChild != nullptr &&
      Value->FirstChild->Kind != TOML_TABLE) {
    // key.sub = value: a dotted key makes a table, not a name with a dot.
    const std::string Name = std::string(Value->Key) + "." + Value->FirstChild->Key;
    Warn(Value, What + ": '" + Name + "' is a dotted key, which makes a table; quote it as one name: \"" + Name +
                    "\" = " + TomlValueText(Value->FirstChild));
    return;
  }
  if (!DtValueEncodes(Value, Type) && Value != nullptr && Type != nullptr && std::strcmp(Type, "bytes") == 0 &&
      !BytesFault(Value).empty()) {
    Warn(Value, What + ": value " + TomlValueText(Value) + " is no bytes: " + BytesFault(Value));
    return;
  }
  if (!DtValueEncodes(Value, Type)) {
    Warn(Value != nullptr ? Value : Anchor,
         What + ": " + (Value == nullptr ? std::string("needs a value")
                                         : "value " + TomlValueText(Value) + " does not encode" +
                                               (Type != nullptr ? " as " + Quoted(Type) : std::string())) +
             " (the type words: " + JoinWords(Words) + ")");
    return;
  }
  if (Value == nullptr || !EncodesAsCells(Value, Type)) {
    return;
  }
  for (const TomlNode *Item = Value->Kind == TOML_ARRAY ? Value->FirstChild : Value; Item != nullptr;
       Item = Value->Kind == TOML_ARRAY ? Item->Next : nullptr) {
    if (Item->Kind == TOML_INTEGER && !FitsIn32Bits(Item->Integer)) {
      char Stored[16];
      // Shows the low 32 bits: 0x100000001 becomes 0x00000001. The text takes 11 bytes with its
      // terminator. The first such element ends the check, so a long array gives one finding.
      std::snprintf(Stored, sizeof(Stored), "0x%08x", static_cast<unsigned>(static_cast<UINT64>(Item->Integer)));
      Warn(Item, What + ": " + TomlValueText(Item) + (Value->Kind == TOML_ARRAY ? " in " + TomlValueText(Value) : "") +
                     " does not fit in 32 bits and is stored as " + Stored +
                     (Typed ? "; write type = \"u64\""
                            : "; set it with an [[entry.dt_patch]] on /chosen with type = \"u64\" instead"));
      return;
    }
  }
}

void Linter::CheckDtPatch(const TomlNode *Table, const LintScope &Scope) {
  const CHAR8 *Op = TomlGetString(Table, "op", "set");
  const CHAR8 *Node = TomlGetString(Table, "node", nullptr);
  const CHAR8 *Prop = TomlGetString(Table, "prop", nullptr);
  const std::string What = Labelled(Scope.Label, "dt_patch" + (Node != nullptr ? std::string(" ") + Node : "") +
                                                    (Prop != nullptr ? std::string(" ") + Prop : ""));
  const bool Set = std::strcmp(Op, "set") == 0;
  // The pointer leads to a component of more than 127 characters, so taking 32 of them for the
  // message stays within the text. For an overlay the node is not examined.
  if (const CHAR8 *Long = Node != nullptr && std::strcmp(Op, "overlay") != 0 ? DtLongComponent(Node) : nullptr) {
    Warn(TomlFind(Table, "node"), What + ": node name '" + std::string(Long, 32) +
                                      "...' is longer than 127 characters; the boot manager refuses the patch");
  }
  if (Scope.WithoutDtb) {
    Warn(Table, What + ": not applied: the entry has no dtb; write dtb = \"firmware\" to patch the firmware's tree");
  }
  if (TomlFind(Table, "op") != nullptr) {
    CheckWord(Table, "op", What + ": op", kDtOpWords);
  }
  if (Set) {
    CheckDtValue(Table, TomlFind(Table, "value"), TomlGetString(Table, "type", nullptr), What);
  }
  if (std::strcmp(Op, "overlay") == 0) {
    CheckFile(Table, "file", Labelled(Scope.Label, "overlay"));
    // The nodes it makes are there for the patches after it.
    const CHAR8 *File = TomlGetString(Table, "file", nullptr);
    std::vector<UINT64> Overlay;
    if (Scope.Tree && File != nullptr && Machine.ReadTree && Machine.ReadTree(File, &Overlay)) {
      // ReadTree delivers 64-bit words while ApplyOverlay takes a size in bytes: 3 words are 24
      // bytes. An overlay that cannot be read leaves the tree as it was.
      Scope.Tree->ApplyOverlay(Overlay.data(), Overlay.size() * sizeof(UINT64));
    }
  }
  if (std::strcmp(Op, "delete-node") == 0) {
    if (Node != nullptr && std::strcmp(Node, "/") == 0) {
      Warn(TomlFind(Table, "node"), What + ": the root node cannot be deleted; the boot manager refuses the patch");
    }
    if (Prop != nullptr) {
      Warn(TomlFind(Table, "prop"), What + ": delete-node deletes the whole node and takes no prop; to delete the "
                                           "property, write op = \"delete-prop\"");
    }
  }
  DtNearMiss Miss;
  if ((Set || std::strcmp(Op, "add-node") == 0) && Node != nullptr && Scope.Tree) {
    // The question has to come before MakeNodes, which adds the nodes of the path to the tree;
    // afterwards the misspelled node would count as present. Adding them also means that later
    // patches on the same path are not reported again. The tree is shared through the scope, so
    // the change reaches the patches after this one.
    if (Scope.Tree->NearMiss(Node, !Set, &Miss)) {
      Warn(TomlFind(Table, "node"), What + ": would create " + Miss.Created + "; did you mean " + Miss.Sibling + "?");
    }
    Scope.Tree->MakeNodes(Node);
  }
}

}  // namespace

// Writes a value back in the manner of TOML, for messages. Arrays are written element by element
// through recursion, so [1, "a"] comes out the same; a table is cut to {...}.
std::string TomlValueText(const TomlNode *Value) {
  switch (Value->Kind) {
    case TOML_STRING:
      return "\"" + std::string(Value->String) + "\"";
    case TOML_INTEGER: {
      char Text[24];
      // Up to 65535 either way the number is decimal, beyond that hexadecimal: 65536 becomes
      // 0x10000 and -65536 becomes -0x10000.
      if (Value->Integer >= -0xFFFF && Value->Integer <= 0xFFFF) {
        std::snprintf(Text, sizeof(Text), "%lld", static_cast<long long>(Value->Integer));
      } else {
        // The sign is written apart and the magnitude negated as unsigned, because negating the
        // smallest INT64 as a signed number would overflow. The longest text, with sign, 0x, 16
        // digits and terminator, takes 20 of the 24 bytes.
        std::snprintf(Text, sizeof(Text), "%s0x%llx", Value->Integer < 0 ? "-" : "",
                      static_cast<unsigned long long>(Value->Integer < 0 ? -static_cast<UINT64>(Value->Integer)
                                                                         : static_cast<UINT64>(Value->Integer)));
      }
      return Text;
    }
    case TOML_BOOLEAN:
      return Value->Boolean ? "true" : "false";
    case TOML_ARRAY: {
      std::string Text = "[";
      for (const TomlNode *Item = Value->FirstChild; Item != nullptr; Item = Item->Next) {
        Text += (Item == Value->FirstChild ? "" : ", ") + TomlValueText(Item);
      }
      return Text + "]";
    }
    default:
      return "{...}";
  }
}

std::vector<LintFinding> LintConfiguration(const TomlNode *Root, const ConfigTableSchema &Keys, const LintMachine &Machine) {
  Linter Lint{Machine, {}, 0, 0, {}, {}, {}};
  for (const TomlNode *Entry = ConfigFirstTable(TomlFind(Root, "entry")); Entry != nullptr; Entry = ConfigNextTable(Entry)) {
    // Disabled entries are left out of the count, the ids and Entries at once, so the index of an
    // entry means the same in CheckRole, ResolveEntry and the labels.
    if (TomlGetBoolean(Entry, "enabled", TRUE)) {
      Lint.EntryCount++;
      const CHAR8 *Id = TomlGetString(Entry, "id", nullptr);
      if (Id != nullptr) {
        Lint.EntryIds.push_back(Id);
      }
      Lint.Entries.push_back({Id != nullptr ? Id : "", TomlGetString(Entry, "confirm", nullptr) != nullptr});
    }
  }
  Lint.EntryCount += Machine.LoaderEntryIds.size();
  Lint.EntryIds.insert(Lint.EntryIds.end(), Machine.LoaderEntryIds.begin(), Machine.LoaderEntryIds.end());
  LintScope Scope;
  // Without a firmware tree Tree stays null: patches on it are still checked for words and values,
  // but not for near misses.
  if (Machine.FirmwareTree != nullptr) {
    Scope.Tree = std::make_shared<DtPatchedTree>(Machine.FirmwareTree);
  }
  Scope.Label = Machine.Source;
  Lint.WalkTable(Root, Keys, Scope);
  // The walk does not report in line order, since CheckRole looks at keys of a table before
  // WalkMember comes to those written ahead of them. A stable sort keeps the findings of one line
  // in the order they were made.
  std::stable_sort(Lint.Findings.begin(), Lint.Findings.end(),
                   [](const LintFinding &A, const LintFinding &B) { return A.Line < B.Line; });
  return Lint.Findings;
}
