// The schema against the reference and the readers: every key of every
// table is documented in docs/configuration.md and every key documented
// there is in the schema; the readers take its defaults and ranges.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigSchema.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Names = std::set<std::string>;

// The reference, split at its "## " headings: title and text.
std::map<std::string, std::string> ReferenceSections() {
  std::ifstream In(std::string(TOLVAR_SOURCE_DIR) + "/docs/configuration.md");
  std::stringstream Text;
  Text << In.rdbuf();
  std::map<std::string, std::string> Sections;
  std::string Title;
  std::string Line;
  while (std::getline(Text, Line)) {
    if (Line.rfind("## ", 0) == 0) {
      Title = Line.substr(3);
      continue;
    }
    Sections[Title] += Line + "\n";
  }
  return Sections;
}

// The first cells of the rows of the key tables (those headed "| key |")
// in Text, without their backticks.
std::vector<std::string> KeyRows(const std::string &Text) {
  std::vector<std::string> Keys;
  std::stringstream Lines(Text);
  std::string Line;
  bool InKeyTable = false;
  while (std::getline(Lines, Line)) {
    if (Line.rfind("| key |", 0) == 0) {
      InKeyTable = true;
      continue;
    }
    if (Line.rfind("|", 0) != 0) {
      InKeyTable = false;
      continue;
    }
    std::smatch Cell;
    if (InKeyTable && std::regex_search(Line, Cell, std::regex("^\\| `([^`]+)` \\|"))) {
      Keys.push_back(Cell[1]);
    }
  }
  return Keys;
}

// Every word in backticks of Text.
Names QuotedWords(const std::string &Text) {
  Names Words;
  const std::regex Quoted("`([^`]+)`");
  for (std::sregex_iterator It(Text.begin(), Text.end(), Quoted), End; It != End; ++It) {
    Words.insert((*It)[1]);
  }
  return Words;
}

struct Reference {
  std::map<std::string, std::string> Sections = ReferenceSections();

  // The section whose title names Heading, as a whole word in backticks or
  // brackets ("[[kit]] and [kits]").
  const std::string *SectionOf(const std::string &Heading) const {
    for (const auto &Section : Sections) {
      const std::string &Title = Section.first;
      const size_t At = Title.find(Heading);
      if (At != std::string::npos && (At == 0 || Title[At - 1] == ' ') &&
          (At + Heading.size() == Title.size() || Title[At + Heading.size()] == ' ')) {
        return &Section.second;
      }
    }
    return nullptr;
  }

  // The keys the section of Heading documents: its key rows, or, for a
  // section without any ("the same keys as [[dt_patch]]"), those of the
  // first table it links to.
  Names KeysOf(const std::string &Heading) const {
    const std::string *Text = SectionOf(Heading);
    if (Text == nullptr) {
      return {};
    }
    const std::vector<std::string> Rows = KeyRows(*Text);
    if (!Rows.empty()) {
      return Names(Rows.begin(), Rows.end());
    }
    std::smatch Link;
    if (std::regex_search(*Text, Link, std::regex("\\[`(\\[[^`]+\\])`\\]\\(#"))) {
      return KeysOf(Link[1]);
    }
    return {};
  }
};

// The keys and sub-tables of Table that are values, and those that open
// tables.
void SplitKeys(const ConfigTableSchema &Table, Names *Values, std::vector<const ConfigKeySchema *> *Tables) {
  for (UINTN Index = 0; Index < Table.KeyCount; Index++) {
    const ConfigKeySchema &Key = Table.Keys[Index];
    if (ConfigKeyTable(&Key) != nullptr) {
      Tables->push_back(&Key);
    } else {
      Values->insert(Key.Name);
    }
  }
}

