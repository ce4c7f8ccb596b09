/*
 * Drives the TOML parser through whole texts and checks the resulting tree, the error text and the
 * memory left behind. A test hands its text to Parse or to the fixture's ParseValid, then reads
 * the tree through TomlFind, the typed getters and the raw child links. The parser's memory is
 * counted by the pool of a simulated firmware that the fixture holds: the live count is taken
 * before parsing and must be reached again after TomlFree. Trees from ParseValid stay alive until
 * TearDown frees them, while a test that calls Parse itself has to free a successful result. The
 * allocation tests make chosen requests fail and expect a message, a null root and an unchanged
 * live count.
 */
#include "config/Toml.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "sim/SimFirmware.h"

using namespace std::literals;

namespace {

// What one parse gave back. On success the caller owns Root and must pass it to TomlFree; on
// failure Root is expected to be null and there is nothing to free.
struct ParseResult {
  EFI_STATUS Status;
  TomlNode *Root;
  // A copy, because the buffer the parser writes to ends with Parse.
  std::string Error;
};

// Runs the parser once and does no checking itself, so the same helper serves texts that must
// parse and texts that must fail.
ParseResult Parse(std::string_view Text) {
  ParseResult Result;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  // The fill makes a buffer the parser did not write to visible. A successful parse has to store
  // an empty string, which ParseValid checks.
  std::memset(ErrorText, 'X', sizeof(ErrorText));
  // A pointer that is neither null nor usable: the parser must overwrite it on failure too, or the
  // checks for a null root would fail.
  Result.Root = reinterpret_cast<TomlNode *>(1);
  // The length is passed along with the pointer, so a text may hold a NUL byte and needs no
  // terminator.
  Result.Status = TomlParse(Text.data(), Text.size(), &Result.Root, ErrorText);
  Result.Error = ErrorText;
  return Result;
}

// Steps along the Next links from the first child, so Index counts from 0: for the list [3, 1, 2],
// index 2 moves twice and gives the node holding 2. An index past the end gives null. Node itself
// must not be null.
const TomlNode *Child(const TomlNode *Node, UINTN Index) {
  const TomlNode *Current = Node->FirstChild;
  while (Current != nullptr && Index-- > 0) {
    Current = Current->Next;
  }
  return Current;
}

// Collects the member keys in link order, which lets one comparison check names, count and order
// together. Table must not be null.
std::vector<std::string> Keys(const TomlNode *Table) {
  std::vector<std::string> Result;
  for (const TomlNode *Member = Table->FirstChild; Member != nullptr; Member = Member->Next) {
    // A std::string cannot be built from a null pointer, and array elements carry a null key, so
    // such a node is shown by a marker text instead.
    Result.push_back(Member->Key != nullptr ? Member->Key : "<null>");
  }
  return Result;
}

// Holds the simulated machine, its starting pool count and the trees waiting to be freed.
// Googletest builds a new fixture for each test, so neither trees nor counts carry over.
class TomlTest : public ::testing::Test {
 protected:
  // Parses text that must be valid; the tree is freed after the test and
  // checked for leaks.
  const TomlNode *ParseValid(std::string_view Text) {
    ParseResult Result = Parse(Text);
    // A non-fatal check, since the fatal ASSERT macros cannot be used in a function that returns a
    // value. The caller therefore has to test the returned root for null before using it.
    EXPECT_EQ(Result.Status, EFI_SUCCESS) << Result.Error;
    EXPECT_EQ(Result.Error, "");
    if (Result.Status != EFI_SUCCESS) {
      return nullptr;
    }
    // Registered only after success, so TearDown never receives the root of a failed parse.
    Trees.push_back(Result.Root);
    return Result.Root;
  }

  // Runs after the test body even when an ASSERT has ended it early, and before the fixture's
  // members are destroyed, so the pool still exists while trees are freed. The count is compared
  // after the last tree is gone; a block lost by a failed parse within the test shows up here as
  // well.
  void TearDown() override {
    for (TomlNode *Tree : Trees) {
      TomlFree(Tree);
    }
    EXPECT_EQ(Firmware.Pool().LivePoolCount(), Baseline) << Firmware.Pool().LeakReport();
  }

