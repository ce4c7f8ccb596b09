// The firmware boot option that starts \EFI\Tolvar\tolvar.efi with the
// load option "tolvar:firmware": where the ESP is (its disk's GPT), the
// EFI_LOAD_OPTION bytes, and writing Boot#### and BootOrder through
// efivarfs. Planned first, written after, so that install can refuse
// before it writes anything.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the machine's efivarfs is mounted.
extern const char kDefaultEfivars[];

// The ESP's partition as the firmware names it in a hard-drive node.
struct EspPartition {
  std::string Disk;  // the disk device (or image file) holding the GPT
  uint32_t Number = 0;
  uint64_t StartLba = 0;
  uint64_t SizeLba = 0;
  uint8_t Guid[16] = {};  // the partition's unique GUID, as stored
};

// The disk device and partition number the folder Esp is mounted from,
// as sysfs tells them. False with Why when it is not on a disk partition
// or not on a FAT file system.
bool FindEspMount(const std::string &Esp, std::string *Disk, std::string *Part, std::string *Why);

// Reads partition Number from the GPT of Disk (a device or an image
// file). False with Why when there is no valid GPT, no such partition, or
// it is not an EFI system partition.
bool ReadEspPartition(const std::string &Disk, uint32_t Number, EspPartition *Partition, std::string *Why);

// The 32 bytes of "tolvar:firmware" in UCS-2 with its zero.
std::vector<uint8_t> TolvarLoadOptionData();

// The EFI_LOAD_OPTION for Loader (a path like \EFI\Tolvar\tolvar.efi) on
// Partition, active, with Description and OptionalData.
std::vector<uint8_t> BuildLoadOption(const EspPartition &Partition, const std::string &Loader, const std::string &Description,
                                     const std::vector<uint8_t> &OptionalData);

// What install will write: Boot#### (a new number, or the one already
// starting this loader) and BootOrder with it first.
struct BootOptionPlan {
  std::string Efivars;  // the efivarfs folder
  unsigned Number = 0;
  bool Starts = false;        // Boot#### already starts this loader
  bool Exists = false;        // and holds exactly this option
  bool AlreadyFirst = false;  // and BootOrder already starts with it
  std::vector<uint8_t> Option;
  std::vector<uint16_t> Order;  // the new BootOrder
};

// Plans the option in the efivarfs folder Efivars: false with Why when it
// is not there or not writable, or its variables cannot be read.
bool PlanBootOption(const std::string &Efivars, const std::vector<uint8_t> &Option, BootOptionPlan *Plan, std::string *Why);

// Writes the plan's Boot#### and BootOrder. False with Why on a failure.
bool WriteBootOption(const BootOptionPlan &Plan, std::string *Why);
