// A UART as the firmware's serial driver publishes it: EFI_SERIAL_IO_PROTOCOL
// and its device path on a handle of its own. It keeps every Write call
// apart, bytes exactly as passed, so tests can check how a line was written
// as well as what reached the wire.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "efi/protocols/SerialIo.h"
#include "sim/SimDevicePath.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;

struct SimSerialWrite {
  std::string Bytes;  // the *BufferSize bytes passed, terminating zero or not
  EFI_STATUS Status;  // what Write returned
};

class SimSerialPort {
 public:
  // Installs the port with the device path ACPI(PNP0501,Uid)/UART(115200,8,N,1).
  SimSerialPort(SimProtocolDatabase &Protocols, UINT32 Uid);
  SimSerialPort(const SimSerialPort &) = delete;
  SimSerialPort &operator=(const SimSerialPort &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  EFI_SERIAL_IO_PROTOCOL *Protocol() { return &Bound_.Interface; }
  EFI_DEVICE_PATH_PROTOCOL *DevicePath() { return Path_.Get(); }

  // The next Count writes fail with Status and send nothing (*BufferSize
  // becomes 0); Count defaults to all of them.
  void FailWrites(EFI_STATUS Status, UINTN Count = MAX_UINTN);

  // Every Write call, in order, failed ones included.
  const std::vector<SimSerialWrite> &Writes() const { return Writes_; }
  // What reached the wire: the bytes of the writes that succeeded.
  std::string Text() const;
  // Runs with the bytes of every write that succeeds, as they reach the
  // wire: a tool can follow the log while the code runs. Null clears it.
  void OnWrite(std::function<void(const std::string &Bytes)> Observer) { Observer_ = std::move(Observer); }

  // Calls that would disturb a port the firmware set up.
  UINTN ResetCount() const { return ResetCount_; }
  UINTN SetAttributesCount() const { return SetAttributesCount_; }
  UINTN SetControlCount() const { return SetControlCount_; }
  UINTN ReadCount() const { return ReadCount_; }

 private:
  EFI_STATUS Reset();
  EFI_STATUS SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity, UINT8 DataBits,
                           EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS SetControl(UINT32 Control);
  EFI_STATUS GetControl(UINT32 *Control);
  EFI_STATUS Write(UINTN *BufferSize, VOID *Buffer);
  EFI_STATUS Read(UINTN *BufferSize, VOID *Buffer);

  SimBound<EFI_SERIAL_IO_PROTOCOL, SimSerialPort> Bound_;
  SERIAL_IO_MODE Mode_;
  SimDevicePath Path_;
  EFI_HANDLE Handle_ = nullptr;
  UINT32 Control_ = 0;
  std::vector<SimSerialWrite> Writes_;
  std::function<void(const std::string &)> Observer_;
  EFI_STATUS FailStatus_ = EFI_SUCCESS;
  UINTN FailCount_ = 0;
  UINTN ResetCount_ = 0;
  UINTN SetAttributesCount_ = 0;
  UINTN SetControlCount_ = 0;
  UINTN ReadCount_ = 0;
};
