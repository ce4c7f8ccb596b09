#include "tools/tolvarctl/TomlHints.h"

#include <cctype>
#include <regex>
#include <vector>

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

}  // namespace

std::string TomlErrorHint(const std::string &Text, UINT64 Line, const std::string &Message) {
  const std::vector<std::string> All = Lines(Text);
  if (Line == 0 || Line > All.size()) {
    return "";
  }
  const std::string &Here = All[Line - 1];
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
