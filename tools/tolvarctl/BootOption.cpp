/*
 * Registers a boot loader on an EFI system partition with UEFI firmware, by way of efivarfs. The
 * steps feed each other: FindEspMount turns a mount point into a disk and a partition number,
 * ReadEspPartition fetches that partition's identity from the GPT, BuildLoadOption packs it into a
 * load option, PlanBootOption compares this with the variables present, and WriteBootOption
 * carries the plan out. Up to and including the plan nothing is written, so a plan can be shown
 * first. Failures return false with a message in Why.
 */
#include "tools/tolvarctl/BootOption.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "efi/Crc32.h"
#include "tools/tolvarctl/HostFile.h"

const char kDefaultEfivars[] = "/sys/firmware/efi/efivars";

namespace {

const char kGlobalVariableGuid[] = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
// EFI_VARIABLE_NON_VOLATILE | BOOTSERVICE_ACCESS | RUNTIME_ACCESS.
const uint32_t kBootVariableAttributes = 0x7;
const uint32_t kLoadOptionActive = 0x1;
// C12A7328-F81F-11D2-BA4B-00A0C93EC93B as a GPT stores it.
const uint8_t kEspTypeGuid[16] = {0x28, 0x73, 0x2A, 0xC1, 0x1F, 0xF8, 0xD2, 0x11,
                                  0xBA, 0x4B, 0x00, 0xA0, 0xC9, 0x3E, 0xC9, 0x3B};
const long kFatMagic = 0x4d44;  // MSDOS_SUPER_MAGIC
const long kEfivarfsMagic = 0xde5e81e4;
// Bounds the entry count accepted from the disk; a header claiming more is treated as invalid.
const uint32_t kGptMaxEntries = 1024;

// The top byte is widened to unsigned first, since shifting a byte of 0x80 or more by 24 as an int
// would run into the sign bit.
uint32_t Le32(const uint8_t *Bytes) { return Bytes[0] | Bytes[1] << 8 | Bytes[2] << 16 | static_cast<uint32_t>(Bytes[3]) << 24; }

uint64_t Le64(const uint8_t *Bytes) { return Le32(Bytes) | static_cast<uint64_t>(Le32(Bytes + 4)) << 32; }

void Put16(std::vector<uint8_t> &Out, uint32_t Value) {
  Out.push_back(static_cast<uint8_t>(Value));
  Out.push_back(static_cast<uint8_t>(Value >> 8));
}

void Put32(std::vector<uint8_t> &Out, uint32_t Value) {
  Put16(Out, Value & 0xFFFF);
  Put16(Out, Value >> 16);
}

void Put64(std::vector<uint8_t> &Out, uint64_t Value) {
  Put32(Out, static_cast<uint32_t>(Value));
  Put32(Out, static_cast<uint32_t>(Value >> 32));
}

void PutUcs2(std::vector<uint8_t> &Out, const std::string &Text) {
  for (const char Each : Text) {
    // Each byte becomes one 16-bit unit. The cast keeps bytes from 0x80 up from being
    // sign-extended where char is signed.
    Put16(Out, static_cast<uint8_t>(Each));
  }
  Put16(Out, 0);
}

std::string VariablePath(const std::string &Efivars, const std::string &Name) { return Efivars + "/" + Name + "-" + kGlobalVariableGuid; }

std::string BootName(unsigned Number) {
  char Name[16];
  std::snprintf(Name, sizeof(Name), "Boot%04X", Number);
  return Name;
}

// A variable's data (without efivarfs's four attribute bytes); false when
// it does not exist. Error is set when it exists but cannot be read.
bool ReadVariable(const std::string &Efivars, const std::string &Name, std::vector<uint8_t> *Data, std::string *Error) {
  const std::string Path = VariablePath(Efivars, Name);
  struct stat Info;
  // Leaves Error untouched, which is how PlanBootOption tells a missing BootOrder from one that
  // cannot be read.
  if (stat(Path.c_str(), &Info) != 0) {
    return false;
  }
  std::vector<unsigned char> Bytes;
  if (!ReadHostFile(Path, &Bytes, Error)) {
    return false;
  }
  // A file of four bytes or fewer has no data after the attributes and gives an empty vector, not
  // an error.
  Data->assign(Bytes.size() > 4 ? Bytes.begin() + 4 : Bytes.end(), Bytes.end());
  return true;
}

// The file path list of a load option, or an empty list when it is not one.
std::vector<uint8_t> FilePathList(const std::vector<uint8_t> &Option) {
  // A load option starts with 4 bytes of attributes and 2 bytes of path list length, followed by
  // the description as NUL-terminated 16-bit text and then the path list.
  if (Option.size() < 6) {
    return {};
  }
  const size_t Length = Option[4] | Option[5] << 8;
  size_t At = 6;
  // Moves in whole 16-bit units to the description's terminator. For "Tolvar" that is 12 bytes, so
  // with the terminator skipped the list begins at 6 + 12 + 2 = 20.
  while (At + 1 < Option.size() && (Option[At] != 0 || Option[At + 1] != 0)) {
    At += 2;
  }
  At += 2;
  // Also catches a description without a terminator, because At has then moved past the end.
  if (At + Length > Option.size()) {
    return {};
  }
  return std::vector<uint8_t>(Option.begin() + At, Option.begin() + At + Length);
}

// Writes a variable as efivarfs takes it: attributes and data in one write.
// efivarfs marks existing variables immutable; that flag goes first.
bool WriteVariable(const std::string &Efivars, const std::string &Name, const std::vector<uint8_t> &Data, std::string *Why) {
  const std::string Path = VariablePath(Efivars, Name);
  const int Existing = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (Existing >= 0) {
    int Flags = 0;
    // The outcome of clearing the flag is not checked here; if the variable is still immutable,
    // the open for writing below fails and gives the message.
    if (ioctl(Existing, FS_IOC_GETFLAGS, &Flags) == 0 && (Flags & FS_IMMUTABLE_FL) != 0) {
      Flags &= ~FS_IMMUTABLE_FL;
      ioctl(Existing, FS_IOC_SETFLAGS, &Flags);
    }
    close(Existing);
  }
  std::vector<uint8_t> Bytes;
  Put32(Bytes, kBootVariableAttributes);
  Bytes.insert(Bytes.end(), Data.begin(), Data.end());
  // efivarfs replaces the whole variable with each write (and may refuse
  // a truncation); a plain folder standing in for it needs the old bytes cut.
  struct statfs FileSystem;
  const bool Efivarfs = statfs(Efivars.c_str(), &FileSystem) == 0 && FileSystem.f_type == kEfivarfsMagic;
  const int File = open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (Efivarfs ? 0 : O_TRUNC), 0644);
  const bool Written = File >= 0 && write(File, Bytes.data(), Bytes.size()) == static_cast<ssize_t>(Bytes.size());
  // Kept for the message, because the close that follows can change errno.
  const int WriteErrno = errno;
  // A failed close is reported only when the write went through; otherwise the write's own error
  // is the one to show.
  if (File >= 0 && close(File) != 0 && Written) {
    *Why = "cannot write " + Path + ": " + std::strerror(errno);
    return false;
  }
  if (!Written) {
    *Why = "cannot write " + Path + ": " + std::strerror(WriteErrno);
    return false;
  }
  return true;
}

}  // namespace

