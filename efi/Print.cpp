// The PrintLib-dialect formatter.
//
// One engine serves the CHAR8 and the CHAR16 variants: the format is always
// CHAR8, and each output character passes through PrintOutput, which either
// narrows it to its low byte or stores it whole. The engine never reads or
// writes past the room it was given and stops formatting once the room is
// used up, so a cut line costs nothing extra.
#include "efi/Print.h"

#include "efi/Memory.h"

namespace {

// Upper-case digits throughout: the dialect prints hex (and so GUIDs and
// unknown status codes) that way.
const CHAR8 kHexDigits[] = "0123456789ABCDEF";

const CHAR8 kNullString[] = "<null string>";
const CHAR8 kNullGuid[] = "<null guid>";

// Success and the warnings, indexed by code.
const CHAR8 *const kWarningNames[] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
    "Warning File System",
    "Warning Reset Required",
};

// The errors, indexed by code - 1.
const CHAR8 *const kErrorNames[] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
    "IP Address Conflict",  "HTTP Error",
};

// Field flags of one directive.
enum : UINT32 {
  FIELD_LEFT_JUSTIFY = 0x01,
  FIELD_ZERO_FILL = 0x02,
  FIELD_PLUS_SIGN = 0x04,
  FIELD_BLANK_SIGN = 0x08,
  FIELD_THOUSANDS = 0x10,
  FIELD_LONG = 0x20,
  FIELD_HAS_WIDTH = 0x40,
  FIELD_HAS_PRECISION = 0x80,
};

struct PrintField {
  UINT32 Flags;
  UINTN Width;
  UINTN Precision;
};

// A width or precision larger than any buffer; keeps the digit parser and
// the padding arithmetic away from overflow.
const UINTN kFieldLimit = 0x40000000;

// The destination: exactly one of Ascii and Unicode is set. Room counts the
// characters that fit before the terminating zero.
struct PrintOutput {
  CHAR8 *Ascii;
  CHAR16 *Unicode;
  UINTN Room;
  UINTN Count;

  BOOLEAN Full() const { return Count >= Room; }

  VOID Put(UINT32 Character) {
    if (Count >= Room) {
      return;
    }
    if (Ascii != nullptr) {
      Ascii[Count] = (CHAR8)(Character & 0xFF);
    } else {
      Unicode[Count] = (CHAR16)(Character & 0xFFFF);
    }
    Count++;
  }

  VOID Repeat(UINT32 Character, UINTN Times) {
    for (; Times > 0 && !Full(); Times--) {
      Put(Character);
    }
  }

  VOID Terminate() {
    if (Ascii != nullptr) {
      Ascii[Count] = '\0';
    } else {
      Unicode[Count] = 0;
    }
  }
};

// A text argument: CHAR8 or CHAR16 characters, zero-terminated.
struct PrintText {
  const CHAR8 *Narrow;
  const CHAR16 *Wide;

  UINT32 At(UINTN Index) const { return Narrow != nullptr ? (UINT8)Narrow[Index] : (UINT32)Wide[Index]; }
};

VOID PadBefore(PrintOutput &Out, const PrintField &Field, UINTN Length) {
  if ((Field.Flags & (FIELD_HAS_WIDTH | FIELD_LEFT_JUSTIFY)) == FIELD_HAS_WIDTH && Field.Width > Length) {
    Out.Repeat(' ', Field.Width - Length);
  }
}

VOID PadAfter(PrintOutput &Out, const PrintField &Field, UINTN Length) {
  if ((Field.Flags & (FIELD_HAS_WIDTH | FIELD_LEFT_JUSTIFY)) == (FIELD_HAS_WIDTH | FIELD_LEFT_JUSTIFY) &&
      Field.Width > Length) {
    Out.Repeat(' ', Field.Width - Length);
  }
}

// Text fields: the precision is the most characters taken from the text,
// the width the least characters the field occupies. Under a precision the
// text need not end with a zero: nothing past the precision is read.
VOID EmitText(PrintOutput &Out, const PrintField &Field, PrintText Text) {
  UINTN Length = 0;
  while (((Field.Flags & FIELD_HAS_PRECISION) == 0 || Length < Field.Precision) && Text.At(Length) != 0) {
    Length++;
  }
  PadBefore(Out, Field, Length);
  for (UINTN Index = 0; Index < Length && !Out.Full(); Index++) {
    Out.Put(Text.At(Index));
  }
  PadAfter(Out, Field, Length);
}

