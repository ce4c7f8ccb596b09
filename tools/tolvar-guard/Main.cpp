// tolvar-guard: the booted system's side of Tolvar's boot guard. It reads
// the attempt-counting cell in the PMIC's SDAM through the kernel's nvmem
// interface, confirms a good boot, and clears the cell on request.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "core/Version.h"
#include "guard/GuardCell.h"
#include "tools/tolvar-guard/NvmemCell.h"

namespace {

const int kFailed = 1;
const int kUsage = 2;

const char kManual[] =
    "TOLVAR-GUARD(8)\n"
    "\n"
    "NAME\n"
    "    tolvar-guard - read and confirm Tolvar's boot-guard cell from the booted system\n"
    "\n"
    "SYNOPSIS\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] status\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] confirm\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] reset [--yes]\n"
    "    tolvar-guard --help | --version\n"
    "\n"
    "DESCRIPTION\n"
    "    Before it boots an XNU entry, the Tolvar boot manager records the attempt as\n"
    "    pending in a four-byte cell of the power-management chip's SDAM (register\n"
    "    0xB8 of the SDAM at 0x7100 of PMIC slave 0). At its next start, a pending\n"
    "    attempt counts as a failure; after [boot] max_failures of them the fallback\n"
    "    entry becomes the default, and stays so until another entry is chosen from\n"
    "    the menu. A system that came up well confirms its boot with this program, so\n"
    "    that the next start finds nothing pending.\n"
    "\n"
    "    The cell is one little-endian 32-bit value: marker 0x47 in bits 0-7, tripped\n"
    "    (bit 8), target next (bit 9), target stable (bit 10), pending (bit 11), layout\n"
    "    tag 1 in bits 12-15, the failure count in bits 16-23 and a check byte in bits\n"
    "    24-31. A value of 0 is empty; a value in any other layout is foreign: another\n"
    "    user of these bytes, or damage, and Tolvar leaves the guard off while the\n"
    "    cell holds it. tolvar-guard never writes a foreign value, and never writes a\n"
    "    foreign cell except for reset, after saying so.\n"
    "\n"
    "COMMANDS\n"
    "    status   Prints the cell and what it means: empty, valid or foreign; the\n"
    "             failure count; whether the fallback tripped; whether an attempt is\n"
    "             pending; the target of the last attempt (next, stable or none).\n"
    "    confirm  Clears the pending state of a pending cell, keeping its count and a\n"
    "             tripped fallback, so the next start reads \"nothing pending\". A cell\n"
    "             with nothing pending is left as it is. Run it once the system is up.\n"
    "    reset    Asks, then clears the cell to 0: no failures, no fallback in force.\n"
    "\n"
    "OPTIONS\n"
    "    --nvmem PATH  The nvmem device file (or a file standing in for it). By\n"
    "                  default the one of the nvmem device whose device-tree node is\n"
    "                  compatible with \"qcom,spmi-sdam\", has reg 0x7100 and sits on\n"
    "                  PMIC slave 0, among /sys/bus/nvmem/devices/*.\n"
    "    --offset N    The cell's byte offset in PATH (decimal or 0x hex). Default\n"
    "                  0x78: the kernel's SDAM driver starts its memory at register\n"
    "                  0x40.\n"
    "    --sysfs DIR   Where sysfs is mounted (default /sys), for a copied tree.\n"
    "    --yes         reset without asking.\n"
    "    --help        This text.\n"
    "\n"
    "    Writes go out as one write of all four bytes and are read back; a cell that\n"
    "    reads back otherwise (a write-protected SDAM) is an error.\n"
    "\n"
    "FILES\n"
    "    /sys/bus/nvmem/devices/*/nvmem, /sys/bus/nvmem/devices/*/of_node\n"
    "\n"
    "EXIT STATUS\n"
    "    0 on success (also when there was nothing to confirm), 1 when the cell\n"
    "    cannot be found, read or written, is foreign (confirm) or the reset was\n"
    "    declined, 2 on a usage error.\n"
    "\n"
    "EXAMPLES\n"
    "    At the end of a good boot, e.g. from a service that runs once the system\n"
    "    is up:\n"
    "        tolvar-guard confirm\n"
    "    The cell file of 'tolvarctl run --pmic cell.bin' on a development host:\n"
    "        tolvar-guard --nvmem cell.bin --offset 0 status\n";

struct Options {
  std::string Command;
  std::string Nvmem;
  uint64_t Offset = kSdamCellOffset;
  std::string Sysfs = "/sys";
  bool Yes = false;
};

// 0 when parsed, else the exit status; Help for --help.
int ParseOptions(int Argc, char **Argv, Options *Parsed, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    const bool HasValue = Index + 1 < Argc;
    if (Arg == "--help" || Arg == "-h") {
      *Help = true;
      return 0;
    } else if (Arg == "--nvmem" && HasValue) {
      Parsed->Nvmem = Argv[++Index];
    } else if (Arg == "--sysfs" && HasValue) {
      Parsed->Sysfs = Argv[++Index];
    } else if (Arg == "--offset" && HasValue) {
      const char *Text = Argv[++Index];
      char *End = nullptr;
      errno = 0;
      Parsed->Offset = std::strtoull(Text, &End, 0);
      if (End == Text || *End != '\0' || errno != 0 || Text[0] == '-') {
        std::fprintf(stderr, "tolvar-guard: bad offset '%s'\n", Text);
        return kUsage;
      }
    } else if (Arg == "--yes" || Arg == "-y") {
      Parsed->Yes = true;
    } else if (Parsed->Command.empty() && (Arg == "status" || Arg == "confirm" || Arg == "reset")) {
      Parsed->Command = Arg;
    } else if (Arg == "--nvmem" || Arg == "--sysfs" || Arg == "--offset") {
      std::fprintf(stderr, "tolvar-guard: %s needs a value\n", Arg.c_str());
      return kUsage;
    } else {
      std::fprintf(stderr, "tolvar-guard: %s '%s' (see --help)\n", !Arg.empty() && Arg[0] == '-' ? "unknown option" : "unexpected argument",
                   Arg.c_str());
      return kUsage;
    }
  }
  if (Parsed->Command.empty()) {
    std::fprintf(stderr, "usage: tolvar-guard [--nvmem PATH] [--offset N] status|confirm|reset [--yes] (see --help)\n");
    return kUsage;
  }
  return 0;
}

