#include "sim/SimDevicePath.h"

#include <cstring>

namespace {

const UINTN kHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
const UINTN kMaxPathSize = 64 * 1024;

UINTN NodeLength(const UINT8 *Node) { return Node[2] | (static_cast<UINTN>(Node[3]) << 8); }

bool IsEndEntire(const UINT8 *Node) { return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_ENTIRE_DEVICE_PATH_SUBTYPE; }

}  // namespace

SimDevicePath::SimDevicePath() : Bytes_{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0} {}

SimDevicePath &SimDevicePath::Node(UINT8 Type, UINT8 SubType, const VOID *Body, UINTN BodySize) {
  const UINTN Length = kHeaderSize + BodySize;
  std::vector<UINT8> Node = {Type, SubType, static_cast<UINT8>(Length & 0xFF), static_cast<UINT8>(Length >> 8)};
  const UINT8 *BodyBytes = static_cast<const UINT8 *>(Body);
  Node.insert(Node.end(), BodyBytes, BodyBytes + BodySize);
  Bytes_.insert(Bytes_.end() - kHeaderSize, Node.begin(), Node.end());
  return *this;
}

SimDevicePath &SimDevicePath::Acpi(UINT32 Hid, UINT32 Uid) {
  UINT8 Body[8];
  std::memcpy(Body, &Hid, 4);
  std::memcpy(Body + 4, &Uid, 4);
  return Node(ACPI_DEVICE_PATH, 0x01, Body, sizeof(Body));
}

SimDevicePath &SimDevicePath::Uart(UINT64 BaudRate, UINT8 DataBits, UINT8 Parity, UINT8 StopBits) {
  UINT8 Body[15] = {};  // UINT32 reserved, UINT64 baud rate, data bits, parity, stop bits
  std::memcpy(Body + 4, &BaudRate, 8);
  Body[12] = DataBits;
  Body[13] = Parity;
  Body[14] = StopBits;
  return Node(MESSAGING_DEVICE_PATH, 0x0E, Body, sizeof(Body));
}

SimDevicePath &SimDevicePath::Vendor(UINT8 Type, UINT8 SubType, const EFI_GUID &Guid) {
  return Node(Type, SubType, &Guid, sizeof(Guid));
}

UINTN SimDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  UINTN Offset = 0;
  while (true) {
    const UINTN Length = NodeLength(Bytes + Offset);
    if (Length < kHeaderSize || Offset + Length > kMaxPathSize) {
      return 0;
    }
    if (IsEndEntire(Bytes + Offset)) {
      return Offset + Length;
    }
    Offset += Length;
  }
}

bool SimDevicePathEqual(const EFI_DEVICE_PATH_PROTOCOL *Left, const EFI_DEVICE_PATH_PROTOCOL *Right) {
  const UINTN LeftSize = SimDevicePathSize(Left);
  const UINTN RightSize = SimDevicePathSize(Right);
  return LeftSize != 0 && LeftSize == RightSize && std::memcmp(Left, Right, LeftSize) == 0;
}
