/*
 * Reads host files into memory, replaces them in one step, and loads a device-tree file into a
 * simulated firmware. The reader and the writer use plain descriptors, retry reads and writes that
 * a signal interrupts, and turn errno into a message for the caller to print. LoadFirmwareTree is
 * such a caller: it reads through ReadHostFile with a cap, checks the bytes, and only then creates
 * the tree.
 */
#include "tools/tolvarctl/HostFile.h"

#include "core/VolumeFile.h"
#include "platform/DtApply.h"
#include "sim/SimFirmwareTree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

bool ReadHostFile(const std::string &Path, std::vector<unsigned char> *Bytes, std::string *Error, uint64_t Limit) {
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat Info;
  if (File < 0 || fstat(File, &Info) != 0) {
    *Error = "cannot read " + Path + ": " + std::strerror(errno);
    // The message is made first, as close may change errno. File is open here when only fstat
    // failed.
    if (File >= 0) {
      close(File);
    }
    return false;
  }
  if (S_ISDIR(Info.st_mode)) {
    close(File);
    *Error = Path + " is a folder, not a file";
    return false;
  }
  if (S_ISREG(Info.st_mode) && static_cast<uint64_t>(Info.st_size) > Limit) {
    close(File);
    *Error = Path + " is " + std::to_string(Info.st_size) + " bytes, more than the " + std::to_string(Limit) + " allowed";
    return false;
  }
  Bytes->clear();
  unsigned char Chunk[65536];
  for (;;) {
    const ssize_t Got = read(File, Chunk, sizeof(Chunk));
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      *Error = "cannot read " + Path + ": " + std::strerror(errno);
      close(File);
      return false;
    }
    if (Got == 0) {
      break;
    }
    // Bytes never holds more than Limit, so the subtraction cannot wrap. With a Limit of 100 and
    // 90 bytes held, a chunk of 20 is over the 10 left and is refused. This also catches a regular
    // file that grew after fstat.
    if (static_cast<uint64_t>(Got) > Limit - Bytes->size()) {
      close(File);
      *Error = Path + " holds more than the " + std::to_string(Limit) + " bytes allowed";
      return false;
    }
    Bytes->insert(Bytes->end(), Chunk, Chunk + Got);
  }
  close(File);
  return true;
}

bool WriteHostFileAtomically(const std::string &Path, const std::vector<unsigned char> &Bytes, unsigned Mode,
                             std::string *Error) {
  const size_t Slash = Path.rfind('/');
  // In Path's own folder, since rename cannot cross file systems; a Path without a slash uses the
  // current folder.
  std::string Temporary = (Slash == std::string::npos ? std::string() : Path.substr(0, Slash + 1)) + ".tolvar-XXXXXX";
  const int File = mkstemp(&Temporary[0]);
  if (File < 0) {
    *Error = "cannot write " + Path + ": " + std::strerror(errno);
    return false;
  }
  size_t Done = 0;
  int Failure = 0;  // the errno of the first step that failed
  while (Failure == 0 && Done < Bytes.size()) {
    const ssize_t Put = write(File, Bytes.data() + Done, Bytes.size() - Done);
    if (Put < 0 && errno == EINTR) {
      continue;
    }
    // A write that takes nothing counts as an I/O error, or the loop might never end. A short
    // write only advances Done.
    Failure = Put < 0 ? errno : Put == 0 ? EIO : 0;
    Done += Put > 0 ? static_cast<size_t>(Put) : 0;
  }
  // FAT keeps no permission bits and may refuse to change them: the mode
  // is a wish, not a condition.
  if (Failure == 0 && fchmod(File, Mode) != 0) {
    Failure = 0;
  }
  // A file system that is full or gone may report it only when the data
  // reach the disk or the file is closed.
  if (Failure == 0 && fsync(File) != 0) {
    Failure = errno;
  }
  // Closed whether or not a step failed, but an earlier failure keeps its errno for the message.
  if (close(File) != 0 && Failure == 0) {
    Failure = errno;
  }
  if (Failure == 0 && rename(Temporary.c_str(), Path.c_str()) != 0) {
    Failure = errno;
  }
  if (Failure != 0) {
    *Error = "cannot write " + Path + ": " + std::strerror(Failure);
    unlink(Temporary.c_str());
    return false;
  }
  return true;
}

bool LoadFirmwareTree(SimFirmware &Sim, const char *Command, const std::string &Path, std::unique_ptr<SimFirmwareTree> *Tree) {
  std::vector<UINT8> Blob;
  std::string Error;
  if (!ReadHostFile(Path, &Blob, &Error, FILE_CAP_DEVICE_TREE)) {
    std::fprintf(stderr, "tolvarctl %s: %s\n", Command, Error.c_str());
    return false;
  }
  if (!DtIsOpenableTree(Blob.data(), Blob.size())) {
    std::fprintf(stderr, "tolvarctl %s: %s is not a flattened device tree\n", Command, Path.c_str());
    return false;
  }
  *Tree = std::make_unique<SimFirmwareTree>(Sim, Blob);
  return true;
}
