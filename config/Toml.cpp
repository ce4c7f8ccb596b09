#include "config/Toml.h"

#include "efi/Arena.h"
#include "efi/Memory.h"
#include "efi/Print.h"
#include "efi/String.h"

// Byte-level look-ahead: the byte Offset places ahead, or kTomlEnd past the
// end of the text. The reader never looks more than five bytes ahead.
static const INT32 kTomlEnd = -1;

// A parsed document: its arena, then its root table. Every node, key and
// string of the tree is a piece of the arena, so freeing the root frees the
// whole document at once.
struct TomlDocument {
  Arena Memory;
  TomlNode Root;
};

static INT32 TomlPeek(const TomlLexer *Lexer, UINTN Offset) {
  if (Lexer->Position + Offset >= Lexer->Length) {
    return kTomlEnd;
  }
  return (UINT8)Lexer->Text[Lexer->Position + Offset];
}

static BOOLEAN TomlAtEnd(const TomlLexer *Lexer) { return Lexer->Position >= Lexer->Length ? TRUE : FALSE; }

// Consumes one byte. Every consumed line feed counts, wherever it is, so
// that messages and node lines always agree with the text.
static VOID TomlAdvance(TomlLexer *Lexer) {
  if (Lexer->Position < Lexer->Length) {
    if (Lexer->Text[Lexer->Position] == '\n') {
      Lexer->Line++;
    }
    Lexer->Position++;
  }
}

static VOID TomlAdvanceBy(TomlLexer *Lexer, UINTN Count) {
  while (Count-- > 0) {
    TomlAdvance(Lexer);
  }
}

VOID TomlReportError(TomlLexer *Lexer, const CHAR8 *Message) {
  if (Lexer->Failed) {
    return;
  }
  Lexer->Failed = TRUE;
  if (Lexer->ErrorText != nullptr && Lexer->ErrorTextSize > 0) {
    AsciiSPrint(Lexer->ErrorText, Lexer->ErrorTextSize, "line %u: %a", (UINT32)Lexer->Line, Message);
  }
}

// Size bytes of the document's arena, or null after reporting the fault.
static VOID *TomlAllocate(TomlLexer *Lexer, UINTN Size) {
  VOID *Piece = ArenaAllocate(Lexer->Memory, Size);
  if (Piece == nullptr) {
    TomlReportError(Lexer, "out of memory");
  }
  return Piece;
}

static TomlNode *TomlNewNode(TomlLexer *Lexer, TomlKind Kind) {
  TomlNode *Node = static_cast<TomlNode *>(TomlAllocate(Lexer, sizeof(TomlNode)));
  if (Node == nullptr) {
    return nullptr;
  }
  ZeroMem(Node, sizeof(TomlNode));
  Node->Kind = Kind;
  Node->Line = Lexer->Line;
  return Node;
}

static VOID TomlAppend(TomlNode *Parent, TomlNode *Child) {
  if (Parent->LastChild == nullptr) {
    Parent->FirstChild = Child;
  } else {
    Parent->LastChild->Next = Child;
  }
  Parent->LastChild = Child;
}

VOID TomlFree(TomlNode *Root) {
  if (Root == nullptr) {
    return;
  }
  UINT8 *Whole = reinterpret_cast<UINT8 *>(Root) - OFFSET_OF(TomlDocument, Root);
  ArenaFree(&reinterpret_cast<TomlDocument *>(Whole)->Memory);
}

TomlNode *TomlFind(const TomlNode *Table, const CHAR8 *Key) {
  if (Table == nullptr || Table->Kind != TOML_TABLE || Key == nullptr) {
    return nullptr;
  }
  for (TomlNode *Member = Table->FirstChild; Member != nullptr; Member = Member->Next) {
    if (Member->Key != nullptr && AsciiStrCmp(Member->Key, Key) == 0) {
      return Member;
    }
  }
  return nullptr;
}

const CHAR8 *TomlGetString(const TomlNode *Table, const CHAR8 *Key, const CHAR8 *Default) {
  const TomlNode *Member = TomlFind(Table, Key);
  return (Member != nullptr && Member->Kind == TOML_STRING) ? Member->String : Default;
}

INT64 TomlGetInteger(const TomlNode *Table, const CHAR8 *Key, INT64 Default) {
  const TomlNode *Member = TomlFind(Table, Key);
  return (Member != nullptr && Member->Kind == TOML_INTEGER) ? Member->Integer : Default;
}

