// libFuzzer target for the patch engine: a tree and a patch list made from
// the input go through DtApplyPatches inside a working copy of exactly the
// size the installation computes (so writing past it is caught), and the
// result must still be a sound tree, the list must be unchanged and the
// pool must have every allocation back.
//
// Trees are built from the input with libfdt's sequential-write functions,
// then optionally have some bytes overwritten (such a tree still has to pass
// the checks the installation makes of a DTB file). Patches are records as
// the reader makes them; overlays are built the same way or are raw bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <libfdt.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "config/DtPatch.h"
#include "platform/DeviceTreeInstall.h"
#include "platform/DtApply.h"
#include "sim/SimFirmware.h"

namespace {

const size_t kMaxInput = 16 * 1024;
const int kMaxDepth = 4;
const size_t kMaxPatches = 24;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

const char *const kNames[] = {"a", "b", "chosen", "soc", "node@1", "__symbols__", "aliases", "x"};
const char *const kProperties[] = {"compatible", "reg", "status", "bootargs", "phandle", "linux,phandle", "p", "q"};

std::string Name(FuzzedDataProvider &Input, const char *const (&Known)[8]) {
  if (Input.ConsumeBool()) {
    return Known[Input.ConsumeIntegralInRange<size_t>(0, 7)];
  }
  return Input.ConsumeRandomLengthString(12);
}

std::vector<uint8_t> Value(FuzzedDataProvider &Input, size_t Max) {
  return Input.ConsumeBytes<uint8_t>(Input.ConsumeIntegralInRange<size_t>(0, Max));
}

std::string Path(FuzzedDataProvider &Input);

void WriteNode(FuzzedDataProvider &Input, void *Blob, const std::string &NodeName, int Depth, int *Budget) {
  fdt_begin_node(Blob, NodeName.c_str());
  // Aliases and symbols hold paths, which libfdt follows.
  bool HoldsPaths = NodeName == "aliases" || NodeName == "__symbols__";
  size_t Properties = Input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t Index = 0; Index < Properties; Index++) {
    std::string Property = HoldsPaths ? Name(Input, kNames) : Name(Input, kProperties);
    if (HoldsPaths && Input.ConsumeBool()) {
      // fdt_property_string is a macro that names its value twice.
      const std::string Target = Path(Input);
      fdt_property_string(Blob, Property.c_str(), Target.c_str());
      continue;
    }
    std::vector<uint8_t> Bytes = Value(Input, 48);
    fdt_property(Blob, Property.c_str(), Bytes.data(), static_cast<int>(Bytes.size()));
  }
  size_t Children = Depth < kMaxDepth ? Input.ConsumeIntegralInRange<size_t>(0, 3) : 0;
  for (size_t Index = 0; Index < Children && *Budget > 0; Index++) {
    (*Budget)--;
    WriteNode(Input, Blob, Name(Input, kNames), Depth + 1, Budget);
  }
  fdt_end_node(Blob);
}

// A tree of up to a few dozen nodes; empty when libfdt refused it.
std::vector<uint8_t> BuildTree(FuzzedDataProvider &Input) {
  std::vector<uint8_t> Blob(64 * 1024);
  if (fdt_create(Blob.data(), static_cast<int>(Blob.size())) != 0 || fdt_finish_reservemap(Blob.data()) != 0) {
    return {};
  }
  int Budget = 24;
  WriteNode(Input, Blob.data(), "", 0, &Budget);
  if (fdt_finish(Blob.data()) != 0) {
    return {};
  }
  Blob.resize(fdt_totalsize(Blob.data()));
  return Blob;
}

std::string Path(FuzzedDataProvider &Input) {
  if (Input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return Input.ConsumeRandomLengthString(200);
  }
  std::string Text;
  size_t Components = Input.ConsumeIntegralInRange<size_t>(0, 4);
  for (size_t Index = 0; Index < Components; Index++) {
    Text += Input.ConsumeBool() ? "/" : "//";
    Text += Name(Input, kNames);
  }
  return Text.empty() ? "/" : Text;
}

