// Giving a model's memory back. The application never frees its model (it
// lives for the whole run); discovery frees the entries it sets aside, and
// the tests, fuzzers and benchmarks free whole models to tell the model's
// memory apart from leaks.
#pragma once

#include "config/BootEntry.h"
#include "config/Config.h"

struct DtPatch;

// Frees the fields of one patch; the record itself stays the caller's.
VOID FreeDtPatchFields(DtPatch *Patch);

// Frees the fields of Count patches and the list itself.
VOID FreeDtPatches(DtPatch *Patches, UINTN Count);

struct KextSpec;

// Frees the fields of Count kexts and the list itself.
VOID FreeKextSpecs(KextSpec *Kexts, UINTN Count);

// Frees everything Entry holds; the record itself stays the caller's.
VOID FreeBootEntry(BootEntry *Entry);

// Frees everything a load put into Config; the record itself stays the
// caller's.
VOID FreeConfigModel(BootConfig *Config);