BOOLEAN TomlGetBoolean(const TomlNode *Table, const CHAR8 *Key, BOOLEAN Default) {
  const TomlNode *Member = TomlFind(Table, Key);
  return (Member != nullptr && Member->Kind == TOML_BOOLEAN) ? (BOOLEAN)Member->Boolean : Default;
}

UINTN TomlArrayCount(const TomlNode *Node) {
  if (Node == nullptr || Node->Kind != TOML_ARRAY) {
    return 0;
  }
  UINTN Count = 0;
  for (const TomlNode *Element = Node->FirstChild; Element != nullptr; Element = Element->Next) {
    Count++;
  }
  return Count;
}

// Spaces and tabs only: what may separate the parts of one line.
static VOID TomlSkipSpaces(TomlLexer *Lexer) {
  for (;;) {
    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte != ' ' && Byte != '\t') {
      return;
    }
    TomlAdvance(Lexer);
  }
}

// A comment runs up to the next line feed, which it leaves in place.
static VOID TomlSkipComment(TomlLexer *Lexer) {
  if (TomlPeek(Lexer, 0) != '#') {
    return;
  }
  while (!TomlAtEnd(Lexer) && TomlPeek(Lexer, 0) != '\n') {
    TomlAdvance(Lexer);
  }
}

// Whitespace of every kind, line ends and comments.
static VOID TomlSkipBlank(TomlLexer *Lexer) {
  for (;;) {
    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte == ' ' || Byte == '\t' || Byte == '\r' || Byte == '\n') {
      TomlAdvance(Lexer);
    } else if (Byte == '#') {
      TomlSkipComment(Lexer);
    } else {
      return;
    }
  }
}

// After a key/value pair or a header only a comment may follow on the line.
// The line end itself is left for the statement loop, so that whatever is
// decided after this check still belongs to the statement's own line.
static BOOLEAN TomlEndOfLine(TomlLexer *Lexer) {
  TomlSkipSpaces(Lexer);
  TomlSkipComment(Lexer);
  INT32 Byte = TomlPeek(Lexer, 0);
  if (Byte == kTomlEnd || Byte == '\n') {
    return TRUE;
  }
  if (Byte == '\r') {
    INT32 After = TomlPeek(Lexer, 1);
    if (After == '\n' || After == kTomlEnd) {
      return TRUE;
    }
  }
  TomlReportError(Lexer, "unexpected text after value");
  return FALSE;
}

// The value of a hex digit, or -1 (also for the end of the text).
static INT32 TomlHexValue(INT32 Byte) { return Byte < 0 ? -1 : (INT32)HexDigitValue((CHAR8)Byte); }

// Reads the Count hex digits of a \u or \U escape into one ASCII byte.
static BOOLEAN TomlParseUnicodeEscape(TomlLexer *Lexer, UINTN Count, CHAR8 *Result) {
  UINT32 CodePoint = 0;
  for (UINTN Index = 0; Index < Count; Index++) {
    INT32 Digit = TomlHexValue(TomlPeek(Lexer, 0));
    if (Digit < 0) {
      TomlReportError(Lexer, "bad \\u escape");
      return FALSE;
    }
    CodePoint = (CodePoint << 4) | (UINT32)Digit;
    TomlAdvance(Lexer);
  }
  // A NUL would silently cut the string short for everyone who reads it.
  if (CodePoint == 0) {
    TomlReportError(Lexer, "NUL escape in string");
    return FALSE;
  }
  *Result = CodePoint < 0x80 ? (CHAR8)CodePoint : '?';
  return TRUE;
}

// Reads the escape after a backslash into one byte.
static BOOLEAN TomlParseEscape(TomlLexer *Lexer, CHAR8 *Result) {
  INT32 Byte = TomlPeek(Lexer, 0);
  if (Byte == kTomlEnd || Byte == '\n' || Byte == 0) {
    TomlReportError(Lexer, "unterminated string");
    return FALSE;
  }
  TomlAdvance(Lexer);
  switch (Byte) {
    case '"':
      *Result = '"';
      return TRUE;
    case '\\':
      *Result = '\\';
      return TRUE;
    case 'n':
      *Result = '\n';
      return TRUE;
    case 'r':
      *Result = '\r';
      return TRUE;
    case 't':
      *Result = '\t';
      return TRUE;
    case 'u':
      return TomlParseUnicodeEscape(Lexer, 4, Result);
    case 'U':
      return TomlParseUnicodeEscape(Lexer, 8, Result);
    default:
      TomlReportError(Lexer, "unknown escape in string");
      return FALSE;
  }
}

