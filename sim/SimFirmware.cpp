#include "sim/SimFirmware.h"

#include <algorithm>
#include <cstring>

#include "efi/Clock.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Image.h"
#include "efi/protocols/LoadedImage.h"
#include "sim/HostRuntime.h"
#include "sim/SimLocateDevicePath.h"
#include "sim/SimThunk.h"

namespace {

SimFirmware *gActiveFirmware = nullptr;

// What the simulated firmware claims to implement.
const UINT32 kUefiRevision = (2 << 16) | 70;
const UINT32 kDefaultFirmwareRevision = 0x10000;
const CHAR16 kDefaultFirmwareVendor[] = u"EDK II";

// A driver list without its null, or a driver that creates children of its
// children forever, is a test bug; these bound the damage.
const UINTN kMaxDriverImageHandles = 64;
const UINTN kMaxConnectDepth = 16;
const UINTN kMaxProtocolPairs = 64;

void SetTableCrc(EFI_TABLE_HEADER *Header) {
  Header->CRC32 = 0;
  Header->CRC32 = SimCrc32(Header, Header->HeaderSize);
}

// Each boot or runtime service slot leads to a method of the part of the
// live simulation that models it.
template <typename Owner>
Owner &ActiveOwner();

template <>
SimFirmware &ActiveOwner<SimFirmware>() {
  return SimFirmware::Current();
}

template <>
SimPool &ActiveOwner<SimPool>() {
  return SimFirmware::Current().Pool();
}

template <>
SimMemoryMap &ActiveOwner<SimMemoryMap>() {
  return SimFirmware::Current().MemoryMap();
}

template <>
SimProtocolDatabase &ActiveOwner<SimProtocolDatabase>() {
  return SimFirmware::Current().Protocols();
}

template <>
SimEvents &ActiveOwner<SimEvents>() {
  return SimFirmware::Current().Events();
}

template <>
SimMemorySpace &ActiveOwner<SimMemorySpace>() {
  return SimFirmware::Current().MemorySpace();
}

template <>
SimConfigTables &ActiveOwner<SimConfigTables>() {
  return SimFirmware::Current().ConfigTables();
}

template <>
SimImages &ActiveOwner<SimImages>() {
  return SimFirmware::Current().Images();
}

template <>
SimVariables &ActiveOwner<SimVariables>() {
  return SimFirmware::Current().Variables();
}

template <auto Method>
struct Service;

template <typename Owner, typename Result, typename... Args, Result (Owner::*Method)(Args...)>
struct Service<Method> {
  static Result EFIAPI Call(Args... Arguments) { return (ActiveOwner<Owner>().*Method)(Arguments...); }
};

std::vector<SimProtocolPair> ReadProtocolPairs(VA_LIST Marker) {
  std::vector<SimProtocolPair> Pairs;
  while (true) {
    const EFI_GUID *Protocol = VA_ARG(Marker, const EFI_GUID *);
    if (Protocol == nullptr) {
      return Pairs;
    }
    if (Pairs.size() == kMaxProtocolPairs) {
      SimFatal("more than %llu protocol pairs: is the null at the end missing?", static_cast<unsigned long long>(kMaxProtocolPairs));
    }
    VOID *Interface = VA_ARG(Marker, VOID *);
    Pairs.push_back(SimProtocolPair{Protocol, Interface});
  }
}

EFI_STATUS EFIAPI InstallMultipleProtocolInterfaces(EFI_HANDLE *Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const std::vector<SimProtocolPair> Pairs = ReadProtocolPairs(Marker);
  VA_END(Marker);
  return SimFirmware::Current().Protocols().InstallMultipleProtocolInterfaces(Handle, Pairs);
}

EFI_STATUS EFIAPI UninstallMultipleProtocolInterfaces(EFI_HANDLE Handle, ...) {
  VA_LIST Marker;
  VA_START(Marker, Handle);
  const std::vector<SimProtocolPair> Pairs = ReadProtocolPairs(Marker);
  VA_END(Marker);
  return SimFirmware::Current().Protocols().UninstallMultipleProtocolInterfaces(Handle, Pairs);
}

EFI_STATUS EFIAPI CalculateCrc32(VOID *Data, UINTN DataSize, UINT32 *Crc) {
  if (Data == nullptr || DataSize == 0 || Crc == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Crc = SimCrc32(Data, DataSize);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID *Protocol, EFI_DEVICE_PATH_PROTOCOL **DevicePath, EFI_HANDLE *Device) {
  return SimLocateDevicePath(SimFirmware::Current().Protocols(), Protocol, DevicePath, Device);
}

VOID EFIAPI CopyMem(VOID *Destination, VOID *Source, UINTN Length) { std::memmove(Destination, Source, Length); }

VOID EFIAPI SetMem(VOID *Buffer, UINTN Size, UINT8 Value) { std::memset(Buffer, Value, Size); }

}  // namespace

SimFirmware *SimFirmware::Active() { return gActiveFirmware; }

SimFirmware &SimFirmware::Current() {
  if (gActiveFirmware == nullptr) {
    SimFatal("a firmware service was called with no SimFirmware alive");
  }
  return *gActiveFirmware;
}

SimFirmware::SimFirmware(const SimFirmwareOptions &Options)
    : MemoryMap_(Pool_), Protocols_(Pool_), MemorySpace_(Mmio_, MemoryMap_), ConIn_(Protocols_), ConOut_(Protocols_), StdErr_(Protocols_), ConfigTables_(SystemTable_, [this] { UpdateTableCrcs(); }),
      Images_(Protocols_, Pool_, SystemTable_), Storage_(Protocols_) {
  if (gActiveFirmware != nullptr) {
    SimFatal("a second SimFirmware while one is alive: only one may exist at a time");
  }
  gActiveFirmware = this;

  ConIn_.AttachEvents(Events_);
  AddDriver([this](EFI_HANDLE Controller) { return Storage_.ConnectPartitions(Controller); });
  AddDriver([this](EFI_HANDLE Controller) { return Storage_.MountFat(Controller); });
  if (Options.SerialPort) {
    AddSerialPort();
  }

  std::memset(&LoadedImage_, 0, sizeof(LoadedImage_));
  LoadedImage_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage_.SystemTable = &SystemTable_;
  LoadedImage_.ImageCodeType = EfiLoaderCode;
  LoadedImage_.ImageDataType = EfiLoaderData;
  const std::vector<SimProtocolPair> ImageProtocols = {{&gEfiLoadedImageProtocolGuid, &LoadedImage_},
                                                       {&gEfiLoadedImageDevicePathProtocolGuid, nullptr}};
  if (EFI_ERROR(Protocols_.InstallMultipleProtocolInterfaces(&ImageHandle_, ImageProtocols))) {
    SimFatal("cannot create the image handle");
  }

  FillBootServices();
  FillRuntimeServices();
  std::memset(&SystemTable_, 0, sizeof(SystemTable_));
  SystemTable_.Hdr = EFI_TABLE_HEADER{EFI_SYSTEM_TABLE_SIGNATURE, kUefiRevision, sizeof(EFI_SYSTEM_TABLE), 0, 0};
  FirmwareVendor_ = kDefaultFirmwareVendor;
  SystemTable_.FirmwareVendor = FirmwareVendor_.data();
  SystemTable_.FirmwareRevision = kDefaultFirmwareRevision;
  SystemTable_.ConsoleInHandle = ConIn_.Handle();
  SystemTable_.ConIn = ConIn_.Protocol();
  SystemTable_.ConsoleOutHandle = ConOut_.Handle();
  SystemTable_.ConOut = ConOut_.Protocol();
  SystemTable_.StandardErrorHandle = StdErr_.Handle();
  SystemTable_.StdErr = StdErr_.Protocol();
  SystemTable_.RuntimeServices = &RuntimeServices_;
  SystemTable_.BootServices = &BootServices_;
  SystemTable_.NumberOfTableEntries = 0;
  SystemTable_.ConfigurationTable = nullptr;
  UpdateTableCrcs();
  MemorySpace_.Table()->GetMemorySpaceDescriptor = Service<&SimMemorySpace::GetMemorySpaceDescriptor>::Call;
  ConfigTables_.Set(gDxeServicesTableGuid, MemorySpace_.Table());

  SavedImageHandle_ = gImageHandle;
  SavedSystemTable_ = gST;
  SavedBootServices_ = gBS;
  SavedRuntimeServices_ = gRT;
  EfiLibInitialize(ImageHandle_, &SystemTable_);
}

SimFirmware::~SimFirmware() {
  gImageHandle = SavedImageHandle_;
  gST = SavedSystemTable_;
  gBS = SavedBootServices_;
  gRT = SavedRuntimeServices_;
  gActiveFirmware = nullptr;
}

void SimFirmware::RemoveDxeServices() { ConfigTables_.Set(gDxeServicesTableGuid, nullptr); }

void SimFirmware::FillBootServices() {
  EFI_BOOT_SERVICES &Bs = BootServices_;
  std::memset(&Bs, 0, sizeof(Bs));
  Bs.Hdr = EFI_TABLE_HEADER{EFI_BOOT_SERVICES_SIGNATURE, kUefiRevision, sizeof(EFI_BOOT_SERVICES), 0, 0};

  Bs.RaiseTPL = Service<&SimFirmware::RaiseTPL>::Call;
  Bs.RestoreTPL = Service<&SimFirmware::RestoreTPL>::Call;

  Bs.AllocatePages = Service<&SimPool::AllocatePages>::Call;
  Bs.FreePages = Service<&SimPool::FreePages>::Call;
  Bs.GetMemoryMap = Service<&SimMemoryMap::GetMemoryMap>::Call;
  Bs.AllocatePool = Service<&SimPool::AllocatePool>::Call;
  Bs.FreePool = Service<&SimPool::FreePool>::Call;

  Bs.CreateEvent = Service<&SimEvents::CreateEvent>::Call;
  Bs.SetTimer = Service<&SimEvents::SetTimer>::Call;
  Bs.WaitForEvent = Service<&SimEvents::WaitForEvent>::Call;
  Bs.SignalEvent = Service<&SimEvents::SignalEvent>::Call;
  Bs.CloseEvent = Service<&SimEvents::CloseEvent>::Call;
  Bs.CheckEvent = Service<&SimEvents::CheckEvent>::Call;

  Bs.InstallProtocolInterface = Service<&SimProtocolDatabase::InstallProtocolInterface>::Call;
  Bs.ReinstallProtocolInterface = Service<&SimProtocolDatabase::ReinstallProtocolInterface>::Call;
  Bs.UninstallProtocolInterface = Service<&SimProtocolDatabase::UninstallProtocolInterface>::Call;
  Bs.HandleProtocol = Service<&SimProtocolDatabase::HandleProtocol>::Call;
  Bs.Reserved = nullptr;
  Bs.RegisterProtocolNotify = SimUnsupported;
  Bs.LocateHandle = Service<&SimProtocolDatabase::LocateHandle>::Call;
  Bs.LocateDevicePath = LocateDevicePath;
  Bs.InstallConfigurationTable = Service<&SimConfigTables::InstallConfigurationTable>::Call;

  Bs.LoadImage = Service<&SimImages::LoadImage>::Call;
  Bs.StartImage = Service<&SimImages::StartImage>::Call;
  Bs.Exit = Service<&SimImages::Exit>::Call;
  Bs.UnloadImage = Service<&SimImages::UnloadImage>::Call;
  Bs.ExitBootServices = SimUnsupported;

  Bs.GetNextMonotonicCount = Service<&SimFirmware::GetNextMonotonicCount>::Call;
  Bs.Stall = Service<&SimFirmware::Stall>::Call;
  Bs.SetWatchdogTimer = Service<&SimFirmware::SetWatchdogTimer>::Call;

  Bs.ConnectController = Service<&SimFirmware::ConnectController>::Call;
  Bs.DisconnectController = Service<&SimFirmware::DisconnectController>::Call;

  Bs.OpenProtocol = Service<&SimProtocolDatabase::OpenProtocol>::Call;
  Bs.CloseProtocol = Service<&SimProtocolDatabase::CloseProtocol>::Call;
  Bs.OpenProtocolInformation = Service<&SimProtocolDatabase::OpenProtocolInformation>::Call;

  Bs.ProtocolsPerHandle = Service<&SimProtocolDatabase::ProtocolsPerHandle>::Call;
  Bs.LocateHandleBuffer = Service<&SimProtocolDatabase::LocateHandleBuffer>::Call;
  Bs.LocateProtocol = Service<&SimProtocolDatabase::LocateProtocol>::Call;
  Bs.InstallMultipleProtocolInterfaces = InstallMultipleProtocolInterfaces;
  Bs.UninstallMultipleProtocolInterfaces = UninstallMultipleProtocolInterfaces;

  Bs.CalculateCrc32 = CalculateCrc32;
  Bs.CopyMem = CopyMem;
  Bs.SetMem = SetMem;
  Bs.CreateEventEx = SimUnsupported;
}

void SimFirmware::FillRuntimeServices() {
  EFI_RUNTIME_SERVICES &Rt = RuntimeServices_;
  std::memset(&Rt, 0, sizeof(Rt));
  Rt.Hdr = EFI_TABLE_HEADER{EFI_RUNTIME_SERVICES_SIGNATURE, kUefiRevision, sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  Rt.GetTime = SimUnsupported;
  Rt.SetTime = SimUnsupported;
  Rt.GetWakeupTime = SimUnsupported;
  Rt.SetWakeupTime = SimUnsupported;
  Rt.SetVirtualAddressMap = SimUnsupported;
  Rt.ConvertPointer = SimUnsupported;
  Rt.GetVariable = Service<&SimVariables::GetVariable>::Call;
  Rt.GetNextVariableName = SimUnsupported;
  Rt.SetVariable = Service<&SimVariables::SetVariable>::Call;
  Rt.GetNextHighMonotonicCount = Service<&SimFirmware::GetNextHighMonotonicCount>::Call;
  Rt.ResetSystem = Service<&SimFirmware::ResetSystem>::Call;
  Rt.UpdateCapsule = SimUnsupported;
  Rt.QueryCapsuleCapabilities = SimUnsupported;
  Rt.QueryVariableInfo = SimUnsupported;
}

void SimFirmware::UpdateTableCrcs() {
  SetTableCrc(&BootServices_.Hdr);
  SetTableCrc(&RuntimeServices_.Hdr);
  SetTableCrc(&SystemTable_.Hdr);
}

void SimFirmware::SetFirmwareVendor(const CHAR16 *Vendor) {
  if (Vendor == nullptr) {
    SystemTable_.FirmwareVendor = nullptr;
  } else {
    FirmwareVendor_ = Vendor;
    SystemTable_.FirmwareVendor = FirmwareVendor_.data();
  }
  UpdateTableCrcs();
}

void SimFirmware::SetFirmwareRevision(UINT32 Revision) {
  SystemTable_.FirmwareRevision = Revision;
  UpdateTableCrcs();
}

SimSerialPort *SimFirmware::SerialPort() { return SerialPorts_.empty() ? nullptr : SerialPorts_.front().get(); }

SimSerialPort &SimFirmware::AddSerialPort() {
  SerialPorts_.push_back(std::make_unique<SimSerialPort>(Protocols_, static_cast<UINT32>(SerialPorts_.size())));
  return *SerialPorts_.back();
}

SimGop &SimFirmware::AddGop(UINT32 Width, UINT32 Height, bool OnConsoleHandle) {
  Gops_.push_back(std::make_unique<SimGop>(Width, Height));
  EFI_HANDLE Handle = OnConsoleHandle ? ConOut_.Handle() : nullptr;
  if (EFI_ERROR(Protocols_.InstallProtocolInterface(&Handle, &gEfiGraphicsOutputProtocolGuid, EFI_NATIVE_INTERFACE, Gops_.back()->Protocol()))) {
    SimFatal("cannot install the graphics device");
  }
  return *Gops_.back();
}

std::string SimFirmware::SerialText() const { return SerialPorts_.empty() ? std::string() : SerialPorts_.front()->Text(); }

std::vector<std::string> SimFirmware::SerialWrites() const {
  std::vector<std::string> Writes;
  if (!SerialPorts_.empty()) {
    for (const SimSerialWrite &Write : SerialPorts_.front()->Writes()) {
      Writes.push_back(Write.Bytes);
    }
  }
  return Writes;
}

void SimFirmware::SetLoadOptions(const VOID *Data, UINT32 Size) {
  if (Data == nullptr || Size == 0) {
    LoadOptions_.clear();
    LoadedImage_.LoadOptions = nullptr;
    LoadedImage_.LoadOptionsSize = 0;
    return;
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  LoadOptions_.assign(Bytes, Bytes + Size);
  LoadedImage_.LoadOptions = LoadOptions_.data();
  LoadedImage_.LoadOptionsSize = Size;
}

void SimFirmware::RemoveLoadedImage() {
  if (!Protocols_.HasProtocol(ImageHandle_, gEfiLoadedImageProtocolGuid)) {
    return;
  }
  if (EFI_ERROR(Protocols_.UninstallProtocolInterface(ImageHandle_, &gEfiLoadedImageProtocolGuid, &LoadedImage_))) {
    SimFatal("cannot remove the loaded-image protocol (is it still open by a driver?)");
  }
}

const SimWatchdogCall &SimFirmware::LastWatchdogCall() const {
  if (WatchdogCalls_.empty()) {
    SimFatal("LastWatchdogCall: SetWatchdogTimer was never called");
  }
  return WatchdogCalls_.back();
}

EFI_TPL SimFirmware::RaiseTPL(EFI_TPL NewTpl) {
  if (NewTpl < Tpl_ || NewTpl > TPL_HIGH_LEVEL) {
    SimFatal("RaiseTPL(%llu) from TPL %llu", static_cast<unsigned long long>(NewTpl), static_cast<unsigned long long>(Tpl_));
  }
  const EFI_TPL OldTpl = Tpl_;
  Tpl_ = NewTpl;
  return OldTpl;
}

VOID SimFirmware::RestoreTPL(EFI_TPL OldTpl) {
  if (OldTpl > Tpl_) {
    SimFatal("RestoreTPL(%llu) from TPL %llu", static_cast<unsigned long long>(OldTpl), static_cast<unsigned long long>(Tpl_));
  }
  Tpl_ = OldTpl;
}

EFI_STATUS SimFirmware::GetNextMonotonicCount(UINT64 *Count) {
  if (Count == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Count = MonotonicCount_++;
  return EFI_SUCCESS;
}

EFI_STATUS SimFirmware::GetNextHighMonotonicCount(UINT32 *HighCount) {
  if (HighCount == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  MonotonicCount_ = ((MonotonicCount_ >> 32) + 1) << 32;
  *HighCount = static_cast<UINT32>(MonotonicCount_ >> 32);
  return EFI_SUCCESS;
}

EFI_STATUS SimFirmware::Stall(UINTN Microseconds) {
  Events_.Advance(Microseconds);
  return EFI_SUCCESS;
}

// The host's side of efi/Clock.h: the live machine's virtual clock.
UINT64 ReadClockMicroseconds() { return SimFirmware::Current().ClockMicroseconds(); }

// The host's side of efi/Image.h's RunningImageRange: the simulated running
// image is where its loaded image says, while that protocol is installed.
BOOLEAN RunningImageRange(UINTN *Base, UINTN *Size) {
  VOID *Found = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(gImageHandle, &gEfiLoadedImageProtocolGuid, &Found)) || Found == nullptr) {
    return FALSE;
  }
  const EFI_LOADED_IMAGE_PROTOCOL *Image = static_cast<const EFI_LOADED_IMAGE_PROTOCOL *>(Found);
  *Base = (UINTN)Image->ImageBase;
  *Size = (UINTN)Image->ImageSize;
  return TRUE;
}

EFI_STATUS SimFirmware::SetWatchdogTimer(UINTN Timeout, UINT64 WatchdogCode, UINTN DataSize, CHAR16 *WatchdogData) {
  WatchdogCalls_.push_back(SimWatchdogCall{Timeout, WatchdogCode, DataSize, WatchdogData});
  WatchdogTimeout_ = Timeout;
  return EFI_SUCCESS;
}

EFI_STATUS SimFirmware::ConnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE *DriverImageHandle,
                                          EFI_DEVICE_PATH_PROTOCOL *RemainingDevicePath, BOOLEAN Recursive) {
  SimConnectCall Call{ControllerHandle, {}, RemainingDevicePath, Recursive, EFI_SUCCESS};
  for (UINTN Index = 0; DriverImageHandle != nullptr && DriverImageHandle[Index] != nullptr; Index++) {
    if (Index == kMaxDriverImageHandles) {
      SimFatal("ConnectController: driver image handle list without its null");
    }
    Call.DriverImageHandles.push_back(DriverImageHandle[Index]);
  }
  // Recorded before the drivers run, so calls they make come after it.
  const size_t Recorded = ConnectCalls_.size();
  ConnectCalls_.push_back(Call);
  const EFI_STATUS Status = Connect(ControllerHandle, Recursive, 0);
  ConnectCalls_[Recorded].Status = Status;
  return Status;
}

EFI_STATUS SimFirmware::Connect(EFI_HANDLE ControllerHandle, BOOLEAN Recursive, UINTN Depth) {
  if (!Protocols_.IsValidHandle(ControllerHandle)) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN HandlesBefore = Protocols_.HandleCreationCount();
  bool Started = false;
  // By index: a driver may add another while it runs.
  for (size_t Index = 0; Index < Drivers_.size(); Index++) {
    const SimDriver Driver = Drivers_[Index];
    if (Driver(ControllerHandle) == EFI_SUCCESS) {
      Started = true;
    }
  }
  // As the firmware does, the recursion reaches the controller's children,
  // those its bus drivers made before as well as now; handles a driver
  // created while it ran count as children too.
  if (Recursive && Depth < kMaxConnectDepth) {
    std::vector<EFI_HANDLE> Children = Protocols_.ChildControllersOf(ControllerHandle);
    for (EFI_HANDLE Created : Protocols_.HandlesCreatedSince(HandlesBefore)) {
      if (std::find(Children.begin(), Children.end(), Created) == Children.end()) {
        Children.push_back(Created);
      }
    }
    for (EFI_HANDLE Child : Children) {
      if (Protocols_.IsValidHandle(Child)) {
        Connect(Child, Recursive, Depth + 1);
      }
    }
  }
  return Started ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS SimFirmware::DisconnectController(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverImageHandle, EFI_HANDLE ChildHandle) {
  EFI_STATUS Status = EFI_SUCCESS;
  if (!Protocols_.IsValidHandle(ControllerHandle) || (DriverImageHandle != nullptr && !Protocols_.IsValidHandle(DriverImageHandle)) ||
      (ChildHandle != nullptr && !Protocols_.IsValidHandle(ChildHandle))) {
    Status = EFI_INVALID_PARAMETER;
  }
  // No driver manages anything yet, which UEFI counts as success.
  DisconnectCalls_.push_back(SimDisconnectCall{ControllerHandle, DriverImageHandle, ChildHandle, Status});
  return Status;
}

VOID SimFirmware::ResetSystem(EFI_RESET_TYPE ResetType, EFI_STATUS ResetStatus, UINTN DataSize, VOID *ResetData) {
  SimResetCall Call{ResetType, ResetStatus, {}};
  if (ResetData != nullptr && DataSize != 0) {
    const UINT8 *Bytes = static_cast<const UINT8 *>(ResetData);
    Call.ResetData.assign(Bytes, Bytes + DataSize);
  }
  ResetCalls_.push_back(Call);
  if (ResetHandler_) {
    ResetHandler_(ResetCalls_.back());
  }
}
