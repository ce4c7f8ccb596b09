// The boot-guard cell as the booted Linux system sees it: four bytes of the
// SDAM's nvmem device file (or of any file standing in for it).
#pragma once

#include <cstdint>
#include <string>

// The SDAM Tolvar keeps its cell in: the nvmem device under SysfsRoot whose
// device-tree node is compatible with "qcom,spmi-sdam", has reg 0x7100 and
// sits on PMIC slave 0. Its "nvmem" file, or empty with a message in Error.
std::string FindSdamNvmem(const std::string &SysfsRoot, std::string *Error);

// The kernel's SDAM driver starts its memory at register 0x40; the cell is
// register 0xB8.
constexpr uint64_t kSdamCellOffset = 0xB8 - 0x40;

// Reads the four bytes at Offset of Path as one little-endian value.
bool ReadNvmemCell(const std::string &Path, uint64_t Offset, uint32_t *Value, std::string *Error);

// Writes Value as four bytes at Offset in one write and reads them back.
// Refuses a value that is not Tolvar's (empty or valid): the bytes may be
// another user's. False with a message when the write or the read-back
// fails or the bytes read back differ.
bool WriteNvmemCell(const std::string &Path, uint64_t Offset, uint32_t Value, std::string *Error);
