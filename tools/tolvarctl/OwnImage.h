// Where the simulated firmware started Tolvar from: the commands that run it
// on a device made of host folders share this.
#pragma once

#include <string>

#include "efi/Types.h"

class SimFirmware;
class SimDevicePath;

// The default: the removable-media loader of the partition.
extern const char kOwnImageDefaultPath[];

// Makes Sim's running image the file at Path (slashes or backslashes, with
// or without the leading one) on the volume at Volume, as the firmware
// records it when it starts a boot option. File holds the file-path node
// and must outlive the run.
void SetOwnImage(SimFirmware &Sim, EFI_HANDLE Volume, std::string Path, SimDevicePath *File);