// Reads a quoted string or quoted key, the opening quote next. Returns the
// text in a new piece of the arena, or null after reporting the fault.
static CHAR8 *TomlParseString(TomlLexer *Lexer) {
  INT32 Quote = TomlPeek(Lexer, 0);
  TomlAdvance(Lexer);
  // The bytes up to the closing quote, or up to where the string must fail,
  // bound its text: an escape never yields more bytes than it is written
  // with. The faults themselves are found below, in the order of the text.
  const CHAR8 *Text = Lexer->Text;
  UINTN End = Lexer->Position;
  while (End < Lexer->Length && Text[End] != Quote && Text[End] != '\n' && Text[End] != '\0') {
    End += (Text[End] == '\\' && Quote == '"' && End + 1 < Lexer->Length) ? 2 : 1;
  }
  CHAR8 *Buffer = static_cast<CHAR8 *>(TomlAllocate(Lexer, End - Lexer->Position + 1));
  if (Buffer == nullptr) {
    return nullptr;
  }
  UINTN Used = 0;
  for (;;) {
    // A run of plain bytes is copied at once; it holds no line feed.
    UINTN Run = Lexer->Position;
    while (Run < Lexer->Length && Text[Run] != Quote && Text[Run] != '\\' && Text[Run] != '\n' && Text[Run] != '\0') {
      Run++;
    }
    CopyMem(Buffer + Used, Text + Lexer->Position, Run - Lexer->Position);
    Used += Run - Lexer->Position;
    Lexer->Position = Run;

    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte == kTomlEnd || Byte == '\n' || Byte == 0) {
      TomlReportError(Lexer, "unterminated string");
      return nullptr;
    }
    TomlAdvance(Lexer);
    if (Byte == Quote) {
      Buffer[Used] = '\0';
      return Buffer;
    }
    CHAR8 Result = (CHAR8)Byte;
    if (Quote == '"' && !TomlParseEscape(Lexer, &Result)) {
      return nullptr;
    }
    Buffer[Used++] = Result;
  }
}

static BOOLEAN TomlIsBareKeyByte(INT32 Byte) {
  return ((Byte >= 'A' && Byte <= 'Z') || (Byte >= 'a' && Byte <= 'z') || (Byte >= '0' && Byte <= '9') ||
          Byte == '_' || Byte == '-')
             ? TRUE
             : FALSE;
}

// Reads one key segment, bare or quoted, into a new piece of the arena.
static CHAR8 *TomlParseKey(TomlLexer *Lexer) {
  TomlSkipSpaces(Lexer);
  INT32 Byte = TomlPeek(Lexer, 0);
  if (Byte == '"' || Byte == '\'') {
    return TomlParseString(Lexer);
  }
  UINTN Start = Lexer->Position;
  while (TomlIsBareKeyByte(TomlPeek(Lexer, 0))) {
    TomlAdvance(Lexer);
  }
  UINTN Size = Lexer->Position - Start;
  if (Size == 0) {
    TomlReportError(Lexer, "expected a key");
    return nullptr;
  }
  CHAR8 *Key = static_cast<CHAR8 *>(TomlAllocate(Lexer, Size + 1));
  if (Key == nullptr) {
    return nullptr;
  }
  CopyMem(Key, Lexer->Text + Start, Size);
  Key[Size] = '\0';
  return Key;
}

// Enters the sub-table named by one non-final segment of a dotted key or a
// header, making it when it is missing.
static TomlNode *TomlDescend(TomlLexer *Lexer, TomlNode *Table, CHAR8 *Key) {
  TomlNode *Existing = TomlFind(Table, Key);
  if (Existing != nullptr) {
    if (Existing->Kind == TOML_TABLE) {
      return Existing;
    }
    // Each [[header]] appends a table, so such an array is never empty and
    // its last element is always a table.
    if (Existing->Kind == TOML_ARRAY && Existing->IsArrayOfTables && Existing->LastChild != nullptr &&
        Existing->LastChild->Kind == TOML_TABLE) {
      return Existing->LastChild;
    }
    TomlReportError(Lexer, "key already holds a value");
    return nullptr;
  }
  TomlNode *Created = TomlNewNode(Lexer, TOML_TABLE);
  if (Created == nullptr) {
    return nullptr;
  }
  Created->Key = Key;
  TomlAppend(Table, Created);
  return Created;
}

