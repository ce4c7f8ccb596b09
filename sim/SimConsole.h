// The firmware's text consoles: ConOut and StdErr record everything written
// to them, ConIn hands out the keys a test queued.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "efi/protocols/SimpleText.h"
#include "sim/SimDevicePath.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;
class SimEvents;

class SimTextOutput {
 public:
  // Installs the protocol on a handle of its own. The console has one mode,
  // 80 x 25, as every UEFI console must.
  explicit SimTextOutput(SimProtocolDatabase &Protocols);
  SimTextOutput(const SimTextOutput &) = delete;
  SimTextOutput &operator=(const SimTextOutput &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *Protocol() { return &Bound_.Interface; }

  // Everything OutputString received, clears of the screen notwithstanding.
  const std::u16string &RawText() const { return Text_; }
  std::string Text() const;
  UINTN ClearCount() const { return ClearCount_; }
  const SIMPLE_TEXT_OUTPUT_MODE &Mode() const { return Mode_; }

  // The screen as it shows now: a grid of Columns() x Rows() characters,
  // each with the attribute it was written in. OutputString writes at the
  // cursor, wrapping at the right edge and scrolling at the bottom;
  // ClearScreen blanks it in the current attribute.
  UINTN Columns() const { return Columns_; }
  UINTN Rows() const { return Rows_; }
  // One row as UTF-8, trailing spaces removed; every row in order.
  std::string ScreenLine(UINTN Row) const;
  std::vector<std::string> ScreenLines() const;
  UINT8 AttributeAt(UINTN Column, UINTN Row) const;
  // Gives the console's mode another size and clears the screen.
  void SetGeometry(UINTN Columns, UINTN Rows);
  // QueryMode answers Status from now on; EFI_SUCCESS restores it.
  void FailQueryMode(EFI_STATUS Status) { QueryModeStatus_ = Status; }
  // SetCursorPosition calls refused because the position is off the
  // screen: text that follows lands wherever the cursor was.
  UINTN RefusedCursorMoves() const { return RefusedCursorMoves_; }

 private:
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS OutputString(CHAR16 *String);
  EFI_STATUS TestString(CHAR16 *String);
  EFI_STATUS QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows);
  EFI_STATUS SetMode(UINTN ModeNumber);
  EFI_STATUS SetAttribute(UINTN Attribute);
  EFI_STATUS ClearScreen();
  EFI_STATUS SetCursorPosition(UINTN Column, UINTN Row);
  EFI_STATUS EnableCursor(BOOLEAN Visible);

  SimBound<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, SimTextOutput> Bound_;
  SIMPLE_TEXT_OUTPUT_MODE Mode_;
  EFI_HANDLE Handle_ = nullptr;
  void PutChar(CHAR16 Char);
  void NewLine();

  std::u16string Text_;
  UINTN ClearCount_ = 0;
  UINTN Columns_ = 80;
  UINTN Rows_ = 25;
  std::vector<CHAR16> Cells_;
  std::vector<UINT8> Attributes_;
  EFI_STATUS QueryModeStatus_ = EFI_SUCCESS;
  UINTN RefusedCursorMoves_ = 0;
};

class SimTextInput {
 public:
  explicit SimTextInput(SimProtocolDatabase &Protocols);
  SimTextInput(const SimTextInput &) = delete;
  SimTextInput &operator=(const SimTextInput &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Bound_.Interface; }

  // Adds a keyboard behind the console: a handle of its own with this
  // input protocol and a USB device path, as a USB keyboard shows up next
  // to the console splitter. Without one the console has no input device
  // the menu counts (the splitter's own handle has no device path).
  void AddKeyboard();

  // Gives the console its WaitForKey event and the clock scheduled keys
  // arrive by; until then WaitForKey is null and every key is there at once.
  void AttachEvents(SimEvents &Events);

  // Queues a key for ReadKeyStroke, pressed now; with none there it answers
  // EFI_NOT_READY, as a keyboard nobody touches does.
  void PushKey(EFI_INPUT_KEY Key) { PushKeyAt(0, Key); }
  // Queues a key pressed at a virtual time (microseconds). Keys come out in
  // the order of their times, keys of the same time in the order queued.
  void PushKeyAt(UINT64 AtMicroseconds, EFI_INPUT_KEY Key);
  // Keys queued and not yet read, including those still to be pressed.
  UINTN PendingKeyCount() const { return Keys_.size(); }
  // The time of the next queued key, or UINT64 max when none is queued.
  UINT64 NextKeyAt() const;

 private:
  struct ScheduledKey {
    UINT64 At;
    EFI_INPUT_KEY Key;
  };

  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);
  bool KeyReady() const;

  SimBound<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, SimTextInput> Bound_;
  EFI_HANDLE Handle_ = nullptr;
  SimProtocolDatabase *Protocols_ = nullptr;
  SimDevicePath KeyboardPath_;
  EFI_HANDLE KeyboardHandle_ = nullptr;
  std::deque<ScheduledKey> Keys_;
  SimEvents *Events_ = nullptr;
};
