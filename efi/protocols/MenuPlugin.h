// The menu plug-in interface: other UEFI drivers install it on a handle of
// their own to be listed in Tolvar's tools menu. When chosen, a plug-in gets
// the screen band between the menu's header and footer and a callback that
// writes the footer lines.
#pragma once

#include "efi/Types.h"

struct EFI_GRAPHICS_OUTPUT_PROTOCOL;

// "TLMP" as one little-endian 32-bit word.
#define MENU_PLUGIN_SIGNATURE 0x504D4C54U
#define MENU_PLUGIN_REVISION 1

// The area a plug-in may draw in, in screen pixels.
struct MenuPluginRegion {
  UINT32 X;
  UINT32 Y;
  UINT32 Width;
  UINT32 Height;
};

// Writes Text as footer line Line (0 to 2) while the plug-in runs; the first
// argument is the plug-in's own business and is not looked at.
typedef VOID(EFIAPI *MENU_PLUGIN_STATUS)(VOID *Context, UINTN Line, const CHAR16 *Text);

struct MenuPluginProtocol;

typedef EFI_STATUS(EFIAPI *MENU_PLUGIN_RUN)(MenuPluginProtocol *This, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, MenuPluginRegion *Region,
                                             MENU_PLUGIN_STATUS Status);

struct MenuPluginProtocol {
  UINT32 Signature;
  UINT32 Revision;
  CHAR16 *Title;
  MENU_PLUGIN_RUN Run;
};
