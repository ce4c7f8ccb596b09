#include "tools/tolvarctl/Installation.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "efi/Version.h"
#include "tools/tolvarctl/HostFile.h"

const char kInstalledImagePath[] = "EFI/Tolvar/tolvar.efi";
const char kRemovableImagePath[] = "EFI/BOOT/BOOTAA64.EFI";
const char kInstalledConfigPath[] = "EFI/Tolvar/tolvar.toml";

namespace {

// Written where an ESP has no configuration and no sample was installed
// with the tools: the built-in configuration's entries, which every
// machine can run, and a Linux entry to fill in.
const char kBuiltInSample[] =
    "# Tolvar's configuration, \\EFI\\Tolvar\\tolvar.toml on the ESP. Paths are\n"
    "# relative to \\EFI\\Tolvar unless they begin with '/', written with '/'.\n"
    "# 'tolvarctl check ESP_DIR' loads it on the host as the device would.\n"
    "version = 1\n"
    "\n"
    "[boot]\n"
    "timeout = 10\n"
    "default = \"exit\"\n"
    "\n"
    "[ui]\n"
    "title = \"Tolvar\"\n"
    "\n"
    "# A Linux kernel with its initrd: remove the '# ' and name your files.\n"
    "# [[entry]]\n"
    "# id = \"linux\"\n"
    "# title = \"Linux\"\n"
    "# type = \"linux\"\n"
    "# path = \"/linux/vmlinuz\"\n"
    "# initrd = \"/linux/initrd.img\"\n"
    "# args = \"root=/dev/sda2 rw\"\n"
    "\n"
    "[[entry]]\n"
    "id = \"exit\"\n"
    "title = \"Return to firmware\"\n"
    "type = \"action\"\n"
    "action = \"exit\"\n"
    "\n"
    "[[entry]]\n"
    "id = \"reset\"\n"
    "title = \"Restart\"\n"
    "type = \"action\"\n"
    "action = \"reset\"\n"
    "\n"
    "[[entry]]\n"
    "id = \"shutdown\"\n"
    "title = \"Power off\"\n"
    "type = \"action\"\n"
    "action = \"shutdown\"\n";

// The folder of the running tolvarctl, with its trailing slash; empty
// when the system does not say.
std::string ProgramFolder() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof(Path) - 1);
  if (Length <= 0) {
    return "";
  }
  std::string Folder(Path, static_cast<size_t>(Length));
  return Folder.substr(0, Folder.rfind('/') + 1);
}

// The first of the candidates (relative to the program's folder) that is a
// regular file, by its path without "..", or an empty string.
std::string FirstFileNextToProgram(const char *const *Candidates, size_t Count) {
  const std::string Folder = ProgramFolder();
  for (size_t Index = 0; Index < Count && !Folder.empty(); Index++) {
    const std::string Path = Folder + Candidates[Index];
    struct stat Info;
    if (stat(Path.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) {
      char Real[PATH_MAX];
      return realpath(Path.c_str(), Real) != nullptr ? Real : Path;
    }
  }
  return "";
}

}  // namespace

std::string ImageRelease(const std::vector<unsigned char> &Bytes) {
  static const char kTag[] = TOLVAR_VERSION_TAG;
  const size_t TagLength = sizeof(kTag) - 1;
  if (Bytes.size() < 2 || Bytes[0] != 'M' || Bytes[1] != 'Z') {
    return "";
  }
  for (size_t At = 0; At + TagLength < Bytes.size(); At++) {
    if (std::memcmp(&Bytes[At], kTag, TagLength) != 0) {
      continue;
    }
    // A release is a short run of printable characters ended by the zero.
    std::string Release;
    size_t End = At + TagLength;
    while (End < Bytes.size() && Bytes[End] > ' ' && Bytes[End] < 0x7F && Release.size() < 32) {
      Release.push_back(static_cast<char>(Bytes[End++]));
    }
    if (!Release.empty() && End < Bytes.size() && Bytes[End] == 0) {
      return Release;
    }
  }
  return "";
}

std::string EspPath(const std::string &Esp, const std::string &Relative) {
  std::string Path = Esp;
  size_t Start = 0;
  while (Start < Relative.size()) {
    size_t End = Relative.find('/', Start);
    End = End == std::string::npos ? Relative.size() : End;
    std::string Name = Relative.substr(Start, End - Start);
    if (DIR *Folder = opendir(Path.c_str())) {
      while (const dirent *Each = readdir(Folder)) {
        if (strcasecmp(Each->d_name, Name.c_str()) == 0) {
          Name = Each->d_name;
          break;
        }
      }
      closedir(Folder);
    }
    Path += "/" + Name;
    Start = End + 1;
  }
  return Path;
}

std::string InstalledImage(const std::string &Esp) {
  for (const char *Relative : {kInstalledImagePath, kRemovableImagePath}) {
    std::vector<unsigned char> Bytes;
    std::string Error;
    if (ReadHostFile(EspPath(Esp, Relative), &Bytes, &Error)) {
      const std::string Release = ImageRelease(Bytes);
      if (!Release.empty()) {
        return std::string(Relative) + " (Tolvar " + Release + ")";
      }
    }
  }
  return "";
}

std::string DefaultImageSource() {
  // The package's and cmake --install's place first, then that of
  // installs made before the image moved out of share/, then the build tree.
  static const char *const kCandidates[] = {"../lib/tolvar/tolvar.efi", "../share/tolvar/tolvar.efi", "../aa64/tolvar.efi"};
  return FirstFileNextToProgram(kCandidates, sizeof(kCandidates) / sizeof(kCandidates[0]));
}

std::string SampleConfiguration(std::string *Where) {
  static const char *const kCandidates[] = {"../share/tolvar/tolvar.toml.sample", "../../docs/tolvar.toml.sample"};
  *Where = FirstFileNextToProgram(kCandidates, sizeof(kCandidates) / sizeof(kCandidates[0]));
  std::vector<unsigned char> Bytes;
  std::string Error;
  if (!Where->empty() && ReadHostFile(*Where, &Bytes, &Error)) {
    return std::string(Bytes.begin(), Bytes.end());
  }
  *Where = "built-in";
  return kBuiltInSample;
}
