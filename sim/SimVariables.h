// The simulated UEFI variable store: the GetVariable and SetVariable
// runtime services over a store that keeps each variable's attributes.
//
// SetVariable with a data size of 0 (or attributes 0) deletes the variable,
// as the UEFI specification has it; rewriting an existing variable with
// other attributes is refused with EFI_INVALID_PARAMETER. Restart() models
// a power cycle: only variables with EFI_VARIABLE_NON_VOLATILE survive it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "efi/SystemTable.h"

struct SimVariable {
  UINT32 Attributes;
  std::vector<UINT8> Data;
};

// One SetVariable call as the firmware saw it.
struct SimSetVariableCall {
  std::u16string Name;  // empty for a null name
  EFI_GUID Guid;        // zero for a null GUID
  UINT32 Attributes;
  std::vector<UINT8> Data;  // a copy of the DataSize bytes passed
  EFI_STATUS Status;
};

class SimVariables {
 public:
  SimVariables() = default;
  SimVariables(const SimVariables &) = delete;
  SimVariables &operator=(const SimVariables &) = delete;

  // The runtime services.
  EFI_STATUS GetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 *Attributes, UINTN *DataSize, VOID *Data);
  EFI_STATUS SetVariable(CHAR16 *VariableName, EFI_GUID *VendorGuid, UINT32 Attributes, UINTN DataSize, VOID *Data);

  // For tests: the variable, or null.
  const SimVariable *Find(const std::u16string &Name, const EFI_GUID &Guid) const;
  // Puts a variable in place without a recorded call.
  void Set(const std::u16string &Name, const EFI_GUID &Guid, UINT32 Attributes, const std::vector<UINT8> &Data);
  UINTN Count() const { return Store_.size(); }
  const std::vector<SimSetVariableCall> &SetCalls() const { return SetCalls_; }

  // Every later SetVariable of Name fails with Status and changes nothing
  // (EFI_SUCCESS to stop), e.g. EFI_WRITE_PROTECTED.
  void FailSet(const std::u16string &Name, EFI_STATUS Status) { Faults_[Name] = Status; }

  // Drops every volatile variable, as powering the machine off does.
  void Restart();

 private:
  using Key = std::pair<std::u16string, std::vector<UINT8>>;
  static Key KeyOf(const std::u16string &Name, const EFI_GUID &Guid);

  std::map<Key, SimVariable> Store_;
  std::map<std::u16string, EFI_STATUS> Faults_;
  std::vector<SimSetVariableCall> SetCalls_;
};