  SimFirmware Firmware;
  // Must stay below Firmware: members are initialised in the order they are declared, and this one
  // asks the machine's pool for its count. Blocks the machine itself holds are thus part of the
  // baseline and not taken for leaks.
  const UINTN Baseline = Firmware.Pool().LivePoolCount();
  std::vector<TomlNode *> Trees;
};

// ---------------------------------------------------------------------------
// Errors: the text, and what the user is told.

struct ErrorCase {
  // A view rather than a C string, so the cases with an embedded NUL, written with the sv suffix,
  // keep their full length. A plain literal would be measured only up to its first NUL.
  std::string_view Text;
  const char *Expected;
};

const ErrorCase kErrorCases[] = {
    // Keys and pairs.
    {"= 1", "line 1: expected a key"},
    {"a = 1\n. = 2", "line 2: expected a key"},
    {"a", "line 1: expected '='"},
    {"a b = 1", "line 1: expected '='"},
    {"a : 1", "line 1: expected '='"},
    {"a = 1\na = 2\n", "line 2: duplicate key"},
    {"a = 1\r\nb = 2\r\na = 3\r\n", "line 3: duplicate key"},
    {"a = 1\n\"a\" = 2\n", "line 2: duplicate key"},
    {"t = { a = 1, a = 2 }", "line 1: duplicate key"},
    {"a = 1\na.b = 2\n", "line 2: key already holds a value"},
    {"a = [1]\n[a.b]\n", "line 2: key already holds a value"},
    {"[a]\nb = 1\n[a.b.c]\n", "line 3: key already holds a value"},
    // Headers.
    {"[a", "line 1: expected ']'"},
    {"[a b]", "line 1: expected ']'"},
    {"[a.b\n]", "line 1: expected ']'"},
    {"[]", "line 1: expected a key"},
    {"[[a]", "line 1: expected ']]'"},
    {"[[a] ]", "line 1: expected ']]'"},
    {"[a]\n[a]\n", "line 2: table defined twice"},
    {"[a]\n\n[a] # again\n", "line 3: table defined twice"},
    {"x = {}\n[x]\n", "line 2: table defined twice"},
    {"a = 1\n[a]\n", "line 2: table defined twice"},
    {"x.y = 1\n[x.y]\n", "line 2: table defined twice"},
    {"[[a]]\n[a]\n", "line 2: table defined twice"},
    {"a = [1, 2]\n[[a]]\n", "line 2: [[header]] reuses a non-array key"},
    {"[a]\n[[a]]\n", "line 2: [[header]] reuses a non-array key"},
    {"a = [{ b = 1 }]\n[[a]]\n", "line 2: [[header]] reuses a non-array key"},
    {"[a]x\n", "line 1: unexpected text after value"},
    {"[a] # fine\n[b] junk\n", "line 2: unexpected text after value"},
    // Line ends.
    {"x = true1", "line 1: unexpected text after value"},
    {"a = 1 b = 2", "line 1: unexpected text after value"},
    {"a = 1\rb = 2\n", "line 1: unexpected text after value"},
    {"a = 1\r\nb = 2\r \n", "line 2: unexpected text after value"},
    {"v = 0XFF", "line 1: unexpected text after value"},
    {"s = \"a\"\"b\"", "line 1: unexpected text after value"},
    // Values.
    {"a =", "line 1: expected a value"},
    {"a = \n1", "line 1: expected a value"},
    {"x = True", "line 1: expected a value"},
    {"v = inf", "line 1: expected a value"},
    {"v = nan", "line 1: expected a value"},
    {"v = _1", "line 1: expected a value"},
    {"d = @", "line 1: expected a value"},
    {"a = [1,,]", "line 1: expected a value"},
    {"a = [1,", "line 1: expected a value"},
    {"\xEF\xBB\xBF" "a = ", "line 1: expected a value"},
    // Numbers.
    {"v = 1.5", "line 1: invalid number (floats are not supported)"},
    {"v = 1e3", "line 1: invalid number (floats are not supported)"},
    {"v = 1E3", "line 1: invalid number (floats are not supported)"},
    {"v = 1.", "line 1: invalid number (floats are not supported)"},
    {"v = -", "line 1: invalid number (floats are not supported)"},
    {"v = +", "line 1: invalid number (floats are not supported)"},
    {"v = 0x", "line 1: invalid number (floats are not supported)"},
    {"v = 0x_1", "line 1: invalid number (floats are not supported)"},
    {"v = 0o8", "line 1: invalid number (floats are not supported)"},
    {"v = 0b2", "line 1: invalid number (floats are not supported)"},
    {"a = 1\nb = [\n  2,\n  3.0,\n]", "line 4: invalid number (floats are not supported)"},
    // Strings.
    {"s = \"\"\"x\"\"\"", "line 1: multi-line strings are not supported"},
    {"s = '''x'''", "line 1: multi-line strings are not supported"},
    {"s = \"abc", "line 1: unterminated string"},
    {"s = 'abc", "line 1: unterminated string"},
    {"s = \"abc\ndef\"", "line 1: unterminated string"},
    {"x = [\n  \"abc\n]", "line 2: unterminated string"},
    {"s = \"a\0b\""sv, "line 1: unterminated string"},
    {"s = 'a\0b'"sv, "line 1: unterminated string"},
    {"s = \"abc\\", "line 1: unterminated string"},
    {"\"key = 1", "line 1: unterminated string"},
    {"s = \"\\x41\"", "line 1: unknown escape in string"},
    {"s = \"\\b\"", "line 1: unknown escape in string"},
    {"s = \"\\f\"", "line 1: unknown escape in string"},
    {"s = \"\\/\"", "line 1: unknown escape in string"},
    {"s = \"\\'\"", "line 1: unknown escape in string"},
    {"s = \"\\u00g0\"", "line 1: bad \\u escape"},
    {"s = \"\\u12\"", "line 1: bad \\u escape"},
    {"s = \"\\U0000004\"", "line 1: bad \\u escape"},
    {"s = \"\\u12", "line 1: bad \\u escape"},
    {"s = \"\\u0000\"", "line 1: NUL escape in string"},
    {"s = \"\\U00000000\"", "line 1: NUL escape in string"},
    // Arrays and inline tables.
    {"a = [1 2]", "line 1: expected ',' or ']' in array"},
    {"a = [1,\n2", "line 2: expected ',' or ']' in array"},
    {"a = [1; 2]", "line 1: expected ',' or ']' in array"},
    {"t = { a = 1, }", "line 1: expected a key"},
    {"t = { a = 1,\n b = 2 }", "line 1: expected a key"},
    {"t = { a = 1\n, b = 2 }", "line 1: expected ',' or '}' in inline table"},
    {"t = {\n a = 1 }", "line 1: expected a key"},
    {"t = { a = 1 b = 2 }", "line 1: expected ',' or '}' in inline table"},
    {"t = { a = 1", "line 1: expected ',' or '}' in inline table"},
    {"t = { a.b = 1, a = 2 }", "line 1: duplicate key"},
    // Only the first fault counts.
    {"a = 1\na = 2\nb = 1.5\n", "line 2: duplicate key"},
};

// Googletest finds this overload by argument-dependent lookup when it shows a parameter. Going
// through a std::string prints line ends and control bytes as escapes and does not stop at a NUL;
// without the overload the struct would appear as raw bytes.
void PrintTo(const ErrorCase &Case, std::ostream *Out) { *Out << ::testing::PrintToString(std::string(Case.Text)); }

// Separate from TomlTest because TEST_P needs a fixture that carries a parameter. It keeps no tree
// list, since its texts must not produce a tree. Baseline depends on being declared after Firmware
// here too.
class TomlErrorTest : public ::testing::TestWithParam<ErrorCase> {
 protected:
  SimFirmware Firmware;
  const UINTN Baseline = Firmware.Pool().LivePoolCount();
};

TEST_P(TomlErrorTest, FailsWithLineNumberedMessage) {
  const ErrorCase &Case = GetParam();
  ParseResult Result = Parse(Case.Text);
  EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(Result.Error, Case.Expected);
  // Reached with success only when the expectation above has already failed. Freeing the tree then
  // keeps the leak check below from reporting a second, misleading failure.
  if (Result.Status == EFI_SUCCESS) {
    TomlFree(Result.Root);
  } else {
    EXPECT_EQ(Result.Root, nullptr);
  }
  // The partial tree went back to the pool.
  EXPECT_EQ(Firmware.Pool().LivePoolCount(), Baseline) << Firmware.Pool().LeakReport();
}

// Turns each row into a test of its own with a fresh machine, so one failing text neither hides
// nor disturbs the others.
INSTANTIATE_TEST_SUITE_P(Cases, TomlErrorTest, ::testing::ValuesIn(kErrorCases));

// ---------------------------------------------------------------------------
// Documents that hold nothing.

TEST_F(TomlTest, EmptyTextsGiveAnEmptyRootTable) {
  // The sv suffix gives the views their length, and the last text ends inside a comment with no
  // line end after it. Blank lines, comments and a byte order mark leave a root table that exists
  // but has no children.
  for (std::string_view Text : {""sv, "\xEF\xBB\xBF"sv, "\xEF\xBB\xBF# only a comment\r\n\r\n   \n\t# another\n"sv,
                                "\n\n\n"sv, "# no line end at the end"sv}) {
    const TomlNode *Root = ParseValid(Text);
    ASSERT_NE(Root, nullptr);
    EXPECT_EQ(Root->Kind, TOML_TABLE);
    EXPECT_EQ(Root->Key, nullptr);
    EXPECT_EQ(Root->FirstChild, nullptr);
  }
}

TEST_F(TomlTest, NullTextWithZeroLengthIsEmpty) {
  TomlNode *Root = nullptr;
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE];
  // Zero length means the pointer must not be read, so null is a valid text here.
  ASSERT_EQ(TomlParse(nullptr, 0, &Root, ErrorText), EFI_SUCCESS);
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Root->FirstChild, nullptr);
  // This test calls the parser directly, so the root has to be put on the list by hand for
  // TearDown to free it.
  Trees.push_back(Root);
}

