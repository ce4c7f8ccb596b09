// tolvarctl: the host tool. It runs Tolvar's own code against the simulated
// firmware, so what it prints is what a device would log.
#include <cstdio>
#include <cstring>

#include "tools/tolvarctl/Commands.h"

// Each command file defines one of these.
extern const TolvarctlCommand kCheckCommand;
extern const TolvarctlCommand kDtCommand;
extern const TolvarctlCommand kPreviewCommand;
extern const TolvarctlCommand kRunCommand;
extern const TolvarctlCommand kTomlCommand;

static const TolvarctlCommand *const kCommands[] = {
    &kCheckCommand,
    &kDtCommand,
    &kPreviewCommand,
    &kRunCommand,
    &kTomlCommand,
};

static void PrintUsage(FILE *Out) {
  std::fprintf(Out, "usage: tolvarctl COMMAND [ARGS...]\n\ncommands:\n");
  for (const TolvarctlCommand *Command : kCommands) {
    std::fprintf(Out, "  %-10s %s\n", Command->Name, Command->Summary);
  }
  std::fprintf(Out, "\n'tolvarctl COMMAND --help' describes a command.\n");
}

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  if (std::strcmp(Argv[1], "--help") == 0 || std::strcmp(Argv[1], "-h") == 0 || std::strcmp(Argv[1], "help") == 0) {
    PrintUsage(stdout);
    return 0;
  }
  for (const TolvarctlCommand *Command : kCommands) {
    if (std::strcmp(Argv[1], Command->Name) == 0) {
      return Command->Run(Argc - 1, Argv + 1);
    }
  }
  std::fprintf(stderr, "tolvarctl: unknown command '%s'\n", Argv[1]);
  PrintUsage(stderr);
  return 2;
}
