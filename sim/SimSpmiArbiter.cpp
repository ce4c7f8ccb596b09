#include "sim/SimSpmiArbiter.h"

#include <libfdt.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "sim/SimMmio.h"

namespace {

// The arbiter has registers for this many APIDs, whatever its features
// register says; reading past the last used one gives 0, as on the chip.
const UINT64 kApidSlots = 2048;
const UINT64 kCoreSize = 0x1000;
const UINT64 kObserverStride = 32;
const UINT64 kChannelStride = 512;

const UINT64 kCommand = 0x00;
const UINT64 kStatus = 0x08;
const UINT64 kWriteData = 0x10;
const UINT64 kReadData = 0x18;

const UINT32 kDone = 0x1;
const UINT32 kFailure = 0x2;  // nothing answered, or a malformed command
const UINT32 kDenied = 0x4;   // the channel may not do this

const UINT32 kSdamSizeRegister = 0x44;
const UINT32 kCellRegister = 0xB8;

// The addresses of a node's "reg" entries (two address and two size cells
// each) by their "reg-names"; the first of a repeated name counts.
std::map<std::string, UINT64> NamedRegions(const void *Tree, int Node) {
  std::map<std::string, UINT64> Regions;
  int NamesLength = 0;
  int RegLength = 0;
  const char *Names = static_cast<const char *>(fdt_getprop(Tree, Node, "reg-names", &NamesLength));
  const UINT8 *Reg = static_cast<const UINT8 *>(fdt_getprop(Tree, Node, "reg", &RegLength));
  if (Names == nullptr || Reg == nullptr) {
    return Regions;
  }
  size_t Index = 0;
  for (size_t At = 0; At < static_cast<size_t>(NamesLength); Index++) {
    const size_t Length = strnlen(Names + At, NamesLength - At);
    if ((Index + 1) * 16 <= static_cast<size_t>(RegLength)) {
      UINT64 Address = 0;
      for (size_t Byte = 0; Byte < 8; Byte++) {
        Address = Address << 8 | Reg[Index * 16 + Byte];
      }
      Regions.emplace(std::string(Names + At, Length), Address);
    }
    At += Length + 1;
  }
  return Regions;
}

}  // namespace

SimSpmiLayout SimSpmiFixedLayout() { return SimSpmiLayout{0x0C400000, 0x0C403000, 0x0C42A000, 0x0C4C0000, 0x0C900000}; }

bool SimSpmiLayoutFromTree(const std::vector<UINT8> &Blob, SimSpmiLayout *Layout) {
  const void *Tree = Blob.data();
  if (Blob.size() < sizeof(fdt_header) || fdt_check_header(Tree) != 0 || fdt_totalsize(Tree) > Blob.size()) {
    return false;
  }
  int Node = fdt_node_offset_by_compatible(Tree, -1, "qcom,canoe-spmi-pmic-arb");
  if (Node < 0) {
    Node = fdt_node_offset_by_compatible(Tree, -1, "qcom,spmi-pmic-arb");
  }
  if (Node < 0) {
    return false;
  }
  const std::map<std::string, UINT64> Regions = NamedRegions(Tree, Node);
  const std::pair<const char *, UINT64 *> Wanted[] = {
      {"core", &Layout->Core}, {"chnl_map", &Layout->ChannelMap}, {"obsrvr", &Layout->Observer}, {"chnls", &Layout->Channels}};
  for (const auto &[Name, Address] : Wanted) {
    const auto Found = Regions.find(Name);
    if (Found == Regions.end()) {
      return false;
    }
    *Address = Found->second;
  }
  for (int Child = fdt_first_subnode(Tree, Node); Child >= 0; Child = fdt_next_subnode(Tree, Child)) {
    const std::map<std::string, UINT64> Owner = NamedRegions(Tree, Child);
    const auto Found = Owner.find("chnl_owner");
    if (Found != Owner.end()) {
      Layout->ChannelOwner = Found->second;
      return true;
    }
  }
  return false;
}

