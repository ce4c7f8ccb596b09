#include "tools/tolvarctl/TomlHints.h"

#include <cctype>
#include <cstdlib>
#include <regex>
#include <vector>

#include "config/ConfigSchema.h"
#include "tools/tolvarctl/NearestWord.h"

namespace {

std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> Result;
  size_t Start = 0;
  while (Start <= Text.size()) {
    size_t End = Text.find('\n', Start);
    std::string Line = Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    if (!Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Result.push_back(Line);
    if (End == std::string::npos) {
      break;
    }
    Start = End + 1;
  }
  return Result;
}

std::string Trim(const std::string &Text) {
  const size_t First = Text.find_first_not_of(" \t");
  const size_t Last = Text.find_last_not_of(" \t");
  return First == std::string::npos ? "" : Text.substr(First, Last - First + 1);
}

// The key of a "key = value" line as written, quotes removed; empty for
// a header, a comment or no '='.
std::string KeyOf(const std::string &Line) {
  const std::string Text = Trim(Line);
  const size_t Equals = Text.find('=');
  if (Text.empty() || Text[0] == '[' || Text[0] == '#' || Equals == std::string::npos) {
    return "";
  }
  std::string Key = Trim(Text.substr(0, Equals));
  if (Key.size() >= 2 && (Key[0] == '"' || Key[0] == '\'') && Key.back() == Key[0]) {
    Key = Key.substr(1, Key.size() - 2);
  }
  return Key;
}

// The value of a "key = value" line, without a comment after a value that
// is not a string.
std::string ValueOf(const std::string &Line) {
  const size_t Equals = Line.find('=');
  std::string Value = Equals == std::string::npos ? "" : Trim(Line.substr(Equals + 1));
  if (!Value.empty() && Value[0] != '"' && Value[0] != '\'' && Value.find('#') != std::string::npos) {
    Value = Trim(Value.substr(0, Value.find('#')));
  }
  return Value;
}

bool IsHeader(const std::string &Line) { return !Trim(Line).empty() && Trim(Line)[0] == '['; }

// The first escape of a double-quoted string on Line that the dialect lacks.
std::string UnknownEscape(const std::string &Line) {
  bool Quoted = false;
  for (size_t Index = 0; Index < Line.size(); Index++) {
    const char Char = Line[Index];
    if (!Quoted && Char == '\'') {
      const size_t End = Line.find('\'', Index + 1);
      Index = End == std::string::npos ? Line.size() : End;
    } else if (Char == '"') {
      Quoted = !Quoted;
    } else if (Quoted && Char == '\\' && Index + 1 < Line.size()) {
      const char Next = Line[++Index];
      if (std::string("\"\\nrtuU").find(Next) == std::string::npos) {
        return std::string("\\") + Next;
      }
    }
  }
  return "";
}

bool IsBareKeyText(const std::string &Key) {
  for (char Char : Key) {
    if (!std::isalnum(static_cast<unsigned char>(Char)) && Char != '_' && Char != '-' && Char != '.' && Char != ' ') {
      return false;
    }
  }
  return true;
}

// The name inside a header line: "entry.dt_patch" of "[[entry.dt_patch]]".
std::string HeaderName(const std::string &Line) {
  const std::string Header = Trim(Line);
  const size_t Open = Header.find_first_not_of('[');
  const size_t Close = Header.find(']');
  return Open == std::string::npos || Close == std::string::npos || Close < Open ? ""
                                                                                 : Trim(Header.substr(Open, Close - Open));
}

bool IsArrayHeader(const std::string &Line) { return Trim(Line).rfind("[[", 0) == 0; }

// The schema of the table the header at or above Line (1-based) opens;
// the top level above every header; null for a table the schema lacks.
const ConfigTableSchema *TableAt(const std::vector<std::string> &All, UINT64 Line, const ConfigTableSchema &Top) {
  UINT64 Index = Line;
  while (Index > 0 && !IsHeader(All[Index - 1])) {
    Index--;
  }
  if (Index == 0) {
    return &Top;
  }
  const ConfigTableSchema *Table = &Top;
  const std::string Name = HeaderName(All[Index - 1]);
  size_t Start = 0;
  while (Table != nullptr && Start <= Name.size()) {
    const size_t End = std::min(Name.find('.', Start), Name.size());
    const ConfigKeySchema *Key = ConfigSchemaKey(Table, Name.substr(Start, End - Start).c_str());
    Table = Key != nullptr ? ConfigKeyTable(Key) : nullptr;
    Start = End + 1;
  }
  return Table;
}

// The known array of tables a mistyped [[name]] (or [name]) at the top level
// comes near: [[entry]] for [[entries]].
std::string NearArrayName(const std::string &Name, const ConfigTableSchema &Top) {
  std::vector<std::string> Names;
  for (UINTN Index = 0; Index < Top.KeyCount; Index++) {
    const ConfigTableSchema *Table = ConfigKeyTable(&Top.Keys[Index]);
    if (Table != nullptr && (Table->Flags & TABLE_ARRAY) != 0) {
      Names.push_back(Top.Keys[Index].Name);
    }
  }
  return NearestWord(Name, Names);
}

}  // namespace

