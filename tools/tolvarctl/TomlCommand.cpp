// tolvarctl toml: reads a file with the boot manager's own TOML reader and
// prints the tree as JSON, or the reader's line-numbered message.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "config/Toml.h"
#include "sim/SimFirmware.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/JsonText.h"

namespace {

void PrintHelp(FILE *Out) {
  std::fprintf(Out,
               "usage: tolvarctl toml FILE\n"
               "\n"
               "Parses FILE ('-' for standard input) with the boot manager's TOML reader and\n"
               "prints the tree as JSON: tables as objects with their members in document\n"
               "order, arrays as arrays, strings as strings (bytes that are not UTF-8 as\n"
               "\\u00XX, one per byte), integers as numbers, booleans as true/false.\n"
               "\n"
               "Exit status: 0 when the file parses; 2 when it does not, with the reader's\n"
               "\"line N: message\" on standard error, or on a usage error.\n");
}

const size_t kMaxIndentDepth = 32;

// Tables nest as deeply as a header's dotted path is long, so the tree is
// walked with a stack of its own rather than by recursion.
void PrintJson(std::string &Out, const TomlNode *Root) {
  struct Frame {
    const TomlNode *Container;
    const TomlNode *Next;  // the child to print next
  };
  std::vector<Frame> Stack;
  // Indentation stops growing at some depth, so that a pathologically deep
  // tree still gives output of linear size.
  auto Indent = [&Out](size_t Depth) { Out.append((Depth < kMaxIndentDepth ? Depth : kMaxIndentDepth) * 2, ' '); };
  // Prints a scalar or an empty container whole; opens any other container
  // and returns TRUE.
  auto Open = [&Out, &Stack](const TomlNode *Node) {
    switch (Node->Kind) {
      case TOML_STRING:
        PrintJsonString(Out, Node->String);
        return false;
      case TOML_INTEGER:
        Out += std::to_string(Node->Integer);
        return false;
      case TOML_BOOLEAN:
        Out += Node->Boolean ? "true" : "false";
        return false;
      default:
        break;
    }
    const bool Table = Node->Kind == TOML_TABLE;
    if (Node->FirstChild == nullptr) {
      Out += Table ? "{}" : "[]";
      return false;
    }
    Out += Table ? "{\n" : "[\n";
    Stack.push_back({Node, Node->FirstChild});
    return true;
  };

  Open(Root);
  while (!Stack.empty()) {
    Frame &Top = Stack.back();
    if (Top.Next == nullptr) {
      const TomlNode *Closed = Top.Container;
      Stack.pop_back();
      Indent(Stack.size());
      Out += Closed->Kind == TOML_TABLE ? "}" : "]";
      if (!Stack.empty()) {
        Out += Closed->Next != nullptr ? ",\n" : "\n";
      }
      continue;
    }
    const TomlNode *Child = Top.Next;
    const bool InTable = Top.Container->Kind == TOML_TABLE;
    Top.Next = Child->Next;
    Indent(Stack.size());
    if (InTable) {
      PrintJsonString(Out, Child->Key);
      Out += ": ";
    }
    if (!Open(Child)) {
      Out += Child->Next != nullptr ? ",\n" : "\n";
    }
  }
}

int RunToml(int Argc, char **Argv) {
  if (Argc == 2 && (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0)) {
    PrintHelp(stdout);
    return 0;
  }
  if (Argc == 2 && Argv[1][0] == '-' && Argv[1][1] != '\0') {
    std::fprintf(stderr, "tolvarctl toml: unknown option '%s'\n", Argv[1]);
    return 2;
  }
  if (Argc != 2) {
    PrintHelp(stderr);
    return 2;
  }
  std::string Text;
  if (std::strcmp(Argv[1], "-") == 0) {
    Text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::vector<unsigned char> Bytes;
    std::string Error;
    if (!ReadHostFile(Argv[1], &Bytes, &Error)) {
      std::fprintf(stderr, "tolvarctl toml: %s\n", Error.c_str());
      return 2;
    }
    Text.assign(Bytes.begin(), Bytes.end());
  }

  SimFirmware Sim;
  TomlNode *Root = nullptr;
  CHAR8 Error[TOML_ERROR_TEXT_SIZE];
  if (EFI_ERROR(TomlParse(Text.data(), Text.size(), &Root, Error))) {
    std::fprintf(stderr, "%s\n", Error);
    return 2;
  }
  std::string Out;
  PrintJson(Out, Root);
  TomlFree(Root);
  std::printf("%s\n", Out.c_str());
  return 0;
}

}  // namespace

extern const TolvarctlCommand kTomlCommand = {
    "toml",
    "parse a file with the boot manager's TOML reader and print it as JSON",
    RunToml,
};
