#include "core/ConnectAll.h"

#include "efi/Globals.h"
#include "efi/Owners.h"

VOID ConnectAllControllers() {
  HandleBuffer Handles;
  if (EFI_ERROR(Handles.Locate(AllHandles, nullptr))) {
    return;
  }
  for (UINTN Index = 0; Index < Handles.Count(); Index++) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
}