bool FindEspMount(const std::string &Esp, std::string *Disk, std::string *Part, std::string *Why) {
  struct stat Info;
  struct statfs FileSystem;
  if (stat(Esp.c_str(), &Info) != 0 || statfs(Esp.c_str(), &FileSystem) != 0) {
    *Why = "cannot look at " + Esp;
    return false;
  }
  if (FileSystem.f_type != kFatMagic) {
    *Why = Esp + " is not on a FAT file system, so not on an EFI system partition";
    return false;
  }
  // The kernel lists block devices under major:minor, so the file system's device number leads to
  // its sysfs folder without parsing the mount table.
  const std::string Block = "/sys/dev/block/" + std::to_string(major(Info.st_dev)) + ":" + std::to_string(minor(Info.st_dev));
  std::vector<unsigned char> Number;
  std::string Error;
  char Resolved[PATH_MAX];
  // Only a partition has a "partition" file, so a file system on a whole disk ends here.
  if (!ReadHostFile(Block + "/partition", &Number, &Error) || realpath(Block.c_str(), Resolved) == nullptr) {
    *Why = Esp + " is not on a disk partition this system knows";
    return false;
  }
  // .../block/sda/sda1: the partition's folder sits in its disk's.
  std::string Path = Resolved;
  // Dropping the last part leaves the disk's folder, whose name is the device name:
  // .../block/nvme0n1/nvme0n1p1 gives /dev/nvme0n1. This avoids guessing how a partition's name is
  // formed from its disk's.
  Path = Path.substr(0, Path.rfind('/'));
  *Disk = "/dev/" + Path.substr(Path.rfind('/') + 1);
  *Part = std::string(Number.begin(), Number.end());
  // sysfs ends its values with a newline, which must not end up in the partition number.
  while (!Part->empty() && (Part->back() == '\n' || Part->back() == ' ')) {
    Part->pop_back();
  }
  if (Part->empty()) {
    *Why = Esp + " is not on a disk partition this system knows";
    return false;
  }
  return true;
}

