#include "guard/SpmiSdam.h"

#include <libfdt.h>

#include "core/Log.h"
#include "core/MemorySpace.h"
#include "efi/ConfigurationTable.h"
#include "efi/Guids.h"
#include "efi/Mmio.h"
#include "efi/String.h"

// Registers of a channel, read and write channels alike.
#define SPMI_COMMAND 0x00
#define SPMI_STATUS 0x08
#define SPMI_WRITE_DATA 0x10
#define SPMI_READ_DATA 0x18

#define SPMI_STATUS_DONE 0x1
#define SPMI_STATUS_ERRORS 0xE

#define SPMI_OPCODE_READ (1U << 27)
// Register write of 4 bytes at the cell's offset.
#define SPMI_CELL_WRITE_COMMAND 0x00000B83

// A hung arbiter costs at most this many status reads per command.
#define SPMI_POLL_LIMIT 20000
#define SPMI_MAX_APIDS 2048
#define SPMI_OBSERVER_STRIDE 32
#define SPMI_CHANNEL_STRIDE 512

// Slave 0, peripheral 0x71: "sdam@7100".
#define SDAM_PERIPHERAL 0x071

#define SM8845_PLATFORM "qcom-sm8845"

namespace {

struct SpmiRegions {
  UINT64 Core;
  UINT64 ChannelMap;
  UINT64 ChannelOwner;
  UINT64 Observer;
  UINT64 Channels;
};

const SpmiRegions kSm8845Regions = {0x0C400000, 0x0C403000, 0x0C42A000, 0x0C4C0000, 0x0C900000};

// TRUE when the firmware knows every register the setup and the cell's
// commands can reach as memory-mapped I/O: no tree vouches for fixed
// addresses, and on a machine without the arbiter they are no device.
BOOLEAN SpmiRegionsAreKnownMmio(const SpmiRegions &Regions) {
  return RangeIsKnownMmio(Regions.Core, Regions.Core + 8) &&
         RangeIsKnownMmio(Regions.ChannelMap, Regions.ChannelMap + 4 * SPMI_MAX_APIDS) &&
         RangeIsKnownMmio(Regions.ChannelOwner, Regions.ChannelOwner + 4 * SPMI_MAX_APIDS) &&
         RangeIsKnownMmio(Regions.Observer, Regions.Observer + SPMI_OBSERVER_STRIDE * SPMI_MAX_APIDS) &&
         RangeIsKnownMmio(Regions.Channels, Regions.Channels + SPMI_CHANNEL_STRIDE * SPMI_MAX_APIDS);
}

BOOLEAN SpmiRegionsFromTree(SpmiRegions *Regions) {
  VOID *Tree = nullptr;
  if (EFI_ERROR(EfiGetSystemConfigurationTable(&gFdtTableGuid, &Tree)) || Tree == nullptr || fdt_check_header(Tree) != 0) {
    return FALSE;
  }
  INT32 Node = fdt_node_offset_by_compatible(Tree, -1, "qcom,canoe-spmi-pmic-arb");
  if (Node < 0) {
    Node = fdt_node_offset_by_compatible(Tree, -1, "qcom,spmi-pmic-arb");
  }
  if (Node < 0 || !FdtRegByName(Tree, Node, "core", &Regions->Core) || !FdtRegByName(Tree, Node, "chnl_map", &Regions->ChannelMap) ||
      !FdtRegByName(Tree, Node, "obsrvr", &Regions->Observer) || !FdtRegByName(Tree, Node, "chnls", &Regions->Channels)) {
    return FALSE;
  }
  for (INT32 Child = fdt_first_subnode(Tree, Node); Child >= 0; Child = fdt_next_subnode(Tree, Child)) {
    if (FdtRegByName(Tree, Child, "chnl_owner", &Regions->ChannelOwner)) {
      return TRUE;
    }
  }
  return FALSE;
}

// Polls the status of Channel until its command is done; FALSE when it
// never is. The load barrier orders each status read before what follows.
BOOLEAN SpmiWaitDone(UINTN Channel, UINT32 *Status) {
  for (UINT32 Poll = 0; Poll < SPMI_POLL_LIMIT; Poll++) {
    *Status = MmioRead32(Channel + SPMI_STATUS);
    MmioLoadBarrier();
    if ((*Status & SPMI_STATUS_DONE) != 0) {
      return TRUE;
    }
  }
  return FALSE;
}

// Stores Value into a channel register after everything stored before it,
// and completes it before anything after.
VOID SpmiWriteOrdered(UINTN Address, UINT32 Value) {
  MmioStoreBarrier();
  MmioWrite32(Address, Value);
  MmioFullBarrier();
}

}  // namespace

