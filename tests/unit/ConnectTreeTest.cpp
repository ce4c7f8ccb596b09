// The connect pass offers each controller tree once, from its root, and
// still connects all that offering every handle would: trees of bus
// controllers whose drivers start only on their parent's children, some
// connected by the firmware before (children left unconnected), some not
// at all, and a driver that arrives later and starts only on children.
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ConnectAll.h"
#include "core/Log.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"
#include "tests/unit/TestSupport.h"

namespace {

const EFI_GUID kRootGuid = {0x5EED0001, 0x0001, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 1}};
const EFI_GUID kBusGuid = {0x5EED0001, 0x0002, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 2}};
const EFI_GUID kDeviceGuid = {0x5EED0001, 0x0003, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 3}};
const EFI_GUID kLeafGuid = {0x5EED0001, 0x0004, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 4}};
const EFI_GUID kLateGuid = {0x5EED0001, 0x0005, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 5}};
const EFI_GUID kAgentGuid = {0x5EED0001, 0x0006, 0x4A00, {0, 0, 0, 0, 0, 0, 0, 6}};
const UINT8 kControllerSubType = 0x05;  // Ctrl(n)

UINT32 gMarker = 0;  // the interface every test protocol points at

// A forest of controllers on one simulated machine, with the drivers that
// build it. Each driver starts only on a handle carrying its protocol, once:
// a bus driver makes child controllers there (a device path of their own,
// its child protocol, the parent's protocol opened BY_CHILD_CONTROLLER for
// each, as real bus drivers do); a device driver installs its protocol on
// the controller itself. Every start is recorded by controller name.
class Forest {
 public:
  explicit Forest(SimFirmware &Sim) : Sim_(Sim) {
    EFI_HANDLE Agent = nullptr;
    gBS->InstallMultipleProtocolInterfaces(&Agent, &kAgentGuid, &gMarker, nullptr);
    Agent_ = Agent;
    AddBusDriver("root", &kRootGuid, &kBusGuid, 2);
    AddBusDriver("bus", &kBusGuid, &kDeviceGuid, 2);
    AddDeviceDriver("device", &kDeviceGuid, &kLeafGuid);
  }

  EFI_HANDLE AddController(const std::string &Name, const EFI_GUID *Protocol) {
    Paths_.push_back(std::make_unique<SimDevicePath>());
    const UINT32 Number = static_cast<UINT32>(Paths_.size());
    Paths_.back()->Vendor(HARDWARE_DEVICE_PATH, HW_VENDOR_DP, kRootGuid).Node(HARDWARE_DEVICE_PATH, kControllerSubType, &Number, sizeof(Number));
    EFI_HANDLE Handle = nullptr;
    EXPECT_EQ(gBS->InstallMultipleProtocolInterfaces(&Handle, &gEfiDevicePathProtocolGuid, Paths_.back()->Get(), Protocol, &gMarker, nullptr),
              EFI_SUCCESS);
    Names_[Handle] = Name;
    return Handle;
  }

  // A driver loaded later (from the configuration, say) that starts only
  // on the devices the bus drivers made.
  void AddLateDriver() { AddDeviceDriver("late", &kDeviceGuid, &kLateGuid); }

  std::vector<std::string> Starts() const {
    std::vector<std::string> Sorted = Starts_;
    std::sort(Sorted.begin(), Sorted.end());
    return Sorted;
  }

 private:
  bool Has(EFI_HANDLE Controller, const EFI_GUID *Protocol) const { return Sim_.Protocols().HasProtocol(Controller, *Protocol); }

  void AddBusDriver(const std::string &Driver, const EFI_GUID *Parent, const EFI_GUID *Child, int Children) {
    Sim_.AddDriver([this, Driver, Parent, Child, Children](EFI_HANDLE Controller) -> EFI_STATUS {
      if (!Has(Controller, Parent)) {
        return EFI_UNSUPPORTED;
      }
      const std::string Key = Driver + " " + Names_[Controller];
      if (std::find(Starts_.begin(), Starts_.end(), Key) != Starts_.end()) {
        return EFI_ALREADY_STARTED;
      }
      Starts_.push_back(Key);
      for (int Index = 0; Index < Children; Index++) {
        EFI_HANDLE Made = AddController(Names_[Controller] + "/" + std::to_string(Index), Child);
        VOID *Interface = nullptr;
        EXPECT_EQ(gBS->OpenProtocol(Controller, Parent, &Interface, Agent_, Made, EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER), EFI_SUCCESS);
      }
      return EFI_SUCCESS;
    });
  }

