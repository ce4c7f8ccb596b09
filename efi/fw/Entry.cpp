// The image entry point of the firmware build: the firmware calls it with
// the image handle and the system table.
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // The library globals (gImageHandle, gST, gBS, gRT) come first: everything
  // the application calls relies on them. The library needs no teardown.
  EfiLibInitialize(ImageHandle, SystemTable);
  return ApplicationEntry(ImageHandle, SystemTable);
}
