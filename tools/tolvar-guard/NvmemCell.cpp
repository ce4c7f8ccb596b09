/*
 * Finds the SDAM's nvmem file through the device tree in sysfs and reads or writes the four-byte
 * cell in it. FindSdamNvmem matches nodes with IsCompatible and FirstRegCell, which both get their
 * bytes from ReadProperty. WriteNvmemCell finishes by calling ReadNvmemCell, so a write that did
 * not stick is reported. Failures come back as false or an empty path with a message in Error.
 */
#include "tools/tolvar-guard/NvmemCell.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "guard/GuardCell.h"

namespace {

std::vector<char> ReadProperty(const std::filesystem::path &Path) {
  // A folder where a property should be would make the stream throw.
  std::error_code NotFile;
  if (!std::filesystem::is_regular_file(Path, NotFile)) {
    return {};
  }
  std::ifstream File(Path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>());
}

// The first cell (big-endian 32 bits) of a node's "reg", if it has one.
bool FirstRegCell(const std::filesystem::path &Node, uint32_t *Cell) {
  const std::vector<char> Reg = ReadProperty(Node / "reg");
  // A missing or unreadable property arrives as an empty vector and ends here as well.
  if (Reg.size() < 4) {
    return false;
  }
  *Cell = 0;
  // Device-tree numbers are big-endian whatever the host is: the bytes 00 00 71 00 give 0x7100.
  for (int Byte = 0; Byte < 4; Byte++) {
    *Cell = *Cell << 8 | static_cast<uint8_t>(Reg[Byte]);
  }
  return true;
}

// "compatible" is a list of NUL-terminated strings, so whole entries are compared; a search for a
// substring would also match longer names.
bool IsCompatible(const std::filesystem::path &Node, const std::string &Wanted) {
  const std::vector<char> List = ReadProperty(Node / "compatible");
  for (auto At = List.begin(); At != List.end();) {
    const auto End = std::find(At, List.end(), '\0');
    if (std::string(At, End) == Wanted) {
      return true;
    }
    // Steps over the NUL, unless the last string has none and the end is already reached.
    At = End == List.end() ? End : End + 1;
  }
  return false;
}

std::string SystemError(const std::string &What, const std::string &Path) { return What + " " + Path + ": " + std::strerror(errno); }

}  // namespace

std::string FindSdamNvmem(const std::string &SysfsRoot, std::string *Error) {
  const std::filesystem::path Devices = std::filesystem::path(SysfsRoot) / "bus" / "nvmem" / "devices";
  std::vector<std::filesystem::path> Found;
  std::error_code Failed;
  for (const auto &Device : std::filesystem::directory_iterator(Devices, Failed)) {
    std::error_code NoNode;
    // of_node is a symbolic link. Resolving it first makes parent_path below name the real PMIC
    // node and not the nvmem device's folder.
    const std::filesystem::path Node = std::filesystem::canonical(Device.path() / "of_node", NoNode);
    uint32_t Address = 0;
    uint32_t Slave = 0;
    if (NoNode || !IsCompatible(Node, "qcom,spmi-sdam") || !FirstRegCell(Node, &Address) || Address != 0x7100) {
      continue;
    }
    // The PMIC node's reg starts with its slave id; the cell is slave 0's.
    if (FirstRegCell(Node.parent_path(), &Slave) && Slave != 0) {
      continue;
    }
    Found.push_back(Device.path() / "nvmem");
  }
  if (Failed) {
    *Error = "cannot list " + Devices.string() + ": " + Failed.message();
    return std::string();
  }
  if (Found.empty()) {
    *Error = "no SDAM at 0x7100 of PMIC slave 0 among " + Devices.string() + "; name its nvmem file with --nvmem";
    return std::string();
  }
  // Folder order is not defined, so sorting makes repeated runs pick the same file when several
  // match.
  std::sort(Found.begin(), Found.end());
  return Found.front().string();
}

bool ReadNvmemCell(const std::string &Path, uint64_t Offset, uint32_t *Value, std::string *Error) {
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) {
    *Error = SystemError("cannot open", Path);
    return false;
  }
  uint8_t Bytes[4];
  const ssize_t Read = pread(File, Bytes, sizeof(Bytes), static_cast<off_t>(Offset));
  // Saved because close may overwrite errno before the message is built.
  const int ReadErrno = errno;
  close(File);
  // A read past the end of the file returns fewer bytes without setting errno, so that case gets a
  // message of its own.
  if (Read != static_cast<ssize_t>(sizeof(Bytes))) {
    errno = ReadErrno;
    *Error = Read < 0 ? SystemError("cannot read", Path) : Path + " has no 4 bytes at offset " + std::to_string(Offset);
    return false;
  }
  *Value = Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<uint32_t>(Bytes[3]) << 24;
  return true;
}

bool WriteNvmemCell(const std::string &Path, uint64_t Offset, uint32_t Value, std::string *Error) {
  // Checked before the file is opened, so a refused value leaves the device untouched.
  if (BootGuardClassifyCell(Value) == GUARD_CLASS_FOREIGN) {
    *Error = "refusing to write a value that is not Tolvar's";
    return false;
  }
  const int File = open(Path.c_str(), O_WRONLY | O_CLOEXEC);
  if (File < 0) {
    *Error = SystemError("cannot open", Path);
    return false;
  }
  // One write of all four bytes: the chip never holds half a cell.
  const uint8_t Bytes[4] = {static_cast<uint8_t>(Value), static_cast<uint8_t>(Value >> 8), static_cast<uint8_t>(Value >> 16),
                            static_cast<uint8_t>(Value >> 24)};
  const ssize_t Written = pwrite(File, Bytes, sizeof(Bytes), static_cast<off_t>(Offset));
  const int WriteErrno = errno;
  const int Closed = close(File);
  if (Written != static_cast<ssize_t>(sizeof(Bytes)) || Closed != 0) {
    errno = Written < 0 ? WriteErrno : errno;
    *Error = Written < 0 || Closed != 0 ? SystemError("cannot write", Path) : "a short write to " + Path;
    return false;
  }
  // A write-protected SDAM may accept the write and keep its old contents, so success is judged by
  // the bytes that come back.
  uint32_t ReadBack = 0;
  if (!ReadNvmemCell(Path, Offset, &ReadBack, Error)) {
    return false;
  }
  if (ReadBack != Value) {
    char Text[96];
    std::snprintf(Text, sizeof(Text), "the cell reads back 0x%08X after writing 0x%08X (write-protected?)", ReadBack, Value);
    *Error = Text;
    return false;
  }
  return true;
}
