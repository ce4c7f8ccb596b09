#include "ui/LineEditor.h"

#include "efi/Memory.h"
#include "efi/protocols/SimpleText.h"

VOID LineEditorInit(LineEditor *Editor, CHAR16 *Buffer, UINTN Capacity, const CHAR16 *Initial) {
  UINTN Length = 0;
  while (Initial != nullptr && Initial[Length] != u'\0' && Length + 1 < Capacity) {
    Buffer[Length] = Initial[Length];
    Length++;
  }
  Buffer[Length] = u'\0';
  *Editor = {Buffer, Capacity, Length, Length, 0};
}

// Removes the character at At (below Length), closing the gap.
static VOID RemoveAt(LineEditor *Editor, UINTN At) {
  CopyMem(Editor->Text + At, Editor->Text + At + 1, (Editor->Length - At) * sizeof(CHAR16));
  Editor->Length--;
}

LineEditResult LineEditorKey(LineEditor *Editor, UINT16 ScanCode, CHAR16 Char) {
  if (ScanCode == SCAN_ESC) {
    return LINE_EDIT_CANCEL;
  }
  if (ScanCode == SCAN_LEFT && Editor->Cursor > 0) {
    Editor->Cursor--;
  } else if (ScanCode == SCAN_RIGHT && Editor->Cursor < Editor->Length) {
    Editor->Cursor++;
  } else if (ScanCode == SCAN_HOME) {
    Editor->Cursor = 0;
  } else if (ScanCode == SCAN_END) {
    Editor->Cursor = Editor->Length;
  } else if (ScanCode == SCAN_DELETE && Editor->Cursor < Editor->Length) {
    RemoveAt(Editor, Editor->Cursor);
  } else if (ScanCode != SCAN_NULL) {
    // Other scan keys carry no character to insert.
  } else if (Char == CHAR_CARRIAGE_RETURN || Char == CHAR_LINEFEED) {
    return LINE_EDIT_ACCEPT;
  } else if (Char == CHAR_BACKSPACE && Editor->Cursor > 0) {
    Editor->Cursor--;
    RemoveAt(Editor, Editor->Cursor);
  } else if (Char >= u' ' && Char <= u'~' && Editor->Length + 1 < Editor->Capacity) {
    // The text goes to the firmware as it is: only what the configuration
    // could have written, 7-bit printable characters, goes in.
    CopyMem(Editor->Text + Editor->Cursor + 1, Editor->Text + Editor->Cursor, (Editor->Length - Editor->Cursor + 1) * sizeof(CHAR16));
    Editor->Text[Editor->Cursor++] = Char;
    Editor->Length++;
  }
  return LINE_EDIT_CONTINUE;
}

UINTN LineEditorWindow(LineEditor *Editor, UINTN Columns, CHAR16 *Out, UINTN OutSize) {
  if (Columns > OutSize - 1) {
    Columns = OutSize - 1;
  }
  if (Columns == 0) {
    Out[0] = u'\0';
    return 0;
  }
  if (Editor->Cursor < Editor->First) {
    Editor->First = Editor->Cursor;
  } else if (Editor->Cursor - Editor->First >= Columns) {
    Editor->First = Editor->Cursor - Columns + 1;
  }
  // The text and a cell for the cursor after it.
  const UINTN Cells = Editor->Length + 1;
  if (Editor->First > 0 && Cells - Editor->First < Columns) {
    Editor->First = Cells > Columns ? Cells - Columns : 0;
  }
  UINTN Count = Editor->Length - Editor->First;
  if (Count > Columns) {
    Count = Columns;
  }
  CopyMem(Out, Editor->Text + Editor->First, Count * sizeof(CHAR16));
  Out[Count] = u'\0';
  return Editor->Cursor - Editor->First;
}
