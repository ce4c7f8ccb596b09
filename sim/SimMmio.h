// The memory-mapped registers of the simulated machine.
//
// Device models claim address ranges; the application's MmioRead32 and
// MmioWrite32 (efi/Mmio.h) reach the model whose range holds the address.
// An access no range claims, or one that is not 4-byte aligned, is a fatal
// test error: on a device it would be a bus fault, never a quiet 0. Every
// access and barrier is kept in order, so a test can check how a device was
// driven, not only what it ended up holding.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "efi/Types.h"

enum SimMmioEventKind {
  SIM_MMIO_READ,
  SIM_MMIO_WRITE,
  SIM_MMIO_STORE_BARRIER,  // dsb st
  SIM_MMIO_FULL_BARRIER,   // dsb sy
  SIM_MMIO_LOAD_BARRIER,   // dmb ld
};

struct SimMmioEvent {
  SimMmioEventKind Kind;
  UINT64 Address;  // 0 for a barrier
  UINT32 Value;    // read or written; 0 for a barrier
};

// A register block a model claims. Offsets are from Base; both callbacks
// are called for 4-byte aligned offsets below Size only.
struct SimMmioRange {
  std::string Name;  // shows in fatal messages
  UINT64 Base;
  UINT64 Size;
  std::function<UINT32(UINT64 Offset)> Read;
  std::function<void(UINT64 Offset, UINT32 Value)> Write;
};

class SimMmio {
 public:
  SimMmio() = default;
  // Fatal while a range is still claimed: a model outlived its machine.
  ~SimMmio();
  SimMmio(const SimMmio &) = delete;
  SimMmio &operator=(const SimMmio &) = delete;

  // Claims Range and returns the number to give back to Unmap. An empty
  // range, one that wraps around the address space or one that overlaps a
  // claimed range is fatal.
  UINTN Map(SimMmioRange Range);
  void Unmap(UINTN Id);

  // What MmioRead32, MmioWrite32 and the barriers of efi/Mmio.h do.
  UINT32 Read32(UINT64 Address);
  void Write32(UINT64 Address, UINT32 Value);
  void Barrier(SimMmioEventKind Kind);

  // Whether a claimed range holds Address, and where that range is.
  bool RangeAt(UINT64 Address, UINT64 *Base, UINT64 *Size) const;

  // Every access and barrier since the machine was made (or ClearTrace).
  const std::vector<SimMmioEvent> &Trace() const { return Trace_; }
  void ClearTrace() { Trace_.clear(); }
  // Reads and writes since the machine was made, whatever ClearTrace did.
  UINTN AccessCount() const { return AccessCount_; }

 private:
  struct Mapped {
    UINTN Id;
    SimMmioRange Range;
  };

  Mapped &Find(UINT64 Address, const char *Access);

  std::vector<Mapped> Ranges_;
  UINTN NextId_ = 1;
  std::vector<SimMmioEvent> Trace_;
  UINTN AccessCount_ = 0;
};
