#pragma once

#include "efi/Types.h"

// Connects every driver to every controller, recursively. Failures are
// ignored: a controller no driver wants is normal.
VOID ConnectAllControllers();