VOID EmitNarrowText(PrintOutput &Out, const PrintField &Field, const CHAR8 *Text) {
  EmitText(Out, Field, PrintText{Text, nullptr});
}

// Number fields. Sign is 0 or the character before the digits ('-', '+' or
// ' '). The precision is the least number of digits; the '0' flag with a
// width and no precision widens that to the whole field, so zeros go between
// the sign and the digits.
VOID EmitNumber(PrintOutput &Out, const PrintField &Field, UINT64 Magnitude, UINT32 Radix, CHAR8 Sign) {
  BOOLEAN Thousands = (Field.Flags & FIELD_THOUSANDS) != 0 && Radix == 10;
  UINTN MinimumDigits = (Field.Flags & FIELD_HAS_PRECISION) != 0 ? Field.Precision : 1;
  BOOLEAN ZeroFill = (Field.Flags & FIELD_ZERO_FILL) != 0;
  if (Thousands) {
    // Separators and leading zeros do not mix.
    MinimumDigits = 1;
    ZeroFill = FALSE;
  }

  // Digits, least significant first; 20 digits and 6 separators at most.
  CHAR8 Reversed[32];
  UINTN DigitCount = 0;
  UINTN Length = 0;
  if (Magnitude != 0 || MinimumDigits != 0) {
    do {
      if (Thousands && DigitCount != 0 && DigitCount % 3 == 0) {
        Reversed[Length++] = ',';
      }
      Reversed[Length++] = kHexDigits[Magnitude % Radix];
      DigitCount++;
      Magnitude /= Radix;
    } while (Magnitude != 0);
  }

  UINTN SignLength = Sign != 0 ? 1 : 0;
  UINTN Body = MinimumDigits > Length ? MinimumDigits : Length;
  if (ZeroFill && (Field.Flags & (FIELD_HAS_WIDTH | FIELD_LEFT_JUSTIFY | FIELD_HAS_PRECISION)) == FIELD_HAS_WIDTH &&
      Field.Width > SignLength + Body) {
    Body = Field.Width - SignLength;
  }
  UINTN FieldLength = SignLength + Body;

  PadBefore(Out, Field, FieldLength);
  if (Sign != 0) {
    Out.Put((UINT8)Sign);
  }
  Out.Repeat('0', Body - Length);
  while (Length > 0 && !Out.Full()) {
    Out.Put((UINT8)Reversed[--Length]);
  }
  PadAfter(Out, Field, FieldLength);
}

// Fixed-width upper-case hex of Digits digits into Text (no terminator).
VOID HexDigits(CHAR8 *Text, UINT64 Value, UINTN Digits) {
  for (UINTN Index = Digits; Index > 0; Index--) {
    Text[Index - 1] = kHexDigits[Value & 0xF];
    Value >>= 4;
  }
}

// The registry form 8-4-4-4-12; the last eight bytes in storage order.
VOID GuidToText(const VOID *GuidPointer, CHAR8 Text[37]) {
  EFI_GUID Guid;
  CopyMem(&Guid, GuidPointer, sizeof(Guid));  // the pointer may be unaligned
  HexDigits(Text, Guid.Data1, 8);
  Text[8] = '-';
  HexDigits(Text + 9, Guid.Data2, 4);
  Text[13] = '-';
  HexDigits(Text + 14, Guid.Data3, 4);
  Text[18] = '-';
  CHAR8 *Cursor = Text + 19;
  for (UINTN Index = 0; Index < 8; Index++) {
    if (Index == 2) {
      *Cursor++ = '-';
    }
    HexDigits(Cursor, Guid.Data4[Index], 2);
    Cursor += 2;
  }
  *Cursor = '\0';
}

