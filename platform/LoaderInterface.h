// The Boot Loader Interface: EFI variables under one vendor GUID through
// which the booted system learns about its boot loader (its name, the ESP,
// the time spent in the loader, the entries and the one that was booted)
// and asks for the next start (an entry to boot once, another default, a
// timeout). systemd reads them for systemd-analyze, bootctl and
// systemctl reboot --boot-loader-entry.
//
// Every variable set here is volatile, with boot-service and runtime
// access; the requests are written by the booted system. Without requests a
// start goes as the configuration says.
#pragma once

#include "config/Config.h"

struct BootEntry;

// At the start of the run, with the clock read as the application began:
// LoaderTimeInitUSec, LoaderInfo, LoaderFirmwareInfo, LoaderFirmwareType,
// LoaderFeatures, and from the application's own image LoaderImageIdentifier
// and (when its device is a GPT partition) LoaderDevicePartUUID.
VOID LoaderInterfaceStart(EFI_HANDLE ImageHandle, UINT64 StartMicroseconds);

// Once the entries are known: publishes LoaderEntries (every id in menu
// order) and takes the booted system's requests over the configuration's
// values, each logged: LoaderEntryOneShot (read and deleted) or else
// LoaderEntryDefault choose the default entry by id; LoaderConfigTimeoutOneShot
// (read and deleted) or else LoaderConfigTimeout the countdown ("menu-force":
// none, "menu-hidden": boot at once).
VOID LoaderInterfaceApply(BootConfig *Config);

// When the menu is first shown: LoaderTimeMenuUSec.
VOID LoaderInterfaceMenuShown();

// Just before Entry's image starts: LoaderEntrySelected (deleted for an
// entry without an id), LoaderTimeExecUSec.
VOID LoaderInterfaceBooting(const BootEntry *Entry);
