#include "efi/Image.h"

#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/String.h"
#include "efi/protocols/LoadedImage.h"

VOID SetImageLoadOptions(EFI_HANDLE Image, CHAR16 *Options) {
  if (Options == nullptr) {
    return;
  }
  EFI_LOADED_IMAGE_PROTOCOL *Loaded = nullptr;
  if (!EFI_ERROR(gBS->HandleProtocol(Image, &gEfiLoadedImageProtocolGuid, reinterpret_cast<VOID **>(&Loaded)))) {
    Loaded->LoadOptions = Options;
    Loaded->LoadOptionsSize = static_cast<UINT32>(StrSize(Options));
  }
}
