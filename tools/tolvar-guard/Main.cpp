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

#include "efi/Version.h"
#include "guard/GuardCell.h"
#include "tools/tolvar-guard/GuardLimit.h"
#include "tools/tolvar-guard/NvmemCell.h"
#include "tools/tolvarctl/JsonText.h"

namespace {

// Reads the guard cell once and acts on that reading: status decodes and prints it, confirm clears
// its pending bit, bad sets it pending again, reset zeroes it. main parses the arguments, takes
// the nvmem file that was named or looks one up in sysfs, reads the cell and passes the value to
// one command function, whose result becomes the exit status. ReadCell turns the raw value into
// the CellReading that status and bad work from; the limit from the configuration shapes only
// their wording and the tries left. The commands that write go through WriteNvmemCell, which
// checks what it wrote. Results go to standard output; errors, warnings and the prompt go to
// standard error.
const int kFailed = 1;
const int kUsage = 2;

// Printed verbatim by --help. It repeats facts that live in code elsewhere, such as the default
// offset (0xB8 - 0x40 = 0x78), the JSON keys and the exit statuses, so a change to one of those
// has to be made here too.
const char kManual[] =
    "TOLVAR-GUARD(8)\n"
    "\n"
    "NAME\n"
    "    tolvar-guard - read and confirm Tolvar's boot-guard cell from the booted system\n"
    "\n"
    "SYNOPSIS\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] [--esp DIR] status [--json]\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] confirm [--if-found]\n"
    "    tolvar-guard [--nvmem PATH] [--offset N] [--esp DIR] bad\n"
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
    "    that the next start finds nothing pending; the unit\n"
    "    tolvar-guard-confirm.service does so once boot-complete.target is reached.\n"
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
    "             state (empty, pending, confirmed, stable, tripped); the failures\n"
    "             the next start counts as the cell stands (a pending boot counts one\n"
    "             more, a confirmed one none); whether the fallback tripped; whether an\n"
    "             attempt is pending; the target of the last attempt (next, stable or\n"
    "             none); and, when the ESP's tolvar.toml is found, [boot]\n"
    "             max_failures and the tries left before the fallback takes over.\n"
    "             With --json, one JSON object with the keys device, offset, cell,\n"
    "             class, state, failures, cell_failures, confirmed, pending,\n"
    "             tripped, target, config, max_failures and tries_left (null where\n"
    "             not known).\n"
    "    confirm  Clears the pending state of a pending cell, keeping its count and a\n"
    "             tripped fallback, so the next start reads \"nothing pending\". A cell\n"
    "             with nothing pending is left as it is. Run it once the system is up.\n"
    "             With --if-found, a machine without the SDAM is not an error.\n"
    "    bad      Marks this start as failed: the cell is set pending again with the\n"
    "             count this boot was started with, so the next start counts it (and\n"
    "             falls back when the count reaches max_failures). A cell that is\n"
    "             already pending or tripped is left as it is; a start of the stable\n"
    "             entry, which the guard does not count, is refused.\n"
    "    reset    Asks, then clears the cell to 0: no failures, no fallback in force.\n"
    "\n"
    "OPTIONS\n"
    "    --nvmem PATH  The nvmem device file (or a file standing in for it). By\n"
    "                  default the one of the nvmem device whose device-tree node is\n"
    "                  compatible with \"qcom,spmi-sdam\", has reg 0x7100 and sits on\n"
    "                  PMIC slave 0, among /sys/bus/nvmem/devices/*.\n"
    "    --offset N    The cell's byte offset in PATH, decimal or 0x hex (a leading\n"
    "                  0 is still decimal). Default 0x78: the kernel's SDAM driver\n"
    "                  starts its memory at register 0x40.\n"
    "    --sysfs DIR   Where sysfs is mounted (default /sys), for a copied tree.\n"
    "    --esp DIR     The mounted ESP whose EFI/Tolvar/tolvar.toml gives\n"
    "                  max_failures (default: the first of /boot/efi, /efi and\n"
    "                  /boot that has one).\n"
    "    --json        status as one JSON object.\n"
    "    --if-found    confirm: exit 0 without a word on standard output when no\n"
    "                  SDAM is found.\n"
    "    --yes         reset without asking.\n"
    "    --help        This text.\n"
    "\n"
    "    Writes go out as one write of all four bytes and are read back; a cell that\n"
    "    reads back otherwise (a write-protected SDAM) is an error.\n"
    "\n"
    "FILES\n"
    "    /sys/bus/nvmem/devices/*/nvmem, /sys/bus/nvmem/devices/*/of_node\n"
    "    /boot/efi/EFI/Tolvar/tolvar.toml, /efi/EFI/Tolvar/tolvar.toml,\n"
    "    /boot/EFI/Tolvar/tolvar.toml\n"
    "    /lib/systemd/system/tolvar-guard-confirm.service\n"
    "\n"
    "EXIT STATUS\n"
    "    0 on success (also when there was nothing to confirm or mark), 1 when the\n"
    "    cell cannot be found (unless confirm --if-found), read or written, is\n"
    "    foreign (confirm, bad), records a start of the stable entry (bad) or the\n"
    "    reset was declined, 2 on a usage error.\n"
    "\n"
    "EXAMPLES\n"
    "    At the end of a good boot, as tolvar-guard-confirm.service does:\n"
    "        tolvar-guard confirm --if-found\n"
    "    When the system came up but is not usable, so that the next start counts\n"
    "    it:\n"
    "        tolvar-guard bad\n"
    "    The cell file of 'tolvarctl run --pmic cell.bin' on a development host:\n"
    "        tolvar-guard --nvmem cell.bin --offset 0 --esp ESP status\n"
    "\n"
    "SEE ALSO\n"
    "    tolvarctl(1), tolvar.toml(5), systemd.special(7) (boot-complete.target)\n";

// What the command line asked for. An empty Command means no command word has been seen yet, which
// ParseOptions relies on to refuse a second one; an empty Nvmem makes main search sysfs.
struct Options {
  std::string Command;
  std::string Nvmem;
  uint64_t Offset = kSdamCellOffset;
  std::string Sysfs = "/sys";
  std::string Esp;
  bool Yes = false;
  bool Json = false;
  bool IfFound = false;
};

// Decimal, or hex after 0x; never octal: "010" is ten.
bool ParseOffset(const char *Text, uint64_t *Offset) {
  // Looking at Text[1] is within bounds even for "0" or an empty string: it is read only when
  // Text[0] is '0', so at worst it is the terminator.
  const bool Hex = Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const char *Digits = Hex ? Text + 2 : Text;
  // strtoull by itself would skip leading spaces, accept a sign (turning "-1" into a huge number)
  // and stop quietly at the first odd character. Checking the whole string first rules that out,
  // and also refuses "0x" with nothing after it.
  if (*Digits == '\0' || std::strspn(Digits, Hex ? "0123456789abcdefABCDEF" : "0123456789") != std::strlen(Digits)) {
    return false;
  }
  // strtoull reports overflow only through errno and leaves errno alone on success, so an old
  // value has to be cleared before the call.
  errno = 0;
  *Offset = std::strtoull(Digits, nullptr, Hex ? 16 : 10);
  return errno == 0;
}

// 0 when parsed, else the exit status; Help for --help.
int ParseOptions(int Argc, char **Argv, Options *Parsed, bool *Help) {
  *Help = false;
  for (int Index = 1; Index < Argc; Index++) {
    const std::string Arg = Argv[Index];
    // The value options match only while another argument follows. When one of them stands last,
    // it falls through the chain to the "needs a value" branch below.
    const bool HasValue = Index + 1 < Argc;
    if (Arg == "--help" || Arg == "-h") {
      *Help = true;
      // Help wins at once: arguments after it are not looked at, and no command is needed. Wrong
      // arguments before it have already ended the parse with an error.
      return 0;
    } else if (Arg == "--nvmem" && HasValue) {
      Parsed->Nvmem = Argv[++Index];
    } else if (Arg == "--sysfs" && HasValue) {
      Parsed->Sysfs = Argv[++Index];
    } else if (Arg == "--esp" && HasValue) {
      Parsed->Esp = Argv[++Index];
    } else if (Arg == "--offset" && HasValue) {
      const char *Text = Argv[++Index];
      if (!ParseOffset(Text, &Parsed->Offset)) {
        std::fprintf(stderr, "tolvar-guard: bad offset '%s' (decimal or 0x hex)\n", Text);
        return kUsage;
      }
    } else if (Arg == "--yes" || Arg == "-y") {
      Parsed->Yes = true;
    } else if (Arg == "--json") {
      Parsed->Json = true;
    } else if (Arg == "--if-found") {
      Parsed->IfFound = true;
    } else if (Parsed->Command.empty() && (Arg == "status" || Arg == "confirm" || Arg == "bad" || Arg == "reset")) {
      // The first command word is taken; with Command set, a second one, as in "status bad", drops
      // to the last branch and is reported as an unexpected argument.
      Parsed->Command = Arg;
    } else if (Arg == "--nvmem" || Arg == "--sysfs" || Arg == "--offset" || Arg == "--esp") {
      std::fprintf(stderr, "tolvar-guard: %s needs a value\n", Arg.c_str());
      return kUsage;
    } else {
      std::fprintf(stderr, "tolvar-guard: %s '%s' (see --help)\n", !Arg.empty() && Arg[0] == '-' ? "unknown option" : "unexpected argument",
                   Arg.c_str());
      return kUsage;
    }
  }
  // Checked after the loop because options may stand before or after the command word.
  if (Parsed->Command.empty()) {
    std::fprintf(stderr, "usage: tolvar-guard [--nvmem PATH] [--offset N] [--esp DIR] status|confirm|bad|reset [--json|--if-found|--yes] (see --help)\n");
    return kUsage;
  }
  // Ties each of these switches to the one command that reads it, so that "--yes status" ends with
  // "--yes goes with reset" instead of being ignored. It has to wait until the loop is done, since
  // the command may come after its switch. main relies on this when it treats --if-found as
  // meaning confirm.
  const struct {
    bool Given;
    const char *Option;
    const char *Command;
  } kOwnCommand[] = {{Parsed->Json, "--json", "status"}, {Parsed->IfFound, "--if-found", "confirm"}, {Parsed->Yes, "--yes", "reset"}};
  for (const auto &Each : kOwnCommand) {
    if (Each.Given && Parsed->Command != Each.Command) {
      std::fprintf(stderr, "tolvar-guard: %s goes with %s\n", Each.Option, Each.Command);
      return kUsage;
    }
  }
  return 0;
}

// Whatever is neither empty nor valid is called foreign, so an unexpected class value gets the
// cautious word.
const char *ClassWord(GuardCellClass Class) {
  return Class == GUARD_CLASS_EMPTY ? "empty" : Class == GUARD_CLASS_VALID ? "valid" : "foreign";
}

// Makes sense for a cell that is not foreign; in a foreign value these bits belong to someone
// else, so the callers deal with that class first. Next is tested before stable and would win if
// both bits were set.
const char *TargetWord(uint32_t Cell) {
  return (Cell & GUARD_TARGET_NEXT) != 0 ? "next" : (Cell & GUARD_TARGET_STABLE) != 0 ? "stable" : "none";
}

// What the cell says, and what the next start of the boot manager makes of
// it as the cell stands now.
struct CellReading {
  GuardCellClass Class;
  const char *State;  // empty, pending, confirmed, stable, tripped, foreign
  // Differs from the count stored in the cell when that start adds a failure or drops the old
  // ones. It stays 0 for a foreign cell, where it carries no meaning.
  uint32_t NextFailures;  // the count the next start arrives at
  bool Pending;
  bool Tripped;
};

CellReading ReadCell(uint32_t Cell) {
  // Starts out as a complete foreign reading, so the early return below hands back defined fields
  // without decoding bits that are not Tolvar's.
  CellReading Reading = {BootGuardClassifyCell(Cell), "foreign", 0, false, false};
  if (Reading.Class == GUARD_CLASS_FOREIGN) {
    return Reading;
  }
  Reading.Pending = BootGuardCellPending(Cell);
  Reading.Tripped = (Cell & GUARD_TRIPPED) != 0;
  // The count does not depend on the limit; only the decision's kind does.
  Reading.NextFailures = BootGuardDecideCell(Cell, FALSE, GUARD_COUNT_MAX).Failures;
  // The order of the tests settles overlaps. A tripped cell may also be pending and is called
  // tripped; a start of the stable entry that is still pending is called pending, and becomes
  // "stable" once its pending bit is gone. What is left is a counted start with nothing pending,
  // hence "confirmed".
  Reading.State = Cell == 0                          ? "empty"
                  : Reading.Tripped                  ? "tripped"
                  : Reading.Pending                  ? "pending"
                  : (Cell & GUARD_TARGET_STABLE) != 0 ? "stable"
                                                     : "confirmed";
  return Reading;
}

// Tries left before the fallback takes over, or -1 when the limit is not
// known or the guard is off.
int TriesLeft(const CellReading &Reading, const GuardLimit &Limit) {
  // A limit of 0 and a missing fallback entry both mean the guard is off, so a number of tries
  // would mislead. PrintStatusJson turns the -1 into null.
  if (!Limit.Known || Limit.MaxFailures == 0 || !Limit.HasFallback) {
    return -1;
  }
  // A tripped fallback is in force whatever the count says, so this comes before the comparison.
  if (Reading.Tripped) {
    return 0;
  }
  // Comparing first keeps the subtraction from going below zero when the count is already past the
  // limit. With max_failures 3, a next count of 1 leaves 2 tries, and a count of 3 or 4 leaves 0.
  return Reading.NextFailures >= Limit.MaxFailures ? 0 : static_cast<int>(Limit.MaxFailures - Reading.NextFailures);
}

std::string TriesLeftText(const CellReading &Reading, const GuardLimit &Limit) {
  // This test and the two after it cover exactly the cases in which TriesLeft returns -1, so the
  // number put into the text further down is 0 or more. A new -1 case there needs its own sentence
  // here.
  if (!Limit.Known) {
    return "unknown (" + Limit.Why + ")";
  }
  const std::string Max = "max_failures = " + std::to_string(Limit.MaxFailures) + " in " + Limit.Config;
  if (Limit.MaxFailures == 0) {
    return "none: the boot guard is off (" + Max + ")";
  }
  if (!Limit.HasFallback) {
    return "none: the boot guard is off ([boot] fallback names no entry in " + Limit.Config + ")";
  }
  const int Left = TriesLeft(Reading, Limit);
  const std::string Count = std::to_string(Left) + " (" + Max + ")";
  if (Reading.Tripped) {
    return Count + "; the fallback entry is the default until another entry is chosen";
  }
  // Zero tries without a tripped cell means the limit is reached but the switch has not happened
  // yet: the next start makes it.
  return Left == 0 ? Count + "; the next start falls back" : Count;
}

void PrintStatus(const std::string &Path, uint64_t Offset, uint32_t Cell, const GuardLimit &Limit) {
  const CellReading Reading = ReadCell(Cell);
  std::printf("device: %s, offset 0x%llX\n", Path.c_str(), static_cast<unsigned long long>(Offset));
  std::printf("cell: 0x%08X (%s)\n", Cell, ClassWord(Reading.Class));
  // The raw value is still shown, but nothing is decoded from it, and the command counts as a
  // success: a foreign cell is a valid answer to status.
  if (Reading.Class == GUARD_CLASS_FOREIGN) {
    std::printf("not Tolvar's layout: the boot guard stays off while the cell holds this\n");
    return;
  }
  std::printf("state: %s\n", Reading.State);
  const uint32_t Recorded = BootGuardCellCount(Cell);
  // The cell's stored count and the count the next start arrives at can differ in two ways. A
  // pending cell holding 1 leads to 2, as the unconfirmed boot is added; a confirmed cell holding
  // 2 leads to 0, as the old failures are dropped. The two messages below tell these apart.
  if (Reading.NextFailures == Recorded) {
    std::printf("failures: %u\n", Reading.NextFailures);
  } else if (Reading.Pending) {
    std::printf("failures: %u at the next start (the cell holds %u; the unconfirmed boot counts)\n", Reading.NextFailures, Recorded);
  } else {
    std::printf("failures: %u at the next start (the cell holds %u from before)\n", Reading.NextFailures, Recorded);
  }
  std::printf("tripped: %s\n", Reading.Tripped ? "yes (the fallback entry is the default)" : "no");
  std::printf("pending: %s\n", Reading.Pending ? "yes (the last boot is not confirmed)" : "no");
  std::printf("target: %s\n", TargetWord(Cell));
  std::printf("tries left: %s\n", TriesLeftText(Reading, Limit).c_str());
}

void PrintStatusJson(const std::string &Path, uint64_t Offset, uint32_t Cell, const GuardLimit &Limit) {
  const CellReading Reading = ReadCell(Cell);
  const bool Foreign = Reading.Class == GUARD_CLASS_FOREIGN;
  // For a foreign cell the flags are unknown, not false, so each of them becomes null. The words
  // go in without quotes, as JSON literals.
  auto Flag = [Foreign](bool Value) { return Foreign ? "null" : Value ? "true" : "false"; };
  std::string Out = "{\"device\": ";
  PrintJsonString(Out, Path.c_str());
  // Offset and cell are plain decimal numbers here, unlike the hex in the text form: the default
  // offset 0x78 appears as 120.
  Out += ", \"offset\": " + std::to_string(Offset) + ", \"cell\": " + std::to_string(Cell);
  Out += std::string(", \"class\": \"") + ClassWord(Reading.Class) + "\", \"state\": \"" + Reading.State + "\"";
  Out += ", \"failures\": " + (Foreign ? std::string("null") : std::to_string(Reading.NextFailures));
  Out += ", \"cell_failures\": " + (Foreign ? std::string("null") : std::to_string(BootGuardCellCount(Cell)));
  Out += std::string(", \"confirmed\": ") + Flag(!Reading.Pending) + ", \"pending\": " + Flag(Reading.Pending);
  Out += std::string(", \"tripped\": ") + Flag(Reading.Tripped);
  Out += ", \"target\": " + (Foreign ? std::string("null") : std::string("\"") + TargetWord(Cell) + "\"");
  Out += ", \"config\": ";
  // Config and max_failures are decided separately, so a configuration file can be named while its
  // limit is null.
  if (Limit.Config.empty()) {
    Out += "null";
  } else {
    PrintJsonString(Out, Limit.Config.c_str());
  }
  Out += ", \"max_failures\": " + (Limit.Known ? std::to_string(Limit.MaxFailures) : std::string("null"));
  // TriesLeft does not look at the class. A foreign reading has a next count of 0 and would come
  // out as the full number of tries, so it is forced to null here.
  const int Left = Foreign ? -1 : TriesLeft(Reading, Limit);
  Out += ", \"tries_left\": " + (Left >= 0 ? std::to_string(Left) : std::string("null")) + "}";
  std::printf("%s\n", Out.c_str());
}

int Confirm(const std::string &Path, uint64_t Offset, uint32_t Cell) {
  // The class is settled before the pending bit is looked at, because in a foreign value that bit
  // means nothing.
  if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    std::fprintf(stderr, "tolvar-guard: the cell holds 0x%08X, which is not Tolvar's; leaving it alone\n", Cell);
    return kFailed;
  }
  // Makes a repeated confirm succeed without touching the chip, and covers the empty cell as well.
  if (!BootGuardCellPending(Cell)) {
    std::printf("nothing pending (cell 0x%08X)\n", Cell);
    return 0;
  }
  // Takes bits 8-15 of the cell, which hold the flags and the layout tag, and drops just the
  // pending bit; the cast cuts off the count and the check byte above them. A pending try of the
  // next target has 0x1A there (tag 0x10, pending 0x08, target next 0x02) and becomes 0x12. The
  // cell is then encoded anew instead of being masked in place, since its check byte has to fit
  // the new contents.
  const uint8_t Byte1 = static_cast<uint8_t>((Cell >> 8) & ~(GUARD_PENDING >> 8));
  const uint32_t Confirmed = BootGuardEncodeCell(Byte1, BootGuardCellCount(Cell));
  std::string Error;
  if (!WriteNvmemCell(Path, Offset, Confirmed, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  // Confirming keeps a tripped bit, so a good boot of the fallback entry does not switch the
  // default back; the message says so.
  std::printf("confirmed: 0x%08X -> 0x%08X%s\n", Cell, Confirmed, (Cell & GUARD_TRIPPED) != 0 ? " (the fallback stays in force)" : "");
  return 0;
}

// What the next start does with failure Count, for the message of bad.
std::string NextStartText(uint32_t Count, const GuardLimit &Limit) {
  // With max_failures 3, a count of 2 reads "the next start counts failure 2 of 3 and tries
  // again", and a count of 3 ends in "and falls back". The part after the number is left out when
  // the limit is unknown or the guard is off.
  const std::string Counted = "the next start counts failure " + std::to_string(Count);
  if (!Limit.Known || Limit.MaxFailures == 0 || !Limit.HasFallback) {
    return Counted;
  }
  const std::string Of = Counted + " of " + std::to_string(Limit.MaxFailures);
  return Count >= Limit.MaxFailures ? Of + " and falls back" : Of + " and tries again";
}

int MarkBad(const std::string &Path, uint64_t Offset, uint32_t Cell, const GuardLimit &Limit) {
  const CellReading Reading = ReadCell(Cell);
  if (Reading.Class == GUARD_CLASS_FOREIGN) {
    std::fprintf(stderr, "tolvar-guard: the cell holds 0x%08X, which is not Tolvar's; leaving it alone\n", Cell);
    return kFailed;
  }
  // Tested before pending and stable, because re-encoding the cell below would drop the tripped
  // bit and with it the fallback.
  if (Reading.Tripped) {
    std::printf("the fallback is already in force (cell 0x%08X); nothing to mark\n", Cell);
    return 0;
  }
  // A pending boot already counts as a failure at the next start, so running bad twice adds one
  // failure, not two.
  if (Reading.Pending) {
    std::printf("already pending (cell 0x%08X): %s\n", Cell, NextStartText(Reading.NextFailures, Limit).c_str());
    return 0;
  }
  // By now the cell is not pending, so this is a confirmed start of the stable entry. Writing the
  // armed-next pattern over it would charge the next entry with a failure it did not have. An
  // empty cell passes this test and is armed with count 0.
  if ((Cell & GUARD_TARGET_STABLE) != 0) {
    std::fprintf(stderr,
                 "tolvar-guard: the cell (0x%08X) records a start of the stable entry, which the boot guard does not count; "
                 "nothing changed\n",
                 Cell);
    return kFailed;
  }
  // The count this boot was armed with stays in the cell when it is
  // confirmed; pending again, the next start counts one more.
  const uint32_t Bad = BootGuardEncodeCell(GUARD_CELL_ARMED_NEXT, BootGuardCellCount(Cell));
  std::string Error;
  if (!WriteNvmemCell(Path, Offset, Bad, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  // Decodes the value just written, so the message uses the same count as status would show: a
  // confirmed cell holding 1 is set pending with 1, and the next start counts failure 2.
  std::printf("marked bad: 0x%08X -> 0x%08X; %s\n", Cell, Bad, NextStartText(ReadCell(Bad).NextFailures, Limit).c_str());
  return 0;
}

int Reset(const std::string &Path, uint64_t Offset, uint32_t Cell, bool Yes) {
  // Returns before the prompt, so an empty cell needs neither an answer nor a write.
  if (Cell == 0) {
    std::printf("the cell is already empty\n");
    return 0;
  }
  // Only a warning: reset is the one command that may overwrite a foreign cell. It is printed with
  // --yes too, when no question follows.
  if (BootGuardClassifyCell(Cell) == GUARD_CLASS_FOREIGN) {
    std::fprintf(stderr, "The cell holds 0x%08X, which is not Tolvar's: another user of these bytes may need it.\n", Cell);
  }
  if (!Yes) {
    std::fprintf(stderr, "Clear the boot-guard cell (0x%08X) to 0? [y/N] ", Cell);
    std::string Answer;
    // At end of input Answer stays empty, which counts as no, so a run without a terminal clears
    // nothing unless --yes is given. Other spellings such as "Yes" also decline.
    std::getline(std::cin, Answer);
    if (Answer != "y" && Answer != "Y" && Answer != "yes") {
      std::fprintf(stderr, "tolvar-guard: not cleared\n");
      return kFailed;
    }
  }
  std::string Error;
  // Zero is the empty cell, which WriteNvmemCell accepts; it checks the value to be written, not
  // the one being replaced.
  if (!WriteNvmemCell(Path, Offset, 0, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  std::printf("cleared: 0x%08X -> 0x00000000\n", Cell);
  return 0;
}

}  // namespace

int main(int Argc, char **Argv) {
  // Recognised only as the sole argument; next to others, ParseOptions reports --version as an
  // unknown option.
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
  // A named file is taken as it is, with no check against the device tree; this is how a cell file
  // on a development host gets used. Error is filled here only when the search ran and found
  // nothing.
  const std::string Path = !Parsed.Nvmem.empty() ? Parsed.Nvmem : FindSdamNvmem(Parsed.Sysfs, &Error);
  // Forgives just a missing SDAM. A device that is found or named but cannot be read still fails
  // below.
  if (Path.empty() && Parsed.IfFound) {
    std::fprintf(stderr, "tolvar-guard: %s; nothing to confirm\n", Error.c_str());
    return 0;
  }
  uint32_t Cell = 0;
  // The path test comes first, so nothing is opened without a path, and Error then still holds the
  // message of the failed search.
  if (Path.empty() || !ReadNvmemCell(Path, Parsed.Offset, &Cell, &Error)) {
    std::fprintf(stderr, "tolvar-guard: %s\n", Error.c_str());
    return kFailed;
  }
  // confirm and reset are dispatched before the configuration is read, so they work without a
  // mounted ESP. Like bad, they start from the value read above.
  if (Parsed.Command == "confirm") {
    return Confirm(Path, Parsed.Offset, Cell);
  }
  if (Parsed.Command == "reset") {
    return Reset(Path, Parsed.Offset, Cell, Parsed.Yes);
  }
  // bad and status go on even when no limit is found: the result then has Known unset, and their
  // messages leave the limit out or say why it is unknown.
  const GuardLimit Limit = ReadGuardLimit(Parsed.Esp);
  if (Parsed.Command == "bad") {
    return MarkBad(Path, Parsed.Offset, Cell, Limit);
  }
  if (Parsed.Json) {
    PrintStatusJson(Path, Parsed.Offset, Cell, Limit);
  } else {
    PrintStatus(Path, Parsed.Offset, Cell, Limit);
  }
  return 0;
}
