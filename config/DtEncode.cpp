#include "config/DtEncode.h"

#include "config/ConfigSchema.h"
#include "config/Toml.h"
#include "efi/Memory.h"
#include "efi/String.h"

namespace {

enum DtValueType {
  DT_TYPE_EMPTY,
  DT_TYPE_STRING,
  DT_TYPE_STRINGLIST,
  DT_TYPE_U32,
  DT_TYPE_U64,
  DT_TYPE_BYTES,
  DT_TYPE_INVALID,
};

// The schema's type words name the types in this order.
DtValueType DtTypeFromWord(const CHAR8 *Word) {
  UINT32 Type = DT_TYPE_INVALID;
  return ConfigListWordValue(&kDtTypeWords, Word, &Type) ? static_cast<DtValueType>(Type) : DT_TYPE_INVALID;
}

// Values of 2^32 and above, and every negative value, need 64 bits.
BOOLEAN DtNeedsU64(INT64 Value) { return (static_cast<UINT64>(Value) >> 32) != 0; }

DtValueType DtInferType(const TomlNode *Value) {
  switch (Value->Kind) {
    case TOML_STRING:
      return DT_TYPE_STRING;
    case TOML_INTEGER:
      return DtNeedsU64(Value->Integer) ? DT_TYPE_U64 : DT_TYPE_U32;
    case TOML_BOOLEAN:
      return Value->Boolean ? DT_TYPE_EMPTY : DT_TYPE_INVALID;
    case TOML_ARRAY:
      return (Value->FirstChild != nullptr && Value->FirstChild->Kind == TOML_STRING) ? DT_TYPE_STRINGLIST
                                                                                       : DT_TYPE_U32;
    default:
      return DT_TYPE_INVALID;
  }
}

// The value, or each element of an array, must be of Kind; counts them.
BOOLEAN DtAllOfKind(const TomlNode *Value, TomlKind Kind, UINTN *Count) {
  *Count = 0;
  if (Value->Kind == Kind) {
    *Count = 1;
    return TRUE;
  }
  if (Value->Kind != TOML_ARRAY) {
    return FALSE;
  }
  for (const TomlNode *Element = Value->FirstChild; Element != nullptr; Element = Element->Next) {
    if (Element->Kind != Kind) {
      return FALSE;
    }
    (*Count)++;
  }
  return TRUE;
}

// The first element of an array, or the value itself when it stands alone.
const TomlNode *DtFirstItem(const TomlNode *Value) {
  return Value->Kind == TOML_ARRAY ? Value->FirstChild : Value;
}

VOID DtPutBigEndian32(UINT8 *Out, UINT32 Value) {
  Out[0] = static_cast<UINT8>(Value >> 24);
  Out[1] = static_cast<UINT8>(Value >> 16);
  Out[2] = static_cast<UINT8>(Value >> 8);
  Out[3] = static_cast<UINT8>(Value);
}

BOOLEAN DtIsHexSeparator(CHAR8 Char) { return Char == ' ' || Char == ':' || Char == '-' || Char == '_'; }

// Decodes a hex string into Out (null: only count). Returns FALSE for a
// character that is neither a digit nor a separator, or an odd digit count.
BOOLEAN DtDecodeHex(const CHAR8 *Text, UINT8 *Out, UINTN *Size) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text += 2;
  }
  UINTN Digits = 0;
  for (; *Text != '\0'; Text++) {
    if (DtIsHexSeparator(*Text)) {
      continue;
    }
    INTN Nibble = HexDigitValue(*Text);
    if (Nibble < 0) {
      return FALSE;
    }
    if (Out != nullptr) {
      if (Digits % 2 == 0) {
        Out[Digits / 2] = static_cast<UINT8>(Nibble << 4);
      } else {
        Out[Digits / 2] |= static_cast<UINT8>(Nibble);
      }
    }
    Digits++;
  }
  if (Digits % 2 != 0) {
    return FALSE;
  }
  *Size = Digits / 2;
  return TRUE;
}