// Reads the flags, width, precision and size of one directive. Returns the
// directive character, or 0 when the format ends inside the directive.
CHAR8 ParseField(const CHAR8 *&Format, PrintField &Field, va_list *Marker) {
  Field = PrintField{0, 0, 0};
  for (;;) {
    CHAR8 Character = *Format;
    if (Character == '\0') {
      return '\0';
    }
    Format++;
    switch (Character) {
      case '-':
        Field.Flags |= FIELD_LEFT_JUSTIFY;
        break;
      case '+':
        Field.Flags |= FIELD_PLUS_SIGN;
        break;
      case ' ':
        Field.Flags |= FIELD_BLANK_SIGN;
        break;
      case ',':
        Field.Flags |= FIELD_THOUSANDS;
        break;
      case 'l':
      case 'L':
        Field.Flags |= FIELD_LONG;
        break;
      case '.':
        Field.Flags |= FIELD_HAS_PRECISION;
        Field.Precision = 0;
        break;
      case '*': {
        // Taken as an int like C's printf; a caller passing a UINTN still
        // gets its low 32 bits, which is all a real width can use.
        int Value = va_arg(*Marker, int);
        if ((Field.Flags & FIELD_HAS_PRECISION) == 0) {
          Field.Flags |= FIELD_HAS_WIDTH;
          if (Value < 0) {
            Field.Flags |= FIELD_LEFT_JUSTIFY;
            Field.Width = (UINTN)0 - (UINTN)(INTN)Value;
          } else {
            Field.Width = (UINTN)Value;
          }
          if (Field.Width > kFieldLimit) {
            Field.Width = kFieldLimit;
          }
        } else if (Value < 0) {
          // A negative precision counts as none at all.
          Field.Flags &= ~(UINT32)FIELD_HAS_PRECISION;
        } else {
          Field.Precision = (UINTN)Value > kFieldLimit ? kFieldLimit : (UINTN)Value;
        }
        break;
      }
      case '0':
        if ((Field.Flags & FIELD_HAS_PRECISION) == 0) {
          Field.Flags |= FIELD_ZERO_FILL;
          break;
        }
        [[fallthrough]];
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': {
        UINTN Value = (UINTN)(Character - '0');
        while (*Format >= '0' && *Format <= '9') {
          Value = Value * 10 + (UINTN)(*Format - '0');
          if (Value > kFieldLimit) {
            Value = kFieldLimit;
          }
          Format++;
        }
        if ((Field.Flags & FIELD_HAS_PRECISION) == 0) {
          Field.Flags |= FIELD_HAS_WIDTH;
          Field.Width = Value;
        } else {
          Field.Precision = Value;
        }
        break;
      }
      default:
        return Character;
    }
  }
}

VOID EmitDirective(PrintOutput &Out, CHAR8 Directive, PrintField &Field, va_list *Marker) {
  switch (Directive) {
    case 'a': {
      const CHAR8 *Text = va_arg(*Marker, const CHAR8 *);
      EmitNarrowText(Out, Field, Text != nullptr ? Text : kNullString);
      return;
    }
    case 's': {
      const CHAR16 *Text = va_arg(*Marker, const CHAR16 *);
      if (Text == nullptr) {
        EmitNarrowText(Out, Field, kNullString);
      } else {
        EmitText(Out, Field, PrintText{nullptr, Text});
      }
      return;
    }
    case 'c': {
      // A CHAR16 arrives promoted to int.
      CHAR16 Text[2] = {(CHAR16)(va_arg(*Marker, int) & 0xFFFF), 0};
      EmitText(Out, Field, PrintText{nullptr, Text});
      return;
    }
    case 'r': {
      EFI_STATUS Status = va_arg(*Marker, EFI_STATUS);
      const CHAR8 *Name = StatusName(Status);
      CHAR8 Code[9];
      if (Name == nullptr) {
        HexDigits(Code, Status & MAX_UINT32, 8);
        Code[8] = '\0';
        Name = Code;
      }
      EmitNarrowText(Out, Field, Name);
      return;
    }
    case 'g': {
      const EFI_GUID *Guid = va_arg(*Marker, const EFI_GUID *);
      CHAR8 Text[37];
      if (Guid != nullptr) {
        GuidToText(Guid, Text);
      }
      EmitNarrowText(Out, Field, Guid != nullptr ? Text : kNullGuid);
      return;
    }
    case 'd':
    case 'i': {
      INT64 Value = (Field.Flags & FIELD_LONG) != 0 ? va_arg(*Marker, INT64) : (INT64)va_arg(*Marker, int);
      CHAR8 Sign = 0;
      if (Value < 0) {
        Sign = '-';
      } else if ((Field.Flags & FIELD_PLUS_SIGN) != 0) {
        Sign = '+';
      } else if ((Field.Flags & FIELD_BLANK_SIGN) != 0) {
        Sign = ' ';
      }
      UINT64 Magnitude = Value < 0 ? (UINT64)0 - (UINT64)Value : (UINT64)Value;
      EmitNumber(Out, Field, Magnitude, 10, Sign);
      return;
    }
    case 'p':
      // A pointer is its address in hex, zero-filled to any width given;
      // sign and size flags mean nothing here.
      Field.Flags &= ~(UINT32)(FIELD_PLUS_SIGN | FIELD_BLANK_SIGN);
      Field.Flags |= FIELD_ZERO_FILL;
      EmitNumber(Out, Field, (UINT64)(UINTN)va_arg(*Marker, VOID *), 16, 0);
      return;
    case 'u':
    case 'x':
    case 'X': {
      UINT64 Value = (Field.Flags & FIELD_LONG) != 0 ? va_arg(*Marker, UINT64) : (UINT64)(UINT32)va_arg(*Marker, int);
      if (Directive == 'X') {
        // %X is the zero-filled hex of the dialect: "%8X" gives 0000002A.
        Field.Flags |= FIELD_ZERO_FILL;
      }
      EmitNumber(Out, Field, Value, Directive == 'u' ? 10 : 16, 0);
      return;
    }
    default: {
      // '%' and any directive the dialect does not know print as themselves.
      CHAR8 Text[2] = {Directive, '\0'};
      EmitNarrowText(Out, Field, Text);
      return;
    }
  }
}

