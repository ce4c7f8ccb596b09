#include "tools/tolvarctl/ConfigRules.h"

#include <cctype>
#include <cstring>

#include "core/Paths.h"
#include "tools/tolvarctl/ConfigLint.h"

std::string RelativePathFault(const char *Path) {
  if (IsSafeRelativePath(Path)) {
    return "";
  }
  const std::string Text = Path;
  if (Text.empty()) {
    return "it is empty";
  }
  if (Text.front() == '/' || Text.front() == '\\') {
    return "it begins with a separator";
  }
  if (Text.back() == '/' || Text.back() == '\\') {
    return "it ends in a separator";
  }
  size_t Start = 0;
  while (Start <= Text.size()) {
    const size_t End = std::min(Text.find_first_of("/\\", Start), Text.size());
    const std::string Piece = Text.substr(Start, End - Start);
    if (Piece.empty()) {
      return "it has two separators together";
    }
    if (Piece == "." || Piece == "..") {
      return "it has a '" + Piece + "' piece, which would leave the folder";
    }
    Start = End + 1;
  }
  return "it has ':' or a character outside printable ASCII";
}

std::string KextTableFault(const TomlNode *Table, bool KitScope) {
  const CHAR8 *Bundle = TomlGetString(Table, "bundle", nullptr);
  if (Bundle == nullptr) {
    return "it has no bundle; write bundle = \"Name.kext\"";
  }
  const std::string Text = Bundle;
  if (!Text.empty() && (Text.back() == '/' || Text.back() == '\\')) {
    return "the bundle ends in a separator: write '" + Text.substr(0, Text.find_last_not_of("/\\") + 1) + "'";
  }
  if (Text.size() <= 5 || Text.compare(Text.size() - 5, 5, ".kext") != 0) {
    return "the bundle must end in '.kext', in this letter case, after a name";
  }
  const char *Relative = Bundle[0] == '/' || Bundle[0] == '\\' ? Bundle + 1 : Bundle;
  std::string Fault = RelativePathFault(Relative);
  if (!Fault.empty()) {
    return "the bundle path is refused: " + Fault;
  }
  for (const char *Key : {"plist", "executable"}) {
    const CHAR8 *Path = TomlGetString(Table, Key, nullptr);
    if (Path != nullptr && (Path[0] != '\0' || std::strcmp(Key, "plist") == 0) &&
        !(Fault = RelativePathFault(Path)).empty()) {
      return std::string(Key) + " '" + Path + "' is refused: " + Fault;
    }
  }
  const CHAR8 *Entry = TomlGetString(Table, "entry", nullptr);
  if (KitScope && (Entry == nullptr || Entry[0] == '\0')) {
    return "a kit's kext needs entry = \"ID\", the XNU entry it is for";
  }
  if (!KitScope && TomlFind(Table, "entry") != nullptr) {
    return "an entry's kext takes no entry key: it is for its own entry";
  }
  return "";
}

std::string BytesFault(const TomlNode *Value) {
  if (Value->Kind == TOML_ARRAY) {
    size_t Index = 0;
    for (const TomlNode *Item = Value->FirstChild; Item != nullptr; Item = Item->Next, Index++) {
      if (Item->Kind != TOML_INTEGER) {
        return "element " + std::to_string(Index) + ", " + TomlValueText(Item) + ", is not a number from 0 to 255";
      }
      if (Item->Integer < 0 || Item->Integer > 255) {
        return "element " + std::to_string(Index) + ", " + TomlValueText(Item) + ", is " +
               (Item->Integer < 0 ? "below 0" : "over 255") + ": a byte is 0 to 255";
      }
    }
    return "";
  }
  if (Value->Kind != TOML_STRING) {
    return "bytes are an array of numbers 0 to 255 or a string of hex digits";
  }
  std::string Text = Value->String;
  if (Text.size() >= 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text = Text.substr(2);
  }
  size_t Digits = 0;
  for (char Char : Text) {
    if (Char == ' ' || Char == ':' || Char == '-' || Char == '_') {
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(Char))) {
      return std::string("'") + Char + "' is not a hex digit";
    }
    Digits++;
  }
  if (Digits % 2 != 0) {
    return "it has an odd number of hex digits (" + std::to_string(Digits) + "): each byte is two";
  }
  return "";
}
