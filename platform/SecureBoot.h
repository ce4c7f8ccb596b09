// Secure Boot: when the firmware verifies what it starts, the configuration
// file itself is still unverified, and so is what it names that the
// firmware never checks. A device tree can map and assign memory and an
// ACPI table carries code: neither is handed to a verified system from an
// unverified file; nor is a kext, code for the kernel.
#pragma once

#include "config/Config.h"

// TRUE when the firmware reports Secure Boot on: its SecureBoot variable is
// 1 and SetupMode is 0. Anything else, unreadable variables included, is off.
BOOLEAN SecureBootEnabled();

// Takes out of Config what the firmware does not verify: the device-tree
// patches and overlays (global and of every entry, [entry.chosen] values
// included), every entry's DTB (the entry boots with the firmware's own
// tree), the ACPI table files and the kexts (kit and entry scope: XNU
// entries boot without them). Each kind is logged once as
// "secure boot: ... not applied: the configuration is not verified", the
// kexts as "secure boot: kexts not staged: the configuration is not
// verified". Images, drivers and variables are left to the firmware. What
// is taken out is only no longer referred to: its memory stays the model's.
VOID WithholdUnverifiedMaterial(BootConfig *Config);