UINTN FormatInto(PrintOutput &Out, const CHAR8 *Format, VA_LIST Marker) {
  // Work on a copy so the caller's list is left as it was on every ABI.
  va_list Arguments;
  VA_COPY(Arguments, Marker);
  while (Format != nullptr && *Format != '\0' && !Out.Full()) {
    CHAR8 Character = *Format++;
    if (Character == '\n' || (Character == '\r' && *Format == '\n')) {
      // Line ends in the format become CR LF: "\n", "\r\n" and "\n\r"
      // each give one.
      Out.Put('\r');
      Out.Put('\n');
      if (*Format == (Character == '\n' ? '\r' : '\n')) {
        Format++;
      }
      continue;
    }
    if (Character != '%') {
      Out.Put((UINT8)Character);
      continue;
    }
    PrintField Field;
    CHAR8 Directive = ParseField(Format, Field, &Arguments);
    if (Directive == '\0') {
      break;  // a directive cut off by the end of the format prints nothing
    }
    EmitDirective(Out, Directive, Field, &Arguments);
  }
  VA_END(Arguments);
  Out.Terminate();
  return Out.Count;
}

}  // namespace

const CHAR8 *StatusName(EFI_STATUS Status) {
  if (EFI_ERROR(Status)) {
    UINTN Code = Status & ~MAX_BIT;
    if (Code >= 1 && Code <= ARRAY_SIZE(kErrorNames)) {
      return kErrorNames[Code - 1];
    }
    return nullptr;
  }
  if (Status < ARRAY_SIZE(kWarningNames)) {
    return kWarningNames[Status];
  }
  return nullptr;
}

UINTN AsciiVSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  if (StartOfBuffer == nullptr || BufferSize == 0) {
    return 0;
  }
  PrintOutput Out{StartOfBuffer, nullptr, BufferSize - 1, 0};
  return FormatInto(Out, FormatString, Marker);
}

UINTN AsciiSPrint(CHAR8 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = AsciiVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}

UINTN UnicodeVSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, VA_LIST Marker) {
  // The size is in bytes; an odd last byte is never used.
  UINTN Characters = BufferSize / sizeof(CHAR16);
  if (StartOfBuffer == nullptr || Characters == 0) {
    return 0;
  }
  PrintOutput Out{nullptr, StartOfBuffer, Characters - 1, 0};
  return FormatInto(Out, FormatString, Marker);
}

UINTN UnicodeSPrint(CHAR16 *StartOfBuffer, UINTN BufferSize, const CHAR8 *FormatString, ...) {
  VA_LIST Marker;
  VA_START(Marker, FormatString);
  UINTN Count = UnicodeVSPrint(StartOfBuffer, BufferSize, FormatString, Marker);
  VA_END(Marker);
  return Count;
}
