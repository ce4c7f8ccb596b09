// The XNU loader protocol: installed by another component, it boots an XNU
// kernel from a boot request the boot manager builds.
#pragma once

#include "efi/Types.h"

#define XNU_LOADER_PROTOCOL_REVISION_1 0x00010000
#define XNU_LOADER_PROTOCOL_REVISION_2 0x00020000

struct XNU_BOOT_REQUEST;
struct XNU_LOADER_PROTOCOL;

struct XNU_LOADER_PROTOCOL {
  UINT32 Revision;
  EFI_STATUS(EFIAPI *Boot)(XNU_LOADER_PROTOCOL *This, XNU_BOOT_REQUEST *Request);
};
