#include "config/Readers.h"

#include "config/ConfigSchema.h"
#include "config/DtEncode.h"
#include "config/DtPatch.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "core/Paths.h"
#include "core/VolumeFile.h"
#include "efi/Memory.h"
#include "efi/String.h"

namespace {

// Where a patch's fault is: at Key when the table has it, else at the table.
const TomlNode *DtFaultAt(const TomlNode *Table, const CHAR8 *Key) {
  const TomlNode *Node = TomlFind(Table, Key);
  return Node != nullptr ? Node : Table;
}

// Checks the keys the operation needs and fills Value for "set" and
// "overlay". FALSE when the patch is not to be recorded: a fault of the
// table is reported here, memory that runs out is not.
BOOLEAN DtReadOperands(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                       const CHAR8 *Source, DtPatch *Patch) {
  UINT32 Line = static_cast<UINT32>(Table->Line);
  switch (Patch->Op) {
    case DT_OP_SET: {
      const TomlNode *Value = TomlFind(Table, "value");
      const CHAR8 *Type = TomlGetString(Table, "type", nullptr);
      if (Patch->Node == nullptr || Patch->Property == nullptr || !DtValueEncodes(Value, Type)) {
        // At the key that is wrong: a missing one, an unknown type, the value.
        UINT32 Known = 0;
        const TomlNode *At = Patch->Node == nullptr || Patch->Property == nullptr ? Table
                             : Type != nullptr && !ConfigListWordValue(&kDtTypeWords, Type, &Known)
                                 ? TomlFind(Table, "type")
                                 : DtFaultAt(Table, "value");
        ConfigError(Config, At, "%a: dt_patch set needs node, prop and a valid value (line %u)", Source, Line);
        return FALSE;
      }
      UINTN Size = 0;
      VOID *Bytes = nullptr;
      if (!DtEncodeValue(Value, Type, &Bytes, &Size) || !ArenaKeep(&Config->Memory, Bytes)) {
        return FALSE;  // out of memory
      }
      Patch->Value = Bytes;
      Patch->ValueSize = Size;
      return TRUE;
    }
    case DT_OP_DELETE_PROP:
      if (Patch->Node == nullptr || Patch->Property == nullptr) {
        ConfigError(Config, Table, "%a: delete-prop needs node and prop (line %u)", Source, Line);
        return FALSE;
      }
      return TRUE;
    case DT_OP_OVERLAY: {
      const CHAR8 *File = TomlGetString(Table, "file", nullptr);
      if (File == nullptr) {
        ConfigError(Config, Table, "%a: overlay needs 'file' (line %u)", Source, Line);
        return FALSE;
      }
      CHAR16 *Path = ConfigKeep(Config, ResolveConfigPath(BaseDirectory, File));
      if (Path == nullptr) {
        return FALSE;
      }
      UINTN Size = 0;
      VOID *Bytes = nullptr;
      EFI_STATUS Status = ReadVolumeFile(Volume, Path, FILE_CAP_DEVICE_TREE, &Bytes, &Size);
      if (EFI_ERROR(Status)) {
        ConfigError(Config, DtFaultAt(Table, "file"), "%a: cannot read overlay %s: %r", Source, Path, Status);
        return FALSE;
      }
      Patch->Value = Bytes;
      Patch->ValueSize = Size;
      Patch->File = Path;
      return ArenaKeep(&Config->Memory, Bytes);
    }
    default:  // add-node, delete-node
      if (Patch->Node == nullptr) {
        ConfigError(Config, Table, "%a: dt_patch needs node (line %u)", Source, Line);
        return FALSE;
      }
      return TRUE;
  }
}

// Appends a filled record; when memory runs out the patch is dropped
// without a message.
VOID DtAppend(BootConfig *Config, const DtPatch *Patch, DtPatch **List, UINTN *Count) {
  DtPatch *Slot = ListAppend(Config, List, Count);
  if (Slot != nullptr) {
    *Slot = *Patch;
  }
}

}  // namespace

const CHAR8 *DtPatchOpWord(UINT32 Op) {
  return ConfigListValueWord(&kDtOpWords, Op, "?");
}

VOID ReadDtPatch(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                 const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  DtPatch Patch;
  ZeroMem(&Patch, sizeof(Patch));
  // An op that is absent or not a string means "set".
  const CHAR8 *Word = nullptr;
  if (!ConfigSchemaWord(Table, &kDtPatchSchema, "op", &Patch.Op, &Word)) {
    ConfigError(Config, DtFaultAt(Table, "op"), "%a: unknown dt_patch op '%a' (line %u)", Source, Word, static_cast<UINT32>(Table->Line));
    return;
  }
  const CHAR8 *Node = ConfigSchemaString(Table, &kDtPatchSchema, "node");
  const CHAR8 *Property = ConfigSchemaString(Table, &kDtPatchSchema, "prop");
  Patch.Node = ConfigStrDup(Config, Node);
  Patch.Property = ConfigStrDup(Config, Property);
  Patch.Source = ConfigStrDup(Config, Source);
  Patch.Line = Table->Line;
  // Memory that runs out drops the patch without a message, rather than
  // reporting a key as missing.
  if ((Node != nullptr && Patch.Node == nullptr) || (Property != nullptr && Patch.Property == nullptr) ||
      (Source != nullptr && Patch.Source == nullptr)) {
    return;
  }
  if (DtReadOperands(Config, Table, Volume, BaseDirectory, Source, &Patch)) {
    DtAppend(Config, &Patch, List, Count);
  }
}

VOID ReadDtChosen(BootConfig *Config, const TomlNode *Chosen, const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  for (const TomlNode *Member = Chosen->FirstChild; Member != nullptr; Member = Member->Next) {
    DtPatch Patch;
    ZeroMem(&Patch, sizeof(Patch));
    UINTN Size = 0;
    if (!DtValueEncodes(Member, nullptr)) {
      ConfigError(Config, Member, "%a: bad chosen value '%a'", Source, Member->Key);
      continue;
    }
    VOID *Bytes = nullptr;
    if (!DtEncodeValue(Member, nullptr, &Bytes, &Size) || !ArenaKeep(&Config->Memory, Bytes)) {
      continue;  // out of memory: dropped without a message
    }
    Patch.Op = DT_OP_SET;
    Patch.Value = Bytes;
    Patch.ValueSize = Size;
    Patch.Node = ConfigStrDup(Config, "/chosen");
    Patch.Property = ConfigStrDup(Config, Member->Key);
    Patch.Source = ConfigStrDup(Config, Source);
    Patch.Line = Member->Line;
    if (Patch.Node == nullptr || Patch.Property == nullptr || (Source != nullptr && Patch.Source == nullptr)) {
      continue;  // out of memory: dropped like a record that cannot be appended
    }
    DtAppend(Config, &Patch, List, Count);
  }
}
