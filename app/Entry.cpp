// The application's entry: tells a start from a firmware boot option from
// a start by hand, runs the boot manager, and answers accordingly.
#include "app/BootManager.h"
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/LoadedImage.h"

// A boot option that starts us carries this UCS-2 text, its terminating zero
// included, at the start of its load options.
static const CHAR16 kBootOptionMarker[] = u"tolvar:firmware";
static_assert(sizeof(kBootOptionMarker) == 32, "the marker is 16 CHAR16 with its zero");

static BOOLEAN IsStartedAsBootOption(EFI_HANDLE ImageHandle) {
  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (EFI_ERROR(HandleProtocolOf(ImageHandle, &LoadedImage)) || LoadedImage == nullptr) {
    return FALSE;
  }
  if (LoadedImage->LoadOptions == nullptr || LoadedImage->LoadOptionsSize < sizeof(kBootOptionMarker)) {
    return FALSE;
  }
  return CompareMem(LoadedImage->LoadOptions, kBootOptionMarker, sizeof(kBootOptionMarker)) == 0 ? TRUE : FALSE;
}

EFI_STATUS ApplicationEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  (VOID) SystemTable;
  BOOLEAN StartedAsBootOption = IsStartedAsBootOption(ImageHandle);
  BootManagerMain(ImageHandle, StartedAsBootOption);
  // The firmware's boot manager moves on to its next option on an error, as
  // it should when the user chose to leave.
  return StartedAsBootOption ? EFI_ABORTED : EFI_SUCCESS;
}
