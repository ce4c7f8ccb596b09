/*
 * Simulates a graphics output device whose screen is a vector of 32-bit words, one per pixel,
 * packed row after row. SetMode sizes and clears that vector and points the protocol's mode record
 * at it; the constructor runs it once, so there is a screen from the start. Blt calls pass through
 * a wrapper that logs each with its status, and DoBlt moves the pixels. The remaining methods let
 * a test inspect the result, pixel by pixel, by counts or as a PNG file, all reading the same
 * words that code writing straight to the frame buffer would change.
 */
#include "sim/SimGop.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include "efi/Globals.h"
#include "sim/HostRuntime.h"

namespace {

template <auto Method>
using GopThunk = SimMethodThunk<EFI_GRAPHICS_OUTPUT_PROTOCOL, Method>;

// Packs a pixel as 0x00RRGGBB: red 0x11, green 0x22, blue 0x33 give 0x00112233. On a little-endian
// host the bytes in memory are then 33 22 11 00, the blue-green-red-reserved order that FillInfo
// announces. The pixel's reserved byte is dropped.
UINT32 PixelWord(const EFI_GRAPHICS_OUTPUT_BLT_PIXEL &Pixel) {
  return (static_cast<UINT32>(Pixel.Red) << 16) | (static_cast<UINT32>(Pixel.Green) << 8) | Pixel.Blue;
}

// The inverse of PixelWord. The initialisers follow the struct's field order, blue first, and
// reserved comes back as 0.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL BltPixel(UINT32 Word) {
  return EFI_GRAPHICS_OUTPUT_BLT_PIXEL{static_cast<UINT8>(Word), static_cast<UINT8>(Word >> 8), static_cast<UINT8>(Word >> 16), 0};
}

}  // namespace

SimGop::SimGop(UINT32 Width, UINT32 Height) {
  Bound_.Self = this;
  Bound_.Interface.QueryMode = GopThunk<&SimGop::QueryMode>::Call;
  Bound_.Interface.SetMode = GopThunk<&SimGop::SetMode>::Call;
  Bound_.Interface.Blt = GopThunk<&SimGop::Blt>::Call;
  Bound_.Interface.Mode = &Mode_;
  std::memset(&Mode_, 0, sizeof(Mode_));
  // Mode_ points at Info_ for the object's whole life; SetMode rewrites the record in place, so
  // this pointer needs no update.
  Mode_.Info = &Info_;
  Mode_.SizeOfInfo = sizeof(Info_);
  // Mode 0 has to be in the list before SetMode(0) below, which refuses numbers past its end.
  Modes_.emplace_back(Width, Height);
  Mode_.MaxMode = 1;
  if (EFI_ERROR(SetMode(0))) {
    SimFatal("cannot set the first graphics mode");
  }
}

// Only extends the list; the current mode and the screen stay as they are. The first call after
// construction returns 1, as mode 0 came from the constructor.
UINT32 SimGop::AddMode(UINT32 Width, UINT32 Height) {
  Modes_.emplace_back(Width, Height);
  Mode_.MaxMode = static_cast<UINT32>(Modes_.size());
  return Mode_.MaxMode - 1;
}

void SimGop::FillInfo(UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const {
  std::memset(Info, 0, sizeof(*Info));
  Info->Version = 0;
  Info->HorizontalResolution = Width;
  Info->VerticalResolution = Height;
  Info->PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
  // Rows have no padding, which is what lets the drawing code find a pixel at Y * Width + X.
  Info->PixelsPerScanLine = Width;
}

EFI_STATUS SimGop::QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= Modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // The record is the caller's, from the pool, freed with FreePool.
  VOID *Buffer = nullptr;
  EFI_STATUS Status = gBS->AllocatePool(EfiBootServicesData, sizeof(**Info), &Buffer);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(Buffer);
  FillInfo(Modes_[ModeNumber].first, Modes_[ModeNumber].second, *Info);
  *SizeOfInfo = sizeof(**Info);
  return EFI_SUCCESS;
}

