// The LocateDevicePath boot service over the simulated protocol database.
#pragma once

#include "efi/SystemTable.h"

class SimProtocolDatabase;

// Among the handles that carry Protocol and a device path, finds the one
// whose path (all its nodes before the end node) is the longest node-wise
// prefix of the first instance of *DevicePath. On success *Device is that
// handle and *DevicePath points at the rest of the path behind the match
// (the end node when the whole path matched). Statuses as in UEFI:
// EFI_INVALID_PARAMETER for a null Protocol, DevicePath, *DevicePath or
// Device, EFI_NOT_FOUND when no handle matches. Of two handles with equal
// matches the one created first wins.
EFI_STATUS SimLocateDevicePath(SimProtocolDatabase &Protocols, const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath,
                               EFI_HANDLE *Device);
