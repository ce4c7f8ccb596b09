#include "sim/SimLocateDevicePath.h"

#include <cstring>

#include "efi/Guids.h"
#include "sim/SimProtocolDatabase.h"

namespace {

const UINTN kHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);
const UINTN kMaxPathSize = 64 * 1024;

UINTN NodeLength(const UINT8 *Node) { return Node[2] | (static_cast<UINTN>(Node[3]) << 8); }

bool IsEndType(const UINT8 *Node) { return Node[0] == END_DEVICE_PATH_TYPE; }

// Offsets of the node boundaries of a path's first instance: 0, the end of
// the first node, ... up to the start of its end node. Empty when the path
// is malformed.
std::vector<UINTN> NodeBoundaries(const EFI_DEVICE_PATH_PROTOCOL *Path) {
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(Path);
  std::vector<UINTN> Boundaries = {0};
  UINTN Offset = 0;
  while (true) {
    const UINTN Length = NodeLength(Bytes + Offset);
    if (Length < kHeaderSize || Offset + Length > kMaxPathSize) {
      return {};
    }
    if (IsEndType(Bytes + Offset)) {
      return Boundaries;
    }
    Offset += Length;
    Boundaries.push_back(Offset);
  }
}

}  // namespace

EFI_STATUS SimLocateDevicePath(SimProtocolDatabase &Protocols, const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                               EFI_HANDLE *Device) {
  if (Protocol == nullptr || DevicePath == nullptr || *DevicePath == nullptr || Device == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::vector<UINTN> Source = NodeBoundaries(*DevicePath);
  if (Source.empty()) {
    return EFI_NOT_FOUND;
  }
  const UINT8 *SourceBytes = reinterpret_cast<const UINT8 *>(*DevicePath);
  EFI_HANDLE Best = nullptr;
  UINTN BestSize = 0;
  for (EFI_HANDLE Handle : Protocols.Handles()) {
    if (!Protocols.HasProtocol(Handle, *Protocol)) {
      continue;
    }
    const auto *HandlePath = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Protocols.FindInterface(Handle, gEfiDevicePathProtocolGuid));
    if (HandlePath == nullptr) {
      continue;
    }
    const std::vector<UINTN> Own = NodeBoundaries(HandlePath);
    if (Own.empty()) {
      continue;
    }
    const UINTN Size = Own.back();
    // A prefix in whole nodes: the handle's path must end on a node boundary
    // of the source, and the bytes up to there must agree.
    bool OnBoundary = false;
    for (UINTN Boundary : Source) {
      OnBoundary = OnBoundary || Boundary == Size;
    }
    if (!OnBoundary || std::memcmp(SourceBytes, HandlePath, Size) != 0) {
      continue;
    }
    if (Best == nullptr || Size > BestSize) {
      Best = Handle;
      BestSize = Size;
    }
  }
  if (Best == nullptr) {
    return EFI_NOT_FOUND;
  }
  *Device = Best;
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<UINT8 *>(SourceBytes) + BestSize);
  return EFI_SUCCESS;
}