// An overlay fragment addressed by path or by phandle, whose content is a
// small tree; or bytes that need not be a tree at all.
std::vector<uint8_t> Overlay(FuzzedDataProvider &Input) {
  if (Input.ConsumeIntegralInRange<int>(0, 5) == 0) {
    return Value(Input, 256);
  }
  std::vector<uint8_t> Blob(32 * 1024);
  fdt_create(Blob.data(), static_cast<int>(Blob.size()));
  fdt_finish_reservemap(Blob.data());
  fdt_begin_node(Blob.data(), "");
  size_t Fragments = Input.ConsumeIntegralInRange<size_t>(1, 3);
  for (size_t Index = 0; Index < Fragments; Index++) {
    std::string Fragment = "fragment@" + std::to_string(Index);
    fdt_begin_node(Blob.data(), Fragment.c_str());
    if (Input.ConsumeBool()) {
      std::string Target = Path(Input);
      fdt_property_string(Blob.data(), "target-path", Target.c_str());
    } else {
      fdt_property_u32(Blob.data(), "target", Input.ConsumeIntegral<uint32_t>());
    }
    int Budget = 6;
    WriteNode(Input, Blob.data(), "__overlay__", 2, &Budget);
    fdt_end_node(Blob.data());
  }
  // References to labels of the base tree, resolved through its symbols.
  if (Input.ConsumeBool()) {
    fdt_begin_node(Blob.data(), "__fixups__");
    std::string Label = Name(Input, kNames);
    std::string Where = "/fragment@0/__overlay__:" + Name(Input, kProperties) + ":" +
                        std::to_string(Input.ConsumeIntegralInRange<int>(0, 8) * 4);
    fdt_property_string(Blob.data(), Label.c_str(), Where.c_str());
    fdt_end_node(Blob.data());
  }
  fdt_end_node(Blob.data());
  fdt_finish(Blob.data());
  Blob.resize(fdt_totalsize(Blob.data()));
  return Blob;
}

// Strings and values of the records, kept alive for the run.
struct PatchStore {
  std::deque<std::string> Strings;
  std::deque<std::vector<uint8_t>> Values;
  std::vector<DtPatch> Patches;

  CHAR8 *Keep(const std::string &Text) {
    Strings.push_back(Text);
    return Strings.back().data();
  }
};

void AddPatch(FuzzedDataProvider &Input, PatchStore *Store) {
  DtPatch Patch = {};
  // 5 stands for numbers no reader makes.
  Patch.Op = Input.ConsumeIntegralInRange<UINT32>(0, 5);
  Patch.Source = Store->Keep("fuzz");
  bool NeedsNode = Patch.Op != DT_OP_OVERLAY || Input.ConsumeBool();
  if (NeedsNode) {
    Patch.Node = Store->Keep(Path(Input));
  }
  if (Patch.Op == DT_OP_SET || Patch.Op == DT_OP_DELETE_PROP || Input.ConsumeIntegralInRange<int>(0, 3) == 0) {
    Patch.Property = Store->Keep(Name(Input, kProperties));
  }
  if (Patch.Op == DT_OP_SET || Patch.Op == DT_OP_OVERLAY) {
    Store->Values.push_back(Patch.Op == DT_OP_SET ? Value(Input, 300) : Overlay(Input));
    // The reader's buffers are never null, even for zero-length values.
    Store->Values.back().reserve(1);
    Patch.Value = Store->Values.back().data();
    Patch.ValueSize = Store->Values.back().size();
  }
  Store->Patches.push_back(Patch);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  FuzzedDataProvider Input(Data, Size);
  std::vector<uint8_t> Tree = BuildTree(Input);
  if (Tree.empty()) {
    return 0;
  }
  size_t Damage = Input.ConsumeIntegralInRange<size_t>(0, 3) == 0 ? Input.ConsumeIntegralInRange<size_t>(1, 4) : 0;
  for (size_t Index = 0; Index < Damage; Index++) {
    Tree[Input.ConsumeIntegralInRange<size_t>(0, Tree.size() - 1)] = Input.ConsumeIntegral<uint8_t>();
  }
  if (!DtIsOpenableTree(Tree.data(), Tree.size())) {
    return 0;
  }
  const bool SoundSource = fdt_check_full(Tree.data(), Tree.size()) == 0;

  PatchStore Store;
  size_t Count = Input.ConsumeIntegralInRange<size_t>(0, kMaxPatches);
  for (size_t Index = 0; Index < Count; Index++) {
    AddPatch(Input, &Store);
  }
  const std::deque<std::vector<uint8_t>> ValuesBefore = Store.Values;

  // The working size of the installation: the tree, the room, every value.
  UINT64 WorkingSize = Tree.size() + DT_WORKING_ROOM;
  for (const DtPatch &Patch : Store.Patches) {
    WorkingSize += Patch.ValueSize;
  }

  SimFirmware Firmware;
  const UINTN PoolBefore = Firmware.Pool().LivePoolCount();
  // Exactly the working size on the heap, so that writing past it is caught.
  uint8_t *Copy = static_cast<uint8_t *>(malloc(WorkingSize));
  if (fdt_open_into(Tree.data(), Copy, static_cast<int>(WorkingSize)) == 0) {
    DtApplyPatches(Copy, Store.Patches.data(), Store.Patches.size());
    if (SoundSource) {
      // Whatever failed, the tree stays one libfdt can read and pack.
      Check(fdt_check_full(Copy, WorkingSize) == 0);
      Check(fdt_pack(Copy) == 0);
      Check(fdt_check_full(Copy, fdt_totalsize(Copy)) == 0);
    } else {
      (void)fdt_pack(Copy);
    }
  }
  free(Copy);

  Check(Store.Values == ValuesBefore);
  Check(Firmware.Pool().LivePoolCount() == PoolBefore);
  return 0;
}
