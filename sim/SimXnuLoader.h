// An XNU loader for the simulated machine: the XNU loader protocol of a
// chosen revision on a handle of its own, standing in for the component a
// device would have.
//
// Each Boot call copies the whole request (paths, command line, device
// tree, ramdisk and every staged kext's buffers) while it is valid, writes
// it to the first serial port exactly as the end-to-end fixture loader
// does ("FIXTURE: XnuLoader: ..." lines, see sim/XnuRequestText.h), and
// returns the status it was given: on a device a returning Boot is a
// failed boot. Example:
//
//   SimXnuLoader Loader(Sim, XNU_LOADER_PROTOCOL_REVISION_2, EFI_LOAD_ERROR);
//   ... boot an XNU entry ...
//   ASSERT_EQ(Loader.Requests().size(), 1u);
//   EXPECT_EQ(Loader.Requests()[0].Kexts[0].BundlePath, u"\\EFI\\Tolvar\\Foo.kext");
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "efi/protocols/XnuLoader.h"
#include "sim/SimThunk.h"

class SimFirmware;

// One staged kext as the loader received it.
struct SimXnuKext {
  std::u16string BundlePath;
  std::u16string PlistPath;
  std::optional<std::u16string> ExecutablePath;  // none for a null pointer
  std::vector<UINT8> Plist;
  std::optional<std::vector<UINT8>> Executable;  // none for a null pointer
  bool Terminated;  // each buffer handed over was followed by a zero byte
};

// One Boot call.
struct SimXnuRequest {
  EFI_HANDLE Volume;
  std::optional<std::u16string> KernelPath;   // none for a null pointer
  std::optional<std::u16string> CommandLine;
  const VOID *DeviceTree;                     // as passed
  std::vector<UINT8> DeviceTreeBytes;         // its DeviceTreeSize bytes
  UINT64 DeviceTreeSize;
  bool DeviceTreeInstalled;                   // it was the device-tree table at the call
  const VOID *Ramdisk;
  std::vector<UINT8> RamdiskBytes;
  bool RamdiskTerminated;
  const VOID *StagedKexts;                    // the array pointer as passed
  std::vector<SimXnuKext> Kexts;
  std::vector<std::string> Text;              // the lines written, without prefix and line end
};

class SimXnuLoader {
 public:
  // Installs the protocol with Revision (any value, for the boot manager
  // to refuse); Boot returns BootStatus.
  SimXnuLoader(SimFirmware &Sim, UINT32 Revision = XNU_LOADER_PROTOCOL_REVISION_2, EFI_STATUS BootStatus = EFI_SUCCESS);
  // Uninstalls the protocol.
  ~SimXnuLoader();
  SimXnuLoader(const SimXnuLoader &) = delete;
  SimXnuLoader &operator=(const SimXnuLoader &) = delete;

  EFI_HANDLE Handle() const { return Handle_; }
  XNU_LOADER_PROTOCOL *Protocol() { return &Bound_.Interface; }
  void SetBootStatus(EFI_STATUS Status) { BootStatus_ = Status; }
  // A loader whose record has no Boot function.
  void RemoveBootCallback() { Bound_.Interface.Boot = nullptr; }

  const std::vector<SimXnuRequest> &Requests() const { return Requests_; }
  // Called with each request once it is printed, before Boot says what it
  // returns: where a device's kernel would take over.
  void OnBoot(std::function<void(const SimXnuRequest &)> Callback) { OnBoot_ = std::move(Callback); }

 private:
  EFI_STATUS Boot(XNU_BOOT_REQUEST *Request);

  SimFirmware &Sim_;
  SimBound<XNU_LOADER_PROTOCOL, SimXnuLoader> Bound_;
  EFI_HANDLE Handle_ = nullptr;
  EFI_STATUS BootStatus_;
  std::vector<SimXnuRequest> Requests_;
  std::function<void(const SimXnuRequest &)> OnBoot_;
};