// ---------------------------------------------------------------------------
// Tree shapes.

TEST_F(TomlTest, ArrayOfTablesWithNestedKextsAndChosen) {
  // The numbers beside the text are the line numbers the checks at the end rely on; adding or
  // removing a line here shifts them.
  const TomlNode *Root = ParseValid(
      "[boot]\n"                 // 1
      "timeout = 5\n"            // 2
      "default = \"two\"\n"      // 3
      "\n"                       // 4
      "[[entry]]\n"              // 5
      "id = \"one\"\n"           // 6
      "\n"                       // 7
      "[[entry]]\n"              // 8
      "id = \"two\"\n"           // 9
      "[[entry.kext]]\n"         // 10
      "path = \"a.kext\"\n"      // 11
      "[[entry.kext]]\n"         // 12
      "path = \"b.kext\"\n"      // 13
      "[entry.chosen]\n"         // 14
      "bootargs = \"-v\"\n");    // 15
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(Keys(Root), (std::vector<std::string>{"boot", "entry"}));

  const TomlNode *Entries = TomlFind(Root, "entry");
  ASSERT_NE(Entries, nullptr);
  EXPECT_EQ(Entries->Kind, TOML_ARRAY);
  EXPECT_TRUE(Entries->IsArrayOfTables);
  ASSERT_EQ(TomlArrayCount(Entries), 2u);

  const TomlNode *First = Child(Entries, 0);
  const TomlNode *Second = Child(Entries, 1);
  EXPECT_EQ(First->Kind, TOML_TABLE);
  // Elements of an array have no key. The name "entry" belongs to the array node that holds them.
  EXPECT_EQ(First->Key, nullptr);
  EXPECT_EQ(Keys(First), (std::vector<std::string>{"id"}));
  EXPECT_STREQ(TomlGetString(First, "id", nullptr), "one");
  // A header path that passes through an array of tables continues in its last element. When
  // [[entry.kext]] and [entry.chosen] are read, that is the second entry, so the first must not
  // have gained either.
  EXPECT_EQ(TomlFind(First, "kext"), nullptr);
  EXPECT_EQ(TomlFind(First, "chosen"), nullptr);

  EXPECT_EQ(Keys(Second), (std::vector<std::string>{"id", "kext", "chosen"}));
  EXPECT_STREQ(TomlGetString(Second, "id", nullptr), "two");
  const TomlNode *Kexts = TomlFind(Second, "kext");
  ASSERT_NE(Kexts, nullptr);
  EXPECT_TRUE(Kexts->IsArrayOfTables);
  ASSERT_EQ(TomlArrayCount(Kexts), 2u);
  EXPECT_STREQ(TomlGetString(Child(Kexts, 0), "path", nullptr), "a.kext");
  EXPECT_STREQ(TomlGetString(Child(Kexts, 1), "path", nullptr), "b.kext");
  const TomlNode *Chosen = TomlFind(Second, "chosen");
  ASSERT_NE(Chosen, nullptr);
  EXPECT_EQ(Chosen->Kind, TOML_TABLE);
  EXPECT_STREQ(TomlGetString(Chosen, "bootargs", nullptr), "-v");

  // Lines: a header's table carries the header's line, a value its own.
  EXPECT_EQ(TomlFind(Root, "boot")->Line, 1u);
  EXPECT_EQ(TomlFind(TomlFind(Root, "boot"), "default")->Line, 3u);
  EXPECT_EQ(Entries->Line, 5u);
  EXPECT_EQ(First->Line, 5u);
  EXPECT_EQ(Second->Line, 8u);
  EXPECT_EQ(TomlFind(Second, "id")->Line, 9u);
  EXPECT_EQ(Kexts->Line, 10u);
  EXPECT_EQ(Child(Kexts, 1)->Line, 12u);
  EXPECT_EQ(Chosen->Line, 14u);
  EXPECT_EQ(TomlFind(Chosen, "bootargs")->Line, 15u);
}

TEST_F(TomlTest, MembersKeepDocumentOrder) {
  const TomlNode *Root = ParseValid(
      "zeta = 1\n"
      "alpha = 2\n"
      "[table]\n"
      "m = 1\n"
      "b = 2\n"
      "x = 3\n"
      "[other]\n"
      "[table2]\n"
      "list = [3, 1, 2]\n");
  ASSERT_NE(Root, nullptr);
  // Tables stand where their headers first appear, between and after plain values; nothing is
  // sorted.
  EXPECT_EQ(Keys(Root), (std::vector<std::string>{"zeta", "alpha", "table", "other", "table2"}));
  EXPECT_EQ(Keys(TomlFind(Root, "table")), (std::vector<std::string>{"m", "b", "x"}));
  const TomlNode *List = TomlFind(TomlFind(Root, "table2"), "list");
  ASSERT_EQ(TomlArrayCount(List), 3u);
  EXPECT_EQ(Child(List, 0)->Integer, 3);
  EXPECT_EQ(Child(List, 1)->Integer, 1);
  EXPECT_EQ(Child(List, 2)->Integer, 2);
  // Keys and Child follow only FirstChild and Next, so a stale tail pointer would not show in them
  // and is checked separately.
  EXPECT_EQ(List->LastChild, Child(List, 2));
}

