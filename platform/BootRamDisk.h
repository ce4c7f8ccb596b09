// The boot RAM disk: the ramdisk of the boot image the device started from,
// published as a read-only block device for the firmware to mount.
#pragma once

#include "platform/PlatformState.h"

// Publishes the ramdisk of the boot image as a read-only block device when
// one is found, and records it (handle and status text) in State.
VOID PublishBootRamDisk(PlatformState *State);
