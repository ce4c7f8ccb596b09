// The simulated UEFI firmware of the host build.
//
// Constructing a SimFirmware builds a genuine EFI_SYSTEM_TABLE with boot and
// runtime service tables whose entries lead into this one instance, and
// points gImageHandle, gST, gBS and gRT at it; destroying it puts the
// globals back. Code under test keeps calling gBS->X(...) as on a device.
// Only one instance may exist at a time.
//
// The simulation models state (handles and protocols, pool and pages, the
// memory map, disks with their partitions and FAT volumes, the consoles, a
// serial port, the running image's loaded-image record, a virtual clock)
// and records the few calls tests need to see. Services it
// does not model yet return EFI_UNSUPPORTED.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "efi/SystemTable.h"
#include "efi/protocols/LoadedImage.h"
#include "sim/SimConfigTables.h"
#include "sim/SimConsole.h"
#include "sim/SimEvents.h"
#include "sim/SimGop.h"
#include "sim/SimImages.h"
#include "sim/SimMemoryMap.h"
#include "sim/SimMemorySpace.h"
#include "sim/SimMmio.h"
#include "sim/SimPool.h"
#include "sim/SimProtocolDatabase.h"
#include "sim/SimSerialPort.h"
#include "sim/SimStorage.h"
#include "sim/SimVariables.h"

struct SimFirmwareOptions {
  // Most tests read the log from the serial port; some need a machine
  // without one.
  bool SerialPort = true;
};

struct SimWatchdogCall {
  UINTN Timeout;
  UINT64 WatchdogCode;
  UINTN DataSize;
  CHAR16 *WatchdogData;  // as passed; never read by the simulation
};

struct SimConnectCall {
  EFI_HANDLE ControllerHandle;
  std::vector<EFI_HANDLE> DriverImageHandles;  // the null-terminated list, without its null
  EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath;
  BOOLEAN Recursive;
  EFI_STATUS Status;  // what the call returned
};

struct SimDisconnectCall {
  EFI_HANDLE ControllerHandle;
  EFI_HANDLE DriverImageHandle;
  EFI_HANDLE ChildHandle;
  EFI_STATUS Status;
};

struct SimResetCall {
  EFI_RESET_TYPE ResetType;
  EFI_STATUS ResetStatus;
  std::vector<UINT8> ResetData;  // a copy of the DataSize bytes passed
};

// A driver as ConnectController sees it: offered each controller being
// connected, it returns EFI_SUCCESS when it started on it (typically after
// installing protocols on the controller or on new child handles), or an
// error such as EFI_UNSUPPORTED or EFI_ALREADY_STARTED when it did not.
using SimDriver = std::function<EFI_STATUS(EFI_HANDLE ControllerHandle)>;

class SimFirmware {
 public:
  explicit SimFirmware(const SimFirmwareOptions &Options = SimFirmwareOptions());
  ~SimFirmware();
  SimFirmware(const SimFirmware &) = delete;
  SimFirmware &operator=(const SimFirmware &) = delete;

  // The live instance, or null.
  static SimFirmware *Active();
  // The live instance; its absence is a fatal test error.
  static SimFirmware &Current();

  EFI_HANDLE ImageHandle() const { return ImageHandle_; }
  EFI_SYSTEM_TABLE *SystemTable() { return &SystemTable_; }
  EFI_BOOT_SERVICES *BootServices() { return &BootServices_; }
  EFI_RUNTIME_SERVICES *RuntimeServices() { return &RuntimeServices_; }

  // Whether the image runs as one built for debugging, which writes the
  // debug-level log lines (DebugLinesEnabled); off by default, as in a
  // release image.
  void SetDebugLines(bool On) { DebugLines_ = On; }
  bool DebugLines() const { return DebugLines_; }

  // Defaults: u"EDK II" and 0x10000. A null vendor leaves the field null.
  void SetFirmwareVendor(const CHAR16 *Vendor);
  void SetFirmwareRevision(UINT32 Revision);

  SimPool &Pool() { return Pool_; }
  // What GetMemoryMap reports: the pool's pages and the regions tests add.
  SimMemoryMap &MemoryMap() { return MemoryMap_; }
  // Disks, their partitions and the FAT volumes the firmware mounts.
  SimStorage &Storage() { return Storage_; }
  // The system table's configuration tables and InstallConfigurationTable.
  SimConfigTables &ConfigTables() { return ConfigTables_; }
  // Simulated images for LoadImage, StartImage, Exit and UnloadImage.
  SimImages &Images() { return Images_; }
  // The variable store behind GetVariable and SetVariable.
  SimVariables &Variables() { return Variables_; }
  SimProtocolDatabase &Protocols() { return Protocols_; }
  SimEvents &Events() { return Events_; }
  // The memory-mapped registers device models claim.
  SimMmio &Mmio() { return Mmio_; }
  // The DXE services table's view of the address space, published as a
  // configuration table from the start; RemoveDxeServices unpublishes it,
  // as on firmware that has none.
  SimMemorySpace &MemorySpace() { return MemorySpace_; }
  void RemoveDxeServices();
  SimTextInput &ConIn() { return ConIn_; }
  SimTextOutput &ConOut() { return ConOut_; }
  SimTextOutput &StdErr() { return StdErr_; }

  // The first serial port (the one LocateProtocol finds), or null.
  SimSerialPort *SerialPort();
  // Installs another port, on a handle created now.
  SimSerialPort &AddSerialPort();
  // The first port's wire text and its Write calls; empty without a port.
  std::string SerialText() const;
  std::vector<std::string> SerialWrites() const;