TEST_F(TomlTest, SubTableHeaderBeforeItsParentIsValid) {
  const TomlNode *Root = ParseValid("[a.b]\nx = 1\n[a]\ny = 2\n");
  ASSERT_NE(Root, nullptr);
  const TomlNode *A = TomlFind(Root, "a");
  ASSERT_NE(A, nullptr);
  // The header [a.b] has to create "a" on the way to "b", so "b" comes before "y". A table made in
  // passing like this may still be defined once by a header of its own.
  EXPECT_EQ(Keys(A), (std::vector<std::string>{"b", "y"}));
  EXPECT_EQ(TomlGetInteger(TomlFind(A, "b"), "x", 0), 1);
  EXPECT_EQ(A->Line, 1u);  // made by the first header, on its line

  // Once defined by its own header, it cannot be opened again.
  ParseResult Twice = Parse("[a.b]\n[a]\n[a]\n");
  EXPECT_EQ(Twice.Error, "line 3: table defined twice");
}

TEST_F(TomlTest, DottedKeysBuildAndExtendTables) {
  const TomlNode *Root = ParseValid(
      "a.b.c = 1\n"
      "a . b . d = 2\n"
      "\"quoted.key\".e = 3\n"
      "[t]\n"
      "x = 1\n"
      "[u]\n"
      "inline = { p = 1 }\n"
      "inline.q = 2\n"
      "[t.sub]\n"
      "[[list]]\n"
      "v = 1\n"
      "[list.more]\n"
      "w = 2\n");
  ASSERT_NE(Root, nullptr);
  // Spaces around the dots are ignored, so "a . b . d" extends the same table as "a.b.c", and a
  // dot inside quotes does not split the key.
  EXPECT_EQ(Keys(Root), (std::vector<std::string>{"a", "quoted.key", "t", "u", "list"}));
  const TomlNode *B = TomlFind(TomlFind(Root, "a"), "b");
  EXPECT_EQ(Keys(B), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(TomlGetInteger(TomlFind(Root, "quoted.key"), "e", 0), 3);
  EXPECT_EQ(Keys(TomlFind(Root, "t")), (std::vector<std::string>{"x", "sub"}));
  // A dotted key may add to an inline table: "p" comes from the braces and "q" from the following
  // line. A header naming such a table is refused instead, as the error case with x = {} shows.
  EXPECT_EQ(Keys(TomlFind(TomlFind(Root, "u"), "inline")), (std::vector<std::string>{"p", "q"}));
  const TomlNode *List = TomlFind(Root, "list");
  ASSERT_EQ(TomlArrayCount(List), 1u);
  // [list.more] lands in the only element of the array of tables, not beside the elements.
  EXPECT_EQ(TomlGetInteger(TomlFind(Child(List, 0), "more"), "w", 0), 2);
}

TEST_F(TomlTest, ArraysSpreadOverLinesWithComments) {
  const TomlNode *Root = ParseValid(
      "arr = [ # opening\r\n"
      "  1,    # first\r\n"
      "  \"two\",\r\n"
      "\r\n"
      "  # a comment line between elements\r\n"
      "  [3],\r\n"
      "  ]\r\n"
      "empty = []\n"
      "mixed = [true, false, { k = 'v' }, [[]], -1]\n"
      "after = 1\n");
  ASSERT_NE(Root, nullptr);
  const TomlNode *Arr = TomlFind(Root, "arr");
  ASSERT_NE(Arr, nullptr);
  EXPECT_EQ(Arr->Kind, TOML_ARRAY);
  // Set for arrays built by [[header]] lines, not for arrays written as values. The error cases
  // keep the two apart: a [[a]] header is refused after a = [{ b = 1 }], although that array holds
  // a table.
  EXPECT_FALSE(Arr->IsArrayOfTables);
  // The comma after the last element adds nothing, so there are three elements. Inline tables are
  // stricter: a trailing comma there is an error.
  ASSERT_EQ(TomlArrayCount(Arr), 3u);
  EXPECT_EQ(Child(Arr, 0)->Kind, TOML_INTEGER);
  EXPECT_EQ(Child(Arr, 0)->Key, nullptr);
  EXPECT_EQ(Child(Arr, 0)->Line, 2u);
  EXPECT_STREQ(Child(Arr, 1)->String, "two");
  EXPECT_EQ(Child(Arr, 2)->Kind, TOML_ARRAY);
  EXPECT_EQ(Child(Arr, 2)->Line, 6u);
  EXPECT_EQ(Child(Child(Arr, 2), 0)->Integer, 3);
  EXPECT_EQ(TomlArrayCount(TomlFind(Root, "empty")), 0u);
  EXPECT_EQ(TomlFind(Root, "empty")->Kind, TOML_ARRAY);

  const TomlNode *Mixed = TomlFind(Root, "mixed");
  ASSERT_EQ(TomlArrayCount(Mixed), 5u);
  EXPECT_EQ(Child(Mixed, 0)->Boolean, 1);
  EXPECT_EQ(Child(Mixed, 1)->Boolean, 0);
  EXPECT_EQ(Child(Mixed, 2)->Kind, TOML_TABLE);
  // An inline table is complete once written, so it is already marked as defined without any
  // header.
  EXPECT_TRUE(Child(Mixed, 2)->Defined);
  EXPECT_STREQ(TomlGetString(Child(Mixed, 2), "k", nullptr), "v");
  // In value position [[]] is an array holding one empty array, not a header for an array of
  // tables.
  EXPECT_EQ(TomlArrayCount(Child(Mixed, 3)), 1u);
  EXPECT_EQ(Child(Mixed, 4)->Integer, -1);
  EXPECT_EQ(TomlFind(Root, "after")->Line, 10u);
}

TEST_F(TomlTest, CrLfAndCommentsAcceptedEverywhere) {
  const TomlNode *Root = ParseValid(
      "\xEF\xBB\xBF# boot manager\r\n"
      "[boot] # the boot table\r\n"
      "timeout = 3 # seconds\r\n"
      "\r\n"
      "[[entry]]\r\n"
      "title = \"Linux\"\r\n"
      "options = { quiet = true }\r\n"
      "last = 'end'\r");
  ASSERT_NE(Root, nullptr);
  const TomlNode *Boot = TomlFind(Root, "boot");
  EXPECT_EQ(TomlGetInteger(Boot, "timeout", 0), 3);
  EXPECT_EQ(TomlFind(Boot, "timeout")->Line, 3u);
  const TomlNode *Entry = Child(TomlFind(Root, "entry"), 0);
  EXPECT_STREQ(TomlGetString(Entry, "title", nullptr), "Linux");
  EXPECT_TRUE(TomlGetBoolean(TomlFind(Entry, "options"), "quiet", FALSE));
  // The text ends in a CR with no LF after it, which is accepted at the very end of a document.
  // The same lone CR with more text behind it is an error.
  EXPECT_STREQ(TomlGetString(Entry, "last", nullptr), "end");
  EXPECT_EQ(TomlFind(Entry, "last")->Line, 8u);
}

// ---------------------------------------------------------------------------
// Values.

struct IntegerCase {
  // The value alone; the test puts "v = " before it and a line end after it.
  const char *Text;
  INT64 Expected;
};

TEST_F(TomlTest, Integers) {
  // After the first digit underscores are skipped wherever they stand, so "1__0" is 10 and "1_" is
  // 1. A leading zero does not mean octal: "007" is 7, while "0o777" is 7*64 + 7*8 + 7 = 511. A
  // sign may stand before a prefix, as in "-0x10". Values too large wrap modulo 2^64 and raise no
  // error: 18446744073709551617 is 2^64 + 1 and gives 1.
  const IntegerCase Cases[] = {
      {"0", 0},
      {"42", 42},
      {"+17", 17},
      {"-0x10", -16},
      {"1_000", 1000},
      {"1__0", 10},
      {"1_", 1},
      {"007", 7},
      {"0b1010", 10},
      {"0o777", 511},
      {"0xdead_BEEF", 0xDEADBEEF},
      {"0x7FFFFFFFFFFFFFFF", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"18446744073709551617", 1},
      {"-0", 0},
  };
  for (const IntegerCase &Case : Cases) {
    std::string Text = std::string("v = ") + Case.Text + "\n";
    const TomlNode *Root = ParseValid(Text);
    ASSERT_NE(Root, nullptr) << Case.Text;
    const TomlNode *Value = TomlFind(Root, "v");
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Value->Kind, TOML_INTEGER) << Case.Text;
    EXPECT_EQ(Value->Integer, Case.Expected) << Case.Text;
  }
}

