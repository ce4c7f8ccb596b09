#include "boot/CompressedKernel.h"

#include "core/Inflate.h"
#include "core/Log.h"
#include "efi/Crc32.h"
#include "efi/Memory.h"
#include "efi/Owners.h"

namespace {

struct Magic {
  UINT32 Compression;
  UINT8 Size;
  UINT8 Bytes[KERNEL_SNIFF_SIZE];
};

// The formats the kernel's own build can compress an Image with
// (Image.gz, .zst, .xz, .lzma, .lz4, .bz2, .lzo); lz4 in both its frame
// and its legacy form, which the kernel's build writes.
const Magic kMagics[] = {
    {KERNEL_GZIP, 2, {0x1F, 0x8B}},
    {KERNEL_ZSTD, 4, {0x28, 0xB5, 0x2F, 0xFD}},
    {KERNEL_XZ, 6, {0xFD, '7', 'z', 'X', 'Z', 0x00}},
    {KERNEL_LZMA, 3, {0x5D, 0x00, 0x00}},
    {KERNEL_LZ4, 4, {0x04, 0x22, 0x4D, 0x18}},
    {KERNEL_LZ4, 4, {0x02, 0x21, 0x4C, 0x18}},
    {KERNEL_BZIP2, 3, {'B', 'Z', 'h'}},
    {KERNEL_LZO, 4, {0x89, 'L', 'Z', 'O'}},
};

// Indexed by KernelCompression.
const CHAR8 *const kNames[] = {"plain", "gzip", "zstd", "xz", "lzma", "lz4", "bzip2", "lzo"};

// RFC 1952's header flags.
const UINT8 kGzipHeaderCrc = 0x02;
const UINT8 kGzipExtra = 0x04;
const UINT8 kGzipName = 0x08;
const UINT8 kGzipComment = 0x10;
const UINT8 kGzipReserved = 0xE0;
const UINTN kGzipFixedHeader = 10;
const UINTN kGzipTrailer = 8;

UINT32 ReadLe32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | (UINT32)Bytes[1] << 8 | (UINT32)Bytes[2] << 16 | (UINT32)Bytes[3] << 24;
}

// Skips the zero-terminated field at *Offset; FALSE when it runs past Size.
BOOLEAN SkipText(const UINT8 *Data, UINTN Size, UINTN *Offset) {
  while (*Offset < Size && Data[*Offset] != 0) {
    (*Offset)++;
  }
  if (*Offset >= Size) {
    return FALSE;
  }
  (*Offset)++;
  return TRUE;
}

// The offset of the deflate data behind the header, or 0 when the header is
// damaged or runs past the trailer's room.
UINTN GzipDataOffset(const UINT8 *Data, UINTN Size) {
  const UINTN Room = Size - kGzipTrailer;
  const UINT8 Flags = Data[3];
  if ((Flags & kGzipReserved) != 0) {
    return 0;
  }
  UINTN Offset = kGzipFixedHeader;
  if ((Flags & kGzipExtra) != 0) {
    if (Offset + 2 > Room) {
      return 0;
    }
    Offset += 2 + (UINTN)(Data[Offset] | Data[Offset + 1] << 8);
  }
  if ((Flags & kGzipName) != 0 && !SkipText(Data, Room, &Offset)) {
    return 0;
  }
  if ((Flags & kGzipComment) != 0 && !SkipText(Data, Room, &Offset)) {
    return 0;
  }
  if ((Flags & kGzipHeaderCrc) != 0) {
    Offset += 2;
  }
  return Offset <= Room ? Offset : 0;
}

}  // namespace

UINT32 SniffKernelCompression(const UINT8 *Head, UINTN Size) {
  for (const Magic &Entry : kMagics) {
    if (Size >= Entry.Size && CompareMem(Head, Entry.Bytes, Entry.Size) == 0) {
      return Entry.Compression;
    }
  }
  return KERNEL_PLAIN;
}

const CHAR8 *KernelCompressionName(UINT32 Compression) {
  return Compression < sizeof(kNames) / sizeof(kNames[0]) ? kNames[Compression] : "?";
}

EFI_STATUS GunzipKernel(const UINT8 *Data, UINTN Size, UINT64 MaxSize, const CHAR16 *Path, VOID **Image, UINTN *ImageSize) {
  *Image = nullptr;
  *ImageSize = 0;
  const UINTN Offset = Size >= kGzipFixedHeader + kGzipTrailer && SniffKernelCompression(Data, Size) == KERNEL_GZIP
                           ? GzipDataOffset(Data, Size)
                           : 0;
  if (Offset == 0) {
    LogPrint("boot: %s: damaged gzip data (header)", Path);
    return EFI_LOAD_ERROR;
  }
  if (Data[2] != 8) {
    LogPrint("boot: %s: gzip method %u is not deflate", Path, (UINT32)Data[2]);
    return EFI_LOAD_ERROR;
  }

  // The trailer of a lone member ends the file; the size it gives is the
  // size of the buffer. Checked again against the member's own trailer
  // below, so data after the member cannot pass for it.
  const UINT32 Expected = ReadLe32(Data + Size - 4);
  if (Expected > MaxSize) {
    LogPrint("boot: %s: its gzip trailer gives %lu bytes, more than the %lu allowed", Path, (UINT64)Expected, MaxSize);
    return EFI_BAD_BUFFER_SIZE;
  }
  // One byte more than the trailer says, so that a stream which would
  // unpack to more stops short of the buffer's end and is caught below.
  PoolPtr<UINT8> Unpacked(static_cast<UINT8 *>(AllocatePool((UINTN)Expected + 1)));
  UINTN StreamSize = 0;
  UINTN UnpackedSize = 0;
  const EFI_STATUS Status = Unpacked ? InflateRaw(Data + Offset, Size - Offset, Unpacked.Get(), (UINTN)Expected + 1, &StreamSize, &UnpackedSize)
                                     : EFI_OUT_OF_RESOURCES;
  if (Status == EFI_OUT_OF_RESOURCES) {
    LogPrint("boot: no memory to unpack %s", Path);
    return EFI_OUT_OF_RESOURCES;
  }
  if (Status == EFI_BUFFER_TOO_SMALL) {
    LogPrint("boot: %s: damaged gzip data (more than the %lu bytes of its trailer)", Path, (UINT64)Expected);
    return EFI_LOAD_ERROR;
  }
  if (EFI_ERROR(Status)) {
    LogPrint("boot: %s: damaged gzip data (deflate stream)", Path);
    return EFI_LOAD_ERROR;
  }
  if (StreamSize > Size - Offset - kGzipTrailer) {
    LogPrint("boot: %s: damaged gzip data (no trailer)", Path);
    return EFI_LOAD_ERROR;
  }
  const UINT8 *Trailer = Data + Offset + StreamSize;
  if (UnpackedSize != Expected || ReadLe32(Trailer + 4) != Expected) {
    LogPrint("boot: %s: damaged gzip data (%lu bytes unpacked, the trailer says %lu)", Path, (UINT64)UnpackedSize,
             (UINT64)ReadLe32(Trailer + 4));
    return EFI_LOAD_ERROR;
  }
  const UINT32 Crc = Crc32(0, Unpacked.Get(), UnpackedSize);
  if (Crc != ReadLe32(Trailer)) {
    LogPrint("boot: %s: CRC-32 %08x of the unpacked data, the trailer says %08x", Path, Crc, ReadLe32(Trailer));
    return EFI_CRC_ERROR;
  }
  *Image = Unpacked.Release();
  *ImageSize = UnpackedSize;
  return EFI_SUCCESS;
}