std::vector<SimSpmiApid> SimSpmiDefaultApids() {
  std::vector<SimSpmiApid> Apids;
  for (UINT32 Apid = 0; Apid < 40; Apid++) {
    // Peripherals of slave 1 with owners of every kind, so that only the
    // whole 12-bit match and the owner finds the right channel.
    Apids.push_back(SimSpmiApid{0x100 | (0x08 + Apid), Apid % 4});
  }
  Apids[0] = {0x008, 0};  // slave 0 power-on
  Apids[3] = {0x061, 0};  // slave 0 real-time clock
  Apids[12] = {0x171, 0};  // the SDAM of slave 1
  Apids[13] = {0x070, 0};  // its neighbour on slave 0
  Apids[21] = {SIM_SDAM_PERIPHERAL, 0};
  return Apids;
}

SimSpmiArbiter::SimSpmiArbiter(SimMmio &Bus, const SimSpmiOptions &Options, UINT32 Cell)
    : Bus_(Bus), Options_(Options), Observers_(kApidSlots), Writers_(kApidSlots) {
  Sdam_[kSdamSizeRegister] = Options_.SdamSize;
  for (UINT32 Byte = 0; Byte < 4; Byte++) {
    Sdam_[kCellRegister + Byte] = static_cast<UINT8>(Cell >> (8 * Byte));
  }
  const UINT32 Features = Options_.Features.value_or(static_cast<UINT32>(Options_.Apids.size()));
  const SimSpmiLayout &At = Options_.Layout;
  const auto Ignore = [](UINT64, UINT32) {};
  Ranges_.push_back(Bus_.Map(SimMmioRange{"spmi core", At.Core, kCoreSize,
                                          [this, Features](UINT64 Offset) -> UINT32 {
                                            return Offset == 0 ? Options_.Version : Offset == 4 ? Features : 0;
                                          },
                                          Ignore}));
  // A little noise in the bits the APID search is told to ignore.
  Ranges_.push_back(Bus_.Map(SimMmioRange{"spmi chnl_map", At.ChannelMap, kApidSlots * 4,
                                          [this](UINT64 Offset) -> UINT32 {
                                            const UINT64 Apid = Offset / 4;
                                            return Apid < Options_.Apids.size() ? (Options_.Apids[Apid].Peripheral | 0x00050000) : 0;
                                          },
                                          Ignore}));
  Ranges_.push_back(Bus_.Map(SimMmioRange{"spmi chnl_owner", At.ChannelOwner, kApidSlots * 4,
                                          [this](UINT64 Offset) -> UINT32 {
                                            const UINT64 Apid = Offset / 4;
                                            return Apid < Options_.Apids.size() ? (Options_.Apids[Apid].Owner | 0x100) : 0;
                                          },
                                          Ignore}));
  Ranges_.push_back(Bus_.Map(SimMmioRange{
      "spmi obsrvr", At.Observer, kApidSlots * kObserverStride,
      [this](UINT64 Offset) { return ReadChannel(Observers_, Offset, kObserverStride, Options_.ObserverHangs); },
      [this](UINT64 Offset, UINT32 Value) { WriteChannel(Observers_, Offset, kObserverStride, Value, true, Options_.ObserverHangs); }}));
  Ranges_.push_back(Bus_.Map(SimMmioRange{
      "spmi chnls", At.Channels, kApidSlots * kChannelStride,
      [this](UINT64 Offset) { return ReadChannel(Writers_, Offset, kChannelStride, Options_.WriteChannelHangs); },
      [this](UINT64 Offset, UINT32 Value) { WriteChannel(Writers_, Offset, kChannelStride, Value, false, Options_.WriteChannelHangs); }}));
}

SimSpmiArbiter::~SimSpmiArbiter() {
  for (UINTN Range : Ranges_) {
    Bus_.Unmap(Range);
  }
}

