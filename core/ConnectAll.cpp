#include "core/ConnectAll.h"

#include "core/Log.h"
#include "efi/Clock.h"
#include "efi/Globals.h"
#include "efi/Owners.h"
#include "efi/protocols/DevicePath.h"
#include "efi/protocols/LoadedImage.h"

// A loaded image's handle without a device path is an image, not a device:
// a driver binds to controllers, never to another driver's or
// application's image. ConnectController on it would still ask every
// driver's Supported, which makes up more than half of a pass on EDK II.
static BOOLEAN IsImageOnly(EFI_HANDLE Handle) {
  EFI_LOADED_IMAGE_PROTOCOL *Image = nullptr;
  EFI_DEVICE_PATH_PROTOCOL *DevicePath = nullptr;
  return !EFI_ERROR(HandleProtocolOf(Handle, &Image)) && EFI_ERROR(HandleProtocolOf(Handle, &DevicePath));
}

VOID ConnectAllControllers(const CHAR8 *Reason) {
  const UINT64 Start = ReadClockMicroseconds();
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.Locate(AllHandles, nullptr))) {
    return;
  }
  UINTN Offered = 0;
  UINTN Started = 0;
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    if (IsImageOnly(Handles[Index])) {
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
