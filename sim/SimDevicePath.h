// Device paths for the simulated devices, built node by node the way the
// firmware's bus drivers would produce them.
#pragma once

#include <vector>

#include "efi/protocols/DevicePath.h"

class SimDevicePath {
 public:
  SimDevicePath();  // just the end node

  // Appends a node with the given body (the bytes after the 4-byte header).
  SimDevicePath &Node(UINT8 Type, UINT8 SubType, const VOID *Body, UINTN BodySize);
  // ACPI(HID, UID), e.g. Acpi(SimEisaPnpId(0x0501), 0) for a 16550 UART.
  SimDevicePath &Acpi(UINT32 Hid, UINT32 Uid);
  // UART(baud, data bits, parity, stop bits) with the EFI_PARITY_TYPE and
  // EFI_STOP_BITS_TYPE encodings.
  SimDevicePath &Uart(UINT64 BaudRate, UINT8 DataBits, UINT8 Parity, UINT8 StopBits);
  // A vendor-defined node (HARDWARE_DEVICE_PATH/HW_VENDOR_DP, MEDIA/
  // MEDIA_VENDOR_DP, ...) carrying only its GUID.
  SimDevicePath &Vendor(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid);

  // Valid until the next append.
  EFI_DEVICE_PATH_PROTOCOL *Get() { return reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(Bytes_.data()); }
  UINTN Size() const { return Bytes_.size(); }  // end node included

 private:
  std::vector<UINT8> Bytes_;
};

inline UINT32 SimEisaPnpId(UINT32 Product) { return 0x41D0 | (Product << 16); }

// Bytes of a device path up to and including its first end-of-entire-path
// node, or 0 when it is malformed (a node shorter than its header, or longer
// than a sane path).
UINTN SimDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path);
// True when both paths have the same nodes up to their end nodes.
bool SimDevicePathEqual(const EFI_DEVICE_PATH_PROTOCOL *Left, const EFI_DEVICE_PATH_PROTOCOL *Right);