// Measures the encoding of Value as Type (Out null) or writes it into Out.
BOOLEAN DtEncodeAs(const TomlNode *Value, DtValueType Type, UINT8 *Out, UINTN *Size) {
  UINTN Count = 0;
  *Size = 0;
  switch (Type) {
    case DT_TYPE_EMPTY:
      return TRUE;

    case DT_TYPE_STRING:
      if (Value->Kind != TOML_STRING) {
        return FALSE;
      }
      *Size = AsciiStrLen(Value->String) + 1;
      if (Out != nullptr) {
        CopyMem(Out, Value->String, *Size);
      }
      return TRUE;

    case DT_TYPE_STRINGLIST:
      // A lone number or flag has no text to list.
      if (Value->Kind == TOML_INTEGER || Value->Kind == TOML_BOOLEAN) {
        return TRUE;
      }
      if (!DtAllOfKind(Value, TOML_STRING, &Count)) {
        return FALSE;
      }
      for (const TomlNode *Item = DtFirstItem(Value); Count > 0; Item = Item->Next, Count--) {
        UINTN Length = AsciiStrLen(Item->String) + 1;
        if (Out != nullptr) {
          CopyMem(Out + *Size, Item->String, Length);
        }
        *Size += Length;
      }
      return TRUE;

    case DT_TYPE_U32:
    case DT_TYPE_U64:
      if (!DtAllOfKind(Value, TOML_INTEGER, &Count)) {
        return FALSE;
      }
      for (const TomlNode *Item = DtFirstItem(Value); Count > 0; Item = Item->Next, Count--) {
        UINT64 Number = static_cast<UINT64>(Item->Integer);
        if (Type == DT_TYPE_U64) {
          if (Out != nullptr) {
            DtPutBigEndian32(Out + *Size, static_cast<UINT32>(Number >> 32));
            DtPutBigEndian32(Out + *Size + 4, static_cast<UINT32>(Number));
          }
          *Size += 8;
        } else {
          if (Out != nullptr) {
            DtPutBigEndian32(Out + *Size, static_cast<UINT32>(Number));
          }
          *Size += 4;
        }
      }
      return TRUE;

    case DT_TYPE_BYTES:
      if (Value->Kind == TOML_STRING) {
        return DtDecodeHex(Value->String, Out, Size);
      }
      if (Value->Kind != TOML_ARRAY || !DtAllOfKind(Value, TOML_INTEGER, &Count)) {
        return FALSE;
      }
      for (const TomlNode *Item = Value->FirstChild; Item != nullptr; Item = Item->Next) {
        if (Item->Integer < 0 || Item->Integer > 255) {
          return FALSE;
        }
        if (Out != nullptr) {
          Out[*Size] = static_cast<UINT8>(Item->Integer);
        }
        (*Size)++;
      }
      return TRUE;

    default:
      return FALSE;
  }
}

}  // namespace

const CHAR8 *DtValueTypeWord(UINTN Index) {
  return Index < kDtTypeWords.Count ? kDtTypeWords.Words[Index] : nullptr;
}

BOOLEAN DtValueEncodes(const TomlNode *Value, const CHAR8 *Type) {
  if (Value == nullptr) {
    return Type != nullptr && AsciiStrCmp(Type, "empty") == 0;
  }
  UINTN Length = 0;
  return DtEncodeAs(Value, Type != nullptr ? DtTypeFromWord(Type) : DtInferType(Value), nullptr, &Length);
}

BOOLEAN DtEncodeValue(const TomlNode *Value, const CHAR8 *Type, VOID **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  if (Value == nullptr) {
    return Type != nullptr && AsciiStrCmp(Type, "empty") == 0;
  }
  DtValueType Kind = Type != nullptr ? DtTypeFromWord(Type) : DtInferType(Value);
  // Measure first, so that a value that fails allocates nothing.
  UINTN Length = 0;
  if (!DtEncodeAs(Value, Kind, nullptr, &Length)) {
    return FALSE;
  }
  // One spare zero byte, so that string values stay terminated whatever
  // reads them.
  UINT8 *Buffer = static_cast<UINT8 *>(AllocateZeroPool(Length + 1));
  if (Buffer == nullptr) {
    return FALSE;
  }
  DtEncodeAs(Value, Kind, Buffer, &Length);
  *Data = Buffer;
  *Size = Length;
  return TRUE;
}