TEST(ConfigSchemaTest, EveryKeyOfTolvarTomlIsDocumentedAndEveryDocumentedKeyExists) {
  const Reference Docs;
  Names TopValues;
  std::vector<const ConfigKeySchema *> Tables;
  SplitKeys(kConfigFileSchema, &TopValues, &Tables);
  for (const std::string &Key : TopValues) {
    EXPECT_EQ(Docs.KeysOf(Key), Names{Key}) << "the top-level key " << Key << " has a section of its own";
  }
  // The tables, and the tables in them, each in its section.
  for (size_t Next = 0; Next < Tables.size(); Next++) {
    const ConfigTableSchema &Table = *ConfigKeyTable(Tables[Next]);
    Names Values;
    SplitKeys(Table, &Values, &Tables);
    ASSERT_NE(Docs.SectionOf(Table.Heading), nullptr) << Table.Heading << " has no section";
    if ((Table.Flags & TABLE_FREE_KEYS) != 0) {
      continue;
    }
    const Names Documented = Docs.KeysOf(Table.Heading);
    // A section may document two tables ("[[kit]] and [kits]"): each key of
    // the table is there, and each row is a key of one of them.
    for (const std::string &Key : Values) {
      EXPECT_EQ(Documented.count(Key), 1u) << Table.Heading << " " << Key << " is not documented";
    }
    for (const std::string &Row : Documented) {
      bool Known = false;
      for (const ConfigKeySchema *Other : Tables) {
        Known = Known || (Docs.SectionOf(ConfigKeyTable(Other)->Heading) == Docs.SectionOf(Table.Heading) &&
                          ConfigSchemaKey(ConfigKeyTable(Other), Row.c_str()) != nullptr);
      }
      EXPECT_TRUE(Known) << "the reference documents " << Row << " in the section of " << Table.Heading
                         << ", which the schema lacks";
    }
  }
}

// Kit.toml has one table of its own: a row per key ("`[kit] name`") and per
// table of the kit ("`[[driver]]`"), whose keys that row or the section it
// links to name.
TEST(ConfigSchemaTest, EveryKeyOfKitTomlIsDocumentedAndEveryDocumentedKeyExists) {
  const Reference Docs;
  const std::string *Text = Docs.SectionOf("Kit.toml");
  ASSERT_NE(Text, nullptr);
  std::map<std::string, std::string> Rows;  // first cell, whole row
  std::stringstream Lines(*Text);
  std::string Line;
  for (const std::string &Key : KeyRows(*Text)) {
    Rows[Key] = "";
  }
  while (std::getline(Lines, Line)) {
    for (auto &Row : Rows) {
      if (Line.rfind("| `" + Row.first + "` |", 0) == 0) {
        Row.second = Line;
      }
    }
  }
  Names Expected;
  for (UINTN Index = 0; Index < kKitFileSchema.KeyCount; Index++) {
    const ConfigKeySchema &Key = kKitFileSchema.Keys[Index];
    if (ConfigKeyTable(&Key) == nullptr || (ConfigKeyTable(&Key)->Flags & TABLE_ARRAY) != 0) {
      const std::string Name = ConfigKeyTable(&Key) == nullptr ? Key.Name : ConfigKeyTable(&Key)->Heading;
      Expected.insert(Name);
      ASSERT_EQ(Rows.count(Name), 1u) << "Kit.toml " << Name << " is not documented";
      if (ConfigKeyTable(&Key) == nullptr) {
        continue;
      }
      // The keys of a table of the kit: in its row, or in the section the
      // row links to.
      Names Known = QuotedWords(Rows[Name]);
      std::smatch Link;
      if (std::regex_search(Rows[Name], Link, std::regex("\\[`(\\[[^`]+\\])`\\]\\(#"))) {
        const Names Linked = Docs.KeysOf(Link[1]);
        Known.insert(Linked.begin(), Linked.end());
      }
      for (UINTN Member = 0; Member < ConfigKeyTable(&Key)->KeyCount; Member++) {
        EXPECT_EQ(Known.count(ConfigKeyTable(&Key)->Keys[Member].Name), 1u)
            << "Kit.toml " << Name << " " << ConfigKeyTable(&Key)->Keys[Member].Name << " is not documented";
      }
      continue;
    }
    for (UINTN Member = 0; Member < ConfigKeyTable(&Key)->KeyCount; Member++) {
      const std::string Name = std::string(ConfigKeyTable(&Key)->Heading) + " " + ConfigKeyTable(&Key)->Keys[Member].Name;
      Expected.insert(Name);
      EXPECT_EQ(Rows.count(Name), 1u) << "Kit.toml " << Name << " is not documented";
    }
  }
  for (const auto &Row : Rows) {
    EXPECT_EQ(Expected.count(Row.first), 1u) << "the reference documents Kit.toml " << Row.first
                                              << ", which the schema lacks";
  }
}

