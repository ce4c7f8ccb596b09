/*
 * Turns a text script into timed key presses in two passes: it parses the words into a local list,
 * then queues that list on the console input. A running clock starts at StartAt and moves forward
 * only on wait words, so keys without a wait between them share one time.
 */
#include "sim/SimKeyScript.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/SimConsole.h"

namespace {

struct NamedKey {
  const char *Name;
  EFI_INPUT_KEY Key;
};

const UINT16 kScanSuspend = 0x0102;

const NamedKey kNamedKeys[] = {
    {"up", {SCAN_UP, CHAR_NULL}},
    {"down", {SCAN_DOWN, CHAR_NULL}},
    {"right", {SCAN_RIGHT, CHAR_NULL}},
    {"left", {SCAN_LEFT, CHAR_NULL}},
    {"home", {SCAN_HOME, CHAR_NULL}},
    {"end", {SCAN_END, CHAR_NULL}},
    {"esc", {SCAN_ESC, CHAR_NULL}},
    {"delete", {SCAN_DELETE, CHAR_NULL}},
    {"backspace", {SCAN_NULL, CHAR_BACKSPACE}},
    {"pgup", {SCAN_PAGE_UP, CHAR_NULL}},
    {"pgdn", {SCAN_PAGE_DOWN, CHAR_NULL}},
    {"suspend", {kScanSuspend, CHAR_NULL}},
    {"enter", {SCAN_NULL, CHAR_CARRIAGE_RETURN}},
    {"lf", {SCAN_NULL, CHAR_LINEFEED}},
    {"space", {SCAN_NULL, u' '}},
    {"tab", {SCAN_NULL, CHAR_TAB}},
};

struct TimedKey {
  UINT64 At;
  EFI_INPUT_KEY Key;
};

}  // namespace

// With StartAt 1000, "down wait:500 enter" queues down at 1000 and enter at 501000, and EndAt
// becomes 501000. On failure EndAt is left alone.
bool SimQueueKeyScript(SimTextInput &ConIn, UINT64 StartAt, const std::string &Script, UINT64 *EndAt, std::string *Error) {
  std::vector<TimedKey> Keys;
  UINT64 At = StartAt;
  size_t Position = 0;
  while (Position < Script.size()) {
    const size_t Start = Script.find_first_not_of(" ,\t\n", Position);
    if (Start == std::string::npos) {
      break;
    }
    size_t End = Script.find_first_of(" ,\t\n", Start);
    End = End == std::string::npos ? Script.size() : End;
    const std::string Word = Script.substr(Start, End - Start);
    Position = End;

    if (Word.rfind("wait:", 0) == 0) {
      char *Rest = nullptr;
      const unsigned long long Milliseconds = std::strtoull(Word.c_str() + 5, &Rest, 10);
      // The size test catches a bare "wait:", which would otherwise parse as 0.
      if (Word.size() == 5 || *Rest != '\0') {
        *Error = "bad wait '" + Word + "' (wait:MILLISECONDS)";
        return false;
      }
      At += Milliseconds * 1000;
      continue;
    }
    bool Known = false;
    for (const NamedKey &Named : kNamedKeys) {
      if (Word == Named.Name) {
        Keys.push_back(TimedKey{At, Named.Key});
        Known = true;
      }
    }
    // Names match in lower case only, but a single character keeps its case. Space and comma
    // separate words, so neither can be written as itself.
    if (!Known && Word.size() == 1 && Word[0] > ' ' && Word[0] < 127) {
      Keys.push_back(TimedKey{At, EFI_INPUT_KEY{SCAN_NULL, static_cast<CHAR16>(Word[0])}});
      Known = true;
    }
    if (!Known) {
      *Error = "unknown key '" + Word + "'";
      return false;
    }
  }
  // Reached only when the whole script was understood, so an error queues nothing.
  for (const TimedKey &Key : Keys) {
    ConIn.PushKeyAt(Key.At, Key.Key);
  }
  *EndAt = At;
  return true;
}
