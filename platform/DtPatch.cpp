#include "platform/DtPatch.h"

#include "app/Paths.h"
#include "app/VolumeFile.h"
#include "config/Toml.h"
#include "efi/Memory.h"
#include "efi/String.h"
#include "platform/DtEncode.h"

namespace {

struct DtOpWord {
  const CHAR8 *Word;
  UINT32 Op;
};

const DtOpWord kDtOpWords[] = {
    {"set", DT_OP_SET},
    {"delete-prop", DT_OP_DELETE_PROP},
    {"add-node", DT_OP_ADD_NODE},
    {"delete-node", DT_OP_DELETE_NODE},
    {"overlay", DT_OP_OVERLAY},
};

BOOLEAN DtOpFromWord(const CHAR8 *Word, UINT32 *Op) {
  for (const DtOpWord &Entry : kDtOpWords) {
    if (AsciiStrCmp(Word, Entry.Word) == 0) {
      *Op = Entry.Op;
      return TRUE;
    }
  }
  return FALSE;
}

VOID DtFreeFields(DtPatch *Patch) {
  FreePool(Patch->Node);
  FreePool(Patch->Property);
  FreePool(Patch->Value);
  FreePool(Patch->Source);
}

// Checks the keys the operation needs and fills Value for "set" and
// "overlay". FALSE when the patch is not to be recorded (the fault is
// reported here).
BOOLEAN DtReadOperands(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                       const CHAR8 *Source, DtPatch *Patch) {
  UINT32 Line = static_cast<UINT32>(Table->Line);
  switch (Patch->Op) {
    case DT_OP_SET: {
      UINTN Size = 0;
      if (Patch->Node == nullptr || Patch->Property == nullptr ||
          !DtEncodeValue(TomlFind(Table, "value"), TomlGetString(Table, "type", nullptr), &Patch->Value, &Size)) {
        ConfigError(Config, "%a: dt_patch set needs node, prop and a valid value (line %u)", Source, Line);
        return FALSE;
      }
      Patch->ValueSize = Size;
      return TRUE;
    }
    case DT_OP_DELETE_PROP:
      if (Patch->Node == nullptr || Patch->Property == nullptr) {
        ConfigError(Config, "%a: delete-prop needs node and prop (line %u)", Source, Line);
        return FALSE;
      }
      return TRUE;
    case DT_OP_OVERLAY: {
      const CHAR8 *File = TomlGetString(Table, "file", nullptr);
      if (File == nullptr) {
        ConfigError(Config, "%a: overlay needs 'file' (line %u)", Source, Line);
        return FALSE;
      }
      PoolPtr<CHAR16> Path(ResolveConfigPath(BaseDirectory, File));
      if (!Path) {
        return FALSE;
      }
      UINTN Size = 0;
      EFI_STATUS Status = ReadVolumeFile(Volume, Path.Get(), &Patch->Value, &Size);
      if (EFI_ERROR(Status)) {
        ConfigError(Config, "%a: cannot read overlay %s: %r", Source, Path.Get(), Status);
        return FALSE;
      }
      Patch->ValueSize = Size;
      return TRUE;
    }
    default:  // add-node, delete-node
      if (Patch->Node == nullptr) {
        ConfigError(Config, "%a: dt_patch needs node (line %u)", Source, Line);
        return FALSE;
      }
      return TRUE;
  }
}

// Appends a filled record; when memory runs out its fields are freed and
// the patch is dropped without a message.
VOID DtAppend(const DtPatch *Patch, DtPatch **List, UINTN *Count) {
  DtPatch *Slot = ListAppend(List, Count);
  if (Slot == nullptr) {
    DtPatch Dropped = *Patch;
    DtFreeFields(&Dropped);
    return;
  }
  *Slot = *Patch;
}

}  // namespace

VOID DtPatchRead(BootConfig *Config, const TomlNode *Table, EFI_HANDLE Volume, const CHAR16 *BaseDirectory,
                 const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  DtPatch Patch;
  ZeroMem(&Patch, sizeof(Patch));
  // An op that is absent or not a string means "set".
  const CHAR8 *Word = TomlGetString(Table, "op", "set");
  if (!DtOpFromWord(Word, &Patch.Op)) {
    ConfigError(Config, "%a: unknown dt_patch op '%a' (line %u)", Source, Word, static_cast<UINT32>(Table->Line));
    return;
  }
  Patch.Node = AsciiStrDup(TomlGetString(Table, "node", nullptr));
  Patch.Property = AsciiStrDup(TomlGetString(Table, "prop", nullptr));
  Patch.Source = AsciiStrDup(Source);
  if (!DtReadOperands(Config, Table, Volume, BaseDirectory, Source, &Patch)) {
    DtFreeFields(&Patch);
    return;
  }
  DtAppend(&Patch, List, Count);
}

VOID DtChosenRead(BootConfig *Config, const TomlNode *Chosen, const CHAR8 *Source, DtPatch **List, UINTN *Count) {
  for (const TomlNode *Member = Chosen->FirstChild; Member != nullptr; Member = Member->Next) {
    DtPatch Patch;
    ZeroMem(&Patch, sizeof(Patch));
    UINTN Size = 0;
    if (!DtEncodeValue(Member, nullptr, &Patch.Value, &Size)) {
      ConfigError(Config, "%a: bad chosen value '%a'", Source, Member->Key);
      continue;
    }
    Patch.Op = DT_OP_SET;
    Patch.ValueSize = Size;
    Patch.Node = AsciiStrDup("/chosen");
    Patch.Property = AsciiStrDup(Member->Key);
    Patch.Source = AsciiStrDup(Source);
    if (Patch.Node == nullptr || Patch.Property == nullptr) {
      DtFreeFields(&Patch);  // out of memory: dropped like a record that cannot be appended
      continue;
    }
    DtAppend(&Patch, List, Count);
  }
}
