// The line editor's buffer, cursor and window: key sequences from a start
// text, with the text, cursor, window and the last key's result after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/protocols/SimpleText.h"
#include "sim/SimText.h"
#include "ui/LineEditor.h"

namespace {

struct Key {
  UINT16 Scan;
  CHAR16 Char;
};

// Keys as words: left right home end delete backspace enter esc up, or a
// single character ("space" for a space).
std::vector<Key> KeysOf(const std::string &Script) {
  static const struct {
    const char *Name;
    Key Value;
  } kNames[] = {{"left", {SCAN_LEFT, 0}},       {"right", {SCAN_RIGHT, 0}},          {"home", {SCAN_HOME, 0}},
                {"end", {SCAN_END, 0}},         {"delete", {SCAN_DELETE, 0}},        {"backspace", {SCAN_NULL, CHAR_BACKSPACE}},
                {"enter", {SCAN_NULL, CHAR_CARRIAGE_RETURN}}, {"lf", {SCAN_NULL, CHAR_LINEFEED}}, {"esc", {SCAN_ESC, 0}},
                {"up", {SCAN_UP, 0}},           {"space", {SCAN_NULL, u' '}},        {"tab", {SCAN_NULL, CHAR_TAB}},
                {"e-acute", {SCAN_NULL, 0x00E9}}};
  std::vector<Key> Keys;
  size_t Start = 0;
  while (Start < Script.size()) {
    size_t End = Script.find(' ', Start);
    End = End == std::string::npos ? Script.size() : End;
    const std::string Word = Script.substr(Start, End - Start);
    Start = End + 1;
    if (Word.empty()) {
      continue;
    }
    bool Named = false;
    for (const auto &Each : kNames) {
      if (Word == Each.Name) {
        Keys.push_back(Each.Value);
        Named = true;
      }
    }
    if (!Named) {
      EXPECT_EQ(Word.size(), 1u) << "unknown key " << Word;
      Keys.push_back({SCAN_NULL, static_cast<CHAR16>(Word[0])});
    }
  }
  return Keys;
}

struct EditCase {
  const char *Name;
  const char16_t *Initial;  // null: an entry without arguments
  UINTN Capacity;           // characters, the terminating zero included
  const char *Keys;
  UINTN Columns;
  const char *Text;
  UINTN Cursor;
  const char *Window;
  UINTN Column;             // the cursor's column in the window
  LineEditResult Last;
};

class LineEditorKeysTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(LineEditorKeysTest, KeysChangeTextCursorAndWindow) {
  const EditCase &Case = GetParam();
  std::vector<CHAR16> Buffer(Case.Capacity, u'#');
  LineEditor Editor;
  LineEditorInit(&Editor, Buffer.data(), Case.Capacity, reinterpret_cast<const CHAR16 *>(Case.Initial));
  CHAR16 Window[41];
  LineEditResult Last = LINE_EDIT_CONTINUE;
  // The window follows every key, as the screen redraws after each one.
  for (const Key &Each : KeysOf(Case.Keys)) {
    LineEditorWindow(&Editor, Case.Columns, Window, 41);
    Last = LineEditorKey(&Editor, Each.Scan, Each.Char);
  }
  const UINTN Column = LineEditorWindow(&Editor, Case.Columns, Window, 41);
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Editor.Text)), Case.Text);
  EXPECT_EQ(Editor.Length, std::u16string(Editor.Text).size());
  EXPECT_EQ(Editor.Cursor, Case.Cursor);
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Window)), Case.Window);
  EXPECT_EQ(Column, Case.Column);
  EXPECT_EQ(Last, Case.Last);
  // Nothing is written past the buffer's end.
  EXPECT_LE(Editor.Length + 1, Case.Capacity);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, LineEditorKeysTest,
    ::testing::Values(
        EditCase{"StartsWithTheCursorAtTheEnd", u"quiet", 16, "", 20, "quiet", 5, "quiet", 5, LINE_EDIT_CONTINUE},
        EditCase{"TypesAtTheEnd", u"quiet", 16, "space x = 1", 20, "quiet x=1", 9, "quiet x=1", 9, LINE_EDIT_CONTINUE},
        EditCase{"InsertsBeforeTheCursor", u"root=/dev/sda", 32, "left left left left left left left left v", 20, "root=v/dev/sda", 6,
                 "root=v/dev/sda", 6, LINE_EDIT_CONTINUE},
        EditCase{"HomeThenType", u"b", 8, "home a", 20, "ab", 1, "ab", 1, LINE_EDIT_CONTINUE},
        EditCase{"BackspaceRemovesBeforeTheCursor", u"abc", 8, "left backspace", 20, "ac", 1, "ac", 1, LINE_EDIT_CONTINUE},
        EditCase{"BackspaceAtTheStartDoesNothing", u"abc", 8, "home backspace", 20, "abc", 0, "abc", 0, LINE_EDIT_CONTINUE},
        EditCase{"DeleteRemovesUnderTheCursor", u"abc", 8, "home delete", 20, "bc", 0, "bc", 0, LINE_EDIT_CONTINUE},
        EditCase{"DeleteAtTheEndDoesNothing", u"abc", 8, "delete", 20, "abc", 3, "abc", 3, LINE_EDIT_CONTINUE},
        EditCase{"LeftStopsAtTheStartRightAtTheEnd", u"ab", 8, "left left left right right right right", 20, "ab", 2, "ab", 2,
                 LINE_EDIT_CONTINUE},
        EditCase{"EraseEverything", u"ab", 8, "backspace backspace backspace", 20, "", 0, "", 0, LINE_EDIT_CONTINUE},
        EditCase{"NoArgumentsStartsEmpty", nullptr, 8, "x", 20, "x", 1, "x", 1, LINE_EDIT_CONTINUE},
        EditCase{"AFullBufferTakesNoMore", u"abc", 5, "d e f", 20, "abcd", 4, "abcd", 4, LINE_EDIT_CONTINUE},
        EditCase{"AFullBufferStillErases", u"abcd", 5, "backspace x", 20, "abcx", 4, "abcx", 4, LINE_EDIT_CONTINUE},
        EditCase{"ALongerStartIsCutToTheBuffer", u"abcdefgh", 5, "", 20, "abcd", 4, "abcd", 4, LINE_EDIT_CONTINUE},
        EditCase{"OnlyPrintableAsciiGoesIn", u"a", 8, "tab e-acute up b", 20, "ab", 2, "ab", 2, LINE_EDIT_CONTINUE},
        EditCase{"EnterAccepts", u"a", 8, "b enter", 20, "ab", 2, "ab", 2, LINE_EDIT_ACCEPT},
        EditCase{"LineFeedAccepts", u"a", 8, "lf", 20, "a", 1, "a", 1, LINE_EDIT_ACCEPT},
        EditCase{"EscCancels", u"a", 8, "b esc", 20, "ab", 2, "ab", 2, LINE_EDIT_CANCEL},
        // A window of 4 over "abcdefghij": the cursor after the end takes
        // the last column.
        EditCase{"ALongLineShowsItsEnd", u"abcdefghij", 16, "", 4, "abcdefghij", 10, "hij", 3, LINE_EDIT_CONTINUE},
        EditCase{"HomeScrollsToTheStart", u"abcdefghij", 16, "home", 4, "abcdefghij", 0, "abcd", 0, LINE_EDIT_CONTINUE},
        EditCase{"LeftScrollsOnlyAtTheEdge", u"abcdefghij", 16, "left left left", 4, "abcdefghij", 7, "hij", 0,
                 LINE_EDIT_CONTINUE},
        EditCase{"LeftPastTheEdgeScrollsByOne", u"abcdefghij", 16, "left left left left", 4, "abcdefghij", 6, "ghij", 0,
                 LINE_EDIT_CONTINUE},
        EditCase{"RightScrollsOnlyAtTheEdge", u"abcdefghij", 16, "home right right right", 4, "abcdefghij", 3, "abcd", 3,
                 LINE_EDIT_CONTINUE},
        EditCase{"RightPastTheEdgeScrollsByOne", u"abcdefghij", 16, "home right right right right", 4, "abcdefghij", 4, "bcde", 3,
                 LINE_EDIT_CONTINUE},
        EditCase{"TypingAtTheEdgeScrolls", u"abcdef", 16, "x y", 4, "abcdefxy", 8, "fxy", 3, LINE_EDIT_CONTINUE},
        // Erasing at the end pulls hidden text back in rather than leave
        // the window's left part empty.
        EditCase{"ErasingAtTheEndPullsTextBack", u"abcdefghij", 16, "backspace backspace backspace", 4, "abcdefg", 7, "efg", 3,
                 LINE_EDIT_CONTINUE},
        EditCase{"DeletingInTheMiddleKeepsTheWindowFull", u"abcdefghij", 16, "left left delete delete", 4, "abcdefgh", 8, "fgh",
                 3, LINE_EDIT_CONTINUE},
        EditCase{"AWindowOfOneShowsTheCursorCell", u"abc", 8, "left", 1, "abc", 2, "c", 0, LINE_EDIT_CONTINUE},
        // The window holds no more than the output buffer (40 characters).
        EditCase{"TheWindowIsCutToItsBuffer", u"abc", 8, "home", 100, "abc", 0, "abc", 0, LINE_EDIT_CONTINUE}),
    [](const ::testing::TestParamInfo<EditCase> &Info) { return std::string(Info.param.Name); });

TEST(LineEditorWindowTest, AWindowWiderThanItsBufferShowsTheBufferFull) {
  CHAR16 Buffer[64];
  LineEditor Editor;
  LineEditorInit(&Editor, Buffer, 64, u"0123456789abcdefghij");
  CHAR16 Window[9];
  EXPECT_EQ(LineEditorWindow(&Editor, 50, Window, 9), 7u);
  EXPECT_EQ(SimUtf16ToUtf8(std::u16string(Window)), "defghij");
}

}  // namespace
