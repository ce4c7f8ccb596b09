/*
 * Builds a quoted JSON string byte by byte, copying valid UTF-8 sequences whole and escaping
 * control characters and stray bytes. A strict sequence check decides how far each step advances.
 */
#include "tools/tolvarctl/JsonText.h"

#include <cstdio>
#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at Text[0], or 0.
size_t Utf8SequenceLength(const unsigned char *Text, size_t Left) {
  unsigned char Lead = Text[0];
  size_t Length;
  unsigned Minimum;
  unsigned Value;
  // Leads 0xC0 and 0xC1 could only begin overlong forms, and those above 0xF4 only values past
  // U+10FFFF.
  if (Lead >= 0xC2 && Lead <= 0xDF) {
    Length = 2, Minimum = 0x80, Value = Lead & 0x1F;
  } else if (Lead >= 0xE0 && Lead <= 0xEF) {
    Length = 3, Minimum = 0x800, Value = Lead & 0x0F;
  } else if (Lead >= 0xF0 && Lead <= 0xF4) {
    Length = 4, Minimum = 0x10000, Value = Lead & 0x07;
  } else {
    return 0;
  }
  // Checked before the loop so that a sequence cut off by the end is never read past Left.
  if (Left < Length) {
    return 0;
  }
  for (size_t Index = 1; Index < Length; Index++) {
    if ((Text[Index] & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    Value = (Value << 6) | (Text[Index] & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  if (Value < Minimum || (Value >= 0xD800 && Value <= 0xDFFF) || Value > 0x10FFFF) {
    return 0;
  }
  return Length;
}

}  // namespace

void PrintJsonString(std::string &Out, const char *Text) {
  Out += '"';
  const unsigned char *Bytes = reinterpret_cast<const unsigned char *>(Text);
  size_t Left = std::strlen(Text);
  while (Left > 0) {
    unsigned char Byte = Bytes[0];
    size_t Length = 1;
    char Escape[8];
    if (Byte == '"' || Byte == '\\') {
      Out += '\\';
      Out += static_cast<char>(Byte);
    } else if (Byte == '\n') {
      Out += "\\n";
    } else if (Byte == '\r') {
      Out += "\\r";
    } else if (Byte == '\t') {
      Out += "\\t";
    } else if (Byte < 0x20 || Byte == 0x7F) {
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", Byte);
      Out += Escape;
    } else if (Byte < 0x80) {
      Out += static_cast<char>(Byte);
    } else if ((Length = Utf8SequenceLength(Bytes, Left)) != 0) {
      Out.append(reinterpret_cast<const char *>(Bytes), Length);
    } else {
      Length = 1;
      std::snprintf(Escape, sizeof(Escape), "\\u%04x", Byte);
      Out += Escape;
    }
    Bytes += Length;
    Left -= Length;
  }
  Out += '"';
}
