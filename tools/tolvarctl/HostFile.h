// Files of the host system, read and written without exceptions: every
// failure comes back as a message that names the file.
#pragma once

#include <string>
#include <vector>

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
