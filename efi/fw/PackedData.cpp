#include "efi/fw/PackedData.h"

#include <libdeflate.h>

#include "efi/Crc32.h"
#include "efi/Memory.h"

// The bounds of the packed data, set by efi/fw/aa64.lds.
extern "C" __attribute__((visibility("hidden"))) UINT8 __PackedStart[];
extern "C" __attribute__((visibility("hidden"))) UINT8 __PackedEnd[];

// What elf2efi puts at __PackedStart in the file, followed by the raw
// deflate stream. The stream unpacks to the data's bytes and then a table of
// its pointers: one 16-bit step each, in 8-byte units from the previous one
// (the first from __PackedStart). The firmware's loader cannot relocate them
// (it would see only the packed bytes), so they are relocated here; their
// values are link-time addresses, and the image is linked at 0.
struct PackedDataHeader {
  UINT32 Rva;              // __PackedStart's link-time address
  UINT32 StreamSize;       // bytes of deflate stream after the header
  UINT32 PointerCount;     // entries of the pointer table
  UINT32 Crc32;            // of everything the stream unpacks to
};

BOOLEAN UnpackImageData() {
  const UINTN DataSize = (UINTN)(__PackedEnd - __PackedStart);
  if (DataSize == 0) {
    return TRUE;
  }
  PackedDataHeader Header;
  if (DataSize < sizeof(Header)) {
    return FALSE;
  }
  CopyMem(&Header, __PackedStart, sizeof(Header));
  if (Header.StreamSize > DataSize - sizeof(Header)) {
    return FALSE;
  }
  // Unpacked beside the stream, which lies where the data goes.
  const UINTN UnpackedSize = DataSize + Header.PointerCount * sizeof(UINT16);
  UINT8 *Unpacked = static_cast<UINT8 *>(AllocatePool(UnpackedSize));
  if (Unpacked == nullptr) {
    return FALSE;
  }
  libdeflate_decompressor *State = libdeflate_alloc_decompressor();
  size_t Used = 0;
  size_t Produced = 0;
  libdeflate_result Result = LIBDEFLATE_BAD_DATA;
  if (State != nullptr) {
    Result = libdeflate_deflate_decompress_ex(State, __PackedStart + sizeof(Header), Header.StreamSize, Unpacked,
                                              UnpackedSize, &Used, &Produced);
    libdeflate_free_decompressor(State);
  }
  const BOOLEAN Intact = Result == LIBDEFLATE_SUCCESS && Used == Header.StreamSize && Produced == UnpackedSize &&
                         Crc32(0, Unpacked, UnpackedSize) == Header.Crc32;
  if (Intact) {
    CopyMem(__PackedStart, Unpacked, DataSize);
    const UINTN ImageBase = (UINTN)__PackedStart - Header.Rva;
    const UINT8 *Steps = Unpacked + DataSize;
    UINT8 *Slot = __PackedStart;
    for (UINTN Index = 0; Index < Header.PointerCount; Index++) {
      Slot += 8 * (Steps[2 * Index] | (UINTN)Steps[2 * Index + 1] << 8);
      *reinterpret_cast<UINT64 *>(Slot) += ImageBase;
    }
  }
  FreePool(Unpacked);
  return Intact;
}
