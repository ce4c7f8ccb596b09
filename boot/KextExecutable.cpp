#include "boot/KextExecutable.h"

namespace {

// Mach-O fields are little-endian; read byte by byte, the header need not
// be aligned.
UINT32 ReadLittle32(const UINT8 *Bytes) {
  return (UINT32)Bytes[0] | ((UINT32)Bytes[1] << 8) | ((UINT32)Bytes[2] << 16) | ((UINT32)Bytes[3] << 24);
}

}  // namespace

BOOLEAN CheckKextExecutable(const VOID *Bytes, UINTN Size) {
  const UINT8 *Data = static_cast<const UINT8 *>(Bytes);
  if (Data == nullptr || Size < MACH_HEADER_64_SIZE) {
    return FALSE;
  }
  if (ReadLittle32(Data) != MH_MAGIC_64 || ReadLittle32(Data + 4) != CPU_TYPE_ARM64 ||
      ReadLittle32(Data + 12) != MH_KEXT_BUNDLE || (ReadLittle32(Data + 8) & 0x00FFFFFDU) != 0) {
    return FALSE;
  }
  const UINT32 CommandCount = ReadLittle32(Data + 16);
  const UINT32 CommandsSize = ReadLittle32(Data + 20);
  if (CommandsSize > Size - MACH_HEADER_64_SIZE || CommandCount > CommandsSize / 8) {
    return FALSE;
  }
  const UINTN End = MACH_HEADER_64_SIZE + (UINTN)CommandsSize;
  UINTN Offset = MACH_HEADER_64_SIZE;
  for (UINT32 Command = 0; Command < CommandCount; Command++) {
    if (End - Offset < 8) {
      return FALSE;
    }
    const UINT32 CommandSize = ReadLittle32(Data + Offset + 4);
    if (CommandSize < 8 || CommandSize % 8 != 0 || CommandSize > End - Offset) {
      return FALSE;
    }
    Offset += CommandSize;
  }
  return Offset == End ? TRUE : FALSE;
}