UINT32 SimSpmiArbiter::Cell() const {
  UINT32 Value = 0;
  for (UINT32 Byte = 0; Byte < 4; Byte++) {
    Value |= static_cast<UINT32>(Sdam_[kCellRegister + Byte]) << (8 * Byte);
  }
  return Value;
}

UINT32 SimSpmiArbiter::ReadChannel(std::vector<Channel> &Channels, UINT64 Offset, UINT64 Stride, bool Hangs) {
  Channel &Target = Channels[Offset / Stride];
  switch (Offset % Stride) {
    case kStatus:
      StatusReads_++;
      if (Hangs) {
        return 0;
      }
      if (Target.BusyLeft > 0) {
        Target.BusyLeft--;
        return 0;
      }
      return Target.Status;
    case kWriteData:
      return Target.WriteData;
    case kReadData:
      return Target.ReadData;
    default:
      return 0;
  }
}

void SimSpmiArbiter::WriteChannel(std::vector<Channel> &Channels, UINT64 Offset, UINT64 Stride, UINT32 Value, bool Observer, bool Hangs) {
  const UINT32 Apid = static_cast<UINT32>(Offset / Stride);
  Channel &Target = Channels[Apid];
  switch (Offset % Stride) {
    case kCommand:
      // A hung channel takes the command and never carries it out.
      Target.Status = Hangs ? 0 : Carry(Apid, Value, Target, Observer);
      Target.BusyLeft = Options_.BusyPolls;
      break;
    case kWriteData:
      Target.WriteData = Value;
      break;
    default:
      break;
  }
}

UINT32 SimSpmiArbiter::Carry(UINT32 Apid, UINT32 Command, Channel &Target, bool Observer) {
  Commands_++;
  const UINT32 Opcode = Command >> 27;
  const UINT32 Offset = (Command >> 4) & 0xFF;
  const UINT32 Count = (Command & 0x7) + 1;
  if (Apid >= Options_.Apids.size() || Count > 4 || Offset + Count > sizeof(Sdam_) || Opcode > 1) {
    return kDone | kFailure;
  }
  // Only the SDAM keeps registers; the other peripherals read as 0.
  const bool Sdam = (Options_.Apids[Apid].Peripheral & 0xFFF) == SIM_SDAM_PERIPHERAL;
  const bool TouchesCell = Sdam && Offset < kCellRegister + 4 && Offset + Count > kCellRegister;

  if (Opcode == 1) {
    if (Observer && Options_.ReadErrorBits != 0) {
      return kDone | Options_.ReadErrorBits;
    }
    if (TouchesCell && Options_.CellReadErrorBits != 0) {
      return kDone | Options_.CellReadErrorBits;
    }
    Target.ReadData = 0;
    for (UINT32 Byte = 0; Byte < Count && Sdam; Byte++) {
      Target.ReadData |= static_cast<UINT32>(Sdam_[Offset + Byte]) << (8 * Byte);
    }
    CellReads_ += TouchesCell ? 1 : 0;
    return kDone;
  }

  if (Observer || (Options_.Apids[Apid].Owner & 0x7) != 0) {
    return kDone | kDenied;
  }
  if (Options_.WriteErrorBits != 0) {
    return kDone | Options_.WriteErrorBits;
  }
  UINT8 Before[4];
  std::memcpy(Before, &Sdam_[kCellRegister], sizeof(Before));
  for (UINT32 Byte = 0; Byte < Count && Sdam; Byte++) {
    const UINT32 Register = Offset + Byte;
    const bool Protected = Register == kSdamSizeRegister || (Options_.CellWriteProtected && Register >= kCellRegister && Register < kCellRegister + 4);
    if (!Protected) {
      Sdam_[Register] = static_cast<UINT8>(Target.WriteData >> (8 * Byte));
    }
  }
  if (TouchesCell) {
    CellWrites_++;
    if (CellWritten_ && !Options_.CellWriteProtected && !CellWritten_(Cell())) {
      std::memcpy(&Sdam_[kCellRegister], Before, sizeof(Before));
    }
  }
  return kDone;
}