  void AddDeviceDriver(const std::string &Driver, const EFI_GUID *Parent, const EFI_GUID *Installs) {
    Sim_.AddDriver([this, Driver, Parent, Installs](EFI_HANDLE Controller) -> EFI_STATUS {
      if (!Has(Controller, Parent)) {
        return EFI_UNSUPPORTED;
      }
      if (Has(Controller, Installs)) {
        return EFI_ALREADY_STARTED;
      }
      Starts_.push_back(Driver + " " + Names_[Controller]);
      EFI_HANDLE Handle = Controller;
      return gBS->InstallMultipleProtocolInterfaces(&Handle, Installs, &gMarker, nullptr);
    });
  }

  SimFirmware &Sim_;
  EFI_HANDLE Agent_ = nullptr;
  std::vector<std::unique_ptr<SimDevicePath>> Paths_;
  std::map<EFI_HANDLE, std::string> Names_;
  std::vector<std::string> Starts_;
};

// What a machine ends with: two trees nothing connected yet, and one whose
// root the firmware connected without its children.
struct Outcome {
  std::vector<std::string> Starts;
  size_t Offers = 0;  // ConnectController calls of the pass itself
  size_t MachineControllers = 0;  // the machine's own handles with a device path
  std::vector<std::string> Lines;
};

Outcome Connect(const std::function<void()> &Pass, bool LateDriver) {
  SimFirmware Sim;
  LogFindSerialPort();
  Outcome Result;
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  if (gBS->LocateHandleBuffer(ByProtocol, &gEfiDevicePathProtocolGuid, nullptr, &Count, &Handles) == EFI_SUCCESS) {
    gBS->FreePool(Handles);
  }
  Result.MachineControllers = Count;
  Forest Trees(Sim);
  Trees.AddController("a", &kRootGuid);
  Trees.AddController("b", &kRootGuid);
  EFI_HANDLE Firmware = Trees.AddController("c", &kRootGuid);
  EXPECT_EQ(gBS->ConnectController(Firmware, nullptr, nullptr, FALSE), EFI_SUCCESS);
  if (LateDriver) {
    // The first pass has connected all; the later driver then finds its
    // devices in the pass that follows it.
    Pass();
    Trees.AddLateDriver();
  }
  const size_t Before = Sim.ConnectCalls().size();
  const size_t LinesBefore = LogLinesOf(Sim.SerialText()).size();
  Pass();
  Result.Starts = Trees.Starts();
  for (size_t Index = Before; Index < Sim.ConnectCalls().size(); Index++) {
    Result.Offers += Sim.ConnectCalls()[Index].Recursive ? 1 : 0;
  }
  std::vector<std::string> Lines = LogLinesOf(Sim.SerialText());
  Result.Lines.assign(Lines.begin() + static_cast<std::ptrdiff_t>(LinesBefore), Lines.end());
  LogSerialPort = nullptr;
  return Result;
}

// The pass as it was: every handle offered.
void EveryHandle() {
  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  for (UINTN Index = 0; Index < Count; Index++) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, TRUE);
  }
  gBS->FreePool(Handles);
}

void EveryTree() { ConnectAllControllers("start"); }

TEST(ConnectTreeTest, EachTreeFromItsRootConnectsAllThatOfferingEveryHandleDoes) {
  const Outcome All = Connect(EveryHandle, false);
  const Outcome Trees = Connect(EveryTree, false);

  // Three roots, two buses each, two devices on each bus.
  EXPECT_EQ(All.Starts.size(), 3u + 6u + 12u);
  EXPECT_EQ(Trees.Starts, All.Starts);
  EXPECT_LT(Trees.Offers, All.Offers);
  // Offered: the three roots and the machine's own controllers; not the
  // two buses of "c", there before the pass, nor the handles without a
  // device path (images, services). The children made during the pass are
  // reached by the recursion either way.
  EXPECT_EQ(Trees.Offers, 3u + Trees.MachineControllers);
  ASSERT_EQ(Trees.Lines.size(), 1u);
  EXPECT_NE(Trees.Lines[0].find(" handles offered, 2 started, "), std::string::npos) << Trees.Lines[0];
}

TEST(ConnectTreeTest, ADriverThatStartsOnlyOnChildrenFindsThemThroughTheirRoots) {
  const Outcome All = Connect(EveryHandle, true);
  const Outcome Trees = Connect(EveryTree, true);

  std::vector<std::string> Late;
  std::copy_if(Trees.Starts.begin(), Trees.Starts.end(), std::back_inserter(Late), [](const std::string &Start) { return Start.rfind("late ", 0) == 0; });
  EXPECT_EQ(Late.size(), 12u) << "every device of every bus";
  EXPECT_EQ(Trees.Starts, All.Starts);
  // Offered: the roots and the machine's own controllers, not the 6 buses
  // and 12 devices of the three trees.
  EXPECT_EQ(Trees.Offers, 3u + Trees.MachineControllers);
  EXPECT_GE(All.Offers, Trees.Offers + 6u + 12u);
}

}  // namespace