bool ReadEspPartition(const std::string &Disk, uint32_t Number, EspPartition *Partition, std::string *Why) {
  const int File = open(Disk.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0) {
    *Why = "cannot open " + Disk + ": " + std::strerror(errno);
    return false;
  }
  // A disk image in a plain file has no sector size to ask for and is read with 512. On a block
  // device the real size matters, since GPT positions count in logical sectors.
  int SectorSize = 512;
  struct stat Info;
  if (fstat(File, &Info) == 0 && S_ISBLK(Info.st_mode) && ioctl(File, BLKSSZGET, &SectorSize) != 0) {
    SectorSize = 512;
  }
  const uint64_t Block = static_cast<uint64_t>(SectorSize);
  std::vector<uint8_t> Header(Block);
  // The primary GPT header sits in the second sector, LBA 1, so its byte offset equals the sector
  // size.
  bool Good = pread(File, Header.data(), Header.size(), static_cast<off_t>(Block)) == static_cast<ssize_t>(Header.size()) &&
              std::memcmp(Header.data(), "EFI PART", 8) == 0;
  uint32_t HeaderSize = Good ? Le32(&Header[12]) : 0;
  // 92 is the size of the defined header fields. The upper bound keeps the checksum below within
  // the buffer.
  Good = Good && HeaderSize >= 92 && HeaderSize <= Block;
  if (Good) {
    const uint32_t Crc = Le32(&Header[16]);
    // The header's checksum is computed with its own field set to zero, so the stored value is
    // taken out first.
    std::memset(&Header[16], 0, 4);
    Good = Crc32(0, Header.data(), HeaderSize) == Crc;
  }
  // These fields are used only after the checksum has matched; otherwise they stay 0 and the test
  // below fails.
  const uint64_t EntriesLba = Good ? Le64(&Header[72]) : 0;
  const uint32_t Count = Good ? Le32(&Header[80]) : 0;
  const uint32_t EntrySize = Good ? Le32(&Header[84]) : 0;
  // 128 x 2^n bytes per entry, as UEFI defines it, and a sane count.
  Good = Good && EntrySize >= 128 && EntrySize <= 4096 && (EntrySize & (EntrySize - 1)) == 0 && Count <= kGptMaxEntries;
  if (!Good) {
    close(File);
    *Why = Disk + " has no valid GPT";
    return false;
  }
  // GPT partitions are numbered from 1, hence also the Number - 1 in the offset below.
  if (Number == 0 || Number > Count) {
    close(File);
    *Why = Disk + " has no partition " + std::to_string(Number);
    return false;
  }
  std::vector<uint8_t> Entry(EntrySize);
  const off_t At = static_cast<off_t>(EntriesLba * Block + static_cast<uint64_t>(Number - 1) * EntrySize);
  const bool Read = pread(File, Entry.data(), Entry.size(), At) == static_cast<ssize_t>(Entry.size());
  close(File);
  const uint8_t Unused[16] = {};
  // An all-zero type GUID marks an unused entry, which is reported like a number that does not
  // exist.
  if (!Read || std::memcmp(Entry.data(), Unused, 16) == 0) {
    *Why = Disk + " has no partition " + std::to_string(Number);
    return false;
  }
  if (std::memcmp(Entry.data(), kEspTypeGuid, 16) != 0) {
    *Why = "partition " + std::to_string(Number) + " of " + Disk + " is not an EFI system partition (by its GPT type)";
    return false;
  }
  Partition->Disk = Disk;
  Partition->Number = Number;
  std::memcpy(Partition->Guid, &Entry[16], 16);
  Partition->StartLba = Le64(&Entry[32]);
  const uint64_t End = Le64(&Entry[40]);
  // The last LBA is inclusive, so a partition from 2048 to 4095 has 2048 sectors. An end before
  // the start gives 0 and not a wrapped number.
  Partition->SizeLba = End >= Partition->StartLba ? End - Partition->StartLba + 1 : 0;
  return true;
}

