// tolvarctl: the host tool. It runs Tolvar's own code against the simulated
// firmware, so what it prints is what a device would log.
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "efi/Version.h"
#include "tools/tolvarctl/Commands.h"

// Each command file defines one of these.
extern const TolvarctlCommand kCheckCommand;
extern const TolvarctlCommand kDtCommand;
extern const TolvarctlCommand kInstallCommand;
extern const TolvarctlCommand kIsInstalledCommand;
extern const TolvarctlCommand kPreviewCommand;
extern const TolvarctlCommand kRunCommand;
extern const TolvarctlCommand kStatusCommand;
extern const TolvarctlCommand kTomlCommand;

// Both the lookup and the usage listing walk this table, so a new command needs a declaration
// above and an entry here. The order here is the order printed.
static const TolvarctlCommand *const kCommands[] = {
    &kCheckCommand,
    &kDtCommand,
    &kInstallCommand,
    &kIsInstalledCommand,
    &kPreviewCommand,
    &kRunCommand,
    &kStatusCommand,
    &kTomlCommand,
};

// On a usage error (stderr) the text stops after the exit status; the file list and references
// follow only when help was asked for on stdout.
static void PrintUsage(FILE *Out) {
  std::fprintf(Out,
               "usage: tolvarctl COMMAND [ARGS...]\n"
               "       tolvarctl help COMMAND | --help | --version\n\ncommands:\n");
  for (const TolvarctlCommand *Command : kCommands) {
    // The column is 12 wide, exactly the length of "is-installed"; a longer name would push its
    // summary out of line.
    std::fprintf(Out, "  %-12s %s\n", Command->Name, Command->Summary);
  }
  std::fprintf(Out,
               "\n'tolvarctl help COMMAND' (or 'tolvarctl COMMAND --help') describes a command.\n"
               "\nExit status: 2 on a usage error; each command describes its others.\n");
  if (Out != stdout) {
    return;
  }
  std::fprintf(Out,
               "\nFiles:\n"
               "  PREFIX/lib/tolvar/tolvar.efi          the image install puts on the ESP\n"
               "  PREFIX/share/tolvar/tolvar.toml.sample\n"
               "                                        the configuration install writes where there is none\n"
               "  ESP/EFI/Tolvar/tolvar.efi             Tolvar on the ESP, started by its boot option\n"
               "  ESP/EFI/Tolvar/tolvar.toml            its configuration, see tolvar.toml(5)\n"
               "  ESP/EFI/BOOT/BOOTAA64.EFI             the removable-media loader (install --removable)\n"
               "  /sys/firmware/efi/efivars             the firmware's variables: install adds the boot option there\n"
               "\nSee also: tolvar.toml(5), tolvar-guard(8), efibootmgr(8), bootctl(1)\n");
}

// The match is exact and case-sensitive; nullptr means no such command, and callers must test for
// it.
static const TolvarctlCommand *FindCommand(const char *Name) {
  for (const TolvarctlCommand *Command : kCommands) {
    if (std::strcmp(Name, Command->Name) == 0) {
      return Command;
    }
  }
  return nullptr;
}

// Runs the command; whatever the host's library throws on a bad file or
// argument ends the command with its message, never with a signal.
static int RunCommand(const TolvarctlCommand *Command, int Argc, char **Argv) {
  // bad_alloc derives from std::exception, so its handler has to come first to be reached. Either
  // failure falls through to status 1, while a normal return passes the command's own status on.
  try {
    return Command->Run(Argc, Argv);
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "tolvarctl %s: out of memory\n", Command->Name);
  } catch (const std::exception &Failure) {
    std::fprintf(stderr, "tolvarctl %s: %s\n", Command->Name, Failure.what());
  }
  return 1;
}

int main(int Argc, char **Argv) {
  if (Argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  const char *Word = Argv[1];
  if (std::strcmp(Word, "--version") == 0 || std::strcmp(Word, "version") == 0) {
    std::printf("tolvarctl %s\n", TOLVAR_VERSION);
    return 0;
  }
  if (std::strcmp(Word, "--help") == 0 || std::strcmp(Word, "-h") == 0 ||
      (std::strcmp(Word, "help") == 0 && (Argc == 2 || (Argc == 3 && std::strcmp(Argv[2], "help") == 0)))) {
    PrintUsage(stdout);
    return 0;
  }
  // "help" with no further word was answered above, so Argc is at least 3 here and Argv[2] exists.
  if (std::strcmp(Word, "help") == 0) {
    const TolvarctlCommand *Command = FindCommand(Argv[2]);
    if (Command == nullptr || Argc > 3) {
      // Argv[2] is passed for both messages; the first has no conversion and ignores it.
      std::fprintf(stderr, Argc > 3 ? "tolvarctl help: one COMMAND\n" : "tolvarctl help: unknown command '%s'\n", Argv[2]);
      PrintUsage(stderr);
      return 2;
    }
    // A writable array, because the command takes char ** and a string literal is const.
    char Help[] = "--help";
    // Laid out like main's own arguments, with the name first and a closing nullptr, so "help
    // status" runs the same code as "status --help".
    char *HelpArgv[] = {Argv[2], Help, nullptr};
    return RunCommand(Command, 2, HelpArgv);
  }
  const TolvarctlCommand *Command = FindCommand(Word);
  if (Command != nullptr) {
    // Shifts the arguments by one so the command sees its own name as Argv[0]: "tolvarctl
    // is-installed /esp" arrives with Argc 2 and "/esp" in Argv[1].
    return RunCommand(Command, Argc - 1, Argv + 1);
  }
  if (Word[0] == '-') {
    std::fprintf(stderr, "tolvarctl: unknown option '%s'\n", Word);
  } else {
    std::fprintf(stderr, "tolvarctl: unknown command '%s'\n", Word);
  }
  PrintUsage(stderr);
  return 2;
}
