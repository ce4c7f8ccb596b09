// The handle and protocol database of the simulated firmware.
//
// An EFI_HANDLE is a pointer to a record the database owns. Records are kept
// for the whole life of the simulation, so a handle that lost its last
// protocol (and with it its existence, as in UEFI) stays recognisably
// invalid instead of being reused. Handles are numbered in creation order,
// and every search returns them in that order.
#pragma once

#include <deque>
#include <memory>
#include <unordered_set>
#include <vector>

#include "efi/SystemTable.h"

class SimPool;

// One GUID/interface pair of an Install/UninstallMultipleProtocolInterfaces
// call.
struct SimProtocolPair {
  const EFI_GUID *Protocol;
  VOID *Interface;
};

// A successful OpenProtocol call (TEST_PROTOCOL ones excepted). It stays in
// the list after CloseProtocol, marked closed, so a test can ask whether
// code closed what it opened.
struct SimOpenRecord {
  EFI_HANDLE Handle;
  EFI_GUID Protocol;
  EFI_HANDLE AgentHandle;
  EFI_HANDLE ControllerHandle;
  UINT32 Attributes;
  bool Closed;
};

class SimProtocolDatabase {
 public:
  // Buffers the services hand out (LocateHandleBuffer, ProtocolsPerHandle,
  // OpenProtocolInformation) come from Pool, failure injection included.
  explicit SimProtocolDatabase(SimPool &Pool);
  ~SimProtocolDatabase();
  SimProtocolDatabase(const SimProtocolDatabase &) = delete;
  SimProtocolDatabase &operator=(const SimProtocolDatabase &) = delete;

  // The boot services, with the statuses UEFI gives them. Opens with
  // BY_DRIVER or EXCLUSIVE are exclusive among agents and make uninstalling
  // or reinstalling the protocol fail with EFI_ACCESS_DENIED; no driver is
  // asked to let go. HandleProtocol opens nothing that needs closing, so it
  // leaves no SimOpenRecord. ByRegisterNotify searches and notify
  // registrations are not modelled (EFI_UNSUPPORTED).
  EFI_STATUS InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType, VOID *Interface);
  EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface, VOID *NewInterface);
  EFI_STATUS UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface);
  EFI_STATUS HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface);
  EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *BufferSize, EFI_HANDLE *Buffer);
  EFI_STATUS OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle, UINT32 Attributes);
  EFI_STATUS CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle, EFI_HANDLE ControllerHandle);
  EFI_STATUS OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount);
  EFI_STATUS ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount);
  EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey, UINTN *NoHandles, EFI_HANDLE **Buffer);
  EFI_STATUS LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface);
  // All or nothing: every pair is checked before any is installed (or
  // removed). Installing a device path that another handle already carries
  // gives EFI_ALREADY_STARTED; any failure of the uninstall gives
  // EFI_INVALID_PARAMETER.
  EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const std::vector<SimProtocolPair> &Pairs);
  EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, const std::vector<SimProtocolPair> &Pairs);

  // For the simulation's devices and for tests.
  bool IsValidHandle(EFI_HANDLE Handle) const;
  std::vector<EFI_HANDLE> Handles() const;  // live handles, in creation order
  // How many handles were ever created; with HandlesCreatedSince, this lets
  // the driver model find the children a driver made.
  UINTN HandleCreationCount() const { return Created_; }
  std::vector<EFI_HANDLE> HandlesCreatedSince(UINTN CreationCount) const;
  // The handles a bus driver made children of Handle: those for which it
  // opened one of Handle's protocols BY_CHILD_CONTROLLER, in the order of
  // the opens, each once.
  std::vector<EFI_HANDLE> ChildControllersOf(EFI_HANDLE Handle) const;
  // The interface Protocol has on Handle, or null (also for a protocol
  // installed with a null interface; HasProtocol tells those apart).
  VOID *FindInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;
  bool HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const;

  const std::vector<SimOpenRecord> &OpenRecords() const { return OpenRecords_; }
  UINTN UnclosedOpenCount() const;

 private:
  struct InstalledProtocol;
  struct HandleRecord;

  HandleRecord *FindHandle(EFI_HANDLE Handle) const;
  const EFI_GUID *Intern(const EFI_GUID &Guid);
  HandleRecord *CreateHandle();
  std::vector<EFI_HANDLE> Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) const;
  static EFI_STATUS CheckRemovable(const InstalledProtocol &Entry);
  // The record and entry of Interface installed as Protocol on Handle, and
  // whether it may be taken away (no driver holds it).
  EFI_STATUS FindRemovable(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface, HandleRecord **Record,
                           InstalledProtocol **Entry) const;
  static InstalledProtocol *FindProtocol(HandleRecord *Record, const EFI_GUID &Protocol);
  void Remove(HandleRecord *Record, const EFI_GUID &Protocol);

  SimPool &Pool_;
  // Live handles in creation order. A handle whose last protocol goes moves
  // to Retired_, so that its address is never handed out again and lookups
  // stay quick in long runs (a fuzzer creates and drops a volume per input).
  std::vector<std::unique_ptr<HandleRecord>> Handles_;
  std::vector<std::unique_ptr<HandleRecord>> Retired_;
  std::unordered_set<const VOID *> Known_;  // every handle ever created
  UINTN Created_ = 0;
  // Each GUID ever installed, kept at a stable address: ProtocolsPerHandle
  // hands out pointers into the database, as the firmware does.
  std::deque<EFI_GUID> Guids_;
  std::vector<SimOpenRecord> OpenRecords_;
};