EFI_STATUS SimGop::SetMode(UINT32 ModeNumber) {
  if (ModeNumber >= Modes_.size()) {
    return EFI_UNSUPPORTED;
  }
  const auto [Width, Height] = Modes_[ModeNumber];
  Mode_.Mode = ModeNumber;
  // At 800 x 600 the frame buffer is 800 * 600 * 4 = 1,920,000 bytes.
  FillInfo(Width, Height, &Info_);
  Mode_.FrameBufferSize = static_cast<UINTN>(Width) * Height * sizeof(UINT32);
  // Setting a mode clears the screen to black.
  Pixels_.assign(static_cast<size_t>(Width) * Height, 0);
  // Resizing may move the vector's storage, so the base is taken after the assign. Code that kept
  // the base from before a mode change must read it again.
  Mode_.FrameBufferBase = reinterpret_cast<EFI_PHYSICAL_ADDRESS>(Pixels_.data());
  return EFI_SUCCESS;
}

bool SimGop::OnScreen(UINTN X, UINTN Y, UINTN Width, UINTN Height) const {
  // Subtracts rather than adds, so huge coordinates cannot wrap round and pass. On a screen 800
  // wide, X 700 with Width 100 fits (100 <= 100) and Width 101 does not; X 801 fails the first
  // test before 800 - 801 is evaluated. The this-> is needed because the parameters hide the
  // methods of the same name.
  return X <= this->Width() && Width <= this->Width() - X && Y <= this->Height() && Height <= this->Height() - Y;
}

EFI_STATUS SimGop::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                       UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  // DoBlt returns from many places; calling it from here gives each call exactly one log entry,
  // refused ones included.
  const EFI_STATUS Status = DoBlt(BltBuffer, BltOperation, SourceX, SourceY, DestinationX, DestinationY, Width, Height, Delta);
  Blts_.push_back(SimGopBlt{BltOperation, DestinationX, DestinationY, Width, Height, Status});
  return Status;
}

EFI_STATUS SimGop::DoBlt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX,
                         UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta) {
  if (Width == 0 || Height == 0) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta is the buffer's bytes per row; 0 means the buffer is exactly
  // Width pixels wide.
  const UINTN Stride = Delta == 0 ? Width : Delta / sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  const UINTN ScreenWidth = this->Width();
  switch (BltOperation) {
    case EfiBltVideoFill: {
      // A fill uses only the first pixel of BltBuffer and ignores the source coordinates and
      // Delta.
      if (BltBuffer == nullptr || !OnScreen(DestinationX, DestinationY, Width, Height)) {
        return EFI_INVALID_PARAMETER;
      }
      const UINT32 Word = PixelWord(*BltBuffer);
      for (UINTN Row = 0; Row < Height; Row++) {
        UINT32 *Line = &Pixels_[(DestinationY + Row) * ScreenWidth + DestinationX];
        std::fill(Line, Line + Width, Word);
      }
      return EFI_SUCCESS;
    }
    case EfiBltBufferToVideo: {
      // The row must hold the offset as well as the width: Delta 400 is a stride of 100 pixels, so
      // SourceX 90 with Width 20 is refused (100 < 110). With Delta 0 the stride equals Width, so
      // any SourceX above 0 is refused. The buffer's row count is not passed in; the caller must
      // supply SourceY + Height rows.
      if (BltBuffer == nullptr || !OnScreen(DestinationX, DestinationY, Width, Height) || Stride < SourceX + Width) {
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN Row = 0; Row < Height; Row++) {
        const EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Source = BltBuffer + (SourceY + Row) * Stride + SourceX;
        UINT32 *Line = &Pixels_[(DestinationY + Row) * ScreenWidth + DestinationX];
        for (UINTN Column = 0; Column < Width; Column++) {
          Line[Column] = PixelWord(Source[Column]);
        }
      }
      return EFI_SUCCESS;
    }
    case EfiBltVideoToBltBuffer: {
      // Here the buffer is the destination, so the stride is tested against DestinationX and the
      // screen bounds against the source rectangle.
      if (BltBuffer == nullptr || !OnScreen(SourceX, SourceY, Width, Height) || Stride < DestinationX + Width) {
        return EFI_INVALID_PARAMETER;
      }
      for (UINTN Row = 0; Row < Height; Row++) {
        const UINT32 *Line = &Pixels_[(SourceY + Row) * ScreenWidth + SourceX];
        EFI_GRAPHICS_OUTPUT_BLT_PIXEL *Target = BltBuffer + (DestinationY + Row) * Stride + DestinationX;
        for (UINTN Column = 0; Column < Width; Column++) {
          Target[Column] = BltPixel(Line[Column]);
        }
      }
      return EFI_SUCCESS;
    }
    case EfiBltVideoToVideo: {
      // BltBuffer is not used and may be null. Both rectangles are checked before the copy is
      // allocated, which keeps its size within that of the screen.
      if (!OnScreen(SourceX, SourceY, Width, Height) || !OnScreen(DestinationX, DestinationY, Width, Height)) {
        return EFI_INVALID_PARAMETER;
      }
      // Through a copy, so overlapping rectangles come out right.
      std::vector<UINT32> Copy(Width * Height);
      // The whole source is read before anything is written. Moving rows 0 to 9 down by one
      // directly, top row first, would overwrite row 1 before it was read.
      for (UINTN Row = 0; Row < Height; Row++) {
        std::memcpy(&Copy[Row * Width], &Pixels_[(SourceY + Row) * ScreenWidth + SourceX], Width * sizeof(UINT32));
      }
      for (UINTN Row = 0; Row < Height; Row++) {
        std::memcpy(&Pixels_[(DestinationY + Row) * ScreenWidth + DestinationX], &Copy[Row * Width], Width * sizeof(UINT32));
      }
      return EFI_SUCCESS;
    }
    default:
      return EFI_INVALID_PARAMETER;
  }
}