struct StringCase {
  std::string_view Text;
  std::string_view Expected;
};

TEST_F(TomlTest, Strings) {
  const StringCase Cases[] = {
      {"s = \"plain\"", "plain"},
      {"s = \"\"", ""},
      {"s = ''", ""},
      {"s = \"a\\u00e9b\"", "a?b"},
      {"s = \"\\u0041\\U00000042\\U0001F600\"", "AB?"},
      {"s = \"tab\\tcr\\rlf\\nq\\\"bs\\\\\"", "tab\tcr\rlf\nq\"bs\\"},
      {"s = 'x\\y'", "x\\y"},
      {"s = 'C:\\EFI\\BOOT \"quoted\"'", "C:\\EFI\\BOOT \"quoted\""},
      {"s = \"caf\xC3\xA9\"", "caf\xC3\xA9"},
      {"s = \"raw\rcr\x01\"", "raw\rcr\x01"},
      {"s = \"# not a comment\"", "# not a comment"},
      // Long enough to make the buffer grow several times.
      {"s = \"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef\\u0021\"",
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef!"},
  };
  for (const StringCase &Case : Cases) {
    const TomlNode *Root = ParseValid(Case.Text);
    ASSERT_NE(Root, nullptr) << Case.Text;
    const TomlNode *Value = TomlFind(Root, "s");
    ASSERT_NE(Value, nullptr);
    EXPECT_EQ(Value->Kind, TOML_STRING);
    // The view measures the stored string up to its terminator, so both a lost byte and a
    // misplaced terminator make the comparison fail.
    EXPECT_EQ(std::string_view(Value->String), Case.Expected) << Case.Text;
  }
}

TEST_F(TomlTest, StringsOfEveryLengthAreKeptWhole) {
  // Covers each step of the buffer's growth and the room for its terminator.
  for (size_t Size = 0; Size <= 300; Size++) {
    std::string Expected;
    for (size_t Index = 0; Index < Size; Index++) {
      // Neighbouring characters differ, so a byte dropped or shifted when the buffer moves changes
      // the text and not just its length.
      Expected += (char)('a' + Index % 26);
    }
    for (char Quote : {'"', '\''}) {
      // The closing quote is the last byte of the document, so the string is also read right up to
      // the end of the text. The trees for all 301 sizes and both quotes stay allocated together
      // until TearDown.
      const TomlNode *Root = ParseValid("s = " + std::string(1, Quote) + Expected + Quote);
      ASSERT_NE(Root, nullptr);
      // The default is a text no case expects. At size 0 this tells an empty string that was found
      // from a key that is missing.
      ASSERT_EQ(TomlGetString(Root, "s", "<missing>"), Expected) << Size;
    }
  }
}

TEST_F(TomlTest, QuotedKeys) {
  const TomlNode *Root = ParseValid("\"a.b\" = 1\n'' = 2\n\"sp ace\" = 3\n[\"x.y\".'z']\nk = 4\n");
  ASSERT_NE(Root, nullptr);
  // Quotes keep "a.b" one key with a dot in it, and an empty quoted key is a valid name. In the
  // header the dot between the two quoted parts still separates, so "z" sits inside "x.y".
  EXPECT_EQ(Keys(Root), (std::vector<std::string>{"a.b", "", "sp ace", "x.y"}));
  EXPECT_EQ(TomlGetInteger(Root, "a.b", 0), 1);
  EXPECT_EQ(TomlGetInteger(Root, "", 0), 2);
  EXPECT_EQ(TomlFind(Root, "a"), nullptr);
  EXPECT_EQ(TomlGetInteger(TomlFind(TomlFind(Root, "x.y"), "z"), "k", 0), 4);
}

TEST_F(TomlTest, Booleans) {
  const TomlNode *Root = ParseValid("yes = true\nno = false\nlist = [true,false]\n");
  ASSERT_NE(Root, nullptr);
  EXPECT_EQ(TomlFind(Root, "yes")->Kind, TOML_BOOLEAN);
  // Each default is the opposite of the stored value, so a getter that merely returned its default
  // would fail here.
  EXPECT_EQ(TomlGetBoolean(Root, "yes", FALSE), TRUE);
  EXPECT_EQ(TomlGetBoolean(Root, "no", TRUE), FALSE);
  EXPECT_EQ(TomlArrayCount(TomlFind(Root, "list")), 2u);
}

// ---------------------------------------------------------------------------
// Lookups.

TEST_F(TomlTest, GettersFallBackToDefaultsForWrongKinds) {
  const TomlNode *Root = ParseValid(
      "str = \"text\"\n"
      "num = 7\n"
      "flag = true\n"
      "list = [1, 2]\n"
      "[table]\n"
      "Key = 1\n");
  ASSERT_NE(Root, nullptr);
  const char *Default = "default";
  EXPECT_STREQ(TomlGetString(Root, "str", Default), "text");
  // On two char pointers EXPECT_EQ compares addresses, not text: the getter must hand back the
  // caller's own pointer, not an equal copy. There is also no conversion, so the number 7 does not
  // become a string.
  EXPECT_EQ(TomlGetString(Root, "num", Default), Default);
  EXPECT_EQ(TomlGetString(Root, "flag", Default), Default);
  EXPECT_EQ(TomlGetString(Root, "list", Default), Default);
  EXPECT_EQ(TomlGetString(Root, "table", Default), Default);
  EXPECT_EQ(TomlGetString(Root, "missing", Default), Default);

  EXPECT_EQ(TomlGetInteger(Root, "num", -5), 7);
  EXPECT_EQ(TomlGetInteger(Root, "str", -5), -5);
  EXPECT_EQ(TomlGetInteger(Root, "flag", -5), -5);
  EXPECT_EQ(TomlGetInteger(Root, "missing", -5), -5);

  EXPECT_EQ(TomlGetBoolean(Root, "flag", FALSE), TRUE);
  // The number is asked for with both defaults, since a getter that treated 7 as true, or always
  // answered false, would pass one of the two checks.
  EXPECT_EQ(TomlGetBoolean(Root, "num", FALSE), FALSE);
  EXPECT_EQ(TomlGetBoolean(Root, "num", TRUE), TRUE);
  EXPECT_EQ(TomlGetBoolean(Root, "str", TRUE), TRUE);

  // Keys compare byte for byte.
  const TomlNode *Table = TomlFind(Root, "table");
  EXPECT_EQ(TomlGetInteger(Table, "Key", 0), 1);
  EXPECT_EQ(TomlFind(Table, "key"), nullptr);

  // Lookups in something that is not a table find nothing.
  const TomlNode *List = TomlFind(Root, "list");
  EXPECT_EQ(TomlFind(List, "0"), nullptr);
  // A null table is a valid argument, which is what lets lookups be nested, as in
  // TomlFind(TomlFind(Root, "a"), "b"): if the outer key is missing, the result is null or the
  // default and not a crash.
  EXPECT_EQ(TomlFind(nullptr, "str"), nullptr);
  EXPECT_EQ(TomlGetInteger(List, "x", 9), 9);
  EXPECT_EQ(TomlGetString(nullptr, "str", Default), Default);
  EXPECT_EQ(TomlGetBoolean(nullptr, "flag", TRUE), TRUE);

  EXPECT_EQ(TomlArrayCount(List), 2u);
  // The table does have a member; the count is of array elements, so it is 0 for any other kind
  // and for null.
  EXPECT_EQ(TomlArrayCount(Table), 0u);
  EXPECT_EQ(TomlArrayCount(TomlFind(Root, "str")), 0u);
  EXPECT_EQ(TomlArrayCount(nullptr), 0u);
}

// ---------------------------------------------------------------------------
// Limits.

std::string Repeat(std::string_view Piece, size_t Count) {
  std::string Result;
  // Reserves the full size once, as some callers ask for 100000 pieces.
  Result.reserve(Piece.size() * Count);
  for (size_t Index = 0; Index < Count; Index++) {
    Result += Piece;
  }
  return Result;
}

TEST_F(TomlTest, NestingUpToTheBoundIsAccepted) {
  std::string Arrays = "a = " + Repeat("[", TOML_MAX_NESTING) + Repeat("]", TOML_MAX_NESTING) + "\n";
  const TomlNode *Root = ParseValid(Arrays);
  ASSERT_NE(Root, nullptr);
  const TomlNode *Node = TomlFind(Root, "a");
  // Descends one array per step. After TOML_MAX_NESTING - 1 steps Node is the innermost array, the
  // one pair of brackets with nothing inside, which is why the count after the loop is 0.
  for (int Level = 1; Level < TOML_MAX_NESTING; Level++) {
    ASSERT_EQ(TomlArrayCount(Node), 1u) << Level;
    Node = Node->FirstChild;
  }
  EXPECT_EQ(TomlArrayCount(Node), 0u);

  // Arrays and inline tables count together.
  std::string Mixed = "t = " + Repeat("{a=[", TOML_MAX_NESTING / 2) + Repeat("]}", TOML_MAX_NESTING / 2) + "\n";
  // Each repeated piece opens a table and an array, two levels, so half the bound in pieces
  // reaches the bound exactly. Separate counters for the two kinds would let deeper mixtures
  // through.
  EXPECT_NE(ParseValid(Mixed), nullptr);

  // The bound is on depth, not on how many arrays and tables a document has.
  std::string Wide = "wide = [" + Repeat("[{ a = [1] }], ", 100) + "]\n";
  // These values are at most four levels deep, but there are hundreds of them. A depth counter
  // that was not lowered again at each closing bracket would pass the bound partway through.
  for (int Index = 0; Index < 100; Index++) {
    Wide += "k" + std::to_string(Index) + " = { x = [[1], [2]] }\n";
  }
  const TomlNode *WideRoot = ParseValid(Wide);
  ASSERT_NE(WideRoot, nullptr);
  EXPECT_EQ(TomlArrayCount(TomlFind(WideRoot, "wide")), 100u);
}

TEST_F(TomlTest, NestingBeyondTheBoundFailsCleanly) {
  // The first text goes one level past the bound and is otherwise well formed. The others open up
  // to 100000 levels without closing them, so the depth has to be checked on the way in: a parser
  // descending by recursion would run out of stack before it met the end of the text.
  const std::string Cases[] = {
      "a = " + Repeat("[", TOML_MAX_NESTING + 1) + Repeat("]", TOML_MAX_NESTING + 1),
      "a = " + Repeat("[", 100000),
      "a = " + Repeat("{a=", 100000),
      "a = " + Repeat("[{b=", 50000),
      "x = 1\ny = [\n" + Repeat("[\n", 100000),
  };
  const char *Expected[] = {"line 1: nesting too deep", "line 1: nesting too deep", "line 1: nesting too deep",
                            "line 1: nesting too deep", "line 34: nesting too deep"};
  for (size_t Index = 0; Index < ARRAY_SIZE(Cases); Index++) {
    ParseResult Result = Parse(Cases[Index]);
    EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER);
    EXPECT_EQ(Result.Root, nullptr);
    EXPECT_EQ(Result.Error, Expected[Index]);
  }
}

