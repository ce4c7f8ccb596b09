#include "ui/Logo.h"

#include "core/Inflate.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

// The menu background the logo is drawn on, and its channels for the blend.
#define LOGO_BACKGROUND 0x0B0C0F
#define LOGO_BACKGROUND_RED 0x0B
#define LOGO_BACKGROUND_GREEN 0x0C
#define LOGO_BACKGROUND_BLUE 0x0F

// 4 x 4 samples per pixel; coordinates are fixed point with 64 sub-units a
// pixel, so one sample cell is 16 sub-units wide.
#define SAMPLES_PER_PIXEL 4
#define SUB_UNITS_PER_PIXEL 64
#define SUB_UNITS_PER_SAMPLE 16
#define COVERAGE_LEVELS 16
// Thinner strokes would fall between the samples: at least half a sample.
#define MIN_RADIUS 8

// Set bits in a nibble: the samples one pixel covers in one sample row.
static const UINT8 kNibbleBits[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

static INT64 Min64(INT64 A, INT64 B) { return A < B ? A : B; }
static INT64 Max64(INT64 A, INT64 B) { return A > B ? A : B; }

// A logo point in sub-units of a Size-pixel square.
static INT64 ToSubUnits(INT16 Value, UINT64 Size) { return (INT64)Value * SUB_UNITS_PER_PIXEL * (INT64)Size / 1000; }

// Sets every sample of the N x N mask whose centre lies within Radius of
// the segment from (Ax, Ay) to (Bx, By). Only the samples in the segment's
// box widened by the radius are tested.
static VOID StampSegment(UINT8 *Mask, INT64 N, INT64 Ax, INT64 Ay, INT64 Bx, INT64 By, INT64 Radius) {
  const INT64 Dx = Bx - Ax;
  const INT64 Dy = By - Ay;
  const INT64 Length = Dx * Dx + Dy * Dy;
  const INT64 Radius2 = Radius * Radius;
  const INT64 Left = Max64((Min64(Ax, Bx) - Radius) / SUB_UNITS_PER_SAMPLE, 0);
  const INT64 Right = Min64(N - 1, (Max64(Ax, Bx) + Radius) / SUB_UNITS_PER_SAMPLE);
  const INT64 Top = Max64((Min64(Ay, By) - Radius) / SUB_UNITS_PER_SAMPLE, 0);
  const INT64 Bottom = Min64(N - 1, (Max64(Ay, By) + Radius) / SUB_UNITS_PER_SAMPLE);
  for (INT64 Row = Top; Row <= Bottom; Row++) {
    const INT64 Py = SUB_UNITS_PER_SAMPLE * Row + SUB_UNITS_PER_SAMPLE / 2;
    for (INT64 Column = Left; Column <= Right; Column++) {
      const INT64 Px = SUB_UNITS_PER_SAMPLE * Column + SUB_UNITS_PER_SAMPLE / 2;
      INT64 Qx = Ax;
      INT64 Qy = Ay;
      if (Length != 0) {
        // The nearest point of the segment, by the projection clamped to it.
        const INT64 T = Min64(Max64((Px - Ax) * Dx + (Py - Ay) * Dy, 0), Length);
        Qx = Ax + T * Dx / Length;
        Qy = Ay + T * Dy / Length;
      }
      const INT64 Ex = Px - Qx;
      const INT64 Ey = Py - Qy;
      if (Ex * Ex + Ey * Ey <= Radius2) {
        const UINT64 Bit = (UINT64)(Row * N + Column);
        Mask[Bit / 8] |= (UINT8)(1 << (Bit % 8));
      }
    }
  }
}

// One channel of white over the background at Coverage sixteenths.
static UINT32 Blend(UINT32 Background, UINT32 Coverage) {
  return (Background * (COVERAGE_LEVELS - Coverage) + 255 * Coverage) / COVERAGE_LEVELS;
}

LogoPoint gLogoPoints[LOGO_POINT_COUNT];
BOOLEAN gLogoPointsUnpacked;

BOOLEAN UnpackLogoPointsNow() {
  UINTN Used = 0;
  UINTN Size = 0;
  static_assert(sizeof(LogoPoint) == 4, "a step is two 16-bit numbers");
  // Little-endian numbers into the records of a little-endian machine.
  if (EFI_ERROR(InflateRaw(kPackedLogoSteps, kPackedLogoStepsSize, gLogoPoints, sizeof(gLogoPoints), &Used, &Size)) ||
      Size != sizeof(gLogoPoints)) {
    return FALSE;
  }
  for (UINTN Index = 1; Index < LOGO_POINT_COUNT; Index++) {
    gLogoPoints[Index].X = (INT16)(gLogoPoints[Index].X + gLogoPoints[Index - 1].X);
    gLogoPoints[Index].Y = (INT16)(gLogoPoints[Index].Y + gLogoPoints[Index - 1].Y);
  }
  gLogoPointsUnpacked = TRUE;
  return TRUE;
}

VOID RasterizeLogo(UINT32 *Buffer, UINT64 Size) {
  UnpackLogoPoints();
  for (UINT64 Index = 0; Index < Size * Size; Index++) {
    Buffer[Index] = LOGO_BACKGROUND;
  }
  const INT64 N = (INT64)(SAMPLES_PER_PIXEL * Size);
  PoolPtr<UINT8> Mask(static_cast<UINT8 *>(AllocateZeroPool((UINTN)((N * N + 7) / 8))));
  if (!Mask) {
    return;
  }

  for (const LogoStroke &Stroke : kLogoStrokes) {
    const UINT64 Scaled = (UINT64)Stroke.HalfWidth * SUB_UNITS_PER_PIXEL * Size;
    const INT64 Radius = Scaled < MIN_RADIUS * 1000 ? MIN_RADIUS : (INT64)(Scaled / 1000);
    const LogoPoint *Points = &kLogoPoints[Stroke.FirstPoint];
    // A single point is a segment from itself to itself: a dot.
    const UINT16 Segments = Stroke.PointCount > 1 ? Stroke.PointCount - 1 : 1;
    for (UINT16 Index = 0; Index < Segments; Index++) {
      const LogoPoint &A = Points[Index];
      const LogoPoint &B = Points[Stroke.PointCount > 1 ? Index + 1 : Index];
      StampSegment(Mask.Get(), N, ToSubUnits(A.X, Size), ToSubUnits(A.Y, Size), ToSubUnits(B.X, Size), ToSubUnits(B.Y, Size), Radius);
    }
  }

  // Each pixel's 4 x 4 samples: a nibble in each of four mask rows (rows
  // are a multiple of 4 bits long, so a pixel's nibble never straddles
  // bytes).
  const UINT8 *Bits = Mask.Get();
  for (UINT64 Y = 0; Y < Size; Y++) {
    for (UINT64 X = 0; X < Size; X++) {
      UINT32 Coverage = 0;
      for (UINT64 Row = 0; Row < SAMPLES_PER_PIXEL; Row++) {
        const UINT64 Bit = (SAMPLES_PER_PIXEL * Y + Row) * (UINT64)N + SAMPLES_PER_PIXEL * X;
        Coverage += kNibbleBits[(Bits[Bit / 8] >> (Bit % 8)) & 0xF];
      }
      if (Coverage > 0) {
        Buffer[Y * Size + X] = (Blend(LOGO_BACKGROUND_RED, Coverage) << 16) | (Blend(LOGO_BACKGROUND_GREEN, Coverage) << 8) |
                               Blend(LOGO_BACKGROUND_BLUE, Coverage);
      }
    }
  }
}
