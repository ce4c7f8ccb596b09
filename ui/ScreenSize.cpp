/*
 * Works out how large the screen physically is, in millimetres, and puts the answer into words for
 * the log. FindScreenSize asks one source after another and returns at the first that gives both a
 * width and a height. The tree and EDID readers write to their output parameters only when they
 * return TRUE, so a failed attempt leaves nothing half-written for the next source.
 */
#include "ui/ScreenSize.h"

#include <libfdt.h>

#include "efi/ConfigurationTable.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/Print.h"
#include "efi/String.h"
#include "efi/protocols/Edid.h"
#include "efi/protocols/GraphicsOutput.h"

#define EDID_BLOCK_SIZE 128
#define EDID_SCREEN_CM_WIDTH 21
#define EDID_SCREEN_CM_HEIGHT 22
#define EDID_FIRST_TIMING 54

BOOLEAN EdidImageSizeMm(const UINT8 *Edid, UINTN Size, UINT32 *WidthMm, UINT32 *HeightMm) {
  static const UINT8 kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  if (Edid == nullptr || Size < EDID_BLOCK_SIZE || CompareMem(Edid, kHeader, sizeof(kHeader)) != 0) {
    return FALSE;
  }
  // A descriptor with a pixel clock is a detailed timing; its size is the
  // finer one.
  const UINT8 *Timing = Edid + EDID_FIRST_TIMING;
  if (Timing[0] != 0 || Timing[1] != 0) {
    // Each size has 12 bits: the low eight in a byte of its own, the high four in half of byte 14,
    // width in the upper half. Bytes 12 to 14 of 0x2C, 0xC8 and 0x10 give 300 by 200 mm.
    const UINT32 Width = Timing[12] | (UINT32)(Timing[14] >> 4) << 8;
    const UINT32 Height = Timing[13] | (UINT32)(Timing[14] & 0x0F) << 8;
    if (Width != 0 && Height != 0) {
      *WidthMm = Width;
      *HeightMm = Height;
      return TRUE;
    }
  }
  // One of the two 0 makes the other an aspect ratio, not a size.
  if (Edid[EDID_SCREEN_CM_WIDTH] == 0 || Edid[EDID_SCREEN_CM_HEIGHT] == 0) {
    return FALSE;
  }
  *WidthMm = Edid[EDID_SCREEN_CM_WIDTH] * 10U;
  *HeightMm = Edid[EDID_SCREEN_CM_HEIGHT] * 10U;
  return TRUE;
}

// A u32 property of the node, 0 when it is missing or of another size.
static UINT32 DtU32(const VOID *Fdt, int Node, const CHAR8 *Name) {
  int Length = 0;
  const VOID *Value = fdt_getprop(Fdt, Node, Name, &Length);
  // The length check comes before the read of four bytes; fdt32_ld then converts the tree's
  // big-endian value and copes with any alignment.
  return Value != nullptr && Length == 4 ? fdt32_ld(static_cast<const fdt32_t *>(Value)) : 0;
}

BOOLEAN DtPanelSizeMm(const VOID *Fdt, UINT32 *WidthMm, UINT32 *HeightMm) {
  // Offset -1 starts the walk at the root node; a negative result, at the end of the tree or on an
  // error, ends it.
  for (int Node = fdt_next_node(Fdt, -1, nullptr); Node >= 0; Node = fdt_next_node(Fdt, Node, nullptr)) {
    const UINT32 Width = DtU32(Fdt, Node, "width-mm");
    const UINT32 Height = DtU32(Fdt, Node, "height-mm");
    if (Width == 0 || Height == 0) {
      continue;
    }
    int Length = 0;
    const CHAR8 *Status = static_cast<const CHAR8 *>(fdt_getprop(Fdt, Node, "status", &Length));
    // Length counts the terminating zero, so the whole word has to match and not just its
    // beginning. A node without a status counts as enabled.
    if (Status != nullptr && AsciiStrnCmp(Status, "okay", (UINTN)Length) != 0 && AsciiStrnCmp(Status, "ok", (UINTN)Length) != 0) {
      continue;
    }
    *WidthMm = Width;
    *HeightMm = Height;
    return TRUE;
  }
  return FALSE;
}