TEST_F(TomlTest, DeepTablesFromDottedKeysAndHeadersAreFreedWithoutRecursion) {
  // The nesting bound applies to brackets and braces within values, not to the parts of a key, so
  // a tree this deep is valid. Freeing it with one call per level would need 100000 stack frames.
  const size_t Depth = 100000;
  std::string Dotted = Repeat("a.", Depth) + "leaf = 1\n";
  std::string Header = "[" + Repeat("b.", Depth) + "c]\nleaf = 2\n";
  for (const std::string &Text : {Dotted, Header}) {
    ParseResult Result = Parse(Text);
    ASSERT_EQ(Result.Status, EFI_SUCCESS) << Result.Error;
    size_t Levels = 0;
    const TomlNode *Node = Result.Root;
    // Following the first child is enough, because each table on the path has a single member. The
    // walk ends at the table whose first child is the leaf value.
    while (Node->FirstChild != nullptr && Node->FirstChild->Kind == TOML_TABLE) {
      Node = Node->FirstChild;
      Levels++;
    }
    // The dotted text makes one table per "a.", exactly Depth of them, while the header adds "c"
    // below its "b" tables and gives Depth + 1. Text is a copy held by the initializer list, so it
    // is recognised by its content and not by its address.
    EXPECT_EQ(Levels, Depth + (Text == Header ? 1 : 0));
    EXPECT_NE(TomlFind(Node, "leaf"), nullptr);
    // Freed here and not through the fixture's list, so that the count can be compared for each
    // text on its own.
    TomlFree(Result.Root);
    EXPECT_EQ(Firmware.Pool().LivePoolCount(), Baseline) << Firmware.Pool().LeakReport();
  }
  // And a failing parse frees its deep partial tree the same way.
  ParseResult Broken = Parse(Repeat("a.", Depth) + "leaf = 1.5\n");
  // Nothing is freed by hand after this failure; TearDown compares the pool count and would show
  // what the parser had left.
  EXPECT_EQ(Broken.Error, "line 1: invalid number (floats are not supported)");
}

