/*
 * Simulates a serial port that records what is written to it and never receives anything. The
 * constructor fills a Serial I/O interface whose functions lead back to this object and installs
 * it with a device path on a new handle. Writes are logged with their status, and tests can make
 * them fail, read back the delivered text or watch it through an observer.
 */
#include "sim/SimSerialPort.h"

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimProtocolDatabase.h"

namespace {

const UINT32 kSerialIoRevision = 0x00010000;
const UINT64 kDefaultBaudRate = 115200;
const UINT32 kDefaultTimeout = 1000000;  // microseconds
const UINT32 kDefaultDataBits = 8;

template <auto Method>
using SerialThunk = SimMethodThunk<EFI_SERIAL_IO_PROTOCOL, Method>;

}  // namespace

// The database keeps raw pointers to the interface and the device path, so this object must stay
// in place while they are installed.
SimSerialPort::SimSerialPort(SimProtocolDatabase &Protocols, UINT32 Uid) {
  Bound_.Self = this;
  EFI_SERIAL_IO_PROTOCOL &Port = Bound_.Interface;
  Port.Revision = kSerialIoRevision;
  Port.Reset = SerialThunk<&SimSerialPort::Reset>::Call;
  Port.SetAttributes = SerialThunk<&SimSerialPort::SetAttributes>::Call;
  Port.SetControl = SerialThunk<&SimSerialPort::SetControl>::Call;
  Port.GetControl = SerialThunk<&SimSerialPort::GetControl>::Call;
  Port.Write = SerialThunk<&SimSerialPort::Write>::Call;
  Port.Read = SerialThunk<&SimSerialPort::Read>::Call;
  // Callers see Mode_ itself, so a change by SetAttributes shows through the interface at once.
  Port.Mode = &Mode_;
  // The order is that of SERIAL_IO_MODE, with timeout before baud rate, the reverse of the
  // SetAttributes parameters.
  Mode_ = SERIAL_IO_MODE{0, kDefaultTimeout, kDefaultBaudRate, 1, kDefaultDataBits, NoParity, OneStopBit};

  Path_.Acpi(SimEisaPnpId(0x0501), Uid).Uart(kDefaultBaudRate, kDefaultDataBits, NoParity, OneStopBit);
  const std::vector<SimProtocolPair> Pairs = {{&gEfiSerialIoProtocolGuid, &Port}, {&gEfiDevicePathProtocolGuid, Path_.Get()}};
  if (EFI_ERROR(Protocols.InstallMultipleProtocolInterfaces(&Handle_, Pairs))) {
    SimFatal("cannot install serial port %u", Uid);
  }
}

// Makes the next Count writes fail with Status. MAX_UINTN means until further notice, and zero
// ends the failures.
void SimSerialPort::FailWrites(EFI_STATUS Status, UINTN Count) {
  FailStatus_ = Status;
  FailCount_ = Count;
}

// Joins only delivered writes: "ab" sent, "cd" failed and "ef" sent give "abef".
std::string SimSerialPort::Text() const {
  std::string Wire;
  for (const SimSerialWrite &Write : Writes_) {
    if (!EFI_ERROR(Write.Status)) {
      Wire += Write.Bytes;
    }
  }
  return Wire;
}

// Only counts the call; the mode, control bits and logged writes are kept.
EFI_STATUS SimSerialPort::Reset() {
  ResetCount_++;
  return EFI_SUCCESS;
}

// Accepts any values without range checks and updates Mode_ only; the device path keeps the
// defaults it was built with.
EFI_STATUS SimSerialPort::SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                        UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits) {
  SetAttributesCount_++;
  // Zero asks for the port's default, as UEFI defines it.
  Mode_.BaudRate = BaudRate != 0 ? BaudRate : kDefaultBaudRate;
  Mode_.ReceiveFifoDepth = ReceiveFifoDepth != 0 ? ReceiveFifoDepth : 1;
  Mode_.Timeout = Timeout != 0 ? Timeout : kDefaultTimeout;
  Mode_.Parity = Parity != DefaultParity ? Parity : NoParity;
  Mode_.DataBits = DataBits != 0 ? DataBits : kDefaultDataBits;
  Mode_.StopBits = StopBits != DefaultStopBits ? StopBits : OneStopBit;
  return EFI_SUCCESS;
}

EFI_STATUS SimSerialPort::SetControl(UINT32 Control) {
  SetControlCount_++;
  Control_ = Control;
  return EFI_SUCCESS;
}

EFI_STATUS SimSerialPort::GetControl(UINT32 *Control) {
  if (Control == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Control = Control_;
  return EFI_SUCCESS;
}

EFI_STATUS SimSerialPort::Write(UINTN *BufferSize, VOID *Buffer) {
  if (BufferSize == nullptr || (*BufferSize != 0 && Buffer == nullptr)) {
    // A malformed call is logged too, but uses up none of the failures set by FailWrites.
    Writes_.push_back(SimSerialWrite{std::string(), EFI_INVALID_PARAMETER});
    return EFI_INVALID_PARAMETER;
  }
  SimSerialWrite Record{std::string(), EFI_SUCCESS};
  if (*BufferSize != 0) {
    // The bytes are copied before a failure can set *BufferSize to zero, so the log shows what a
    // failed write tried to send.
    Record.Bytes.assign(static_cast<const char *>(Buffer), *BufferSize);
  }
  if (FailCount_ > 0) {
    if (FailCount_ != MAX_UINTN) {
      FailCount_--;
    }
    Record.Status = FailStatus_;
    *BufferSize = 0;
  }
  // Logged before the observer runs, so an observer that calls Text() already finds this write in
  // it.
  Writes_.push_back(Record);
  if (Observer_ && Record.Status == EFI_SUCCESS) {
    Observer_(Record.Bytes);
  }
  return Record.Status;
}

EFI_STATUS SimSerialPort::Read(UINTN *BufferSize, VOID *Buffer) {
  (void)Buffer;
  ReadCount_++;
  if (BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Nothing ever arrives on the simulated line.
  *BufferSize = 0;
  return EFI_TIMEOUT;
}
