/*
 * Serves the UEFI handle and protocol calls from host containers. A call turns the caller's handle
 * into a record through FindHandle and its GUID into an entry through FindProtocol, then reads or
 * changes that entry. A recorded open is kept twice: in the entry's Opens, which decides conflicts
 * and removability and shrinks on close, and in OpenRecords_, which only grows and gets closed
 * marks. Removal is checked first and then goes through Remove, which also retires a handle left
 * without protocols. Lists returned in allocated buffers are copies, so later changes to the
 * database do not alter them.
 */
#include "sim/SimProtocolDatabase.h"

#include <algorithm>
#include <cstring>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimDevicePath.h"
#include "sim/SimPool.h"

namespace {

// A bytewise compare is enough because EFI_GUID is 16 bytes without padding. Callers may pass
// their own copy of a GUID, so its address proves nothing.
bool SameGuid(const EFI_GUID &Left, const EFI_GUID &Right) { return std::memcmp(&Left, &Right, sizeof(EFI_GUID)) == 0; }

// These two are tested as bits, not compared for equality, because one open may carry both:
// BY_DRIVER is 0x10, EXCLUSIVE is 0x20, and the combined open is 0x30.
const UINT32 kDriverOpen = EFI_OPEN_PROTOCOL_BY_DRIVER;
const UINT32 kExclusiveOpen = EFI_OPEN_PROTOCOL_EXCLUSIVE;

}  // namespace

// One protocol on one handle. Entries sit by value in HandleRecord::Protocols, so a pointer to one
// holds only until the next install or removal on that handle.
struct SimProtocolDatabase::InstalledProtocol {
  const EFI_GUID *Guid;  // interned
  VOID *Pointer;
  // Current opens, one entry for each distinct agent, controller and attributes; repeats raise
  // OpenCount. They vanish with the entry when the protocol is removed.
  std::vector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Opens;
};

// What an EFI_HANDLE points to. The record is allocated on its own, so its address stays the same
// while the unique_ptr that owns it moves between Handles_ and Retired_.
struct SimProtocolDatabase::HandleRecord {
  // Cleared by Remove and never set again. FindHandle relies on it to reject a retired handle,
  // whose address is still in Known_.
  bool Live = true;
  UINTN Created = 0;  // creation number, for HandlesCreatedSince
  std::vector<InstalledProtocol> Protocols;  // in installation order
};

SimProtocolDatabase::SimProtocolDatabase(SimPool &Pool) : Pool_(Pool) {}

// Defined here, where HandleRecord is complete; the header only declares that type, and unique_ptr
// cannot delete an incomplete one.
SimProtocolDatabase::~SimProtocolDatabase() = default;

// Gives null for a null, foreign or retired handle, so callers need one test for all three. Being
// const, it still returns a mutable record, which the changing services depend on.
SimProtocolDatabase::HandleRecord *SimProtocolDatabase::FindHandle(EFI_HANDLE Handle) const {
  if (Handle == nullptr) {
    return nullptr;
  }
  // Compare addresses only: a handle from the caller may be anything, and
  // must not be dereferenced before it is known to be ours.
  if (Known_.count(Handle) == 0) {
    return nullptr;
  }
  // Reading Live is valid even for a retired handle, because Retired_ keeps the record allocated.
  HandleRecord *Record = static_cast<HandleRecord *>(Handle);
  return Record->Live ? Record : nullptr;
}

// Returns the stored copy of Guid, adding it on first use. Entries therefore never point at the
// caller's GUID, which may be gone after the call. Appending to a deque leaves existing elements
// where they are, so earlier results stay valid.
const EFI_GUID *SimProtocolDatabase::Intern(const EFI_GUID &Guid) {
  for (const EFI_GUID &Known : Guids_) {
    if (SameGuid(Known, Guid)) {
      return &Known;
    }
  }
  Guids_.push_back(Guid);
  return &Guids_.back();
}

// The new record is live but has no protocol yet, a state no other code expects. The caller must
// add one at once, and must finish its parameter checks before calling.
SimProtocolDatabase::HandleRecord *SimProtocolDatabase::CreateHandle() {
  Handles_.push_back(std::make_unique<HandleRecord>());
  // Numbers start at 0, so Created_ is both the count so far and the number of the next handle.
  Handles_.back()->Created = Created_++;
  Known_.insert(Handles_.back().get());
  return Handles_.back().get();
}