TEST_F(TomlTest, ErrorMessagesAreCutToTheBuffer) {
  // Eight bytes longer than the size the lexer is told about, so a write past the stated end lands
  // in filled bytes and can be seen.
  CHAR8 ErrorText[TOML_ERROR_TEXT_SIZE + 8];
  std::memset(ErrorText, 'X', sizeof(ErrorText));
  // The lexer is filled in by hand to reach the reporting function alone. Zero initialisation
  // matters: Failed has to start out false for the first report to be stored.
  TomlLexer Lexer = {};
  Lexer.Line = 12;
  Lexer.ErrorText = ErrorText;
  Lexer.ErrorTextSize = TOML_ERROR_TEXT_SIZE;
  std::string Long = Repeat("0123456789", 12);
  TomlReportError(&Lexer, Long.c_str());
  EXPECT_TRUE(Lexer.Failed);
  std::string Expected = ("line 12: " + Long).substr(0, TOML_ERROR_TEXT_SIZE - 1);
  EXPECT_EQ(std::string(ErrorText), Expected);
  EXPECT_EQ(strlen(ErrorText), 95u);
  // Nothing beyond the buffer was touched.
  EXPECT_EQ(ErrorText[TOML_ERROR_TEXT_SIZE], 'X');

  // Later reports do not replace the first.
  Lexer.Line = 13;
  // Both the line and the message differ from the first report, so any part of this one reaching
  // the buffer would change the text. This is the rule behind the error case that expects only its
  // first fault to be named.
  TomlReportError(&Lexer, "duplicate key");
  EXPECT_EQ(std::string(ErrorText), Expected);
}

// ---------------------------------------------------------------------------
// Memory.

const char kRichConfig[] =
    "\xEF\xBB\xBF# Tolvar configuration\r\n"
    "[boot]\r\n"
    "timeout = 5\r\n"
    "default = \"linux\"\r\n"
    "max_failures = 0x3\r\n"
    "[ui]\r\n"
    "theme = 'oc-like'\r\n"
    "title = \"A title long enough to make the string buffer grow past its start\"\r\n"
    "[[entry]]\r\n"
    "id = \"linux\"\r\n"
    "args = [\"quiet\", \"splash\", # comment\r\n"
    "        \"console=ttyMSM0\"]\r\n"
    "vars = { a = 1, b.c = true, 'd' = [1, [2]] }\r\n"
    "[[entry]]\r\n"
    "id = \"xnu\"\r\n"
    "[[entry.kext]]\r\n"
    "path = \"Kexts\\\\A.kext\"\r\n"
    "[entry.chosen]\r\n"
    "bootargs = \"-v\\u0021\"\r\n"
    "dotted.deep.key = -1_000\r\n";

TEST_F(TomlTest, FreeReturnsEverythingToThePool) {
  ParseResult Result = Parse(kRichConfig);
  ASSERT_EQ(Result.Status, EFI_SUCCESS) << Result.Error;
  // Shows that the parse really took pool memory; otherwise the comparison after freeing would
  // prove nothing.
  EXPECT_GT(Firmware.Pool().LivePoolCount(), Baseline);
  TomlFree(Result.Root);
  EXPECT_EQ(Firmware.Pool().LivePoolCount(), Baseline) << Firmware.Pool().LeakReport();
  // Freeing null must be harmless, so callers can pass the root of a failed parse without testing
  // it.
  TomlFree(nullptr);
}

TEST_F(TomlTest, EveryAllocationFailureIsReportedAndLeaksNothing) {
  SimPool &Pool = Firmware.Pool();
  const UINTN Before = Pool.AllocationCount();
  ParseResult Whole = Parse(kRichConfig);
  ASSERT_EQ(Whole.Status, EFI_SUCCESS) << Whole.Error;
  TomlFree(Whole.Root);
  // Taken as a difference, because the machine may have made allocations before. The count is of
  // requests made, so freeing the tree beforehand does not lower it.
  const UINTN Allocations = Pool.AllocationCount() - Before;
  // Nodes, keys and strings are pieces of one arena, whose first chunk holds
  // this whole document.
  ASSERT_EQ(Allocations, 1u);

  for (UINTN Failing = 1; Failing <= Allocations; Failing++) {
    const UINTN Injected = Pool.InjectedFailureCount();
    // The number counts from this call on, so 1 means the first allocation of the next parse,
    // however many earlier rounds have made.
    Pool.FailAllocation(Failing);
    ParseResult Result = Parse(kRichConfig);
    // Cleared straight after the parse, before any check, so that a failure that was not used up
    // cannot hit a later allocation.
    Pool.ClearAllocationFailures();
    // Confirms that the chosen allocation was reached and refused. Without it a parse that made
    // fewer requests would go through untouched.
    ASSERT_EQ(Pool.InjectedFailureCount(), Injected + 1) << Failing;
    EXPECT_EQ(Result.Root, nullptr) << Failing;
    if (Failing == 1) {
      EXPECT_EQ(Result.Status, EFI_OUT_OF_RESOURCES);
      EXPECT_EQ(Result.Error, "line 1: out of memory");
    } else {
      EXPECT_EQ(Result.Status, EFI_INVALID_PARAMETER) << Failing;
      EXPECT_EQ(Result.Error.rfind("line ", 0), 0u) << Failing << ": " << Result.Error;
      EXPECT_NE(Result.Error.find(": out of memory"), std::string::npos) << Failing << ": " << Result.Error;
    }
    if (Result.Status == EFI_SUCCESS) {
      TomlFree(Result.Root);
    }
    // Fatal, since a leak in one round would also spoil the comparison in the rounds after it.
    ASSERT_EQ(Pool.LivePoolCount(), Baseline) << Failing << "\n" << Pool.LeakReport();
  }
}

