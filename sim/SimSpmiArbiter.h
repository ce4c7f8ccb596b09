// A simulated SPMI PMIC arbiter (version 8) with the SDAM peripheral of its
// PMIC, on the machine's memory-mapped registers.
//
// The arbiter has five register blocks: "core" (version at +0x00, features
// at +0x04, whose low 13 bits give the number of APIDs), "chnl_map" (one
// 32-bit entry per APID, the peripheral in its low 12 bits: slave << 8 |
// peripheral), "chnl_owner" (one entry per APID, the owning execution
// environment in its low 3 bits), "obsrvr" (read channels, 32 bytes each)
// and "chnls" (write channels, 512 bytes each). A channel has a command
// register (+0x00), a status register (+0x08: bit 0 done, bits 1 to 3
// errors), write data (+0x10) and read data (+0x18).
//
// Writing a command carries it out on the peripheral the channel's APID
// maps to. Command word: opcode in bits 27 and up (0 write, 1 read),
// register offset in bits 4 to 11, byte count minus one in bits 0 to 2.
// Read channels take reads only; a write channel refuses writes for an APID
// that another execution environment owns. The status reads as busy for a
// few polls, then as done.
//
// The SDAM (slave 0, peripheral 0x71, "sdam@7100") is 256 bytes of
// registers: 0x44 holds its size (4), 0xB8 to 0xBB the boot-guard cell,
// read and written as one little-endian 32-bit value.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "efi/Types.h"

class SimMmio;

// Where the arbiter's register blocks sit.
struct SimSpmiLayout {
  UINT64 Core;
  UINT64 ChannelMap;
  UINT64 ChannelOwner;
  UINT64 Observer;
  UINT64 Channels;
};

// The fixed addresses of the arbiter on the "qcom-sm8845" platform.
SimSpmiLayout SimSpmiFixedLayout();

// The layout a firmware device tree describes: the first node compatible
// with "qcom,canoe-spmi-pmic-arb" or else "qcom,spmi-pmic-arb", whose "reg"
// (two address and two size cells an entry) and "reg-names" give "core",
// "chnl_map", "obsrvr" and "chnls", with "chnl_owner" on the first subnode
// that has one. False when the tree is not a tree or lacks any of these.
bool SimSpmiLayoutFromTree(const std::vector<UINT8> &Tree, SimSpmiLayout *Layout);

// One APID of the arbiter: the peripheral its channels reach and the
// execution environment that owns it.
struct SimSpmiApid {
  UINT32 Peripheral;  // slave << 8 | peripheral address >> 8, e.g. 0x071
  UINT32 Owner;       // 0 is the application processor's environment
};

#define SIM_SDAM_PERIPHERAL 0x071

// The APIDs of an arbiter like the device's: a few dozen peripherals on
// slaves 0 and 1, among them the SDAM of slave 0, owned by environment 0,
// and the SDAM of slave 1 before it.
std::vector<SimSpmiApid> SimSpmiDefaultApids();

// The arbiter as built, and its fault switches.
struct SimSpmiOptions {
  SimSpmiLayout Layout = SimSpmiFixedLayout();
  UINT32 Version = 0x80000000;  // arbiter version 8
  // The features register; unset, the number of APIDs below.
  std::optional<UINT32> Features;
  std::vector<SimSpmiApid> Apids = SimSpmiDefaultApids();
  UINT8 SdamSize = 4;  // what SDAM register 0x44 reads
  // Commands end done with these error bits (bits 1 to 3): every read on a
  // read channel, reads of the cell only, or every write.
  UINT32 ReadErrorBits = 0;
  UINT32 CellReadErrorBits = 0;
  UINT32 WriteErrorBits = 0;
  // Channels whose commands never complete: the status stays 0.
  bool ObserverHangs = false;
  bool WriteChannelHangs = false;
  // Writes of the cell complete cleanly and change nothing.
  bool CellWriteProtected = false;
  // Status reads that still see the command busy before it is done.
  UINT32 BusyPolls = 2;
};

class SimSpmiArbiter {
 public:
  // Maps the register blocks on Bus, the cell holding Cell. The arbiter
  // must go before the bus does.
  SimSpmiArbiter(SimMmio &Bus, const SimSpmiOptions &Options, UINT32 Cell = 0);
  ~SimSpmiArbiter();
  SimSpmiArbiter(const SimSpmiArbiter &) = delete;
  SimSpmiArbiter &operator=(const SimSpmiArbiter &) = delete;

  // The cell, SDAM registers 0xB8 (bits 0 to 7) to 0xBB (bits 24 to 31).
  UINT32 Cell() const;
  // Runs after every write command that reached the cell, with the cell as
  // it is now, the way the chip keeps it at once. A handler that cannot
  // keep it answers false: the write then changes nothing, as on a
  // write-protected cell.
  void OnCellWritten(std::function<bool(UINT32 Cell)> Handler) { CellWritten_ = std::move(Handler); }

  // Commands carried out (or refused) on any channel, those that read or
  // wrote any byte of the cell, and status-register reads (polls).
  UINTN CommandCount() const { return Commands_; }
  UINTN CellReadCount() const { return CellReads_; }
  UINTN CellWriteCount() const { return CellWrites_; }
  UINTN StatusReadCount() const { return StatusReads_; }

 private:
  struct Channel {
    UINT32 Status = 0;
    UINT32 WriteData = 0;
    UINT32 ReadData = 0;
    UINT32 BusyLeft = 0;
  };

  UINT32 ReadChannel(std::vector<Channel> &Channels, UINT64 Offset, UINT64 Stride, bool Hangs);
  void WriteChannel(std::vector<Channel> &Channels, UINT64 Offset, UINT64 Stride, UINT32 Value, bool Observer, bool Hangs);
  UINT32 Carry(UINT32 Apid, UINT32 Command, Channel &Target, bool Observer);

  SimMmio &Bus_;
  SimSpmiOptions Options_;
  std::vector<UINTN> Ranges_;
  UINT8 Sdam_[256] = {};
  std::vector<Channel> Observers_;
  std::vector<Channel> Writers_;
  std::function<bool(UINT32)> CellWritten_;
  UINTN Commands_ = 0;
  UINTN CellReads_ = 0;
  UINTN CellWrites_ = 0;
  UINTN StatusReads_ = 0;
};
