// libFuzzer target for the device-path library: two paths made from the
// input (raw bytes, or nodes of the kinds the library names with lengths
// that may lie) are checked for validity within exactly their bytes, then,
// when valid, measured, copied, joined and printed.
//
// Checked: validity agrees with the rules (every node at least a header
// long and inside the bound, an end node of four bytes) and with no bound;
// the size, copy and joins hold exactly the nodes they should; a path's
// text is the text of its nodes joined by "/" (instances by ","), a file
// path node prints its characters, a node the library has no name for
// prints as Path(type,subtype[,hex]); allocations that fail give null and
// no leak; the pool gets every allocation back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "efi/DevicePath.h"
#include "efi/Memory.h"
#include "sim/SimFirmware.h"
#include "tests/fuzz/FuzzFirmware.h"

namespace {

const size_t kMaxInput = 16 * 1024;

void Check(bool Condition) {
  if (!Condition) {
    __builtin_trap();
  }
}

const UINTN kHeader = sizeof(EFI_DEVICE_PATH_PROTOCOL);

struct NodeKind {
  UINT8 Type;
  UINT8 SubType;
  UINTN Length;  // the length the library expects; 0: any
};

// The nodes the library names, with their lengths, and ones it does not.
const NodeKind kKinds[] = {
    {HARDWARE_DEVICE_PATH, HW_VENDOR_DP, 20},
    {MESSAGING_DEVICE_PATH, MSG_VENDOR_DP, 20},
    {MEDIA_DEVICE_PATH, MEDIA_VENDOR_DP, 20},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_VOL_DP, 20},
    {MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP, 20},
    {MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, 0},
    {MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP, sizeof(HARDDRIVE_DEVICE_PATH)},
    {MEDIA_DEVICE_PATH, MEDIA_RELATIVE_OFFSET_RANGE_DP, sizeof(MEDIA_RELATIVE_OFFSET_RANGE_DEVICE_PATH)},
    {HARDWARE_DEVICE_PATH, HW_MEMMAP_DP, sizeof(MEMMAP_DEVICE_PATH)},
    {END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, 4},
    {ACPI_DEVICE_PATH, 1, 12},
};

void PutLength(std::vector<UINT8> *Bytes, size_t At, UINTN Length) {
  (*Bytes)[At + 2] = static_cast<UINT8>(Length & 0xFF);
  (*Bytes)[At + 3] = static_cast<UINT8>((Length >> 8) & 0xFF);
}

// A path as a driver might hand one over: mostly well formed, sometimes
// with a length that lies or without its end, sometimes any bytes at all.
std::vector<UINT8> BuildPath(FuzzedDataProvider &Input) {
  if (Input.ConsumeIntegralInRange<int>(0, 7) == 0) {
    return Input.ConsumeBytes<UINT8>(Input.ConsumeIntegralInRange<size_t>(0, 96));
  }
  std::vector<UINT8> Bytes;
  size_t Nodes = Input.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t Index = 0; Index < Nodes; Index++) {
    NodeKind Kind = Input.PickValueInArray(kKinds);
    if (Input.ConsumeIntegralInRange<int>(0, 15) == 0) {
      Kind.Type = Input.ConsumeIntegral<UINT8>();
      Kind.SubType = Input.ConsumeIntegral<UINT8>();
    }
    UINTN Body = Kind.Length != 0 ? Kind.Length - kHeader : 2 * Input.ConsumeIntegralInRange<size_t>(0, 24);
    if (Input.ConsumeIntegralInRange<int>(0, 5) == 0) {
      Body = Input.ConsumeIntegralInRange<size_t>(0, 64);
    }
    size_t At = Bytes.size();
    Bytes.resize(At + kHeader);
    Bytes[At] = Kind.Type;
    Bytes[At + 1] = Kind.SubType;
    std::vector<UINT8> Content = Input.ConsumeBytes<UINT8>(Body);
    Content.resize(Body, 0);
    Bytes.insert(Bytes.end(), Content.begin(), Content.end());
    UINTN Length = kHeader + Body;
    switch (Input.ConsumeIntegralInRange<int>(0, 15)) {
      case 0:
        Length = Input.ConsumeIntegral<UINT16>();
        break;
      case 1:
        Length = Input.ConsumeIntegralInRange<UINTN>(0, kHeader + Body + 8);
        break;
      default:
        break;
    }
    PutLength(&Bytes, At, Length);
  }
  switch (Input.ConsumeIntegralInRange<int>(0, 11)) {
    case 0:
      break;  // no end node
    case 1:
      Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, Input.ConsumeIntegral<UINT8>(), 0});
      break;
    case 2:
      Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4});  // cut short
      break;
    default:
      Bytes.insert(Bytes.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      break;
  }
  return Bytes;
}