BOOLEAN FdtRegByName(const VOID *Tree, INT32 Node, const CHAR8 *Name, UINT64 *Address) {
  INT32 NamesLength = 0;
  INT32 RegLength = 0;
  const CHAR8 *Names = (const CHAR8 *)fdt_getprop(Tree, Node, "reg-names", &NamesLength);
  const UINT8 *Reg = (const UINT8 *)fdt_getprop(Tree, Node, "reg", &RegLength);
  if (Names == nullptr || Reg == nullptr || RegLength < 16 || NamesLength < 1) {
    return FALSE;
  }
  UINTN Index = 0;
  for (UINTN At = 0; At < (UINTN)NamesLength; Index++) {
    // The last string may lack its zero; it ends with the property.
    const UINTN Length = AsciiStrnLenS(Names + At, (UINTN)NamesLength - At);
    if (Length == AsciiStrLen(Name) && AsciiStrnCmp(Names + At, Name, Length) == 0) {
      if ((Index + 1) * 16 > (UINTN)RegLength) {
        return FALSE;
      }
      UINT64 Value = 0;
      for (UINTN Byte = 0; Byte < 8; Byte++) {
        Value = Value << 8 | Reg[16 * Index + Byte];
      }
      *Address = Value;
      return TRUE;
    }
    At += Length + 1;
  }
  return FALSE;
}

BOOLEAN SdamRead(UINTN Channel, UINT32 Offset, UINT32 Count, UINT32 *Value) {
  if (Channel == 0 || Count < 1 || Count > 4 || Offset > 0xFF) {
    return FALSE;
  }
  SpmiWriteOrdered(Channel + SPMI_COMMAND, SPMI_OPCODE_READ | Offset << 4 | (Count - 1));
  UINT32 Status = 0;
  if (!SpmiWaitDone(Channel, &Status) || (Status & SPMI_STATUS_ERRORS) != 0) {
    return FALSE;
  }
  *Value = MmioRead32(Channel + SPMI_READ_DATA);
  MmioLoadBarrier();
  return TRUE;
}

BOOLEAN SdamWriteCell(const SdamAccess *Sdam, UINT32 Value) {
  if (!Sdam->SdamReady || Sdam->SdamObserverChannel == 0 || Sdam->SdamWriteChannel == 0) {
    return FALSE;
  }
  SpmiWriteOrdered(Sdam->SdamWriteChannel + SPMI_WRITE_DATA, Value);
  SpmiWriteOrdered(Sdam->SdamWriteChannel + SPMI_COMMAND, SPMI_CELL_WRITE_COMMAND);
  UINT32 Status = 0;
  if (!SpmiWaitDone(Sdam->SdamWriteChannel, &Status) || Status != SPMI_STATUS_DONE) {
    return FALSE;
  }
  // Done is not enough: a write-protected cell completes and keeps its value.
  UINT32 ReadBack = 0;
  return SdamRead(Sdam->SdamObserverChannel, SDAM_CELL_REGISTER, 4, &ReadBack) && ReadBack == Value;
}

VOID SpmiSdamInit(const BootConfig *Config, SdamAccess *Sdam) {
  Sdam->SpmiInitDone = TRUE;
  Sdam->SdamReady = FALSE;

  SpmiRegions Regions;
  const CHAR8 *Label = "fdt";
  if (SpmiRegionsFromTree(&Regions)) {
    LogPrint("boot-guard: SPMI arbiter at 0x%08lx (from the device tree)", Regions.Core);
  } else {
    if (AsciiStriCmp(Config->BootGuardPlatform, SM8845_PLATFORM) != 0) {
      return;
    }
    Regions = kSm8845Regions;
    Label = SM8845_PLATFORM;
    if (!SpmiRegionsAreKnownMmio(Regions)) {
      LogPrint("boot-guard: fixed SPMI arbiter at 0x%08lx (%a) is not memory-mapped I/O the firmware knows; guard off",
               Regions.Core, Label);
      return;
    }
    LogPrint("boot-guard: SPMI arbiter at 0x%08lx (fixed for %a)", Regions.Core, Label);
  }

  const UINT32 Version = MmioRead32(Regions.Core);
  const UINT32 Features = MmioRead32(Regions.Core + 4);
  // Version 8 and later; all ones is a bus that does not answer.
  if (Version < 0x80000000U || Version == 0xFFFFFFFFU) {
    LogPrint("boot-guard: SPMI ver=0x%08x unsupported (%a)", Version, Label);
    return;
  }

  UINT32 ApidCount = Features & 0x1FFF;
  if (ApidCount == 0 || ApidCount > SPMI_MAX_APIDS) {
    ApidCount = SPMI_MAX_APIDS;
  }
  UINT32 Apid = 0;
  while (Apid < ApidCount && !((MmioRead32(Regions.ChannelMap + 4 * Apid) & 0xFFF) == SDAM_PERIPHERAL &&
                               (MmioRead32(Regions.ChannelOwner + 4 * Apid) & 0x7) == 0)) {
    Apid++;
  }
  if (Apid == ApidCount) {
    LogPrint("boot-guard: sdam@7100 EE=0 APID not found (%a)", Label);
    return;
  }
  Sdam->SdamObserverChannel = Regions.Observer + SPMI_OBSERVER_STRIDE * Apid;
  Sdam->SdamWriteChannel = Regions.Channels + SPMI_CHANNEL_STRIDE * Apid;

  UINT32 Size = 0;
  if (!SdamRead(Sdam->SdamObserverChannel, SDAM_SIZE_REGISTER, 1, &Size) || (Size & 0xFF) != 4) {
    LogPrint("boot-guard: sdam@7144 sanity failed (sz=0x%02x)", Size & 0xFF);
    return;
  }
  Sdam->SdamReady = TRUE;
  LogPrint("boot-guard: SPMI v8 sdam@7100 ready (%a, apid=%d)", Label, Apid);
}
