// What tolvarctl installs on an ESP and where, shared by install and
// status: the files' places, how a Tolvar image is told by its bytes, and
// where the image and the sample configuration come from.
#pragma once

#include <string>
#include <vector>

// The places on the ESP, relative to its root, with forward slashes.
extern const char kInstalledImagePath[];    // EFI/Tolvar/tolvar.efi
extern const char kRemovableImagePath[];    // EFI/BOOT/BOOTAA64.EFI
extern const char kInstalledConfigPath[];   // EFI/Tolvar/tolvar.toml

// The release a Tolvar image carries (the text after TOLVAR_VERSION_TAG),
// or an empty string when Bytes are not a Tolvar image.
std::string ImageRelease(const std::vector<unsigned char> &Bytes);

// Where Tolvar is installed on Esp: "EFI/Tolvar/tolvar.efi (Tolvar R)" for
// the first of the installed and the removable-media image that is a
// Tolvar image, or an empty string when neither is (or Esp is no folder).
std::string InstalledImage(const std::string &Esp);

// The host path of Relative under Esp as the firmware's FAT would find it:
// each component that exists in another case is taken as it is spelled
// on the disk, the rest as written. So a folder copied with "efi/boot"
// gets its own files replaced, not a second "EFI/BOOT" beside them.
std::string EspPath(const std::string &Esp, const std::string &Relative);

// The tolvar.efi to install when no --image is given: next to the running
// tolvarctl in an installed tree (PREFIX/lib/tolvar/tolvar.efi) or in the
// build tree (build/aa64/tolvar.efi). Empty when there is none.
std::string DefaultImageSource();

// The configuration to write where an ESP has none: the sample installed
// with the tools (PREFIX/share/tolvar/tolvar.toml.sample) or the source
// tree's docs/tolvar.toml.sample, else the small built-in one. Where is
// set to the file's path or to "built-in".
std::string SampleConfiguration(std::string *Where);