const char *ClassWord(GuardCellClass Class) {
  return Class == GUARD_CLASS_EMPTY ? "empty" : Class == GUARD_CLASS_VALID ? "valid" : "foreign";
}

const char *TargetWord(uint32_t Cell) {
  return (Cell & GUARD_TARGET_NEXT) != 0 ? "next" : (Cell & GUARD_TARGET_STABLE) != 0 ? "stable" : "none";
}

void PrintStatus(const std::string &Path, uint64_t Offset, uint32_t Cell) {
  const GuardCellClass Class = BootGuardClassifyCell(Cell);
  std::printf("device: %s, offset 0x%llX\n", Path.c_str(), static_cast<unsigned long long>(Offset));
  std::printf("cell: 0x%08X (%s)\n", Cell, ClassWord(Class));
  if (Class == GUARD_CLASS_FOREIGN) {
    std::printf("not Tolvar's layout: the boot guard stays off while the cell holds this\n");
    return;
  }
  std::printf("failures: %u\n", BootGuardCellCount(Cell));
  std::printf("tripped: %s\n", (Cell & GUARD_TRIPPED) != 0 ? "yes (the fallback entry is the default)" : "no");
  std::printf("pending: %s\n", BootGuardCellPending(Cell) ? "yes (the last boot is not confirmed)" : "no");
  std::printf("target: %s\n", TargetWord(Cell));
}

int Confirm(const std::string &Path, uint64_t Offset, uint32_t Cell) {
  if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    std::fprintf(stderr, "tolvar-guard: the cell holds 0x%08X, which is not Tolvar's; leaving it alone\n", Cell);
    return kFailed;
  }
  if (!BootGuardCellPending(Cell)) {
    std::printf("nothing pending (cell 0x%08X)\n", Cell);
    return 0;
  }
  const uint8_t Byte1 = static_cast<uint8_t>((Cell >> 8) & ~(GUARD_PENDING >> 8));
  const uint32_t Confirmed = BootGuardEncodeCell(Byte1, BootGuardCellCount(Cell));
  std::string Error;
  if (!WriteNvmemCell(Path, Offset, Confirmed, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  std::printf("confirmed: 0x%08X -> 0x%08X%s\n", Cell, Confirmed, (Cell & GUARD_TRIPPED) != 0 ? " (the fallback stays in force)" : "");
  return 0;
}

int Reset(const std::string &Path, uint64_t Offset, uint32_t Cell, bool Yes) {
  if (Cell == 0) {
    std::printf("the cell is already empty\n");
    return 0;
  }
  if (!Yes) {
    if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
      std::fprintf(stderr, "The cell holds 0x%08X, which is not Tolvar's: another user of these bytes may need it.\n", Cell);
    }
    std::fprintf(stderr, "Clear the boot-guard cell (0x%08X) to 0? [y/N] ", Cell);
    std::string Answer;
    std::getline(std::cin, Answer);
    if (Answer != "y" && Answer != "Y" && Answer != "yes") {
      std::fprintf(stderr, "tolvar-guard: not cleared\n");
      return kFailed;
    }
  }
  std::string Error;
  if (!WriteNvmemCell(Path, Offset, 0, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  std::printf("cleared: 0x%08X -> 0x00000000\n", Cell);
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  if (Argc == 2 && std::strcmp(Argv[1], "--version") == 0) {
    std::printf("tolvar-guard %s\n", TOLVAR_VERSION);
    return 0;
  }
  Options Parsed;
  bool Help = false;
  const int Status = ParseOptions(Argc, Argv, &Parsed, &Help);
  if (Help) {
    std::fputs(kManual, stdout);
    return 0;
  }
  if (Status != 0) {
    return Status;
  }
  std::string Error;
  const std::string Path = !Parsed.Nvmem.empty() ? Parsed.Nvmem : FindSdamNvmem(Parsed.Sysfs, &Error);
  uint32_t Cell = 0;
  if (Path.empty() || !ReadNvmemCell(Path, Parsed.Offset, &Cell, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  if (Parsed.Command == "status") {
    PrintStatus(Path, Parsed.Offset, Cell);
    return 0;
  }
  return Parsed.Command == "confirm" ? Confirm(Path, Parsed.Offset, Cell) : Reset(Path, Parsed.Offset, Cell, Parsed.Yes);
}
