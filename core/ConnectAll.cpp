#include "core/ConnectAll.h"

#include "core/Log.h"
#include "efi/Clock.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/DevicePath.h"

namespace {

// Whether the start's pass still waits to be run (ConnectAllDeferred).
BOOLEAN mDeferred = FALSE;

// UEFI's driver model names every controller by its device path: a bus
// driver gives each child one, and drivers tell their devices by it. A
// handle without one is an image or a service (the HII database, the
// variable store, a protocol published on a handle of its own), which no
// driver manages; offering it still asks every driver's Supported, which
// made up half of a pass on EDK II.
BOOLEAN IsController(EFI_HANDLE Handle) {
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  return !EFI_ERROR(HandleProtocolOf(Handle, &DevicePath));
}

// Marks in IsChild the handles that a bus driver made children of Handle:
// it opened one of Handle's protocols for them BY_CHILD_CONTROLLER. A
// recursive ConnectController of the parent connects exactly these, so
// offering them again only repeats the parent's walk.
VOID MarkChildrenOf(EFI_HANDLE Handle, const HandleBuffer &Handles, BOOLEAN *IsChild) {
  EFI_GUID **Protocols = nullptr;
  UINTN ProtocolCount = 0;
  if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
    return;
  }
  PoolPtr<EFI_GUID *> ProtocolsOwner(Protocols);
  for (UINTN Protocol = 0; Protocol < ProtocolCount; Protocol++) {
    EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *Opens = nullptr;
    UINTN OpenCount = 0;
    if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, Protocols[Protocol], &Opens, &OpenCount))) {
      continue;
    }
    PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> OpensOwner(Opens);
    for (UINTN Open = 0; Open < OpenCount; Open++) {
      if ((Opens[Open].Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0 || Opens[Open].ControllerHandle == Handle) {
        continue;
      }
      for (UINTN Index = 0; Index < Handles.Count(); Index++) {
        IsChild[Index] = IsChild[Index] || Handles[Index] == Opens[Open].ControllerHandle;
      }
    }
  }
}

}  // namespace

VOID ConnectAllControllers(const CHAR8 *Reason) {
  const UINT64 Start = ReadClockMicroseconds();
  mDeferred = FALSE;
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.Locate(AllHandles, nullptr))) {
    return;
  }
  // Without room to tell the children, every controller is offered: the
  // walks repeat, but nothing is missed.
  PoolPtr<BOOLEAN> IsChild(static_cast<BOOLEAN *>(AllocateZeroPool(Handles.Count() * sizeof(BOOLEAN) + 1)));
  for (UINTN Index = 0; IsChild && Index < Handles.Count(); Index++) {
    if (IsController(Handles[Index])) {
      MarkChildrenOf(Handles[Index], Handles, IsChild.Get());
    }
  }
  UINTN Offered = 0;
  UINTN Started = 0;
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    if ((IsChild && IsChild.Get()[Index]) || !IsController(Handles[Index])) {
      continue;
    }
    Offered++;
    if (!EFI_ERROR(gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE))) {
      Started++;
    }
  }
  const UINT64 Micros = ReadClockMicroseconds() - Start;
  LogPrint("connect: %a: %u of %u handles offered, %u started, %lu.%03lu ms", Reason, (UINT32)Offered, (UINT32)Handles.Count(),
           (UINT32)Started, Micros / 1000, Micros % 1000);
}

VOID DeferConnectAll() { mDeferred = TRUE; }

BOOLEAN ConnectAllDeferred() { return mDeferred; }

VOID ConnectDeferredControllers(const CHAR8 *Need) {
  if (!mDeferred) {
    return;
  }
  if (Need != nullptr) {
    LogPrint("sequence: connect first: %a", Need);
  }
  ConnectAllControllers("start");
}
