// Files of the host system, read and written without exceptions: every
// failure comes back as a message that names the file.
#pragma once

#include <memory>
#include <string>
#include <vector>

class SimFirmware;
class SimFirmwareTree;

// Reads the whole regular file at Path into Bytes. Returns false with
// Error set ("cannot read PATH: reason", "PATH is a folder") otherwise.
bool ReadHostFile(const std::string &Path, std::vector<unsigned char> *Bytes, std::string *Error);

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
// as the firmware's table carries no size. Returns false, with a line on
// standard error that begins "tolvarctl COMMAND: ", otherwise.
bool LoadFirmwareTree(SimFirmware &Sim, const char *Command, const std::string &Path, std::unique_ptr<SimFirmwareTree> *Tree);