// The rules, walked here independently: every node at least a header long
// and inside Size, ending with an end-of-entire-path node of four bytes.
// The path's size, or 0 when it is not valid.
UINTN ValidSize(const std::vector<UINT8> &Bytes) {
  size_t Offset = 0;
  for (;;) {
    if (Bytes.size() - Offset < kHeader) {
      return 0;
    }
    UINTN Length = Bytes[Offset + 2] | (Bytes[Offset + 3] << 8);
    if (Length < kHeader || Length > Bytes.size() - Offset) {
      return 0;
    }
    if (Bytes[Offset] == END_DEVICE_PATH_TYPE && Bytes[Offset + 1] == END_ENTIRE_DEVICE_PATH_SUBTYPE) {
      return Length == END_DEVICE_PATH_LENGTH ? Offset + Length : 0;
    }
    Offset += Length;
  }
}

// The nodes of a valid path, end node excluded.
std::vector<std::vector<UINT8>> NodesOf(const UINT8 *Path, UINTN Size) {
  std::vector<std::vector<UINT8>> Nodes;
  for (UINTN Offset = 0; Offset + END_DEVICE_PATH_LENGTH < Size;) {
    UINTN Length = Path[Offset + 2] | (Path[Offset + 3] << 8);
    Nodes.emplace_back(Path + Offset, Path + Offset + Length);
    Offset += Length;
  }
  return Nodes;
}

std::u16string TakeText(CHAR16 *Text) {
  Check(Text != nullptr);
  std::u16string Result(Text);
  FreePool(Text);
  return Result;
}

std::u16string Ascii16(const std::string &Text) { return std::u16string(Text.begin(), Text.end()); }

bool IsInstanceEnd(const std::vector<UINT8> &Node) {
  return Node[0] == END_DEVICE_PATH_TYPE && Node[1] == END_INSTANCE_DEVICE_PATH_SUBTYPE;
}

// The text of one node, as the library prints a path of that node alone.
std::u16string NodeText(const std::vector<UINT8> &Node) {
  std::vector<UINT8> Path(Node);
  Path.insert(Path.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
  std::u16string Text = TakeText(DevicePathToTextFallback(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Path.data())));
  const UINT8 Type = Node[0];
  if (Type == MEDIA_DEVICE_PATH && Node[1] == MEDIA_FILEPATH_DP) {
    // The characters up to the zero or the node's end.
    std::u16string Expected;
    for (size_t Offset = kHeader; Offset + 2 <= Node.size(); Offset += 2) {
      char16_t Char = static_cast<char16_t>(Node[Offset] | (Node[Offset + 1] << 8));
      if (Char == 0) {
        break;
      }
      Expected += Char;
    }
    Check(Text == Expected);
  } else if (Type != HARDWARE_DEVICE_PATH && Type != MESSAGING_DEVICE_PATH && Type != MEDIA_DEVICE_PATH &&
             Type != END_DEVICE_PATH_TYPE) {
    char Head[32];
    snprintf(Head, sizeof(Head), "Path(%u,%u", Type, Node[1]);
    std::string Expected = Head;
    if (Node.size() > kHeader) {
      Expected += ",";
      for (size_t Offset = kHeader; Offset < Node.size(); Offset++) {
        snprintf(Head, sizeof(Head), "%02X", Node[Offset]);
        Expected += Head;
      }
    }
    Check(Text == Ascii16(Expected + ")"));
  }
  return Text;
}

// A path's text from its nodes' texts: "/" between the nodes of an
// instance, "," for the end of one.
std::u16string JoinedText(const std::vector<std::vector<UINT8>> &Nodes) {
  std::u16string Text;
  bool InstanceStart = true;
  for (const std::vector<UINT8> &Node : Nodes) {
    if (IsInstanceEnd(Node)) {
      Text += u",";
      InstanceStart = true;
      continue;
    }
    if (!InstanceStart) {
      Text += u"/";
    }
    Text += NodeText(Node);
    InstanceStart = false;
  }
  return Text;
}

// The pool copy Path came back as, compared with Expected and freed.
void CheckCopy(EFI_DEVICE_PATH_PROTOCOL *Path, const std::vector<UINT8> &Expected) {
  Check(Path != nullptr);
  Check(GetDevicePathSize(Path) == Expected.size());
  Check(IsDevicePathValid(Path, Expected.size()));
  Check(memcmp(Path, Expected.data(), Expected.size()) == 0);
  FreePool(Path);
}

