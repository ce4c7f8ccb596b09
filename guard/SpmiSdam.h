// The SDAM of the power-management chip, reached through the SoC's SPMI PMIC
// arbiter: finding the arbiter and the SDAM's channels, reading its
// registers and writing the boot-guard cell with read-back.
#pragma once

#include "config/Config.h"

// How the boot guard reaches its cell in the power-management chip: the
// SDAM's channels on the SPMI arbiter, found by the guard's setup, which
// runs at most once a run.
struct SdamAccess {
  BOOLEAN SpmiInitDone;       // setup was attempted
  BOOLEAN SdamReady;          // setup succeeded: reads and writes are allowed
  UINTN SdamObserverChannel;  // register block of the SDAM's read channel
  UINTN SdamWriteChannel;     // register block of its write channel
};

// SDAM registers: its size, which must read 4, and the boot-guard cell.
#define SDAM_SIZE_REGISTER 0x44
#define SDAM_CELL_REGISTER 0xB8

// Finds the arbiter in the firmware's device tree (or, without a usable
// node there, at the fixed addresses of the "qcom-sm8845" platform when
// Config's BootGuardPlatform names it), checks its version, finds the APID
// of the SDAM at slave 0, 0x7100, owned by execution environment 0, and
// reads the SDAM's size. Fills Sdam; SdamReady is its outcome.
// Before the first register access it logs where the arbiter is; fixed
// addresses are used only when the firmware knows them as memory-mapped
// I/O (RangeIsKnownMmio), else the guard stays off. Logs every outcome but
// one: no arbiter and no named platform is silent.
//   "boot-guard: SPMI arbiter at 0x%08lx (from the device tree)"
//   "boot-guard: SPMI arbiter at 0x%08lx (fixed for qcom-sm8845)"
//   "boot-guard: fixed SPMI arbiter at 0x%08lx (qcom-sm8845) is not
//    memory-mapped I/O the firmware knows; guard off"
//   "boot-guard: SPMI ver=0x%08x unsupported (%a)"
//   "boot-guard: sdam@7100 EE=0 APID not found (%a)"
//   "boot-guard: sdam@7144 sanity failed (sz=0x%02x)"
//   "boot-guard: SPMI v8 sdam@7100 ready (%a, apid=%d)"
VOID SpmiSdamInit(const BootConfig *Config, SdamAccess *Sdam);

// Reads Count (1 to 4) bytes of SDAM register Offset through the read
// channel at Channel into *Value (little-endian). FALSE for a null channel,
// an error status, or a command that is not done after 20,000 polls.
BOOLEAN SdamRead(UINTN Channel, UINT32 Offset, UINT32 Count, UINT32 *Value);

// Writes Value into the four bytes of the boot-guard cell and reads them
// back. TRUE only when Sdam is ready, the write completed without an error
// and the cell reads back as Value.
BOOLEAN SdamWriteCell(const SdamAccess *Sdam, UINT32 Value);

// The address of the region Name of Node in Tree: the entry of "reg" (16
// bytes each: two address and two size cells) at the index of Name among
// the strings of "reg-names". FALSE when either property is missing or
// short, Name is not among the names, or "reg" has no entry for it.
BOOLEAN FdtRegByName(const VOID *Tree, INT32 Node, const CHAR8 *Name, UINT64 *Address);
