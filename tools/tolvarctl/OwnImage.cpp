/*
 * Normalises a path to backslashes with a leading one, encodes it as a UTF-16 file-path node and
 * points the simulated loaded image at it.
 */
#include "tools/tolvarctl/OwnImage.h"

#include <cstring>
#include <vector>

#include "sim/SimDevicePath.h"
#include "sim/SimFirmware.h"

const char kOwnImageDefaultPath[] = "\\EFI\\BOOT\\BOOTAA64.EFI";

void SetOwnImage(SimFirmware &Sim, EFI_HANDLE Volume, std::string Path, SimDevicePath *File) {
  for (char &Char : Path) {
    Char = Char == '/' ? '\\' : Char;
  }
  if (Path.empty() || Path[0] != '\\') {
    Path.insert(0, "\\");
  }
  std::u16string Text;
  for (unsigned char Char : Path) {
    Text.push_back(Char < 0x80 ? Char : u'_');
  }
  // One extra zeroed unit leaves the path terminated after the copy.
  std::vector<UINT8> Body((Text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(Body.data(), Text.data(), Text.size() * sizeof(char16_t));
  File->Node(MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP, Body.data(), Body.size());
  Sim.LoadedImage().DeviceHandle = Volume;
  // Borrowed from File, not copied here.
  Sim.LoadedImage().FilePath = File->Get();
}
