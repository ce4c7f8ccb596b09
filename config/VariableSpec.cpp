#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/DtEncode.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "config/VariableSpec.h"
#include "core/Paths.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "efi/SystemTable.h"

namespace {

// The registry form without braces: 8-4-4-4-12 hexadecimal digits.

const UINT32 kVolatileAttributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

enum VariableType {
  VARIABLE_ASCII,
  VARIABLE_UCS2,
  VARIABLE_U8,
  VARIABLE_U16,
  VARIABLE_U32,
  VARIABLE_U64,
  VARIABLE_BYTES,
  VARIABLE_INVALID,
};

// The explicit type word, compared exactly, or the type the value implies.
VariableType VariableTypeOf(const TomlNode *Table, const TomlNode *Value) {
  UINT32 Type = VARIABLE_INVALID;
  const CHAR8 *Word = nullptr;
  if (ConfigSchemaWord(Table, &kVariableSchema, "type", &Type, &Word) || Word != nullptr) {
    return static_cast<VariableType>(Type);  // the schema's words name the types in this order
  }
  switch (Value->Kind) {
    case TOML_STRING:
      return VARIABLE_ASCII;
    case TOML_INTEGER:
      return VARIABLE_U32;
    default:
      return VARIABLE_BYTES;
  }
}

// The lowest Width bytes of the two's-complement value, least significant
// first; the rest is cut.
BOOLEAN EncodeInteger(INT64 Value, UINTN Width, VOID **Data, UINTN *Size) {
  UINT8 *Bytes = static_cast<UINT8 *>(AllocatePool(Width));
  if (Bytes == nullptr) {
    return FALSE;
  }
  UINT64 Number = static_cast<UINT64>(Value);
  for (UINTN Index = 0; Index < Width; Index++) {
    Bytes[Index] = static_cast<UINT8>(Number >> (8 * Index));
  }
  *Data = Bytes;
  *Size = Width;
  return TRUE;
}

// Encodes Value as Type into a fresh pool buffer (kept non-null even for a
// zero-length value). FALSE for a pairing that does not fit or no memory.
BOOLEAN EncodeVariableValue(const TomlNode *Value, VariableType Type, VOID **Data, UINTN *Size) {
  *Data = nullptr;
  *Size = 0;
  switch (Type) {
    case VARIABLE_ASCII: {
      if (Value->Kind != TOML_STRING) {
        return FALSE;
      }
      UINTN Length = AsciiStrLen(Value->String);
      *Data = AllocateCopyPool(Length + 1, Value->String);
      *Size = Length;
      return *Data != nullptr;
    }
    case VARIABLE_UCS2: {
      if (Value->Kind != TOML_STRING) {
        return FALSE;
      }
      CHAR16 *Text = AsciiToUnicodeDup(Value->String);
      if (Text == nullptr) {
        return FALSE;
      }
      *Data = Text;
      *Size = StrSize(Text);
      return TRUE;
    }
    case VARIABLE_U8:
    case VARIABLE_U16:
    case VARIABLE_U32:
    case VARIABLE_U64: {
      if (Value->Kind != TOML_INTEGER) {
        return FALSE;
      }
      static const UINTN kWidths[] = {1, 2, 4, 8};
      return EncodeInteger(Value->Integer, kWidths[Type - VARIABLE_U8], Data, Size);
    }
    case VARIABLE_BYTES:
      // The same bytes as a device-tree property of that type.
      return DtEncodeValue(Value, "bytes", Data, Size);
    default:
      return FALSE;
  }
}

BOOLEAN ReadVariableGuid(const TomlNode *Table, EFI_GUID *Guid) {
  const CHAR8 *Text = TomlGetString(Table, "guid", nullptr);
  // The GUID parser looks only at the first 36 characters; a longer text is
  // not a GUID.
  return Text != nullptr && AsciiStrLen(Text) == GUID_TEXT_LENGTH && AsciiStrToGuid(Text, Guid) == RETURN_SUCCESS;
}

}  // namespace

VOID ReadVariableSpec(BootConfig *Config, const TomlNode *Table, const CHAR8 *Source, VariableSpec **List,
                      UINTN *Count) {
  EFI_GUID Guid;
  const CHAR8 *Name = TomlGetString(Table, "name", nullptr);
  const TomlNode *Value = TomlFind(Table, "value");
  VOID *Data = nullptr;
  UINTN DataSize = 0;
  const BOOLEAN GuidRead = ReadVariableGuid(Table, &Guid);
  const VariableType Type = Value != nullptr ? VariableTypeOf(Table, Value) : VARIABLE_INVALID;
  if (!GuidRead || Name == nullptr || Value == nullptr || !EncodeVariableValue(Value, Type, &Data, &DataSize)) {
    // At the key that is wrong: a GUID that is none, a type word, the
    // value; a key that is missing at the table.
    const TomlNode *At = !GuidRead && TomlFind(Table, "guid") != nullptr ? TomlFind(Table, "guid")
                         : !GuidRead || Name == nullptr || Value == nullptr ? Table
                         : Type == VARIABLE_INVALID                         ? TomlFind(Table, "type")
                                                                            : Value;
    ConfigError(Config, At, "%a: variable needs guid, name and a valid value (line %u)", Source,
                static_cast<UINT32>(Table->Line));
    return;
  }
  if (!ArenaKeep(&Config->Memory, Data)) {
    return;
  }
  CHAR16 *KeptName = ConfigUnicodeDup(Config, Name);
  VariableSpec *Variable = KeptName != nullptr ? ListAppend(Config, List, Count) : nullptr;
  if (Variable == nullptr) {
    return;
  }
  Variable->Guid = Guid;
  Variable->Name = KeptName;
  Variable->Data = Data;
  Variable->DataSize = DataSize;
  Variable->Attributes = ConfigSchemaBoolean(Table, &kVariableSchema, "volatile") ? kVolatileAttributes
                                                                   : kVolatileAttributes | EFI_VARIABLE_NON_VOLATILE;
}
