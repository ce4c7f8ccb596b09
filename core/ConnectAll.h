// Connecting drivers to controllers, so that devices that appeared (a RAM
// disk, a driver's devices) get their protocols.
#pragma once

#include "efi/Types.h"

// Connects every driver to every controller, recursively: each controller
// tree once, from its root (a handle with a device path that no bus driver
// made the child of another), since a recursive ConnectController walks a
// root's children itself; handles without a device path (images,
// services) are no controllers. Failures are ignored: a controller no
// driver wants is normal.
// Logs, under Reason (a literal such as "start"), how many handles the
// pass offered, on how many a driver started and how long it took, so that
// the cost of each pass can be read on the machine itself.
VOID ConnectAllControllers(const CHAR8 *Reason);

// The start's pass ("start") can wait until the menu's first frame is up
// when nothing before the menu needs a controller beyond the image's own
// volume, which the firmware connected to load the image.
// DeferConnectAll owes the pass; ConnectAllDeferred tells whether it is
// still owed.
VOID DeferConnectAll();
BOOLEAN ConnectAllDeferred();

// Runs the owed pass, once; nothing when none is owed. Called before
// anything that needs another controller or volume: with Need (a literal
// naming it, "drivers") while the menu is not up yet, which logs that this
// start connects first and why; with null once the menu was shown first,
// and before an entry starts.
VOID ConnectDeferredControllers(const CHAR8 *Need);