// Returns the 0x00RRGGBB word. Coordinates off the screen are treated as a mistake in the test and
// reported as fatal.
UINT32 SimGop::Pixel(UINT32 X, UINT32 Y) const {
  if (X >= Width() || Y >= Height()) {
    SimFatal("a pixel outside the simulated screen was read");
  }
  return Pixels_[static_cast<size_t>(Y) * Width() + X];
}

UINTN SimGop::CountOtherThan(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, UINT32 Colour) const {
  UINTN Count = 0;
  // The rectangle is clipped to the screen, so Pixel is not asked for anything outside it: on a
  // screen 800 wide, X 790 with Width 20 looks at columns 790 to 799. Colour is compared as a
  // whole word in PixelWord's layout.
  for (UINT32 Row = Y; Row < Y + Height && Row < this->Height(); Row++) {
    for (UINT32 Column = X; Column < X + Width && Column < this->Width(); Column++) {
      Count += Pixel(Column, Row) != Colour ? 1 : 0;
    }
  }
  return Count;
}

UINTN SimGop::RefusedBltCount() const {
  UINTN Count = 0;
  for (const SimGopBlt &Call : Blts_) {
    Count += EFI_ERROR(Call.Status) ? 1 : 0;
  }
  return Count;
}

bool SimGop::SavePng(const std::string &Path) const {
  FILE *File = std::fopen(Path.c_str(), "wb");
  if (File == nullptr) {
    return false;
  }
  png_structp Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop PngInfo = Png != nullptr ? png_create_info_struct(Png) : nullptr;
  bool Written = false;
  // Declared before setjmp: libpng reports errors by longjmp, which must
  // not jump over a destructor.
  std::vector<png_byte> Row(static_cast<size_t>(Width()) * 3);
  // setjmp returns 0 at first; a libpng error jumps back here with a non-zero value, skips the
  // block and leaves Written false, so clean-up below runs either way.
  if (PngInfo != nullptr && setjmp(png_jmpbuf(Png)) == 0) {
    png_init_io(Png, File);
    png_set_IHDR(Png, PngInfo, Width(), Height(), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(Png, PngInfo);
    for (UINT32 Y = 0; Y < Height(); Y++) {
      for (UINT32 X = 0; X < Width(); X++) {
        const UINT32 Word = Pixel(X, Y);
        // Three bytes per pixel, red first as PNG wants it, so pixel 2 fills bytes 6 to 8.
        Row[X * 3] = static_cast<png_byte>(Word >> 16);
        Row[X * 3 + 1] = static_cast<png_byte>(Word >> 8);
        Row[X * 3 + 2] = static_cast<png_byte>(Word);
      }
      png_write_row(Png, Row.data());
    }
    png_write_end(Png, nullptr);
    // Set after the last libpng write, so an error at any earlier step still reports failure.
    Written = true;
  }
  png_destroy_write_struct(&Png, &PngInfo);
  // fclose stands first so that the file is closed even when writing failed; its result counts
  // because buffered data may only reach the disk then. A failed save can leave a partial file
  // behind.
  return std::fclose(File) == 0 && Written;
}
