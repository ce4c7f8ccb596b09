// A graphics device: EFI_GRAPHICS_OUTPUT_PROTOCOL with a list of modes and
// a frame buffer that Blt writes, the way the firmware's GOP driver for a
// plain frame buffer behaves.
//
// Pixels are kept as 0x00RRGGBB words, the Blt pixel layout read as a
// little-endian word. Blt is as strict as a real driver: a rectangle that
// leaves the screen, a zero size or an unknown operation is refused with
// EFI_INVALID_PARAMETER (and counted), so a drawing bug shows up in tests.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "efi/protocols/GraphicsOutput.h"
#include "sim/SimThunk.h"

class SimProtocolDatabase;

struct SimGopBlt {
  EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation;
  UINTN DestinationX, DestinationY, Width, Height;
  EFI_STATUS Status;
};

class SimGop {
 public:
  // Starts in mode 0 of Width x Height with a black screen.
  SimGop(UINT32 Width, UINT32 Height);
  SimGop(const SimGop &) = delete;
  SimGop &operator=(const SimGop &) = delete;

  EFI_GRAPHICS_OUTPUT_PROTOCOL *Protocol() { return &Bound_.Interface; }

  // Adds a mode SetMode can switch to; returns its number.
  UINT32 AddMode(UINT32 Width, UINT32 Height);

  UINT32 Width() const { return Info_.HorizontalResolution; }
  UINT32 Height() const { return Info_.VerticalResolution; }
  // The pixel at (X, Y) as 0xRRGGBB; fatal outside the screen.
  UINT32 Pixel(UINT32 X, UINT32 Y) const;
  const std::vector<UINT32> &Pixels() const { return Pixels_; }
  // Pixels of the rectangle that are not Colour.
  UINTN CountOtherThan(UINT32 X, UINT32 Y, UINT32 Width, UINT32 Height, UINT32 Colour) const;

  // Every Blt call, refused ones included, and how many were refused.
  const std::vector<SimGopBlt> &Blts() const { return Blts_; }
  UINTN RefusedBltCount() const;
  void ClearBlts() { Blts_.clear(); }

  // Writes the screen as an 8-bit RGB PNG; false when the file cannot be
  // written.
  bool SavePng(const std::string &Path) const;

 private:
  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN *SizeOfInfo, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info);
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                 UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
  EFI_STATUS DoBlt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL *BltBuffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION BltOperation, UINTN SourceX, UINTN SourceY,
                   UINTN DestinationX, UINTN DestinationY, UINTN Width, UINTN Height, UINTN Delta);
  bool OnScreen(UINTN X, UINTN Y, UINTN Width, UINTN Height) const;
  void FillInfo(UINT32 Width, UINT32 Height, EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Info) const;

  SimBound<EFI_GRAPHICS_OUTPUT_PROTOCOL, SimGop> Bound_;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE Mode_;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info_;
  std::vector<std::pair<UINT32, UINT32>> Modes_;
  std::vector<UINT32> Pixels_;
  std::vector<SimGopBlt> Blts_;
};