// The EDID of the protocol Guid (either record: both have the same layout)
// on the handle of the graphics device Gop, else the first the firmware
// has.
static BOOLEAN EdidSizeOf(const EFI_GUID *Guid, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop, UINT32 *WidthMm, UINT32 *HeightMm) {
  EFI_EDID_ACTIVE_PROTOCOL *Edid = nullptr;
  HandleBuffer Screens;
  Screens.Locate(ByProtocol, &gEfiGraphicsOutputProtocolGuid);
  for (UINTN Index = 0; Index < Screens.Count() && Edid == nullptr; Index++) {
    VOID *Found = nullptr;
    if (EFI_ERROR(gBS->HandleProtocol(Screens[Index], &gEfiGraphicsOutputProtocolGuid, &Found)) || Found != Gop ||
        EFI_ERROR(gBS->HandleProtocol(Screens[Index], Guid, reinterpret_cast<VOID **>(&Edid)))) {
      // Keeps the loop going after a handle that does not fit, and lets the fallback below see
      // that nothing was found.
      Edid = nullptr;
    }
  }
  if (Edid == nullptr && EFI_ERROR(gBS->LocateProtocol(Guid, nullptr, reinterpret_cast<VOID **>(&Edid)))) {
    return FALSE;
  }
  return Edid != nullptr && EdidImageSizeMm(Edid->Edid, Edid->SizeOfEdid, WidthMm, HeightMm);
}

ScreenSize FindScreenSize(const BootConfig *Config, EFI_GRAPHICS_OUTPUT_PROTOCOL *Gop) {
  ScreenSize Size = {Config->ScreenWidthMm, Config->ScreenHeightMm, SCREEN_SIZE_CONFIG};
  // With just one of the two set, the configuration is passed over; the leftover number is
  // overwritten by a later source or dropped by the last return.
  if (Size.WidthMm != 0 && Size.HeightMm != 0) {
    return Size;
  }
  VOID *Tree = nullptr;
  Size.Source = SCREEN_SIZE_PANEL;
  // The header check has to precede the walk, which finds its way by the offsets in that header.
  if (!EFI_ERROR(EfiGetSystemConfigurationTable(&gFdtTableGuid, &Tree)) && Tree != nullptr && fdt_check_header(Tree) == 0 &&
      DtPanelSizeMm(Tree, &Size.WidthMm, &Size.HeightMm)) {
    return Size;
  }
  Size.Source = SCREEN_SIZE_EDID;
  if (Gop != nullptr && (EdidSizeOf(&gEfiEdidActiveProtocolGuid, Gop, &Size.WidthMm, &Size.HeightMm) ||
                         EdidSizeOf(&gEfiEdidDiscoveredProtocolGuid, Gop, &Size.WidthMm, &Size.HeightMm))) {
    return Size;
  }
  return ScreenSize{0, 0, SCREEN_SIZE_UNKNOWN};
}

const CHAR8 *ScreenSizeSourceText(UINT32 Source) {
  switch (Source) {
    case SCREEN_SIZE_CONFIG:
      return "[ui] screen_mm";
    case SCREEN_SIZE_PANEL:
      return "the firmware's panel node";
    case SCREEN_SIZE_EDID:
      return "EDID";
    default:
      return "nowhere";
  }
}

VOID ScreenSizeText(const UiScreen *Screen, CHAR8 *Out, UINTN OutSize) {
  Out[0] = '\0';
  if (Screen->HeightMm == 0) {
    return;
  }
  // Adding half the divisor rounds to the nearest tenth: 2400 pixels on 151 mm give 24075 / 151 =
  // 159, printed as 15.9.
  const UINT64 Tenths = (10ULL * Screen->Height + Screen->HeightMm / 2) / Screen->HeightMm;
  AsciiSPrint(Out, OutSize, "%ux%u mm from %a, %lu.%lu px/mm", Screen->WidthMm, Screen->HeightMm, ScreenSizeSourceText(Screen->SizeSource),
              Tenths / 10, Tenths % 10);
}