std::vector<uint8_t> TolvarLoadOptionData() {
  std::vector<uint8_t> Bytes;
  // Becomes 32 bytes: 15 characters and a terminator, two bytes each.
  PutUcs2(Bytes, "tolvar:firmware");
  return Bytes;
}

// The path is assembled first because the option stores its length ahead of the description, while
// the path itself comes after it.
std::vector<uint8_t> BuildLoadOption(const EspPartition &Partition, const std::string &Loader, const std::string &Description,
                                     const std::vector<uint8_t> &OptionalData) {
  // Media device path: hard drive (GPT), file path, end of the path.
  std::vector<uint8_t> Path = {0x04, 0x01, 42, 0};
  Put32(Path, Partition.Number);
  Put64(Path, Partition.StartLba);
  Put64(Path, Partition.SizeLba);
  Path.insert(Path.end(), Partition.Guid, Partition.Guid + 16);
  Path.push_back(0x02);  // partition format: GPT
  Path.push_back(0x02);  // signature type: GUID
  std::vector<uint8_t> File;
  PutUcs2(File, Loader);
  Path.push_back(0x04);
  Path.push_back(0x04);
  // A node's length includes its own 4-byte header: a loader path of 10 characters takes 22 bytes
  // with its terminator, so 26 is stored.
  Put16(Path, static_cast<uint32_t>(4 + File.size()));
  Path.insert(Path.end(), File.begin(), File.end());
  Path.insert(Path.end(), {0x7F, 0xFF, 0x04, 0x00});

  std::vector<uint8_t> Option;
  Put32(Option, kLoadOptionActive);
  Put16(Option, static_cast<uint32_t>(Path.size()));
  PutUcs2(Option, Description);
  Option.insert(Option.end(), Path.begin(), Path.end());
  Option.insert(Option.end(), OptionalData.begin(), OptionalData.end());
  return Option;
}

