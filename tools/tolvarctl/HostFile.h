// Files of the host system, read and written without exceptions: every
// failure comes back as a message that names the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SimFirmware;
class SimFirmwareTree;

// Reads the whole file at Path into Bytes, at most Limit bytes of it: a
// larger regular file is refused by its size before any of it is read, a
// stream (a pipe, a device) once it has given more. Returns false with
// Error set ("cannot read PATH: reason", "PATH is a folder", "PATH is N
// bytes, more than the M allowed") otherwise.
bool ReadHostFile(const std::string &Path, std::vector<unsigned char> *Bytes, std::string *Error,
                  uint64_t Limit = UINT64_MAX);

// Replaces the file at Path with Bytes: written to a temporary file in the
// same folder, flushed to the disk and renamed over Path, so a failure
// at any step leaves the old file as it was (and no temporary file
// behind). Mode is the new file's permission bits where the file system
// keeps them (FAT does not). Returns false with
// Error set on failure.
bool WriteHostFileAtomically(const std::string &Path, const std::vector<unsigned char> &Bytes, unsigned Mode,
                             std::string *Error);

// Installs the flattened device tree in the file at Path as Sim's firmware
// tree, owned by *Tree. It must be a tree libfdt can open within the file,
// as the firmware's table carries no size, and no larger than the device-
// tree files the boot manager reads. Returns false, with a line on
// standard error that begins "tolvarctl COMMAND: ", otherwise.
bool LoadFirmwareTree(SimFirmware &Sim, const char *Command, const std::string &Path, std::unique_ptr<SimFirmwareTree> *Tree);
