// What tolvarctl check finds in a configuration, each at the file and line
// it concerns: the linter's findings on tolvar.toml and the kits' Kit.toml,
// what each entry's boot would do, and the faults the device reported while
// it loaded, merged into one list.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "config/Config.h"
#include "config/Kit.h"
#include "config/ReaderSupport.h"
#include "config/Toml.h"
#include "tools/tolvarctl/EspMachine.h"

// One finding: an error (a fault the device reports or a boot it refuses,
// or a syntax error), or a warning; Line 0 when it belongs to no line.
struct CheckFinding {
  std::string File;  // the host path of the file
  UINT64 Line;
  bool Error;
  std::string Message;
  std::string Hint;
};

// A file the device read: tolvar.toml or a kit's Kit.toml.
struct ConfigFile {
  EFI_HANDLE Volume = nullptr;
  std::filesystem::path Folder;
  std::string HostPath;
  std::string Text;
};

// A fault the device reported while it loaded, with its file (its volume
// path, empty for none) and line.
struct DeviceFault {
  std::string File;
  UINT64 Line;
  UINT32 Severity;
  std::string Message;
};

// The fault observer that collects into the std::vector<DeviceFault> at
// Context (ConfigObserveFaults).
VOID CollectFault(const ConfigFault *Fault, VOID *Context);

// The configuration file of the run, parsed again; null for the built-in
// configuration or a file that no longer parses. The caller frees it.
TomlNode *ParseConfigurationAgain(const BootConfig &Config);

// Visits each kit the configuration file of Config names or autoloads, in
// loading order, on a model of its own; FALSE for the built-in
// configuration or a file that no longer parses.
bool VisitConfiguredKits(const BootConfig &Config, KitVisitor Visit, VOID *Context);

// Everything found for the configuration Config that Machine loaded with
// the Faults it reported, each file's findings in line order; *File is the
// configuration file found (its HostPath empty when there is none).
std::vector<CheckFinding> FindMistakes(EspMachine &Machine, const BootConfig &Config,
                                       const std::vector<DeviceFault> &Faults, ConfigFile *File);

// A finding as check prints it: "FILE:LINE: error: message: hint".
std::string FindingText(const CheckFinding &Finding);