static TomlNode *TomlParseValue(TomlLexer *Lexer);

// Reads `key = value` (dotted keys allowed) into Table.
static BOOLEAN TomlParseKeyValue(TomlLexer *Lexer, TomlNode *Table) {
  // Dotted keys loop rather than recurse, so they need no depth bound.
  while (!Lexer->Failed) {
    CHAR8 *Key = TomlParseKey(Lexer);
    if (Key == nullptr) {
      return FALSE;
    }
    TomlSkipSpaces(Lexer);
    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte == '.') {
      TomlAdvance(Lexer);
      Table = TomlDescend(Lexer, Table, Key);
      if (Table == nullptr) {
        return FALSE;
      }
      continue;
    }
    if (Byte != '=') {
      TomlReportError(Lexer, "expected '='");
      return FALSE;
    }
    TomlAdvance(Lexer);
    if (TomlFind(Table, Key) != nullptr) {
      TomlReportError(Lexer, "duplicate key");
      return FALSE;
    }
    TomlNode *Value = TomlParseValue(Lexer);
    if (Value == nullptr) {
      return FALSE;
    }
    Value->Key = Key;
    TomlAppend(Table, Value);
    return TRUE;
  }
  return FALSE;
}

// Opens one more level of arrays or inline tables, refusing to go deeper
// than the bound.
static BOOLEAN TomlEnterNesting(TomlLexer *Lexer) {
  if (Lexer->Depth >= TOML_MAX_NESTING) {
    TomlReportError(Lexer, "nesting too deep");
    return FALSE;
  }
  Lexer->Depth++;
  return TRUE;
}

// Reads `[ value, ... ]`, the opening bracket next. Elements may be spread
// over lines, with comments between them, and may end with a comma.
static TomlNode *TomlParseArray(TomlLexer *Lexer) {
  if (!TomlEnterNesting(Lexer)) {
    return nullptr;
  }
  TomlNode *Array = TomlNewNode(Lexer, TOML_ARRAY);
  TomlAdvance(Lexer);
  while (Array != nullptr && !Lexer->Failed) {
    TomlSkipBlank(Lexer);
    if (TomlPeek(Lexer, 0) == ']') {
      TomlAdvance(Lexer);
      break;
    }
    TomlNode *Element = TomlParseValue(Lexer);
    if (Element == nullptr) {
      break;
    }
    TomlAppend(Array, Element);
    TomlSkipBlank(Lexer);
    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte == ',') {
      TomlAdvance(Lexer);
    } else if (Byte != ']') {
      TomlReportError(Lexer, "expected ',' or ']' in array");
    }
  }
  Lexer->Depth--;
  return Lexer->Failed ? nullptr : Array;
}

// Reads `{ key = value, ... }`, the opening brace next. It stands on one
// line: only spaces and tabs may separate its parts.
static TomlNode *TomlParseInlineTable(TomlLexer *Lexer) {
  if (!TomlEnterNesting(Lexer)) {
    return nullptr;
  }
  TomlNode *Table = TomlNewNode(Lexer, TOML_TABLE);
  TomlAdvance(Lexer);
  if (Table != nullptr) {
    Table->Defined = 1;
    TomlSkipSpaces(Lexer);
    if (TomlPeek(Lexer, 0) == '}') {
      TomlAdvance(Lexer);
    } else {
      while (TomlParseKeyValue(Lexer, Table)) {
        TomlSkipSpaces(Lexer);
        INT32 Byte = TomlPeek(Lexer, 0);
        if (Byte == '}') {
          TomlAdvance(Lexer);
          break;
        }
        if (Byte != ',') {
          TomlReportError(Lexer, "expected ',' or '}' in inline table");
          break;
        }
        TomlAdvance(Lexer);
      }
    }
  }
  Lexer->Depth--;
  return Lexer->Failed ? nullptr : Table;
}

