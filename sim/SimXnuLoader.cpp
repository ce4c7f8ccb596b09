#include "sim/SimXnuLoader.h"

#include "efi/ConfigurationTable.h"
#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimFirmware.h"
#include "sim/SimText.h"
#include "sim/XnuRequestText.h"

namespace {

// Long enough for any path a test hands over; a text without its zero
// within this is a fault of the request.
const size_t kMaxText = 1 << 16;

std::optional<std::u16string> CopyText(const CHAR16 *Text) {
  if (Text == nullptr) {
    return std::nullopt;
  }
  const size_t Length = SimStrLen16(Text, kMaxText);
  if (Length == kMaxText) {
    SimFatal("XNU request text without its zero");
  }
  return std::u16string(Text, Length);
}

std::vector<UINT8> CopyBytes(const VOID *Data, UINT64 Size) {
  if (Data == nullptr) {
    return {};
  }
  const UINT8 *Bytes = static_cast<const UINT8 *>(Data);
  return std::vector<UINT8>(Bytes, Bytes + Size);
}

bool ZeroAfter(const VOID *Data, UINT64 Size) { return Data == nullptr || static_cast<const UINT8 *>(Data)[Size] == 0; }

struct TextTarget {
  SimFirmware *Sim;
  std::vector<std::string> *Lines;
};

// Each line goes to the serial port as the fixture loader writes it.
VOID WriteLine(const CHAR8 *Line, VOID *Context) {
  TextTarget *Target = static_cast<TextTarget *>(Context);
  Target->Lines->push_back(Line);
  SimSerialPort *Port = Target->Sim->SerialPort();
  if (Port == nullptr) {
    return;
  }
  std::string Wire = std::string("FIXTURE: ") + Line + "\r\n";
  UINTN Size = Wire.size();
  Port->Protocol()->Write(Port->Protocol(), &Size, Wire.data());
}

}  // namespace

SimXnuLoader::SimXnuLoader(SimFirmware &Sim, UINT32 Revision, EFI_STATUS BootStatus)
    : Sim_(Sim), BootStatus_(BootStatus) {
  Bound_.Self = this;
  Bound_.Interface.Revision = Revision;
  Bound_.Interface.Boot = SimMethodThunk<XNU_LOADER_PROTOCOL, &SimXnuLoader::Boot>::Call;
  if (EFI_ERROR(Sim_.Protocols().InstallMultipleProtocolInterfaces(&Handle_, {{&gXnuLoaderProtocolGuid, &Bound_.Interface}}))) {
    SimFatal("cannot install the XNU loader protocol");
  }
}

SimXnuLoader::~SimXnuLoader() {
  Sim_.Protocols().UninstallMultipleProtocolInterfaces(Handle_, {{&gXnuLoaderProtocolGuid, &Bound_.Interface}});
}

EFI_STATUS SimXnuLoader::Boot(XNU_BOOT_REQUEST *Request) {
  if (Request == nullptr) {
    SimFatal("XNU loader Boot called without a request");
  }
  SimXnuRequest Seen;
  Seen.Volume = Request->Volume;
  Seen.KernelPath = CopyText(Request->KernelPath);
  Seen.CommandLine = CopyText(Request->CommandLine);
  Seen.DeviceTree = Request->DeviceTree;
  Seen.DeviceTreeSize = Request->DeviceTreeSize;
  Seen.DeviceTreeBytes = CopyBytes(Request->DeviceTree, Request->DeviceTreeSize);
  VOID *Installed = nullptr;
  EfiGetSystemConfigurationTable(&gFdtTableGuid, &Installed);
  Seen.DeviceTreeInstalled = Request->DeviceTree != nullptr && Installed == Request->DeviceTree;
  Seen.Ramdisk = Request->Ramdisk;
  Seen.RamdiskBytes = CopyBytes(Request->Ramdisk, Request->RamdiskSize);
  Seen.RamdiskTerminated = ZeroAfter(Request->Ramdisk, Request->RamdiskSize);
  Seen.StagedKexts = Request->StagedKexts;
  for (UINT64 Index = 0; Request->StagedKexts != nullptr && Index < Request->StagedKextCount; Index++) {
    const XNU_STAGED_KEXT &Kext = Request->StagedKexts[Index];
    SimXnuKext Copy;
    Copy.BundlePath = CopyText(Kext.BundlePath).value_or(u"");
    Copy.PlistPath = CopyText(Kext.PlistPath).value_or(u"");
    Copy.ExecutablePath = CopyText(Kext.ExecutablePath);
    Copy.Plist = CopyBytes(Kext.Plist, Kext.PlistSize);
    if (Kext.Executable != nullptr) {
      Copy.Executable = CopyBytes(Kext.Executable, Kext.ExecutableSize);
    }
    Copy.Terminated = ZeroAfter(Kext.Plist, Kext.PlistSize) && ZeroAfter(Kext.Executable, Kext.ExecutableSize);
    Seen.Kexts.push_back(std::move(Copy));
  }

  TextTarget Target = {&Sim_, &Seen.Text};
  XnuRequestText(&Bound_.Interface, Request, WriteLine, &Target);
  if (OnBoot_) {
    OnBoot_(Seen);
  }
  XnuTextEmit(WriteLine, &Target, "XnuLoader: returning %r", BootStatus_);
  Requests_.push_back(std::move(Seen));
  return BootStatus_;
}
