// libFuzzer target for the check of kext executables: the input, in a heap
// block of exactly its size so that the sanitizer sees any read past it,
// goes to CheckKextExecutable, whose answer must equal that of a plain
// reference reading of the rules with 64-bit arithmetic.
#include <cstdint>
#include <cstring>
#include <memory>

#include "boot/KextExecutable.h"

namespace {

const size_t kMaxInput = 1 << 20;

uint64_t Field(const uint8_t *Data, size_t Offset) {
  return uint64_t(Data[Offset]) | uint64_t(Data[Offset + 1]) << 8 | uint64_t(Data[Offset + 2]) << 16 |
         uint64_t(Data[Offset + 3]) << 24;
}

bool Reference(const uint8_t *Data, size_t Size) {
  if (Size < 32 || Field(Data, 0) != 0xFEEDFACF || Field(Data, 4) != 0x0100000C || Field(Data, 12) != 11) {
    return false;
  }
  const uint64_t Subtype = Field(Data, 8) & 0xFFFFFF;
  if (Subtype != 0 && Subtype != 2) {
    return false;
  }
  const uint64_t Count = Field(Data, 16);
  const uint64_t Area = Field(Data, 20);
  if (32 + Area > Size || Count * 8 > Area) {
    return false;
  }
  uint64_t Offset = 32;
  for (uint64_t Command = 0; Command < Count; Command++) {
    if (Offset + 8 > 32 + Area) {
      return false;
    }
    const uint64_t CommandSize = Field(Data, Offset + 4);
    if (CommandSize < 8 || CommandSize % 8 != 0 || Offset + CommandSize > 32 + Area) {
      return false;
    }
    Offset += CommandSize;
  }
  return Offset == 32 + Area;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  std::unique_ptr<uint8_t[]> Copy(new uint8_t[Size == 0 ? 1 : Size]);
  if (Size > 0) {
    std::memcpy(Copy.get(), Data, Size);
  }
  const bool Valid = CheckKextExecutable(Copy.get(), Size) != FALSE;
  if (Valid != Reference(Copy.get(), Size)) {
    __builtin_trap();
  }
  return 0;
}
