// Connecting drivers to controllers, so that devices that appeared (a RAM
// disk, a driver's devices) get their protocols.
#pragma once

#include "efi/Types.h"

// Connects every driver to every controller, recursively. Failures are
// ignored: a controller no driver wants is normal. Logs, under Reason (a
// literal such as "start"), how many handles the pass offered, on how many
// a driver started and how long it took, so that the cost of each pass can
// be read on the machine itself.
VOID ConnectAllControllers(const CHAR8 *Reason);
