// Instructions that unpacking a gzip'd kernel costs: GunzipKernel on the
// file given (scripts/bench.sh --boot gives the e2e scenarios' gzip'd
// Debian kernel), its CRC-32 part alone, and, for scale, zlib's inflate of
// the same file with its own CRC-32. Counted by callgrind: scripts/bench.sh
// runs this under valgrind and prints each part's count. On this host the
// CRC-32 takes the byte-wise loop; the device's takes eight bytes an
// instruction. Without valgrind it only runs; it asserts nothing.
#include <valgrind/callgrind.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "boot/CompressedKernel.h"
#include "efi/Crc32.h"
#include "efi/Memory.h"
#include "sim/SimFirmware.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s KERNEL.gz\n", argv[0]);
    return 2;
  }
  std::ifstream File(argv[1], std::ios::binary);
  const std::vector<UINT8> Packed((std::istreambuf_iterator<char>(File)), std::istreambuf_iterator<char>());
  if (Packed.size() < 18) {
    std::fprintf(stderr, "bench: %s is no gzip file\n", argv[1]);
    return 1;
  }
  SimFirmwareOptions Options;
  Options.SerialPort = false;
  SimFirmware Sim(Options);

  VOID *Image = nullptr;
  UINTN Size = 0;
  CALLGRIND_ZERO_STATS;
  const EFI_STATUS Status = GunzipKernel(Packed.data(), Packed.size(), 0x10000000ULL, u"kernel", &Image, &Size);
  CALLGRIND_DUMP_STATS_AT("gunzip-kernel (libdeflate)");
  if (EFI_ERROR(Status)) {
    std::fprintf(stderr, "bench: %s does not unpack\n", argv[1]);
    return 1;
  }
  CALLGRIND_ZERO_STATS;
  const UINT32 Crc = Crc32(0, Image, Size);
  CALLGRIND_DUMP_STATS_AT("crc32 of the unpacked kernel");

  std::vector<UINT8> Out(Size);
  z_stream Stream = {};
  CALLGRIND_ZERO_STATS;
  inflateInit2(&Stream, 16 + MAX_WBITS);
  Stream.next_in = const_cast<UINT8 *>(Packed.data());
  Stream.avail_in = static_cast<uInt>(Packed.size());
  Stream.next_out = Out.data();
  Stream.avail_out = static_cast<uInt>(Out.size());
  const int Inflated = inflate(&Stream, Z_FINISH);
  inflateEnd(&Stream);
  CALLGRIND_DUMP_STATS_AT("zlib inflate, for scale");
  FreePool(Image);
  if (Inflated != Z_STREAM_END) {
    std::fprintf(stderr, "bench: zlib does not unpack %s\n", argv[1]);
    return 1;
  }
  std::printf("unpacked %zu bytes to %lu, CRC-32 %08x\n", Packed.size(), static_cast<unsigned long>(Size), Crc);
  return 0;
}
