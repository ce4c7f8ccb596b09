#include "sim/SimConsole.h"

#include <algorithm>
#include <iterator>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimEvents.h"
#include "sim/SimProtocolDatabase.h"
#include "sim/SimText.h"

namespace {

// Longer than any line a console would get; a string without its zero
// stops here instead of running through memory.
const size_t kMaxOutputString = 64 * 1024;

template <auto Method>
using OutputThunk = SimMethodThunk<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL, Method>;
template <auto Method>
using InputThunk = SimMethodThunk<EFI_SIMPLE_TEXT_INPUT_PROTOCOL, Method>;

EFI_HANDLE InstallOnNewHandle(SimProtocolDatabase &Protocols, const EFI_GUID &Guid, VOID *Interface) {
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(Protocols.InstallProtocolInterface(&Handle, &Guid, EFI_NATIVE_INTERFACE, Interface))) {
    SimFatal("cannot install a console");
  }
  return Handle;
}

}  // namespace

SimTextOutput::SimTextOutput(SimProtocolDatabase &Protocols) {
  Bound_.Self = this;
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL &Out = Bound_.Interface;
  Out.Reset = OutputThunk<&SimTextOutput::Reset>::Call;
  Out.OutputString = OutputThunk<&SimTextOutput::OutputString>::Call;
  Out.TestString = OutputThunk<&SimTextOutput::TestString>::Call;
  Out.QueryMode = OutputThunk<&SimTextOutput::QueryMode>::Call;
  Out.SetMode = OutputThunk<&SimTextOutput::SetMode>::Call;
  Out.SetAttribute = OutputThunk<&SimTextOutput::SetAttribute>::Call;
  Out.ClearScreen = OutputThunk<&SimTextOutput::ClearScreen>::Call;
  Out.SetCursorPosition = OutputThunk<&SimTextOutput::SetCursorPosition>::Call;
  Out.EnableCursor = OutputThunk<&SimTextOutput::EnableCursor>::Call;
  Out.Mode = &Mode_;
  Mode_ = SIMPLE_TEXT_OUTPUT_MODE{1, 0, EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK), 0, 0, TRUE};
  Handle_ = InstallOnNewHandle(Protocols, gEfiSimpleTextOutProtocolGuid, &Out);
  SetGeometry(Columns_, Rows_);
  ClearCount_ = 0;
}

std::string SimTextOutput::Text() const { return SimUtf16ToUtf8(Text_); }

void SimTextOutput::SetGeometry(UINTN Columns, UINTN Rows) {
  if (Columns == 0 || Rows == 0) {
    SimFatal("a text console needs at least one column and one row");
  }
  Columns_ = Columns;
  Rows_ = Rows;
  Cells_.assign(Columns * Rows, u' ');
  Attributes_.assign(Columns * Rows, static_cast<UINT8>(Mode_.Attribute));
  ClearScreen();
}

std::string SimTextOutput::ScreenLine(UINTN Row) const {
  if (Row >= Rows_) {
    SimFatal("a console row outside the screen was read");
  }
  std::u16string Line(Cells_.begin() + Row * Columns_, Cells_.begin() + (Row + 1) * Columns_);
  Line.erase(Line.find_last_not_of(u' ') + 1);
  return SimUtf16ToUtf8(Line);
}

std::vector<std::string> SimTextOutput::ScreenLines() const {
  std::vector<std::string> Lines;
  for (UINTN Row = 0; Row < Rows_; Row++) {
    Lines.push_back(ScreenLine(Row));
  }
  return Lines;
}

UINT8 SimTextOutput::AttributeAt(UINTN Column, UINTN Row) const {
  if (Column >= Columns_ || Row >= Rows_) {
    SimFatal("a console cell outside the screen was read");
  }
  return Attributes_[Row * Columns_ + Column];
}

void SimTextOutput::NewLine() {
  if (Mode_.CursorRow + 1 < static_cast<INT32>(Rows_)) {
    Mode_.CursorRow++;
    return;
  }
  // The bottom row: everything moves up one row and a blank one appears.
  Cells_.erase(Cells_.begin(), Cells_.begin() + Columns_);
  Cells_.insert(Cells_.end(), Columns_, u' ');
  Attributes_.erase(Attributes_.begin(), Attributes_.begin() + Columns_);
  Attributes_.insert(Attributes_.end(), Columns_, static_cast<UINT8>(Mode_.Attribute));
}

void SimTextOutput::PutChar(CHAR16 Char) {
  if (Char == CHAR_CARRIAGE_RETURN) {
    Mode_.CursorColumn = 0;
  } else if (Char == CHAR_LINEFEED) {
    NewLine();
  } else if (Char == CHAR_BACKSPACE) {
    Mode_.CursorColumn = Mode_.CursorColumn > 0 ? Mode_.CursorColumn - 1 : 0;
  } else {
    const UINTN Cell = static_cast<UINTN>(Mode_.CursorRow) * Columns_ + static_cast<UINTN>(Mode_.CursorColumn);
    Cells_[Cell] = Char;
    Attributes_[Cell] = static_cast<UINT8>(Mode_.Attribute);
    if (++Mode_.CursorColumn >= static_cast<INT32>(Columns_)) {
      Mode_.CursorColumn = 0;
      NewLine();
    }
  }
}