// Entries enough to make the arena grow by several chunks.
std::string ManyEntries(int Count) {
  std::string Text;
  for (int Index = 0; Index < Count; Index++) {
    Text += "[[entry]]\nid = \"entry-" + std::to_string(Index) + "\"\nargs = [\"quiet\", 'splash', \"a\\tb\"]\n";
  }
  return Text;
}

TEST_F(TomlTest, AChunkThatCannotBeHadEndsTheParseWhereTheReaderStands) {
  SimPool &Pool = Firmware.Pool();
  const std::string Text = ManyEntries(600);
  const UINTN Before = Pool.AllocationCount();
  ParseResult Whole = Parse(Text);
  ASSERT_EQ(Whole.Status, EFI_SUCCESS) << Whole.Error;
  EXPECT_EQ(TomlArrayCount(TomlFind(Whole.Root, "entry")), 600u);
  TomlFree(Whole.Root);
  ASSERT_EQ(Pool.LivePoolCount(), Baseline) << Pool.LeakReport();
  const UINTN Allocations = Pool.AllocationCount() - Before;
  // Chunks grow, so a text this size takes a few of them, not one per node.
  ASSERT_GE(Allocations, 5u);
  // The lower bound makes sure there are later chunks to fail in the loop below. The upper one
  // rules out an allocation per node: an entry has six nodes (its table, the id, the array and
  // three strings), so this text has more than 3600.
  ASSERT_LE(Allocations, 12u);

  // Each later chunk is needed further into the text: the message names a
  // later line each time, and nothing of the partial tree is left.
  unsigned LastLine = 0;
  for (UINTN Failing = 1; Failing <= Allocations; Failing++) {
    Pool.FailAllocation(Failing);
    ParseResult Result = Parse(Text);
    Pool.ClearAllocationFailures();
    EXPECT_EQ(Result.Root, nullptr) << Failing;
    unsigned Line = 0;
    char Message[TOML_ERROR_TEXT_SIZE] = {};
    // Reading back two fields proves the "line N: text" form. The width of 95 leaves room for the
    // terminator in a Message of 96 bytes, so it has to follow TOML_ERROR_TEXT_SIZE if that
    // changes.
    ASSERT_EQ(std::sscanf(Result.Error.c_str(), "line %u: %95[^\n]", &Line, Message), 2) << Result.Error;
    EXPECT_STREQ(Message, "out of memory") << Failing;
    // The status tells the two situations apart: without the first chunk there is no parse at all,
    // while running out later ends it like any other fault. In both cases the message names the
    // memory.
    EXPECT_EQ(Result.Status, Failing == 1 ? EFI_OUT_OF_RESOURCES : EFI_INVALID_PARAMETER) << Failing;
    if (Failing == 1) {
      EXPECT_EQ(Line, 1u);
    } else {
      // Strictly greater: if a refused chunk were noticed only at the end of the text, the line
      // would be the same in each round.
      EXPECT_GT(Line, LastLine) << Failing;
    }
    LastLine = Line;
    ASSERT_EQ(Pool.LivePoolCount(), Baseline) << Failing << "\n" << Pool.LeakReport();
  }
}

TEST_F(TomlTest, TextsOfEveryLengthSurviveTheArenaIntact) {
  // Strings and keys of every length around the arena's piece alignment and
  // past a whole chunk, with escapes that make the text shorter than its
  // source, side by side so that one running into the next shows.
  std::string Text;
  std::vector<std::string> Expected;
  for (size_t Length : {0, 1, 7, 8, 9, 15, 16, 17, 100, 4095, 4096, 5000, 3 * 1024 * 1024}) {
    std::string Value(Length, 'v');
    std::string Source = Value;
    // From two characters up, the value starts with a quote and ends with a tab, both written as
    // escapes, so the source is two characters longer than the result. Length 2 gives just the
    // quote and the tab from four source characters. Shorter values have no room for both and stay
    // plain.
    if (Length >= 2) {
      Value[0] = '"';
      Value[Length - 1] = '\t';
      Source = "\\\"" + std::string(Length - 2, 'v') + "\\t";
    }
    // The length at the end keeps the keys distinct, while the run of x makes key sizes vary too:
    // length 17 gives 17 of them, length 100 none.
    const std::string Key = "k" + std::string(Length % 50, 'x') + std::to_string(Length);
    Text += Key + " = \"" + Source + "\"\n";
    // The key must be quoted here. Bare, its dot would ask for a table under Key, which already
    // holds a string, and the parse would fail. The single-quoted value covers the path without
    // escapes.
    Text += "'" + Key + ".q' = '" + std::string(Length, 'w') + "'\n";
    Expected.push_back(Key);
    Expected.push_back(Value);
    Expected.push_back(Key + ".q");
    Expected.push_back(std::string(Length, 'w'));
  }
  const TomlNode *Root = ParseValid(Text);
  ASSERT_NE(Root, nullptr);
  size_t Index = 0;
  // Relies on members keeping document order. Expected holds a key and its value in turn, so each
  // member moves the index on by two.
  for (const TomlNode *Member = Root->FirstChild; Member != nullptr; Member = Member->Next, Index += 2) {
    ASSERT_LT(Index + 1, Expected.size());
    EXPECT_EQ(std::string(Member->Key), Expected[Index]);
    EXPECT_EQ(std::string(Member->String), Expected[Index + 1]) << Expected[Index];
  }
  // Catches members missing at the end, which the loop alone would pass over: 13 lengths with two
  // members each make 26 members and 52 expected strings.
  EXPECT_EQ(Index, Expected.size());
}

}  // namespace