  // Adds a graphics device of Width x Height: on the console-out handle, as
  // the console splitter publishes the screen, or on a handle of its own,
  // which only LocateProtocol finds.
  SimGop &AddGop(UINT32 Width, UINT32 Height, bool OnConsoleHandle = true);
  // The first graphics device added, or null.
  SimGop *Gop() { return Gops_.empty() ? nullptr : Gops_.front().get(); }

  // The running image's EFI_LOADED_IMAGE_PROTOCOL, installed on
  // ImageHandle(). Tests may set DeviceHandle, FilePath and the rest
  // directly.
  EFI_LOADED_IMAGE_PROTOCOL &LoadedImage() { return LoadedImage_; }
  // Copies Size bytes as the image's load options; null clears them.
  void SetLoadOptions(const VOID *Data, UINT32 Size);
  // Uninstalls the loaded-image protocol, so HandleProtocol on the image
  // handle answers EFI_UNSUPPORTED. The handle itself stays valid.
  void RemoveLoadedImage();

  // ConnectController offers each controller to the drivers in the order
  // they were added, after the firmware's own storage drivers (partitions,
  // then FAT file systems; see SimStorage), which start only on block
  // devices. When no driver starts, it returns EFI_NOT_FOUND. With
  // Recursive set, the controller's children are connected in turn, as the
  // firmware does: the handles a bus driver opened one of its protocols for
  // BY_CHILD_CONTROLLER, now or at an earlier connect, and the handles
  // created while it was being connected.
  void AddDriver(SimDriver Driver) { Drivers_.push_back(std::move(Driver)); }
  // The calls that came through the boot services, in order.
  const std::vector<SimConnectCall> &ConnectCalls() const { return ConnectCalls_; }
  const std::vector<SimDisconnectCall> &DisconnectCalls() const { return DisconnectCalls_; }

  // The firmware arms the watchdog for 300 seconds before it starts a boot
  // option; 0 means disabled.
  UINTN WatchdogTimeout() const { return WatchdogTimeout_; }
  UINTN WatchdogCallCount() const { return WatchdogCalls_.size(); }
  // The last SetWatchdogTimer call; fatal when there was none.
  const SimWatchdogCall &LastWatchdogCall() const;

  // ResetSystem is recorded and returns to its caller, so a test sees what
  // happens after it.
  const std::vector<SimResetCall> &ResetCalls() const { return ResetCalls_; }
  // Runs inside ResetSystem once the call is recorded: a tool that plays a
  // whole start ends it there, as the machine would. Null clears it.
  void OnReset(std::function<void(const SimResetCall &Call)> Handler) { ResetHandler_ = std::move(Handler); }

  // The virtual clock, in microseconds; Stall advances it.
  UINT64 ClockMicroseconds() const { return Events_.Now(); }
  EFI_TPL CurrentTpl() const { return Tpl_; }

 private:
  // Services modelled here rather than in a part of their own.
  EFI_TPL RaiseTPL(EFI_TPL NewTpl);
  VOID RestoreTPL(EFI_TPL OldTpl);
  EFI_STATUS GetNextMonotonicCount(UINT64 *Count);
  EFI_STATUS Stall(UINTN Microseconds);
  EFI_STATUS SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData);
  EFI_STATUS ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle, EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath,
                               BOOLEAN Recursive);
  EFI_STATUS DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle);
  EFI_STATUS GetNextHighMonotonicCount(UINT32 *HighCount);
  VOID ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData);

  EFI_STATUS Connect(EFI_HANDLE ControllerHandle, BOOLEAN Recursive, UINTN Depth);
  void FillBootServices();
  void FillRuntimeServices();
  void UpdateTableCrcs();

  bool DebugLines_ = false;
  SimPool Pool_;
  SimMemoryMap MemoryMap_;
  SimProtocolDatabase Protocols_;
  SimEvents Events_;
  SimMmio Mmio_;
  SimMemorySpace MemorySpace_;
  SimTextInput ConIn_;
  SimTextOutput ConOut_;
  SimTextOutput StdErr_;
  std::vector<std::unique_ptr<SimSerialPort>> SerialPorts_;
  std::vector<std::unique_ptr<SimGop>> Gops_;

  EFI_LOADED_IMAGE_PROTOCOL LoadedImage_;
  std::vector<UINT8> LoadOptions_;
  EFI_HANDLE ImageHandle_ = nullptr;

  EFI_SYSTEM_TABLE SystemTable_;
  EFI_BOOT_SERVICES BootServices_;
  EFI_RUNTIME_SERVICES RuntimeServices_;
  std::u16string FirmwareVendor_;
  SimConfigTables ConfigTables_;
  SimImages Images_;
  SimVariables Variables_;
  // After the protocol database: its devices and volumes uninstall from it.
  SimStorage Storage_;

  std::vector<SimDriver> Drivers_;
  std::vector<SimConnectCall> ConnectCalls_;
  std::vector<SimDisconnectCall> DisconnectCalls_;
  std::vector<SimWatchdogCall> WatchdogCalls_;
  UINTN WatchdogTimeout_ = 300;
  std::vector<SimResetCall> ResetCalls_;
  std::function<void(const SimResetCall &)> ResetHandler_;
  UINT64 MonotonicCount_ = 0;
  EFI_TPL Tpl_ = TPL_APPLICATION;

  // What the globals held before, put back on destruction.
  EFI_HANDLE SavedImageHandle_;
  EFI_SYSTEM_TABLE *SavedSystemTable_;
  EFI_BOOT_SERVICES *SavedBootServices_;
  EFI_RUNTIME_SERVICES *SavedRuntimeServices_;
};
