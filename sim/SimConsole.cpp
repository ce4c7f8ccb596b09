#include "sim/SimConsole.h"

#include <iterator>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimEvents.h"
#include "sim/SimProtocolDatabase.h"
#include "sim/SimText.h"

namespace {

const UINTN kColumns = 80;
const UINTN kRows = 25;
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
}

std::string SimTextOutput::Text() const { return SimUtf16ToUtf8(Text_); }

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
  // Keep the cursor where a real console would leave it, for layouts that
  // read it back.
  for (size_t Index = 0; Index < Length; Index++) {
    const CHAR16 Char = String[Index];
    if (Char == CHAR_CARRIAGE_RETURN) {
      Mode_.CursorColumn = 0;
    } else if (Char == CHAR_LINEFEED) {
      Mode_.CursorRow = Mode_.CursorRow + 1 < static_cast<INT32>(kRows) ? Mode_.CursorRow + 1 : static_cast<INT32>(kRows) - 1;
    } else if (Char == CHAR_BACKSPACE) {
      Mode_.CursorColumn = Mode_.CursorColumn > 0 ? Mode_.CursorColumn - 1 : 0;
    } else if (++Mode_.CursorColumn >= static_cast<INT32>(kColumns)) {
      Mode_.CursorColumn = 0;
      Mode_.CursorRow = Mode_.CursorRow + 1 < static_cast<INT32>(kRows) ? Mode_.CursorRow + 1 : static_cast<INT32>(kRows) - 1;
    }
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
  *Columns = kColumns;
  *Rows = kRows;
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
  Mode_.CursorColumn = 0;
  Mode_.CursorRow = 0;
  return EFI_SUCCESS;
}

EFI_STATUS SimTextOutput::SetCursorPosition(UINTN Column, UINTN Row) {
  if (Column >= kColumns || Row >= kRows) {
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
