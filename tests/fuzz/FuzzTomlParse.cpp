// libFuzzer target for the TOML reader: parse, walk the tree through the
// lookups, check the tree's own invariants, free it, and check that the pool
// got everything back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/Toml.h"
#include "sim/SimFirmware.h"

namespace {

// Configuration files are small; larger inputs only slow the search down.
const size_t kMaxInput = 64 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

void CheckMember(const TomlNode *Table, const TomlNode *Member) {
  Check(Member->Key != nullptr);
  // Keys are unique, so looking a member up by its key finds the member.
  Check(TomlFind(Table, Member->Key) == Member);
  const CHAR8 *Text = TomlGetString(Table, Member->Key, nullptr);
  INT64 Number = TomlGetInteger(Table, Member->Key, 0x5A5A);
  BOOLEAN Flag = TomlGetBoolean(Table, Member->Key, 7);
  Check(Member->Kind == TOML_STRING ? Text == Member->String : Text == nullptr);
  Check(Member->Kind == TOML_INTEGER ? Number == Member->Integer : Number == 0x5A5A);
  Check(Member->Kind == TOML_BOOLEAN ? Flag == Member->Boolean : Flag == 7);
}

// Walks the whole tree without recursion: tables nest without bound through
// dotted keys.
void Walk(const TomlNode *Root, UINT64 LastLine) {
  std::vector<const TomlNode *> Pending{Root};
  while (!Pending.empty()) {
    const TomlNode *Node = Pending.back();
    Pending.pop_back();
    Check(Node->Kind <= TOML_TABLE);
    Check(Node->Line >= 1 && Node->Line <= LastLine);
    if (Node->Kind == TOML_STRING) {
      Check(Node->String != nullptr);
      (void)strlen(Node->String);
    } else {
      Check(Node->String == nullptr);
    }
    if (Node->Kind == TOML_BOOLEAN) {
      Check(Node->Boolean <= 1);
    }
    Check(Node->Kind == TOML_ARRAY || Node->Kind == TOML_TABLE || Node->FirstChild == nullptr);
    Check(Node->Kind == TOML_ARRAY || !Node->IsArrayOfTables);

    UINTN Count = 0;
    const TomlNode *Last = nullptr;
    for (const TomlNode *Child = Node->FirstChild; Child != nullptr; Child = Child->Next) {
      if (Node->Kind == TOML_TABLE) {
        CheckMember(Node, Child);
      } else {
        Check(Child->Key == nullptr);
        if (Node->IsArrayOfTables) {
          Check(Child->Kind == TOML_TABLE);
        }
      }
      Count++;
      Last = Child;
      Pending.push_back(Child);
    }
    Check(Node->LastChild == Last);
    Check(TomlArrayCount(Node) == (Node->Kind == TOML_ARRAY ? Count : 0));
    Check(TomlFind(Node, "") == nullptr || Node->Kind == TOML_TABLE);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  static SimFirmware *Firmware = new SimFirmware();
  const UINTN Before = Firmware->Pool().LivePoolCount();

  // Exactly Size bytes on the heap, so that reading past the end is caught.
  CHAR8 *Text = static_cast<CHAR8 *>(malloc(Size == 0 ? 1 : Size));
  memcpy(Text, Data, Size);
  UINT64 LastLine = 1;
  for (size_t Index = 0; Index < Size; Index++) {
    LastLine += Data[Index] == '\n' ? 1 : 0;
  }

  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  EFI_STATUS Status = TomlParse(Text, Size, &Root, ErrorText);
  Check(strnlen(ErrorText, sizeof(ErrorText)) < sizeof(ErrorText));
  if (Status == EFI_SUCCESS) {
    Check(Root != nullptr && Root->Kind == TOML_TABLE && Root->Key == nullptr);
    Check(ErrorText[0] == '\0');
    Walk(Root, LastLine);
    TomlFree(Root);
  } else {
    Check(Status == EFI_INVALID_PARAMETER);
    Check(Root == nullptr);
    Check(strncmp(ErrorText, "line ", 5) == 0);
    Check(strstr(ErrorText, ": ") != nullptr);
  }
  free(Text);
  if (Firmware->Pool().LivePoolCount() != Before) {
    fprintf(stderr, "TOML tree leaked:\n%s\n", Firmware->Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