// Reads an integer: optional sign, optional 0b/0o/0x prefix, digits with
// underscores after the first one. Values wrap at 64 bits.
static TomlNode *TomlParseInteger(TomlLexer *Lexer) {
  BOOLEAN Negative = FALSE;
  INT32 Byte = TomlPeek(Lexer, 0);
  if (Byte == '+' || Byte == '-') {
    Negative = Byte == '-' ? TRUE : FALSE;
    TomlAdvance(Lexer);
  }
  UINT64 Base = 10;
  if (TomlPeek(Lexer, 0) == '0') {
    INT32 Prefix = TomlPeek(Lexer, 1);
    Base = Prefix == 'b' ? 2 : Prefix == 'o' ? 8 : Prefix == 'x' ? 16 : 10;
    if (Base != 10) {
      TomlAdvanceBy(Lexer, 2);
    }
  }
  UINT64 Value = 0;
  UINTN Digits = 0;
  for (;;) {
    Byte = TomlPeek(Lexer, 0);
    if (Byte == '_' && Digits > 0) {
      TomlAdvance(Lexer);
      continue;
    }
    INT32 Digit = TomlHexValue(Byte);
    if (Digit < 0 || (UINT64)Digit >= Base) {
      break;
    }
    Value = Value * Base + (UINT64)Digit;
    Digits++;
    TomlAdvance(Lexer);
  }
  if (Digits == 0 || Byte == '.' || Byte == 'e' || Byte == 'E') {
    TomlReportError(Lexer, "invalid number (floats are not supported)");
    return nullptr;
  }
  TomlNode *Node = TomlNewNode(Lexer, TOML_INTEGER);
  if (Node != nullptr) {
    Node->Integer = (INT64)(Negative ? 0 - Value : Value);
  }
  return Node;
}

static BOOLEAN TomlLookingAt(const TomlLexer *Lexer, const CHAR8 *Word, UINTN Size) {
  if (Lexer->Length - Lexer->Position < Size) {
    return FALSE;
  }
  return CompareMem(Lexer->Text + Lexer->Position, Word, Size) == 0 ? TRUE : FALSE;
}

// Reads one value of any kind. Returns a new node without a key, or null
// after reporting the fault.
static TomlNode *TomlParseValue(TomlLexer *Lexer) {
  TomlSkipSpaces(Lexer);
  INT32 Byte = TomlPeek(Lexer, 0);
  if (Byte == '"' || Byte == '\'') {
    if (TomlPeek(Lexer, 1) == Byte && TomlPeek(Lexer, 2) == Byte) {
      TomlReportError(Lexer, "multi-line strings are not supported");
      return nullptr;
    }
    CHAR8 *Text = TomlParseString(Lexer);
    if (Text == nullptr) {
      return nullptr;
    }
    TomlNode *Node = TomlNewNode(Lexer, TOML_STRING);
    if (Node != nullptr) {
      Node->String = Text;
    }
    return Node;
  }
  if (Byte == '[') {
    return TomlParseArray(Lexer);
  }
  if (Byte == '{') {
    return TomlParseInlineTable(Lexer);
  }
  // The byte after the word is the caller's to judge ("true1" is a boolean
  // followed by stray text).
  if (TomlLookingAt(Lexer, "true", 4) || TomlLookingAt(Lexer, "false", 5)) {
    BOOLEAN Value = Byte == 't' ? TRUE : FALSE;
    TomlNode *Node = TomlNewNode(Lexer, TOML_BOOLEAN);
    if (Node != nullptr) {
      Node->Boolean = Value;
      TomlAdvanceBy(Lexer, Value ? 4 : 5);
    }
    return Node;
  }
  if (Byte == '+' || Byte == '-' || (Byte >= '0' && Byte <= '9')) {
    return TomlParseInteger(Lexer);
  }
  TomlReportError(Lexer, "expected a value");
  return nullptr;
}