std::string TomlErrorHint(const std::string &Text, UINT64 Line, const std::string &Message,
                          const ConfigTableSchema &Schema, UINT64 *CauseLine) {
  const std::vector<std::string> All = Lines(Text);
  if (Line == 0 || Line > All.size()) {
    return "";
  }
  const std::string &Here = All[Line - 1];
  // A number that is no whole number, for a key that takes only integers:
  // quoting it would not help.
  if (Message == "invalid number (floats are not supported)" || Message == "expected a value" ||
      Message == "unexpected text after value") {
    const ConfigTableSchema *Table = TableAt(All, Line, Schema);
    const ConfigKeySchema *Key = Table != nullptr ? ConfigSchemaKey(Table, KeyOf(Here).c_str()) : nullptr;
    const std::string Value = ValueOf(Here);
    if (Key != nullptr && Key->Kinds == KIND_INTEGER &&
        std::regex_search(Value, std::regex("^[+-]?([0-9_]*\\.[0-9_]+|[0-9_]+[eE]|inf|nan)"))) {
      const bool Numeral = std::regex_search(Value, std::regex("^[+-]?[0-9]"));
      return "'" + KeyOf(Here) + "' in " + Table->Heading + " takes a whole number" +
             (Numeral ? ": write " + KeyOf(Here) + " = " + std::to_string(std::atol(Value.c_str())) : std::string());
    }
  }
  if (Message == "unknown escape in string") {
    const std::string Escape = UnknownEscape(Here);
    return Escape.empty() ? "" : "'" + Escape + "' is not an escape; write paths with '/' or in single quotes";
  }
  if (Message == "expected a key" || Message == "expected ',' or '}' in inline table") {
    size_t Open = 0;
    size_t Close = 0;
    for (char Char : Here) {
      Open += Char == '{';
      Close += Char == '}';
    }
    if (Open > Close) {
      return "an inline table { ... } must end on the line it begins; write it on one line or as a [table]";
    }
    if (std::regex_search(Here, std::regex(",[ \t]*\\}"))) {
      return "an inline table takes no comma after its last value; remove the one before '}'";
    }
  }
  if (Message == "expected '='" || Message == "expected a key") {
    const size_t Equals = Here.find('=');
    const std::string Key = Trim(Here.substr(0, Equals));
    if (Equals != std::string::npos && !Key.empty() && Key[0] != '"' && Key[0] != '\'' && !IsHeader(Here) &&
        !IsBareKeyText(Key)) {
      return "'" + Key + "' is not a bare key; quote it: \"" + Key + "\" = " + ValueOf(Here);
    }
  }
  if (Message == "expected a value" && std::regex_search(ValueOf(Here), std::regex("^[+-]?(inf|nan)\\b"))) {
    return "floats are not supported; write a whole number, or the text in quotes: \"" + ValueOf(Here) + "\"";
  }
  if (Message == "unexpected text after value" || Message == "invalid number (floats are not supported)") {
    const std::string Value = ValueOf(Here);
    if (std::regex_search(Value, std::regex("^[+-]?0[XOB]"))) {
      std::string Lower = Value;
      const size_t Prefix = Lower.find('0') + 1;
      Lower[Prefix] = static_cast<char>(std::tolower(static_cast<unsigned char>(Lower[Prefix])));
      return "a base prefix is written in lower case: " + Lower;
    }
    if (std::regex_search(Value, std::regex("^[0-9]{4}-[0-9]{2}-[0-9]{2}|^[0-9]{2}:[0-9]{2}"))) {
      return "dates and times are not supported; write it as a string: \"" + Value + "\"";
    }
    if (std::regex_search(Value, std::regex("^[+-]?[0-9_]*(\\.[0-9_]+)?([eE][+-]?[0-9_]+)?$")) &&
        Value.find_first_of(".eE") != std::string::npos) {
      return "write a whole number, or the text in quotes: \"" + Value + "\"";
    }
  }
  if (Message == "table defined twice" && !IsArrayHeader(Here)) {
    // [entry] after [[entry]]: one table where each is written [[entry]].
    const std::string Name = HeaderName(Here);
    for (UINT64 Index = 1; Index < Line; Index++) {
      if (IsArrayHeader(All[Index - 1]) && HeaderName(All[Index - 1]) == Name) {
        return "did you mean [[" + Name + "]]? [" + Name + "] opens one table, and line " + std::to_string(Index) +
               " made '" + Name + "' a list of [[" + Name + "]] tables";
      }
    }
  }
  if (Message == "table defined twice") {
    for (UINT64 Index = 1; Index < Line; Index++) {
      if (Trim(All[Index - 1]) == Trim(Here)) {
        return Trim(Here) + " was first opened on line " + std::to_string(Index);
      }
    }
  }
  if (Message == "[[header]] reuses a non-array key") {
    // [name] or name = ... before [[name]]: most often [entry] for [[entry]].
    const std::string Header = Trim(Here);
    const std::string Name = Header.size() > 4 ? Trim(Header.substr(2, Header.find("]]") - 2)) : "";
    // [[entries]] and then [[entry.dt_patch]]: the sub-table makes 'entry'
    // one table, under the mistyped header before it.
    for (UINT64 Index = 1; Index < Line && !Name.empty(); Index++) {
      if (IsHeader(All[Index - 1]) && HeaderName(All[Index - 1]).rfind(Name + ".", 0) == 0) {
        for (UINT64 Before = Index - 1; Before > 0; Before--) {
          const std::string Other = HeaderName(All[Before - 1]);
          if (IsArrayHeader(All[Before - 1]) && Other != Name && Other.find('.') == std::string::npos &&
              NearArrayName(Other, Schema) == Name) {
            *CauseLine = Before;
            return "[[" + Other + "]] is no table the boot manager reads; did you mean [[" + Name + "]]? (the " +
                   Trim(All[Index - 1]) + " of line " + std::to_string(Index) + " then made '" + Name +
                   "' one table, which line " + std::to_string(Line) + " cannot add to)";
          }
        }
        break;
      }
    }
    for (UINT64 Index = 1; Index < Line && !Name.empty(); Index++) {
      if (Trim(All[Index - 1]) == "[" + Name + "]" || KeyOf(All[Index - 1]) == Name) {
        return "line " + std::to_string(Index) + " made '" + Name + "' one table; write [[" + Name +
               "]] there too, once for each";
      }
    }
  }
  if (Message == "duplicate key") {
    // A table's keys follow its header: look back to it.
    const std::string Key = KeyOf(Here);
    UINT64 First = 0;
    for (UINT64 Index = Line - 1; Index > 0 && !IsHeader(All[Index - 1]); Index--) {
      if (!Key.empty() && KeyOf(All[Index - 1]) == Key) {
        First = Index;
      }
    }
    if (First != 0) {
      return "'" + Key + "' was first set on line " + std::to_string(First);
    }
  }
  return "";
}
