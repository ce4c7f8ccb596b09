// A one-line text editor: the text in a buffer its caller owns, the cursor
// in it, and the window of the text a line of the screen shows. Plain data
// and keys in, results out; drawing and waiting for keys are the caller's.
#pragma once

#include "efi/Types.h"

struct LineEditor {
  CHAR16 *Text;     // Capacity characters, always terminated
  UINTN Capacity;   // characters the buffer holds, the terminating zero included
  UINTN Length;     // characters of text
  UINTN Cursor;     // 0 to Length: the character the cursor stands on
  UINTN First;      // the first character the window shows
};

// What a key did to the editor.
enum LineEditResult : UINT32 {
  LINE_EDIT_CONTINUE = 0,  // the text or the cursor may have changed; keep editing
  LINE_EDIT_ACCEPT = 1,    // Enter: the text is done
  LINE_EDIT_CANCEL = 2,    // Esc: the text is to be dropped
};

// Starts editing Initial (null: empty) in Buffer of Capacity characters
// (at least 1), the cursor after its end. A longer Initial is cut to what
// the buffer holds.
VOID LineEditorInit(LineEditor *Editor, CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Initial);

// Applies one key: Left/Right and Home/End move the cursor, Backspace and
// Delete remove the character before or on it, a printable ASCII character
// is inserted at it (while the buffer has room), Enter accepts and Esc
// cancels; every other key changes nothing.
LineEditResult LineEditorKey(LineEditor *Editor, UINT16 ScanCode, CHAR16 Char);

// The part of the text a window of Columns characters shows (fewer when Out
// holds less): moves the window only as far as it takes to show the cursor,
// and back left when text shrank so that no room is wasted while text is
// hidden. Copies the shown characters into Out (OutSize characters, at
// least 1; always terminated) and returns the cursor's column in it, which
// may be just past the text.
UINTN LineEditorWindow(LineEditor *Editor, UINTN Columns, CHAR16 *Out, UINTN OutSize);