// Reads `[a.b.c]` or `[[a.b.c]]`, the opening bracket next, and makes the
// table it names the current one. Paths always resolve from the root.
static VOID TomlParseHeader(TomlLexer *Lexer, TomlNode *Root, TomlNode **Current) {
  TomlAdvance(Lexer);
  BOOLEAN IsArray = FALSE;
  if (TomlPeek(Lexer, 0) == '[') {
    IsArray = TRUE;
    TomlAdvance(Lexer);
  }
  TomlNode *Parent = Root;
  CHAR8 *Key = nullptr;
  for (;;) {
    Key = TomlParseKey(Lexer);
    if (Key == nullptr) {
      return;
    }
    TomlSkipSpaces(Lexer);
    INT32 Byte = TomlPeek(Lexer, 0);
    if (Byte == '.') {
      TomlAdvance(Lexer);
      Parent = TomlDescend(Lexer, Parent, Key);
      if (Parent == nullptr) {
        return;
      }
      continue;
    }
    if (Byte != ']') {
      TomlReportError(Lexer, "expected ']'");
      return;
    }
    TomlAdvance(Lexer);
    if (IsArray) {
      if (TomlPeek(Lexer, 0) != ']') {
        TomlReportError(Lexer, "expected ']]'");
        return;
      }
      TomlAdvance(Lexer);
    }
    break;
  }
  if (!TomlEndOfLine(Lexer)) {
    return;
  }

  TomlNode *Existing = TomlFind(Parent, Key);
  if (!IsArray) {
    if (Existing != nullptr) {
      if (Existing->Kind != TOML_TABLE || Existing->Defined) {
        TomlReportError(Lexer, "table defined twice");
        return;
      }
      Existing->Defined = 1;
      *Current = Existing;
      return;
    }
    TomlNode *Table = TomlNewNode(Lexer, TOML_TABLE);
    if (Table == nullptr) {
      return;
    }
    Table->Key = Key;
    Table->Defined = 1;
    TomlAppend(Parent, Table);
    *Current = Table;
    return;
  }

  TomlNode *Array = Existing;
  if (Existing != nullptr) {
    if (Existing->Kind != TOML_ARRAY || !Existing->IsArrayOfTables) {
      TomlReportError(Lexer, "[[header]] reuses a non-array key");
      return;
    }
  } else {
    Array = TomlNewNode(Lexer, TOML_ARRAY);
    if (Array == nullptr) {
      return;
    }
    Array->Key = Key;
    Array->IsArrayOfTables = 1;
    TomlAppend(Parent, Array);
  }
  TomlNode *Table = TomlNewNode(Lexer, TOML_TABLE);
  if (Table == nullptr) {
    return;
  }
  Table->Defined = 1;
  TomlAppend(Array, Table);
  *Current = Table;
}

EFI_STATUS TomlParse(const CHAR8 *Text, UINTN Length, TomlNode **Root, CHAR8 *ErrorText) {
  if (Root == nullptr || ErrorText == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Root = nullptr;
  ErrorText[0] = '\0';
  if (Text == nullptr && Length != 0) {
    return EFI_INVALID_PARAMETER;
  }

  TomlLexer Lexer;
  ZeroMem(&Lexer, sizeof(Lexer));
  Lexer.Text = Text;
  Lexer.Length = Length;
  Lexer.Line = 1;
  Lexer.ErrorText = ErrorText;
  Lexer.ErrorTextSize = TOML_ERROR_TEXT_SIZE;
  if (Length >= 3 && (UINT8)Text[0] == 0xEF && (UINT8)Text[1] == 0xBB && (UINT8)Text[2] == 0xBF) {
    Lexer.Position = 3;
  }

  // The document's first piece is the document itself, arena included, so
  // that its root leads back to the arena.
  Arena Memory;
  ZeroMem(&Memory, sizeof(Memory));
  TomlDocument *Whole = static_cast<TomlDocument *>(ArenaAllocate(&Memory, sizeof(TomlDocument)));
  if (Whole == nullptr) {
    TomlReportError(&Lexer, "out of memory");
    return EFI_OUT_OF_RESOURCES;
  }
  Whole->Memory = Memory;
  Lexer.Memory = &Whole->Memory;
  TomlNode *Document = &Whole->Root;
  ZeroMem(Document, sizeof(TomlNode));
  Document->Kind = TOML_TABLE;
  Document->Line = Lexer.Line;
  TomlNode *Current = Document;
  while (!Lexer.Failed) {
    TomlSkipBlank(&Lexer);
    if (TomlAtEnd(&Lexer)) {
      break;
    }
    if (TomlPeek(&Lexer, 0) == '[') {
      TomlParseHeader(&Lexer, Document, &Current);
    } else if (TomlParseKeyValue(&Lexer, Current)) {
      TomlEndOfLine(&Lexer);
    }
  }
  if (Lexer.Failed) {
    TomlFree(Document);
    return EFI_INVALID_PARAMETER;
  }
  *Root = Document;
  return EFI_SUCCESS;
}
