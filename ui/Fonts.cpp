#include "ui/Fonts.h"

#include "core/Inflate.h"

FontTables gFontTables;
BOOLEAN gFontTablesUnpacked;

BOOLEAN UnpackFontTablesNow() {
  UINTN Used = 0;
  UINTN Size = 0;
  // The packed bytes are built with the image: anything but the whole
  // record coming out is a build fault, and blank glyphs show it.
  gFontTablesUnpacked =
      !EFI_ERROR(InflateRaw(kPackedFontTables, kPackedFontTablesSize, &gFontTables, sizeof(gFontTables), &Used, &Size)) &&
      Size == sizeof(gFontTables);
  return gFontTablesUnpacked;
}