// A linear scan; installs refuse a GUID the handle already has, so at most one entry can match.
// Record must not be null.
SimProtocolDatabase::InstalledProtocol *SimProtocolDatabase::FindProtocol(HandleRecord *Record, const EFI_GUID &Protocol) {
  for (InstalledProtocol &Entry : Record->Protocols) {
    if (SameGuid(*Entry.Guid, Protocol)) {
      return &Entry;
    }
  }
  return nullptr;
}

// Looks only at driver and exclusive opens. An entry opened just with GET_PROTOCOL or
// BY_CHILD_CONTROLLER passes, and its opens are discarded when it is removed.
EFI_STATUS SimProtocolDatabase::CheckRemovable(const InstalledProtocol &Entry) {
  // A driver that holds the protocol would have to be stopped first; no
  // driver is modelled that could be, so the firmware's answer is final.
  for (const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open : Entry.Opens) {
    if ((Open.Attributes & (kDriverOpen | kExclusiveOpen)) != 0) {
      return EFI_ACCESS_DENIED;
    }
  }
  return EFI_SUCCESS;
}

// Performs no checks of its own: callers must have established that the entry exists and that
// CheckRemovable accepts it.
void SimProtocolDatabase::Remove(HandleRecord *Record, const EFI_GUID &Protocol) {
  for (auto Entry = Record->Protocols.begin(); Entry != Record->Protocols.end(); ++Entry) {
    if (SameGuid(*Entry->Guid, Protocol)) {
      Record->Protocols.erase(Entry);
      // The erase invalidates the iterator, so the loop has to end here.
      break;
    }
  }
  // A handle exists only while it carries a protocol.
  if (Record->Protocols.empty()) {
    Record->Live = false;
    for (auto Live = Handles_.begin(); Live != Handles_.end(); ++Live) {
      if (Live->get() == Record) {
        // Ownership moves before the slot is erased. Erasing first would destroy the record while
        // Record, Known_ and the caller's handle still point to it. The erase shifts later slots
        // down and so keeps creation order.
        Retired_.push_back(std::move(*Live));
        Handles_.erase(Live);
        break;
      }
    }
  }
}

