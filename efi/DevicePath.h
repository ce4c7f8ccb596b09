// The device-path library: walking, measuring, joining and printing device
// paths in the UEFI format.
//
// Every path returned here is a fresh pool buffer that the caller frees with
// FreePool. Paths handed in may come from any driver, so the walkers stop at
// a node shorter than its own header and never walk further than
// kDevicePathMaxSize bytes; such a path counts as malformed.
#pragma once

#include "efi/Types.h"
#include "efi/protocols/DevicePath.h"

#define END_DEVICE_PATH_LENGTH (sizeof(EFI_DEVICE_PATH_PROTOCOL))

// The longest path the walkers accept, end node included.
static const UINTN kDevicePathMaxSize = 0x100000;

UINTN DevicePathNodeLength(const VOID *Node);
// Stores Length in the node's 16-bit length field and returns it.
UINT16 SetDevicePathNodeLength(VOID *Node, UINTN Length);
EFI_DEVICE_PATH_PROTOCOL *NextDevicePathNode(const VOID *Node);
UINT8 DevicePathType(const VOID *Node);
UINT8 DevicePathSubType(const VOID *Node);
// TRUE for the end-of-entire-path node (0x7F, 0xFF).
BOOLEAN IsDevicePathEnd(const VOID *Node);
// TRUE for either end node: of the entire path or of one instance.
BOOLEAN IsDevicePathEndType(const VOID *Node);
// Writes an end-of-entire-path node (4 bytes) at Node.
VOID SetDevicePathEndNode(VOID *Node);

// TRUE for a well-formed path: no node shorter than its header, and an
// end-of-entire-path node of exactly 4 bytes. MaxSize bounds the whole
// path, end node included; 0, or a bound above kDevicePathMaxSize, means
// kDevicePathMaxSize, so that a valid path is one the other walkers take.
// A null path is not valid.
BOOLEAN IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, UINTN MaxSize);

// Size in bytes of the whole path, end node included; 0 for a null or
// malformed path.
UINTN GetDevicePathSize(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// A copy of the path, or null for a null or malformed path or no memory.
EFI_DEVICE_PATH_PROTOCOL *DuplicateDevicePath(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
// First's nodes followed by Second's. A null First gives a copy of Second,
// a null Second a copy of First, both null a path holding only the end node.
// Null when either is malformed or memory runs out.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePath(const EFI_DEVICE_PATH_PROTOCOL *First, const EFI_DEVICE_PATH_PROTOCOL *Second);
// DevicePath followed by the single node DevicePathNode (whose own length
// field says how long it is). A null DevicePath gives the node alone, a
// null node a copy of the path.
EFI_DEVICE_PATH_PROTOCOL *AppendDevicePathNode(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, const EFI_DEVICE_PATH_PROTOCOL *DevicePathNode);
// The device path installed on Handle, or null. It belongs to the handle:
// the caller must not free it.
EFI_DEVICE_PATH_PROTOCOL *DevicePathFromHandle(EFI_HANDLE Handle);

// The path as text in the UEFI text form, in a pool string the caller
// frees. The firmware's device-path-to-text protocol does the work when it
// is there; otherwise the library prints the nodes itself, joined by "/":
// a file-path node as its path, VenHw/VenMsg/VenMedia(GUID[,data]),
// HD(...), Fv(GUID), FvFile(GUID), MemoryMapped(...), Offset(...) and
// Path(type,subtype[,data]) for any other node. Null for a null path or when
// memory runs out. DisplayOnly and AllowShortcuts are passed to the
// firmware and change nothing in the library's own text.
CHAR16 *ConvertDevicePathToText(const EFI_DEVICE_PATH_PROTOCOL *DevicePath, BOOLEAN DisplayOnly, BOOLEAN AllowShortcuts);
// The library's own text, without asking the firmware.
CHAR16 *DevicePathToTextFallback(const EFI_DEVICE_PATH_PROTOCOL *DevicePath);