class ConfigSchemaReaderTest : public ConfigTest {};

// Each integer key of [boot] and [ui], with the field the reader fills.
struct IntegerField {
  const ConfigTableSchema *Table;
  const char *Key;
  std::function<INT64(const BootConfig &)> Read;
};

const IntegerField kIntegerFields[] = {
    {&kBootSchema, "timeout", [](const BootConfig &Config) { return Config.Timeout; }},
    {&kBootSchema, "max_failures", [](const BootConfig &Config) { return static_cast<INT64>(Config.MaxFailures); }},
    {&kBootSchema, "rotate", [](const BootConfig &Config) { return static_cast<INT64>(Config.Rotate); }},
    {&kBootSchema, "fallback_timeout", [](const BootConfig &Config) { return static_cast<INT64>(Config.FallbackTimeout); }},
    {&kUiSchema, "scale", [](const BootConfig &Config) { return static_cast<INT64>(Config.Scale); }},
    {&kUiSchema, "portrait_below", [](const BootConfig &Config) { return static_cast<INT64>(Config.PortraitBelow); }},
};

// The readers take the default when the key is absent or of another kind,
// and keep a value inside the schema's range.
TEST_F(ConfigSchemaReaderTest, IntegerKeysTakeTheSchemasDefaultAndRange) {
  for (const IntegerField &Field : kIntegerFields) {
    const ConfigKeySchema *Key = ConfigSchemaKey(Field.Table, Field.Key);
    ASSERT_NE(Key, nullptr) << Field.Key;
    const std::string Header = std::string("version = 1\n") + Field.Table->Heading + "\n";
    EXPECT_EQ(Field.Read(Load(Header)), Key->Default) << Field.Key;
    EXPECT_EQ(Field.Read(Load(Header + Field.Key + " = \"7\"\n")), Key->Default) << Field.Key;
    EXPECT_EQ(Field.Read(Load(Header + Field.Key + " = -100000\n")),
              Key->Minimum == CONFIG_NO_MINIMUM ? -100000 : Key->Minimum)
        << Field.Key;
    EXPECT_EQ(Field.Read(Load(Header + Field.Key + " = 100000\n")),
              Key->Maximum == CONFIG_NO_MAXIMUM ? 100000 : Key->Maximum)
        << Field.Key;
  }
}

TEST_F(ConfigSchemaReaderTest, WordKeysOfUiTakeEveryWordOfTheSchema) {
  const struct {
    const char *Key;
    std::function<UINT32(const BootConfig &)> Read;
  } kWordFields[] = {
      {"layout", [](const BootConfig &Config) { return Config.Layout; }},
      {"console", [](const BootConfig &Config) { return Config.ConsoleMode; }},
      {"theme", [](const BootConfig &Config) { return Config.Theme; }},
  };
  for (const auto &Field : kWordFields) {
    const ConfigWordList &Words = *ConfigKeyWords(ConfigSchemaKey(&kUiSchema, Field.Key));
    for (UINTN Index = 0; Index < Words.Count; Index++) {
      BootConfig &Config = Load(std::string("version = 1\n[ui]\n") + Field.Key + " = \"" + Words.Words[Index] + "\"\n");
      EXPECT_EQ(Field.Read(Config), Words.First + Index) << Field.Key << " " << Words.Words[Index];
      EXPECT_STREQ(Config.StatusText, "");
    }
  }
}

}  // namespace
