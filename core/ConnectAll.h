// Connecting drivers to controllers, so that devices that appeared (a RAM
// disk, a driver's devices) get their protocols.
#pragma once

#include "efi/Types.h"

// Connects every driver to every controller, recursively. Failures are
// ignored: a controller no driver wants is normal.
VOID ConnectAllControllers();
