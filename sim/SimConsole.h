// The firmware's text consoles: ConOut and StdErr record everything written
// to them, ConIn hands out the keys a test queued.
#pragma once

#include <deque>
#include <string>

#include "efi/protocols/SimpleText.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;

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
  std::u16string Text_;
  UINTN ClearCount_ = 0;
};

class SimTextInput {
 public:
  explicit SimTextInput(SimProtocolDatabase &Protocols);
  SimTextInput(const SimTextInput &) = delete;
  SimTextInput &operator=(const SimTextInput &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL *Protocol() { return &Bound_.Interface; }

  // Queues a key for ReadKeyStroke; with none queued it answers
  // EFI_NOT_READY, as a keyboard nobody touches does. WaitForKey is null
  // until events are modelled.
  void PushKey(EFI_INPUT_KEY Key) { Keys_.push_back(Key); }
  UINTN PendingKeyCount() const { return Keys_.size(); }

 private:
  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS ReadKeyStroke(EFI_INPUT_KEY *Key);

  SimBound<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, SimTextInput> Bound_;
  EFI_HANDLE Handle_ = nullptr;
  std::deque<EFI_INPUT_KEY> Keys_;
};