EFI_STATUS SimTextOutput::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  Mode_.Attribute = EFI_TEXT_ATTR(EFI_LIGHTGRAY, EFI_BLACK);
  return ClearScreen();
}

EFI_STATUS SimTextOutput::OutputString(CHAR16 *String) {
  if (String == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const size_t Length = SimStrLen16(String, kMaxOutputString);
  Text_.append(String, Length);
  for (size_t Index = 0; Index < Length; Index++) {
    PutChar(String[Index]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::TestString(CHAR16 *String) { return String == nullptr ? EFI_INVALID_PARAMETER : EFI_SUCCESS; }

EFI_STATUS SimTextOutput::QueryMode(UINTN ModeNumber, UINTN *Columns, UINTN *Rows) {
  if (Columns == nullptr || Rows == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (ModeNumber >= static_cast<UINTN>(Mode_.MaxMode)) {
    return EFI_UNSUPPORTED;
  }
  if (EFI_ERROR(QueryModeStatus_)) {
    return QueryModeStatus_;
  }
  *Columns = Columns_;
  *Rows = Rows_;
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::SetMode(UINTN ModeNumber) {
  if (ModeNumber >= static_cast<UINTN>(Mode_.MaxMode)) {
    return EFI_UNSUPPORTED;
  }
  Mode_.Mode = static_cast<INT32>(ModeNumber);
  return ClearScreen();
}

EFI_STATUS SimTextOutput::SetAttribute(UINTN Attribute) {
  if (Attribute > 0x7F) {
    return EFI_UNSUPPORTED;
  }
  Mode_.Attribute = static_cast<INT32>(Attribute);
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::ClearScreen() {
  ClearCount_++;
  std::fill(Cells_.begin(), Cells_.end(), u' ');
  std::fill(Attributes_.begin(), Attributes_.end(), static_cast<UINT8>(Mode_.Attribute));
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::SetCursorPosition(UINTN Column, UINTN Row) {
  if (Column >= Columns_ || Row >= Rows_) {
    RefusedCursorMoves_++;
    return EFI_UNSUPPORTED;
  }
  Mode_.CursorColumn = static_cast<INT32>(Column);
  Mode_.CursorRow = static_cast<INT32>(Row);
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::EnableCursor(BOOLEAN Visible) {
  Mode_.CursorVisible = Visible;
  return EFI_SUCCESS;
}

SimTextInput::SimTextInput(SimProtocolDatabase &Protocols) {
  Bound_.Self = this;
  Bound_.Interface.Reset = InputThunk<&SimTextInput::Reset>::Call;
  Bound_.Interface.ReadKeyStroke = InputThunk<&SimTextInput::ReadKeyStroke>::Call;
  Bound_.Interface.WaitForKey = nullptr;
  Handle_ = InstallOnNewHandle(Protocols, gEfiSimpleTextInProtocolGuid, &Bound_.Interface);
  Protocols_ = &Protocols;
}

void SimTextInput::AddKeyboard() {
  if (KeyboardHandle_ != nullptr) {
    return;
  }
  // PciRoot(0)/Pci(0x1,0x0)/USB(0x1,0x0), a keyboard on the first port.
  const UINT8 Pci[] = {0x00, 0x01};
  const UINT8 Usb[] = {0x01, 0x00};
  const UINT8 kPciSubType = 0x01;
  const UINT8 kUsbSubType = 0x05;
  KeyboardPath_.Acpi(SimEisaPnpId(0x0A03), 0)
      .Node(HARDWARE_DEVICE_PATH, kPciSubType, Pci, sizeof(Pci))
      .Node(MESSAGING_DEVICE_PATH, kUsbSubType, Usb, sizeof(Usb));
  const std::vector<SimProtocolPair> Pairs = {{&gEfiSimpleTextInProtocolGuid, &Bound_.Interface},
                                              {&gEfiDevicePathProtocolGuid, KeyboardPath_.Get()}};
  if (EFI_ERROR(Protocols_->InstallMultipleProtocolInterfaces(&KeyboardHandle_, Pairs))) {
    SimFatal("cannot install the keyboard");
  }
}

EFI_STATUS SimTextInput::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  Keys_.clear();
  return EFI_SUCCESS;
}

void SimTextInput::AttachEvents(SimEvents &Events) {
  Events_ = &Events;
  Bound_.Interface.WaitForKey = Events.CreateDeviceEvent([this] { return KeyReady(); }, [this] { return NextKeyAt(); });
}

void SimTextInput::PushKeyAt(UINT64 AtMicroseconds, EFI_INPUT_KEY Key) {
  auto Position = Keys_.end();
  while (Position != Keys_.begin() && std::prev(Position)->At > AtMicroseconds) {
    --Position;
  }
  Keys_.insert(Position, ScheduledKey{AtMicroseconds, Key});
}

UINT64 SimTextInput::NextKeyAt() const { return Keys_.empty() ? ~0ULL : Keys_.front().At; }

bool SimTextInput::KeyReady() const { return !Keys_.empty() && (Events_ == nullptr || Keys_.front().At <= Events_->Now()); }

EFI_STATUS SimTextInput::ReadKeyStroke(EFI_INPUT_KEY *Key) {
  if (Key == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (!KeyReady()) {
    return EFI_NOT_READY;
  }
  *Key = Keys_.front().Key;
  Keys_.pop_front();
  return EFI_SUCCESS;
}
