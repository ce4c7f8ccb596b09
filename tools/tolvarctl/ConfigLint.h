// The linter of tolvarctl check: what a parsed tolvar.toml says that the
// device would pass over in silence or report without a line: unknown
// tables and keys, values the loader ignores, words outside the accepted
// lists, files that are not there, device-tree values that lose bits and
// patches that would create a node beside a near namesake.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "config/Toml.h"
#include "config/ConfigSchema.h"

// One warning at a line of the file.
struct LintFinding {
  UINT64 Line;
  std::string Message;
};

// What the linter may look at beyond the text.
struct LintMachine {
  // TRUE when the file a configuration path text names exists where the
  // device would read it; *Where says where it was looked for.
  std::function<bool(const std::string &Text, std::string *Where)> FileExists;
  // The firmware's device tree (null: none given), for patches on entries
  // that boot with it.
  const void *FirmwareTree = nullptr;
  // Fills *Tree with the device tree in the file a dtb key's Text names;
  // FALSE when it cannot be read or is no tree (null: not looked at).
  std::function<bool(const std::string &Text, std::vector<UINT64> *Tree)> ReadTree;
  // The label the device gives the file's patches: none for tolvar.toml,
  // "kit NAME" for a kit.
  std::string Source;
  // A kit's: the ids of the configuration's entries, for its kexts.
  std::vector<std::string> EntryIds;
  // The ids of the entries the device lists after the configuration's (the
  // installed systems' own), which default and fallback may name too.
  std::vector<std::string> LoaderEntryIds;
};

// The warnings for the tree Root of a file whose top level Keys describes
// (kConfigFileSchema, kKitFileSchema), in line order.
std::vector<LintFinding> LintConfiguration(const TomlNode *Root, const ConfigTableSchema &Keys, const LintMachine &Machine);

// The text of a TOML value as a message shows it: strings quoted, large
// integers in hexadecimal, arrays in brackets.
std::string TomlValueText(const TomlNode *Value);
