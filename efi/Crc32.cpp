#include "efi/Crc32.h"

// A table for the byte-wise form, built on first use: built at run time it
// costs no bytes in the image.
static UINT32 mCrc32Table[256];

static UINT32 Crc32Bytewise(UINT32 Crc, const UINT8 *Data, UINTN Size) {
  if (mCrc32Table[1] == 0) {
    for (UINT32 Byte = 0; Byte < 256; Byte++) {
      UINT32 Value = Byte;
      for (UINT32 Bit = 0; Bit < 8; Bit++) {
        Value = (Value >> 1) ^ ((Value & 1) != 0 ? 0xEDB88320U : 0);
      }
      mCrc32Table[Byte] = Value;
    }
  }
  for (; Size != 0; Size--) {
    Crc = mCrc32Table[(Crc ^ *Data++) & 0xFF] ^ (Crc >> 8);
  }
  return Crc;
}

#if defined(__aarch64__)
// The CRC32 instructions (optional in ARMv8.0, present in every core this
// runs on in practice, mandatory from ARMv8.1) take eight bytes a step.
__attribute__((target("crc"))) static UINT32 Crc32Instructions(UINT32 Crc, const UINT8 *Data, UINTN Size) {
  for (; Size != 0 && ((UINTN)Data & 7) != 0; Size--) {
    Crc = __builtin_arm_crc32b(Crc, *Data++);
  }
  // Aligned now: the image is built for strict alignment, which would
  // otherwise read each word a byte at a time.
  const UINT64 *Words = static_cast<const UINT64 *>(__builtin_assume_aligned(Data, 8));
  for (; Size >= 8; Size -= 8) {
    Crc = __builtin_arm_crc32d(Crc, *Words++);
  }
  Data = reinterpret_cast<const UINT8 *>(Words);
  for (; Size != 0; Size--) {
    Crc = __builtin_arm_crc32b(Crc, *Data++);
  }
  return Crc;
}

static BOOLEAN HasCrc32Instructions() {
  UINT64 Features;
  // ID_AA64ISAR0_EL1 bits 19:16: 1 when the CRC32 instructions are there.
  __asm__("mrs %0, id_aa64isar0_el1" : "=r"(Features));
  return ((Features >> 16) & 0xF) != 0;
}
#endif

UINT32 Crc32(UINT32 Crc, const VOID *Data, UINTN Size) {
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  Crc = ~Crc;
#if defined(__aarch64__)
  if (HasCrc32Instructions()) {
    return ~Crc32Instructions(Crc, Bytes, Size);
  }
#endif
  return ~Crc32Bytewise(Crc, Bytes, Size);
}
