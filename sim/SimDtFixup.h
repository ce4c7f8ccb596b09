// The firmware's device-tree fix-ups on the simulated machine:
// EFI_DT_FIXUP_PROTOCOL on a handle of its own, behaving as firmware that
// offers it does.
//
// Fixup checks the tree's header and asks for room first: when *BufferSize
// is less than what the tree uses plus the room it was given, it answers
// EFI_BUFFER_TOO_SMALL with that size and changes nothing. Otherwise the
// tree takes the whole buffer (its total size becomes *BufferSize); with
// EFI_DT_APPLY_FIXUPS the root gets the property "tolvar,sim-fixup" = "applied",
// with EFI_DT_RESERVE_MEMORY the reservation map gets SIM_DT_FIXUP_RESERVED.
// Every call is recorded. Example:
//
//   SimDtFixup Fixup(Sim, 0x20000);   // wants 128 KiB beyond the tree
//   ... install an entry's DTB file ...
//   EXPECT_EQ(Fixup.Calls().size(), 2u);  // too small, then done
#pragma once

#include <vector>

#include "efi/protocols/DtFixup.h"
#include "sim/SimThunk.h"

class SimFirmware;

// The memory range the fix-ups reserve: address and size.
#define SIM_DT_FIXUP_RESERVED_ADDRESS 0x9F000000ULL
#define SIM_DT_FIXUP_RESERVED_SIZE 0x100000ULL

struct SimDtFixupCall {
  UINTN BufferSize;  // as passed
  UINT32 Flags;
  EFI_STATUS Status;  // what was returned
  UINTN Answered;     // *BufferSize on return
};

class SimDtFixup {
 public:
  // Installs the protocol; Room is what a tree needs free beyond its used
  // part.
  explicit SimDtFixup(SimFirmware &Sim, UINTN Room = 0x1000);
  ~SimDtFixup();
  SimDtFixup(const SimDtFixup &) = delete;
  SimDtFixup &operator=(const SimDtFixup &) = delete;

  // A firmware that fails with Status once it has the room, the tree untouched.
  void FailWith(EFI_STATUS Status) { Failure_ = Status; }
  // A firmware that always wants one page more than it is given.
  void AlwaysAskForMore() { AskForMore_ = true; }
  // A firmware that answers success after writing FDT_END over the root's
  // begin tag, leaving a structure block libfdt's full check accepts.
  void BreakRoot() { BreakRoot_ = true; }

  const std::vector<SimDtFixupCall> &Calls() const { return Calls_; }

 private:
  EFI_STATUS Fixup(VOID *Fdt, UINTN *BufferSize, UINT32 Flags);
  EFI_STATUS Apply(VOID *Fdt, UINTN *BufferSize, UINT32 Flags);

  SimFirmware &Sim_;
  SimBound<EFI_DT_FIXUP_PROTOCOL, SimDtFixup> Bound_;
  EFI_HANDLE Handle_ = nullptr;
  UINTN Room_;
  EFI_STATUS Failure_ = EFI_SUCCESS;
  bool AskForMore_ = false;
  bool BreakRoot_ = false;
  std::vector<SimDtFixupCall> Calls_;
};
