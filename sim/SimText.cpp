#include "sim/SimText.h"

std::string SimUtf16ToUtf8(const std::u16string &Text) {
  std::string Result;
  Result.reserve(Text.size());
  for (char16_t Unit : Text) {
    // Firmware text is UCS-2: every code unit is one character, surrogates
    // included, so each is encoded on its own.
    const unsigned Code = Unit;
    if (Code < 0x80) {
      Result += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Result += static_cast<char>(0xC0 | (Code >> 6));
      Result += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Result += static_cast<char>(0xE0 | (Code >> 12));
      Result += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Result += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return Result;
}

size_t SimStrLen16(const CHAR16 *Text, size_t Max) {
  size_t Length = 0;
  while (Length < Max && Text[Length] != 0) {
    Length++;
  }
  return Length;
}
