// The image entry point of the firmware build: the firmware calls it with
// the image handle and the system table.
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "efi/Unpacked.h"
#include "efi/fw/PackedData.h"

// Outside the packed data, which is unusable when this is shown.
KEPT_UNPACKED static const CHAR16 kDamagedData[] =
    u"TOLVAR: cannot unpack the image's data; not started\r\n";

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The library globals (gImageHandle, gST, gBS, gRT) come first: everything
  // the application calls relies on them, the unpacking's pool memory too.
  // The library needs no teardown.
  EfiLibInitialize(ImageHandle, SystemTable);
  if (!UnpackImageData()) {
    if (gST->ConOut != nullptr) {
      gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(kDamagedData));
    }
    return EFI_LOAD_ERROR;
  }
  return ApplicationEntry(ImageHandle, SystemTable);
}