void CheckValidPath(FuzzedDataProvider &Input, SimPool &Pool, const std::vector<UINT8> &Bytes, UINTN Size) {
  const EFI_DEVICE_PATH_PROTOCOL *Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Bytes.data());
  Check(IsDevicePathValid(Path, 0));
  Check(IsDevicePathValid(Path, Size));
  Check(!IsDevicePathValid(Path, Size - 1));
  Check(GetDevicePathSize(Path) == Size);
  const std::vector<UINT8> Exact(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Size));
  CheckCopy(DuplicateDevicePath(Path), Exact);
  CheckCopy(AppendDevicePath(Path, nullptr), Exact);
  CheckCopy(AppendDevicePath(nullptr, Path), Exact);
  CheckCopy(AppendDevicePathNode(Path, nullptr), Exact);

  const std::u16string Text = TakeText(DevicePathToTextFallback(Path));
  Check(Text == JoinedText(NodesOf(Bytes.data(), Size)));
  Check(TakeText(ConvertDevicePathToText(Path, FALSE, FALSE)) == Text);

  // The text's buffer grows as it goes; a growth that fails gives no text
  // and leaves nothing behind.
  const UINTN Injected = Pool.InjectedFailureCount();
  Pool.FailAllocation(Input.ConsumeIntegralInRange<UINTN>(1, 4));
  CHAR16 *Cut = DevicePathToTextFallback(Path);
  const bool Failed = Pool.InjectedFailureCount() != Injected;
  Pool.ClearAllocationFailures();
  Check(Failed == (Cut == nullptr));
  if (Cut != nullptr) {
    Check(TakeText(Cut) == Text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size > kMaxInput) {
    return 0;
  }
  // The library only needs the pool and LocateProtocol: one machine serves
  // every input.
  SimFirmware *Firmware = &FuzzFirmware();
  const UINTN PoolBefore = Firmware->Pool().LivePoolCount();
  FuzzedDataProvider Input(Data, Size);
  // Each path in a heap buffer of exactly its bytes, so that a read past
  // its bound is caught.
  std::vector<UINT8> First = BuildPath(Input);
  std::vector<UINT8> Second = BuildPath(Input);
  First.shrink_to_fit();
  Second.shrink_to_fit();
  const auto *FirstPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(First.data());
  const auto *SecondPath = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(Second.data());

  // When an input is rerun by hand, the paths it made help to tell what
  // happened.
  if (getenv("TOLVAR_FUZZ_LOG") != nullptr) {
    for (const std::vector<UINT8> *Bytes : {&First, &Second}) {
      for (UINT8 Byte : *Bytes) {
        fprintf(stderr, "%02x ", Byte);
      }
      fprintf(stderr, "\n");
    }
  }
  const UINTN FirstSize = ValidSize(First);
  const UINTN SecondSize = ValidSize(Second);
  Check((IsDevicePathValid(First.empty() ? nullptr : FirstPath, First.size()) != FALSE) == (FirstSize != 0));
  Check((IsDevicePathValid(Second.empty() ? nullptr : SecondPath, Second.size()) != FALSE) == (SecondSize != 0));

  if (FirstSize != 0) {
    CheckValidPath(Input, Firmware->Pool(), First, FirstSize);
  }
  if (SecondSize != 0) {
    CheckValidPath(Input, Firmware->Pool(), Second, SecondSize);
  }
  if (FirstSize != 0 && SecondSize != 0) {
    // One end node, Second's, for both.
    std::vector<UINT8> Joined(First.begin(), First.begin() + static_cast<std::ptrdiff_t>(FirstSize - END_DEVICE_PATH_LENGTH));
    Joined.insert(Joined.end(), Second.begin(), Second.begin() + static_cast<std::ptrdiff_t>(SecondSize));
    EFI_DEVICE_PATH_PROTOCOL *Both = AppendDevicePath(FirstPath, SecondPath);
    Check(TakeText(DevicePathToTextFallback(Both)) == JoinedText(NodesOf(Joined.data(), Joined.size())));
    CheckCopy(Both, Joined);

    // Second's first node after First's nodes.
    if (SecondSize > END_DEVICE_PATH_LENGTH) {
      const std::vector<UINT8> Node = NodesOf(Second.data(), SecondSize).front();
      std::vector<UINT8> WithNode(First.begin(), First.begin() + static_cast<std::ptrdiff_t>(FirstSize - END_DEVICE_PATH_LENGTH));
      WithNode.insert(WithNode.end(), Node.begin(), Node.end());
      WithNode.insert(WithNode.end(), {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, 4, 0});
      CheckCopy(AppendDevicePathNode(FirstPath, SecondPath), WithNode);
      CheckCopy(AppendDevicePathNode(nullptr, SecondPath), std::vector<UINT8>(WithNode.end() - static_cast<std::ptrdiff_t>(Node.size() + 4), WithNode.end()));
    }

    // A join that runs out of memory gives null and keeps nothing.
    Firmware->Pool().FailAllocation(1);
    Check(AppendDevicePath(FirstPath, SecondPath) == nullptr);
    Firmware->Pool().ClearAllocationFailures();
  }

  if (Firmware->Pool().LivePoolCount() != PoolBefore) {
    fprintf(stderr, "the device-path library leaked:\n%s\n", Firmware->Pool().LeakReport().c_str());
    __builtin_trap();
  }
  return 0;
}
