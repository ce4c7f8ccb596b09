// The product logo, rasterized into a square pixel buffer, and the oc-like
// theme's block wordmark. Their artwork is kept as text in ui/art/*.txt;
// the build turns it into the tables below (tools/logogen.py).
#pragma once

#include "efi/Types.h"

#define LOGO_STROKE_COUNT 24
#define LOGO_POINT_COUNT 517
#define WORDMARK_ROWS 5
#define WORDMARK_COLUMNS 25

// One polyline of the logo: PointCount points from FirstPoint on, joined by
// round-ended segments of radius HalfWidth. Lengths are thousandths of the
// logo's side.
struct LogoStroke {
  UINT16 FirstPoint;
  UINT16 PointCount;
  UINT16 HalfWidth;
};

// A point in thousandths of the logo's side from its top left corner.
struct LogoPoint {
  INT16 X;
  INT16 Y;
};

extern const LogoStroke kLogoStrokes[LOGO_STROKE_COUNT];
// The points of every stroke, in order. The image carries them packed
// (kPackedLogoSteps, generated); UnpackLogoPoints fills the table once, and
// whatever reads it calls that first.
extern LogoPoint gLogoPoints[LOGO_POINT_COUNT];
extern BOOLEAN gLogoPointsUnpacked;
extern const UINT8 kPackedLogoSteps[];
extern const UINTN kPackedLogoStepsSize;
// FALSE (the table stays as it was, and the next call tries again) when
// there is no memory for the decompressor.
BOOLEAN UnpackLogoPointsNow();
inline VOID UnpackLogoPoints() {
  if (!gLogoPointsUnpacked) {
    UnpackLogoPointsNow();
  }
}
// The table by its own name, read-only.
static constexpr const LogoPoint (&kLogoPoints)[LOGO_POINT_COUNT] = gLogoPoints;
// The wordmark's rows, bit WORDMARK_COLUMNS - 1 the leftmost cell.
extern const UINT32 kWordmarkRows[WORDMARK_ROWS];

// Fills the Size x Size pixels of Buffer (0xRRGGBB words) with the logo,
// white on the menu background with 16 levels of coverage. Without memory
// for its sample mask the square keeps the plain background.
VOID RasterizeLogo(UINT32 *Buffer, UINT64 Size);
