// Kernels that come compressed: Ubuntu's and Fedora's arm64 vmlinuz and
// Android's Image.gz are a gzip'd EFI-stub Image, which the firmware's
// LoadImage refuses. A gzip kernel is unpacked in memory and booted as the
// image inside; other compressions are named and refused.
#pragma once

#include "efi/Types.h"

enum KernelCompression : UINT32 {
  KERNEL_PLAIN = 0,  // no compression this code knows: the file goes to LoadImage as it is
  KERNEL_GZIP,
  KERNEL_ZSTD,
  KERNEL_XZ,
  KERNEL_LZMA,
  KERNEL_LZ4,
  KERNEL_BZIP2,
  KERNEL_LZO,
};

// Bytes at the start of a file that tell every format apart.
#define KERNEL_SNIFF_SIZE 6

// The compression whose magic number begins the Size bytes at Head (Size
// may be less than KERNEL_SNIFF_SIZE, for a short file); KERNEL_PLAIN for
// anything else, a PE image among them.
UINT32 SniffKernelCompression(const UINT8 *Head, UINTN Size);

// The format's name as the log shows it ("gzip", "xz", ...).
const CHAR8 *KernelCompressionName(UINT32 Compression);

// Unpacks the gzip file (RFC 1952) of Size bytes at Data, named Path in the
// log lines, into a new pool buffer (*Image, *ImageSize; the caller frees
// it), at most MaxSize bytes. The first member is unpacked; its trailer's
// CRC-32 and size must match what came out. Each failure is logged as one
// line naming Path; *Image is null then.
//   EFI_LOAD_ERROR        not a gzip file of deflate data, or damaged data
//                         ("boot: %s: damaged gzip data (...)")
//   EFI_CRC_ERROR         the CRC-32 does not match the trailer's
//   EFI_BAD_BUFFER_SIZE   the trailer gives more than MaxSize bytes
//   EFI_OUT_OF_RESOURCES  no memory for the image or the decompressor
EFI_STATUS GunzipKernel(const UINT8 *Data, UINTN Size, UINT64 MaxSize, const CHAR16 *Path, VOID **Image, UINTN *ImageSize);