bool PlanBootOption(const std::string &Efivars, const std::vector<uint8_t> &Option, BootOptionPlan *Plan, std::string *Why) {
  struct statfs FileSystem;
  if (statfs(Efivars.c_str(), &FileSystem) != 0) {
    *Why = Efivars + " is not there (efivarfs is not mounted: not started by UEFI firmware?)";
    return false;
  }
  struct statvfs Mount;
  // Both tests are needed, as the mount may be read-only or the user may lack the rights. Refusing
  // here keeps a plan from being made that cannot be written.
  if ((statvfs(Efivars.c_str(), &Mount) == 0 && (Mount.f_flag & ST_RDONLY) != 0) || access(Efivars.c_str(), W_OK) != 0) {
    *Why = Efivars + " is not writable (efivarfs mounted read-only, or not root)";
    return false;
  }
  // The machine's own efivarfs is told by its magic; a folder named with
  // --efivars stands in for it.
  if (Efivars == kDefaultEfivars && FileSystem.f_type != kEfivarfsMagic) {
    *Why = Efivars + " is not efivarfs";
    return false;
  }
  Plan->Efivars = Efivars;
  Plan->Option = Option;
  // Options are matched by the loader they start and not by description, so an entry with another
  // title or other data is reused instead of duplicated.
  const std::vector<uint8_t> WantedPath = FilePathList(Option);
  std::vector<bool> Used(0x10000, false);
  bool Found = false;
  if (DIR *Folder = opendir(Efivars.c_str())) {
    while (const dirent *Each = readdir(Folder)) {
      unsigned Number = 0;
      char Rest[64] = {};
      const std::string Name = Each->d_name;
      // A name is 45 characters: Boot and four digits, a dash and the GUID. BootOrder is too long,
      // and BootNext has the right length but no hex digits. The strspn test insists on four
      // uppercase digits, the form BootName writes, so the number leads back to the same file.
      if (Name.size() != 8 + 1 + 36 || Name.compare(0, 4, "Boot") != 0 || std::sscanf(Name.c_str(), "Boot%4X-%63s", &Number, Rest) != 2 ||
          std::string(Rest) != kGlobalVariableGuid || std::strspn(Name.c_str() + 4, "0123456789ABCDEF") != 4) {
        continue;
      }
      Used[Number] = true;
      std::vector<uint8_t> Existing;
      std::string Error;
      // readdir gives no fixed order, so the lowest matching number is chosen explicitly, and
      // Exists is set again for each better match. Exists needs the whole option to be equal;
      // otherwise the variable is rewritten under its old number.
      if (ReadVariable(Efivars, BootName(Number), &Existing, &Error) && FilePathList(Existing) == WantedPath &&
          (!Found || Number < Plan->Number)) {
        Found = true;
        Plan->Starts = true;
        Plan->Number = Number;
        Plan->Exists = Existing == Option;
      }
    }
    closedir(Folder);
  }
  if (!Found) {
    // Takes the lowest unused number. Numbers of unreadable or unrelated options were marked as
    // used too, so they are not overwritten.
    unsigned Free = 0;
    while (Free < 0x10000 && Used[Free]) {
      Free++;
    }
    if (Free == 0x10000) {
      *Why = "every Boot#### variable is taken";
      return false;
    }
    Plan->Number = Free;
  }
  std::vector<uint8_t> Order;
  std::string Error;
  // A missing BootOrder is fine and leaves the list empty. An unreadable one stops the plan,
  // because writing a new order would then lose the other entries.
  if (!ReadVariable(Efivars, "BootOrder", &Order, &Error) && !Error.empty()) {
    *Why = Error;
    return false;
  }
  // Tolvar first, then every other option in its old order.
  Plan->Order = {static_cast<uint16_t>(Plan->Number)};
  // With Tolvar at 0003, an order of 0001, 0003, 0000 becomes 0003, 0001, 0000. A stray odd byte
  // at the end is ignored.
  for (size_t At = 0; At + 1 < Order.size(); At += 2) {
    const uint16_t Each = static_cast<uint16_t>(Order[At] | Order[At + 1] << 8);
    if (Each != Plan->Number) {
      Plan->Order.push_back(Each);
    }
  }
  Plan->AlreadyFirst = Order.size() >= 2 && (Order[0] | Order[1] << 8) == static_cast<int>(Plan->Number);
  return true;
}

bool WriteBootOption(const BootOptionPlan &Plan, std::string *Why) {
  // The option is written before the order, so a failure here leaves BootOrder as it was and not
  // naming an option that does not exist.
  if (!Plan.Exists && !WriteVariable(Plan.Efivars, BootName(Plan.Number), Plan.Option, Why)) {
    return false;
  }
  // The order is left alone when Tolvar already leads it, so a repeated run with nothing changed
  // writes no variable.
  if (Plan.AlreadyFirst) {
    return true;
  }
  std::vector<uint8_t> Order;
  for (const uint16_t Each : Plan.Order) {
    Put16(Order, Each);
  }
  return WriteVariable(Plan.Efivars, "BootOrder", Order, Why);
}
