// The reader for Tolvar's TOML dialect: a reduced TOML 1.0 (no floats, dates,
// times or multi-line strings) read in one forward pass into a tree of pool
// nodes, plus the lookups the configuration and kit loaders walk it with.
//
// The tree knows nothing of the meaning of any key. Members of a table and
// elements of an array are kept in document order; keys within one table are
// unique. Strings are byte strings: the bytes of the text pass through as
// they are, only escapes are limited to ASCII.
#pragma once

#include "efi/Types.h"

struct Arena;

enum TomlKind : UINT32 {
  TOML_STRING = 0,
  TOML_INTEGER = 1,
  TOML_BOOLEAN = 2,
  TOML_ARRAY = 3,
  TOML_TABLE = 4,
};

// Size of the caller's error buffer: "line N: message" and its zero.
#define TOML_ERROR_TEXT_SIZE 96

// How deeply arrays and inline tables may nest inside one another. The
// reader recurses once per level and the firmware's stack is small; no real
// configuration comes near this.
#define TOML_MAX_NESTING 32

// One node of the tree. The nodes, keys and strings of one parse are pieces
// of one arena of pool chunks, freed together with the root.
struct TomlNode {
  TomlKind Kind;
  CHAR8 *Key;        // null for array elements and the root
  UINT64 Line;       // 1-based line on which the node was made (a header's line for its table)
  CHAR8 *String;     // NUL-terminated; strings only
  INT64 Integer;     // integers only
  UINT8 Boolean;     // booleans only: 0 or 1
  UINT8 Defined;     // tables only: opened by a [header] or written inline
  UINT8 IsArrayOfTables;  // arrays only: made by a [[header]]
  TomlNode *FirstChild;   // first member of a table or element of an array
  TomlNode *LastChild;    // last member or element, for constant-time appends
  TomlNode *Next;         // next sibling inside the parent
};

// Reads Length bytes of Text (no terminating zero needed). ErrorText must
// hold TOML_ERROR_TEXT_SIZE bytes; it is emptied first.
//
// @retval EFI_SUCCESS            *Root is the root table (no key); the caller
//                                frees it, and with it the whole tree, with
//                                TomlFree.
// @retval EFI_INVALID_PARAMETER  a syntax error, or memory ran out after the
//                                root was made: ErrorText holds
//                                "line N: message", *Root is null and nothing
//                                of the partial tree is left. Also returned,
//                                with no message, for a null Root, ErrorText,
//                                or Text with a non-zero Length.
// @retval EFI_OUT_OF_RESOURCES   the root table itself could not be allocated
//                                ("line 1: out of memory").
EFI_STATUS TomlParse(const CHAR8 *Text, UINTN Length, TomlNode **Root, CHAR8 *ErrorText);

// Frees a tree that TomlParse returned, every node, key and string of it,
// in one call. Root must be that root, not a node below it; a null root is
// ignored.
VOID TomlFree(TomlNode *Root);

// The member of Table whose key equals Key byte for byte, or null (also when
// Table is null or not a table).
TomlNode *TomlFind(const TomlNode *Table, const CHAR8 *Key);

// The member's value when it exists and has the getter's kind, else Default.
// A member of another kind is treated as missing; use TomlFind and Kind to
// tell the two apart. The returned string belongs to the tree.
const CHAR8 *TomlGetString(const TomlNode *Table, const CHAR8 *Key, const CHAR8 *Default);
INT64 TomlGetInteger(const TomlNode *Table, const CHAR8 *Key, INT64 Default);
BOOLEAN TomlGetBoolean(const TomlNode *Table, const CHAR8 *Key, BOOLEAN Default);

// The number of elements of an array node; 0 for any other node or null.
UINTN TomlArrayCount(const TomlNode *Node);

// The reader's state for one parse, discarded at its end.
struct TomlLexer {
  const CHAR8 *Text;
  UINTN Length;
  UINTN Position;  // offset of the next byte
  UINT64 Line;     // 1 at the start, counts every line feed consumed
  CHAR8 *ErrorText;
  UINTN ErrorTextSize;
  BOOLEAN Failed;  // set by the first error; every loop stops on it
  UINTN Depth;     // arrays and inline tables open around the current value
  Arena *Memory;  // where the document's nodes and texts are made
};

// Records "line N: Message" for the lexer's current line, cut to fit the
// error buffer, unless an error was already recorded: only the first fault
// of a parse is reported.
VOID TomlReportError(TomlLexer *Lexer, const CHAR8 *Message);
