/*
 * Serves the variable services from a map keyed by name and GUID bytes. SetVariable first copies
 * its arguments into a call record, then checks them, an injected fault and the stored entry in
 * that order, and each exit files the record with its status. GetVariable and Find share one
 * lookup, while Set writes the map directly, past the checks and the record. The attributes kept
 * with an entry decide later whether a rewrite is accepted and whether Restart keeps it.
 */
#include "sim/SimVariables.h"

#include <cstring>

#include "sim/SimText.h"

namespace {

// The firmware's limit on a name; longer is a test bug or garbage.
const size_t kMaxNameCharacters = 1024;

}  // namespace

SimVariables::Key SimVariables::KeyOf(const std::u16string &Name, const EFI_GUID &Guid) {
  // EFI_GUID has no ordering of its own, which std::map needs, so its raw bytes serve as the
  // second half of the key.
  const UINT8 *Bytes = reinterpret_cast<const UINT8 *>(&Guid);
  return Key(Name, std::vector<UINT8>(Bytes, Bytes + sizeof(Guid)));
}

EFI_STATUS SimVariables::GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  if (VariableName == nullptr || VendorGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const std::u16string Name(VariableName, SimStrLen16(VariableName, kMaxNameCharacters));
  const SimVariable *Variable = Find(Name, *VendorGuid);
  if (Variable == nullptr) {
    return EFI_NOT_FOUND;
  }
  // The size check comes before the null check on Data, so a caller can pass a size of 0 and no
  // buffer to learn the size needed.
  if (*DataSize < Variable->Data.size()) {
    *DataSize = Variable->Data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::memcpy(Data, Variable->Data.data(), Variable->Data.size());
  *DataSize = Variable->Data.size();
  if (Attributes != nullptr) {
    *Attributes = Variable->Attributes;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimVariables::SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, VOID *Data) {
  SimSetVariableCall Call{};
  if (VariableName != nullptr) {
    Call.Name.assign(VariableName, SimStrLen16(VariableName, kMaxNameCharacters));
  }
  if (VendorGuid != nullptr) {
    Call.Guid = *VendorGuid;
  }
  Call.Attributes = Attributes;
  if (Data != nullptr) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
    Call.Data.assign(Bytes, Bytes + DataSize);
  }
  auto Finish = [&](EFI_STATUS Status) {
    Call.Status = Status;
    SetCalls_.push_back(Call);
    return Status;
  };

  if (VariableName == nullptr || Call.Name.empty() || VendorGuid == nullptr || (DataSize != 0 && Data == nullptr)) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // Runtime access needs boot-service access too.
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0 && (Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) == 0) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  // Faults go by name alone, whatever the GUID, and come after the argument checks, so a malformed
  // call still gets EFI_INVALID_PARAMETER.
  const auto Fault = Faults_.find(Call.Name);
  if (Fault != Faults_.end() && Fault->second != EFI_SUCCESS) {
    return Finish(Fault->second);
  }

  const Key VariableKey = KeyOf(Call.Name, *VendorGuid);
  const auto Existing = Store_.find(VariableKey);
  // Deletion is settled before the attributes are compared, so it works whatever attributes are
  // passed.
  if (DataSize == 0 || Attributes == 0) {
    if (Existing == Store_.end()) {
      return Finish(EFI_NOT_FOUND);
    }
    Store_.erase(Existing);
    return Finish(EFI_SUCCESS);
  }
  if (Existing != Store_.end() && Existing->second.Attributes != Attributes) {
    return Finish(EFI_INVALID_PARAMETER);
  }
  Store_[VariableKey] = SimVariable{Attributes, Call.Data};
  return Finish(EFI_SUCCESS);
}

const SimVariable *SimVariables::Find(const std::u16string &Name, const EFI_GUID &Guid) const {
  const auto Found = Store_.find(KeyOf(Name, Guid));
  return Found != Store_.end() ? &Found->second : nullptr;
}

void SimVariables::Set(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<UINT8> &Data) {
  Store_[KeyOf(Name, Guid)] = SimVariable{Attributes, Data};
}

void SimVariables::Restart() {
  for (auto Variable = Store_.begin(); Variable != Store_.end();) {
    if ((Variable->second.Attributes & EFI_VARIABLE_NON_VOLATILE) == 0) {
      // erase invalidates the iterator and returns the next one, so only the other branch
      // advances.
      Variable = Store_.erase(Variable);
    } else {
      ++Variable;
    }
  }
}