// The search kinds LocateHandle and LocateHandleBuffer serve: every handle,
// or the handles of one protocol; notify registrations are not modelled.
static EFI_STATUS CheckSearch(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) {
  if (SearchType == ByRegisterNotify) {
    return EFI_UNSUPPORTED;
  }
  // After this check Search may dereference Protocol for ByProtocol. For AllHandles a null
  // Protocol is accepted and not looked at.
  if ((SearchType != AllHandles && SearchType != ByProtocol) || (SearchType == ByProtocol && Protocol == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Protocol must not be null for ByProtocol. For AllHandles the condition short-circuits before the
// dereference, which is why Handles() can pass null.
std::vector<EFI_HANDLE> SimProtocolDatabase::Search(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol) const {
  std::vector<EFI_HANDLE> Found;
  for (const auto &Record : Handles_) {
    if (Record->Live && (SearchType == AllHandles || FindProtocol(Record.get(), *Protocol) != nullptr)) {
      Found.push_back(Record.get());
    }
  }
  return Found;
}

// Adds one protocol to a live handle, or to a new one when *Handle is null. A second instance of
// the same GUID on a handle is refused, which keeps FindProtocol unambiguous. A null Interface is
// accepted.
EFI_STATUS SimProtocolDatabase::InstallProtocolInterface(EFI_HANDLE *Handle, const EFI_GUID *Protocol, EFI_INTERFACE_TYPE InterfaceType,
                                                         VOID *Interface) {
  if (Handle == nullptr || Protocol == nullptr || InterfaceType != EFI_NATIVE_INTERFACE) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr || FindProtocol(Record, *Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  } else {
    // Reached only after the parameters have passed, so a refused call leaves no empty handle and
    // does not advance the creation count.
    Record = CreateHandle();
  }
  Record->Protocols.push_back(InstalledProtocol{Intern(*Protocol), Interface, {}});
  *Handle = Record;
  return EFI_SUCCESS;
}

// Shared gate for reinstalling and uninstalling. Record and Entry may be filled in even when the
// status is an error, so callers use them only on success.
EFI_STATUS SimProtocolDatabase::FindRemovable(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface,
                                              HandleRecord **Record, InstalledProtocol **Entry) const {
  *Record = FindHandle(Handle);
  if (*Record == nullptr || Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Entry = FindProtocol(*Record, *Protocol);
  // The interface must match as well as the GUID, so a caller with an outdated pointer cannot
  // remove or replace a newer interface.
  if (*Entry == nullptr || (*Entry)->Pointer != Interface) {
    return EFI_NOT_FOUND;
  }
  return CheckRemovable(**Entry);
}

EFI_STATUS SimProtocolDatabase::ReinstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *OldInterface,
                                                           VOID *NewInterface) {
  HandleRecord *Record = nullptr;
  InstalledProtocol *Entry = nullptr;
  const EFI_STATUS Status = FindRemovable(Handle, Protocol, OldInterface, &Record, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  // Only the pointer changes: the entry keeps its place and its shared opens, and the handle is
  // never without the protocol in between, so it is not retired.
  Entry->Pointer = NewInterface;
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::UninstallProtocolInterface(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID *Interface) {
  HandleRecord *Record = nullptr;
  InstalledProtocol *Entry = nullptr;
  const EFI_STATUS Status = FindRemovable(Handle, Protocol, Interface, &Record, &Entry);
  if (EFI_ERROR(Status)) {
    return Status;
  }
  Remove(Record, *Protocol);
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::HandleProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface) {
  // UEFI defines HandleProtocol as an OpenProtocol by the firmware itself;
  // nobody ever closes those, so they are not recorded.
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  HandleRecord *Record = FindHandle(Handle);
  // A bad handle gives EFI_INVALID_PARAMETER, while a good handle without the protocol gives
  // EFI_UNSUPPORTED. *Interface is null in both cases.
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  InstalledProtocol *Entry = FindProtocol(Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }
  *Interface = Entry->Pointer;
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::LocateHandle(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                             UINTN *BufferSize, EFI_HANDLE *Buffer) {
  (void)SearchKey;
  // A size of zero with a null Buffer is the normal way to ask for the size and must pass.
  if (BufferSize == nullptr || (*BufferSize > 0 && Buffer == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  const EFI_STATUS Checked = CheckSearch(SearchType, Protocol);
  if (EFI_ERROR(Checked)) {
    return Checked;
  }
  const std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol);
  const UINTN Needed = Found.size() * sizeof(EFI_HANDLE);
  if (Found.empty()) {
    *BufferSize = 0;
    return EFI_NOT_FOUND;
  }
  // BufferSize counts bytes, not handles. With 8-byte handles and three matches Needed is 24; a
  // caller offering 16 gets 24 back with EFI_BUFFER_TOO_SMALL, and its buffer is left untouched.
  if (*BufferSize < Needed) {
    *BufferSize = Needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  std::memcpy(Buffer, Found.data(), Needed);
  *BufferSize = Needed;
  return EFI_SUCCESS;
}

// Checks run in a fixed order: parameters, handle, the rules of the attribute, presence of the
// protocol, then conflicts with existing opens. Nothing is recorded until all have passed.
EFI_STATUS SimProtocolDatabase::OpenProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, VOID **Interface, EFI_HANDLE AgentHandle,
                                             EFI_HANDLE ControllerHandle, UINT32 Attributes) {
  if (Protocol == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // A test open returns no interface, so Interface may be null for it and is not written.
  if (Attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (Interface == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    *Interface = nullptr;
  }
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Attributes must equal one of these values; other bit combinations fall to the default. Only
  // the listed handles are validated, so GET_PROTOCOL accepts any agent, null included.
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      // A handle cannot be its own child, hence the extra comparison.
      if (FindHandle(AgentHandle) == nullptr || FindHandle(ControllerHandle) == nullptr || Handle == ControllerHandle) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (FindHandle(AgentHandle) == nullptr || FindHandle(ControllerHandle) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      if (FindHandle(AgentHandle) == nullptr) {
        return EFI_INVALID_PARAMETER;
      }
      break;
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      break;
    default:
      return EFI_INVALID_PARAMETER;
  }
  InstalledProtocol *Entry = FindProtocol(Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_UNSUPPORTED;
  }

  // Conflicts depend on what is held and what is wanted. If agent A holds BY_DRIVER, another agent
  // asking for BY_DRIVER gets EFI_ACCESS_DENIED and A asking again gets EFI_ALREADY_STARTED, while
  // a GET_PROTOCOL open by anyone passes.
  const bool WantsDriver = (Attributes & kDriverOpen) != 0;
  const bool WantsExclusive = (Attributes & kExclusiveOpen) != 0;
  for (const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open : Entry->Opens) {
    const bool HeldExclusive = (Open.Attributes & kExclusiveOpen) != 0;
    const bool HeldByDriver = (Open.Attributes & kDriverOpen) != 0;
    if ((HeldExclusive && (WantsDriver || WantsExclusive)) || (HeldByDriver && WantsDriver)) {
      // The interface is delivered along with this error status. Interface is not null here, since
      // a test open wants neither bit and cannot reach this branch.
      if (Open.AgentHandle == AgentHandle) {
        *Interface = Entry->Pointer;
        return EFI_ALREADY_STARTED;
      }
      return EFI_ACCESS_DENIED;
    }
    // The firmware would stop the driver to make way for an exclusive open;
    // no driver here can be stopped.
    if (HeldByDriver && WantsExclusive) {
      return EFI_ACCESS_DENIED;
    }
  }
  // The test comes after the conflict loop but must precede the bookkeeping, as it leaves no open
  // behind.
  if (Attributes == EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    return EFI_SUCCESS;
  }

  // Two identical GET_PROTOCOL opens leave one entry with OpenCount 2, but two rows in
  // OpenRecords_, which logs calls rather than holders.
  bool Counted = false;
  for (EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open : Entry->Opens) {
    if (Open.AgentHandle == AgentHandle && Open.ControllerHandle == ControllerHandle && Open.Attributes == Attributes) {
      Open.OpenCount++;
      Counted = true;
      break;
    }
  }
  if (!Counted) {
    Entry->Opens.push_back(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY{AgentHandle, ControllerHandle, Attributes, 1});
  }
  OpenRecords_.push_back(SimOpenRecord{Handle, *Protocol, AgentHandle, ControllerHandle, Attributes, false});
  *Interface = Entry->Pointer;
  return EFI_SUCCESS;
}

// Ends everything the agent and controller pair holds on the protocol, whatever the attributes or
// OpenCount: after two identical opens, one close is enough.
EFI_STATUS SimProtocolDatabase::CloseProtocol(EFI_HANDLE Handle, const EFI_GUID *Protocol, EFI_HANDLE AgentHandle,
                                              EFI_HANDLE ControllerHandle) {
  HandleRecord *Record = FindHandle(Handle);
  // The agent must be a live handle, but the controller may be null, matching opens that were made
  // without one.
  if (Record == nullptr || Protocol == nullptr || FindHandle(AgentHandle) == nullptr ||
      (ControllerHandle != nullptr && FindHandle(ControllerHandle) == nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  InstalledProtocol *Entry = FindProtocol(Record, *Protocol);
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  bool Closed = false;
  // The scan continues after a match, because the same pair can have several entries that differ
  // in attributes. Erasing returns the next position, so only the other branch advances.
  for (auto Open = Entry->Opens.begin(); Open != Entry->Opens.end();) {
    if (Open->AgentHandle == AgentHandle && Open->ControllerHandle == ControllerHandle) {
      Open = Entry->Opens.erase(Open);
      Closed = true;
    } else {
      ++Open;
    }
  }
  if (!Closed) {
    return EFI_NOT_FOUND;
  }
  // Marks each matching row still open, without comparing attributes, to agree with the entries
  // just erased. Rows closed earlier are skipped.
  for (SimOpenRecord &Open : OpenRecords_) {
    if (!Open.Closed && Open.Handle == Handle && SameGuid(Open.Protocol, *Protocol) && Open.AgentHandle == AgentHandle &&
        Open.ControllerHandle == ControllerHandle) {
      Open.Closed = true;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::OpenProtocolInformation(EFI_HANDLE Handle, const EFI_GUID *Protocol,
                                                        EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **EntryBuffer, UINTN *EntryCount) {
  if (Protocol == nullptr || EntryBuffer == nullptr || EntryCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = FindHandle(Handle);
  // Here an invalid handle and a missing protocol both give EFI_NOT_FOUND.
  InstalledProtocol *Entry = Record != nullptr ? FindProtocol(Record, *Protocol) : nullptr;
  if (Entry == nullptr) {
    return EFI_NOT_FOUND;
  }
  const UINTN Count = Entry->Opens.size();
  VOID *Memory = nullptr;
  // Even an empty list comes back as a buffer the caller frees.
  const UINTN Size = (Count == 0 ? 1 : Count) * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY);
  // The outputs are written only after the allocation succeeds, so on failure the caller's
  // variables keep their old values.
  if (EFI_ERROR(Pool_.AllocatePool(EfiBootServicesData, Size, &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  if (Count != 0) {
    std::memcpy(Memory, Entry->Opens.data(), Count * sizeof(EFI_OPEN_PROTOCOL_INFORMATION_ENTRY));
  }
  *EntryBuffer = static_cast<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY *>(Memory);
  *EntryCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID ***ProtocolBuffer, UINTN *ProtocolBufferCount) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr || ProtocolBuffer == nullptr || ProtocolBufferCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  // Never zero, because a live handle has at least one protocol; the allocation below needs no
  // special case for an empty list.
  const UINTN Count = Record->Protocols.size();
  VOID *Memory = nullptr;
  if (EFI_ERROR(Pool_.AllocatePool(EfiBootServicesData, Count * sizeof(EFI_GUID *), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  // The caller frees the array but not the GUIDs it points to. Those remain valid after the
  // protocol is uninstalled, since interned GUIDs are not removed.
  EFI_GUID **Guids = static_cast<EFI_GUID **>(Memory);
  for (UINTN Index = 0; Index < Count; Index++) {
    // The interface hands out the database's own GUIDs; callers only read them.
    Guids[Index] = const_cast<EFI_GUID *>(Record->Protocols[Index].Guid);
  }
  *ProtocolBuffer = Guids;
  *ProtocolBufferCount = Count;
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE SearchType, const EFI_GUID *Protocol, VOID *SearchKey,
                                                   UINTN *NoHandles, EFI_HANDLE **Buffer) {
  (void)SearchKey;
  if (NoHandles == nullptr || Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *NoHandles = 0;
  *Buffer = nullptr;
  const EFI_STATUS Checked = CheckSearch(SearchType, Protocol);
  if (EFI_ERROR(Checked)) {
    return Checked;
  }
  // The search result is a host vector; only the copy below comes from pool, so an empty result
  // allocates nothing and does not count towards failure injection.
  const std::vector<EFI_HANDLE> Found = Search(SearchType, Protocol);
  if (Found.empty()) {
    return EFI_NOT_FOUND;
  }
  VOID *Memory = nullptr;
  if (EFI_ERROR(Pool_.AllocatePool(EfiBootServicesData, Found.size() * sizeof(EFI_HANDLE), &Memory))) {
    return EFI_OUT_OF_RESOURCES;
  }
  std::memcpy(Memory, Found.data(), Found.size() * sizeof(EFI_HANDLE));
  *NoHandles = Found.size();
  *Buffer = static_cast<EFI_HANDLE *>(Memory);
  return EFI_SUCCESS;
}

// Takes the first live handle in creation order that has the protocol. If handles 2 and 5 both
// carry it, handle 2 answers until its protocol is removed.
EFI_STATUS SimProtocolDatabase::LocateProtocol(const EFI_GUID *Protocol, VOID *Registration, VOID **Interface) {
  if (Protocol == nullptr || Interface == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Interface = nullptr;
  if (Registration != nullptr) {
    return EFI_UNSUPPORTED;
  }
  for (const auto &Record : Handles_) {
    if (!Record->Live) {
      continue;
    }
    if (InstalledProtocol *Entry = FindProtocol(Record.get(), *Protocol)) {
      *Interface = Entry->Pointer;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS SimProtocolDatabase::InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, const std::vector<SimProtocolPair> &Pairs) {
  if (Handle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  HandleRecord *Record = nullptr;
  if (*Handle != nullptr) {
    Record = FindHandle(*Handle);
    if (Record == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
  }
  // Check every pair first, in order, so the first failure is the one the
  // firmware would meet, and nothing is installed when any pair fails.
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    const SimProtocolPair &Pair = Pairs[Index];
    // Paths are compared by content through SimDevicePathEqual, not by address. This runs before
    // the duplicate GUID test, so an equal path already on the target handle itself also gives
    // EFI_ALREADY_STARTED. A null interface has no path to compare.
    if (SameGuid(*Pair.Protocol, gEfiDevicePathProtocolGuid) && Pair.Interface != nullptr) {
      const auto *Path = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Pair.Interface);
      for (EFI_HANDLE Existing : Search(ByProtocol, &gEfiDevicePathProtocolGuid)) {
        const auto *Other = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(FindInterface(Existing, gEfiDevicePathProtocolGuid));
        if (Other != nullptr && SimDevicePathEqual(Path, Other)) {
          return EFI_ALREADY_STARTED;
        }
      }
    }
    if (Record != nullptr && FindProtocol(Record, *Pair.Protocol) != nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Catches a GUID repeated within the call, which the handle cannot show yet. For pairs A, B, A
    // the third matches the first; without this, A and B would be installed before the failure.
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      if (SameGuid(*Pairs[Earlier].Protocol, *Pair.Protocol)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // With a null *Handle the first install creates the handle and stores it there, so the remaining
  // pairs join the same handle.
  for (const SimProtocolPair &Pair : Pairs) {
    const EFI_STATUS Status = InstallProtocolInterface(Handle, Pair.Protocol, EFI_NATIVE_INTERFACE, Pair.Interface);
    if (EFI_ERROR(Status)) {
      // Only reached if the checks above and InstallProtocolInterface disagree, at which point
      // earlier pairs may already be installed.
      SimFatal("InstallMultipleProtocolInterfaces: a checked install failed (status 0x%llx)", static_cast<unsigned long long>(Status));
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimProtocolDatabase::UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, const std::vector<SimProtocolPair> &Pairs) {
  HandleRecord *Record = FindHandle(Handle);
  if (Record == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  for (size_t Index = 0; Index < Pairs.size(); Index++) {
    const SimProtocolPair &Pair = Pairs[Index];
    const InstalledProtocol *Entry = FindProtocol(Record, *Pair.Protocol);
    // Folds a missing protocol, a different interface and a protocol held by a driver into one
    // status, unlike the single uninstall, which tells them apart.
    if (Entry == nullptr || Entry->Pointer != Pair.Interface || EFI_ERROR(CheckRemovable(*Entry))) {
      return EFI_INVALID_PARAMETER;
    }
    for (size_t Earlier = 0; Earlier < Index; Earlier++) {
      if (SameGuid(*Pairs[Earlier].Protocol, *Pair.Protocol)) {
        return EFI_INVALID_PARAMETER;
      }
    }
  }
  // Each removal looks its GUID up again, because erasing shifts the entries and pointers from the
  // first pass would be stale. Removing the last protocol retires Record but does not free it.
  for (const SimProtocolPair &Pair : Pairs) {
    Remove(Record, *Pair.Protocol);
  }
  return EFI_SUCCESS;
}

bool SimProtocolDatabase::IsValidHandle(EFI_HANDLE Handle) const { return FindHandle(Handle) != nullptr; }

std::vector<EFI_HANDLE> SimProtocolDatabase::Handles() const { return Search(AllHandles, nullptr); }

// Pass the HandleCreationCount() read beforehand. If it was 5 and two handles followed, they have
// numbers 5 and 6 and both are returned; one that has since been retired is left out.
std::vector<EFI_HANDLE> SimProtocolDatabase::HandlesCreatedSince(UINTN CreationCount) const {
  std::vector<EFI_HANDLE> Found;
  for (const auto &Record : Handles_) {
    if (Record->Created >= CreationCount) {
      Found.push_back(Record.get());
    }
  }
  return Found;
}

// Reads the current opens, so a child whose open was closed drops out. Results are grouped by
// protocol in installation order, and an invalid Handle gives an empty list.
std::vector<EFI_HANDLE> SimProtocolDatabase::ChildControllersOf(EFI_HANDLE Handle) const {
  std::vector<EFI_HANDLE> Children;
  HandleRecord *Record = FindHandle(Handle);
  for (size_t Index = 0; Record != nullptr && Index < Record->Protocols.size(); Index++) {
    for (const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY &Open : Record->Protocols[Index].Opens) {
      if ((Open.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) != 0 &&
          std::find(Children.begin(), Children.end(), Open.ControllerHandle) == Children.end()) {
        Children.push_back(Open.ControllerHandle);
      }
    }
  }
  return Children;
}

VOID *SimProtocolDatabase::FindInterface(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  HandleRecord *Record = FindHandle(Handle);
  InstalledProtocol *Entry = Record != nullptr ? FindProtocol(Record, Protocol) : nullptr;
  return Entry != nullptr ? Entry->Pointer : nullptr;
}

bool SimProtocolDatabase::HasProtocol(EFI_HANDLE Handle, const EFI_GUID &Protocol) const {
  HandleRecord *Record = FindHandle(Handle);
  return Record != nullptr && FindProtocol(Record, Protocol) != nullptr;
}

// Counts calls, not holders: two identical opens never closed count as 2. GET_PROTOCOL opens are
// included.
UINTN SimProtocolDatabase::UnclosedOpenCount() const {
  UINTN Count = 0;
  for (const SimOpenRecord &Open : OpenRecords_) {
    Count += Open.Closed ? 0 : 1;
  }
  return Count;
}
