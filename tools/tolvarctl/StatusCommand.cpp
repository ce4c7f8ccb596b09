// tolvarctl status: what is installed on an ESP (the Tolvar images and
// their releases, the configuration) and whether the configuration passes
// tolvarctl check.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "efi/Version.h"
#include "tools/tolvarctl/Commands.h"
#include "tools/tolvarctl/HostFile.h"
#include "tools/tolvarctl/Installation.h"
#include "tools/tolvarctl/JsonText.h"

// RunCheck calls this command's Run inside the same process, so status shows check's own result
// and not a second opinion.
extern const TolvarctlCommand kCheckCommand;

namespace {

const char kUsage[] =
    "usage: tolvarctl status [--json] ESP_DIR\n"
    "\n"
    "Shows what is installed on the EFI system partition mounted at ESP_DIR:\n"
    "\\EFI\\Tolvar\\tolvar.efi and \\EFI\\BOOT\\BOOTAA64.EFI with the Tolvar release\n"
    "each carries (or that the removable-media loader is another boot manager),\n"
    "and \\EFI\\Tolvar\\tolvar.toml; then runs 'tolvarctl check ESP_DIR' and says\n"
    "whether the configuration passes.\n"
    "\n"
    "  --json   print one JSON object instead: \"esp\", \"tolvarctl\" (its release),\n"
    "           \"installed\", \"removable\" and \"config\" (each with \"path\" and\n"
    "           \"state\": tolvar, other, missing, unreadable or present; the\n"
    "           images with \"release\"), \"check\" (the object of 'check --json')\n"
    "           and \"exit\"\n"
    "\n"
    "Exit status: 0 when Tolvar is installed and the configuration passes check,\n"
    "check's own status otherwise (3: warnings only, 1: a fault the device\n"
    "reports), 1 when no Tolvar image is installed,\n"
    "2 on a usage error.\n";

// What an image file at Relative is: tolvar (with its release), other,
// missing or unreadable.
struct ImageState {
  // One of the four fixed words; AppendImageJson writes it without escaping, so a new word must
  // need none.
  std::string State;
  // Empty unless State is "tolvar".
  std::string Release;
  // ReadHostFile's reason, shown only by the text output; the JSON object gives just the state.
  std::string Error;
};

ImageState LookAtImage(const std::string &Esp, const char *Relative) {
  std::vector<unsigned char> Bytes;
  const std::string Path = EspPath(Esp, Relative);
  struct stat Info;
  ImageState Image;
  if (stat(Path.c_str(), &Info) != 0) {
    Image.State = "missing";
  } else if (!ReadHostFile(Path, &Bytes, &Image.Error)) {
    Image.State = "unreadable";
  } else {
    // The release text is what tells the two kinds of image apart: a readable file in which
    // ImageRelease finds none counts as another boot manager.
    Image.Release = ImageRelease(Bytes);
    Image.State = Image.Release.empty() ? "other" : "tolvar";
  }
  return Image;
}

// One line for the image file at Relative; true when it is Tolvar's.
bool ShowImage(const char *Relative, const ImageState &Image) {
  // The last branch stands for "tolvar", so a state added to LookAtImage needs its own branch here
  // or it would be printed as a Tolvar release.
  const std::string Text = Image.State == "missing"      ? "not installed"
                           : Image.State == "unreadable" ? "unreadable: " + Image.Error
                           : Image.State == "other"      ? "another boot manager (not a Tolvar image)"
                                                         : "Tolvar " + Image.Release;
  std::printf("%-24s %s\n", Relative, Text.c_str());
  return Image.State == "tolvar";
}

// Starts with a comma, so Out must already hold an earlier member of the object.
void AppendImageJson(std::string &Out, const char *Key, const char *Relative, const ImageState &Image) {
  Out += std::string(", \"") + Key + "\": {\"path\": ";
  PrintJsonString(Out, Relative);
  Out += ", \"state\": \"" + Image.State + "\", \"release\": ";
  if (Image.Release.empty()) {
    Out += "null";
  } else {
    PrintJsonString(Out, Image.Release.c_str());
  }
  Out += "}";
}

// Runs check on Esp with its output (the JSON object with --json) caught
// in Output; its exit status.
int RunCheck(const std::string &Esp, bool Json, std::string *Output) {
  // Run takes a char **, so the arguments are writable arrays and not string literals; they live
  // until Run returns.
  char Name[] = "check";
  char JsonFlag[] = "--json";
  std::vector<char> EspText(Esp.begin(), Esp.end());
  EspText.push_back('\0');
  // With Json this is check, --json, Esp and a null, Argc 3; without it check, Esp and two nulls,
  // Argc 2. Either way CheckArgv[Argc] is null, as for a real argv.
  char *CheckArgv[] = {Name, Json ? JsonFlag : EspText.data(), Json ? EspText.data() : nullptr, nullptr};
  const int Argc = Json ? 3 : 2;
  // A null Output means check prints straight to the caller's stdout.
  if (Output == nullptr) {
    return kCheckCommand.Run(Argc, CheckArgv);
  }
  // Text still in stdio's buffer would otherwise be flushed into the temporary file once the
  // descriptor has been swapped.
  std::fflush(stdout);
  FILE *Caught = std::tmpfile();
  // Keeps the real stdout open under another descriptor, to be put back after the run.
  const int Saved = dup(STDOUT_FILENO);
  if (Caught == nullptr || Saved < 0) {
    return kCheckCommand.Run(Argc, CheckArgv);
  }
  // The swap is made at the descriptor, so check's ordinary printing lands in Caught without check
  // knowing of it.
  dup2(fileno(Caught), STDOUT_FILENO);
  const int Checked = kCheckCommand.Run(Argc, CheckArgv);
  // Has to come before stdout is restored, or the buffered end of check's output would go to the
  // real stdout and be lacking in Output.
  std::fflush(stdout);
  dup2(Saved, STDOUT_FILENO);
  close(Saved);
  // Both descriptors share one file offset, which check's writing has left at the end.
  std::rewind(Caught);
  char Buffer[4096];
  size_t Read;
  while ((Read = std::fread(Buffer, 1, sizeof(Buffer), Caught)) > 0) {
    Output->append(Buffer, Read);
  }
  std::fclose(Caught);
  // The caller puts this text in the middle of its own object, so the closing newlines go.
  while (!Output->empty() && Output->back() == '\n') {
    Output->pop_back();
  }
  return Checked;
}

// Parses the arguments, looks at both images and the configuration file, then runs check and
// merges the results: without a Tolvar image the status is 1, whatever check returned.
int RunStatus(int Argc, char **Argv) {
  bool Json = false;
  std::string Esp;
  for (int Index = 1; Index < Argc; Index++) {
    if (std::strcmp(Argv[Index], "--help") == 0 || std::strcmp(Argv[Index], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(Argv[Index], "--json") == 0) {
      Json = true;
    } else if (Argv[Index][0] == '-' && Argv[Index][1] != '\0') {
      std::fprintf(stderr, "tolvarctl status: unknown option '%s'\n", Argv[Index]);
      std::fputs(kUsage, stderr);
      return 2;
    } else if (Esp.empty() && Argv[Index][0] != '\0') {
      // A lone "-" gets here too, since the option test wants a second character. A second folder
      // or an empty argument ends in the usage error below.
      Esp = Argv[Index];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (Esp.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  struct stat Info;
  if (stat(Esp.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) {
    std::fprintf(stderr, "tolvarctl status: %s is not a folder\n", Esp.c_str());
    return 2;
  }
  const ImageState Installed = LookAtImage(Esp, kInstalledImagePath);
  const ImageState Removable = LookAtImage(Esp, kRemovableImagePath);
  // Only the presence of the file is looked at here; its contents are left to check. Info is
  // reused, as the folder test is done with it.
  const bool Configured = stat(EspPath(Esp, kInstalledConfigPath).c_str(), &Info) == 0;
  // Either path is enough, so an ESP with Tolvar only as the removable-media loader counts as
  // installed.
  const bool Tolvar = Installed.State == "tolvar" || Removable.State == "tolvar";
  if (Json) {
    std::string Check;
    // Runs before anything is printed, and its output is caught, so that stdout can receive one
    // whole object at the end.
    const int Checked = RunCheck(Esp, true, &Check);
    std::string Out = "{\"esp\": ";
    PrintJsonString(Out, Esp.c_str());
    Out += ", \"tolvarctl\": \"" + std::string(TOLVAR_VERSION) + "\"";
    AppendImageJson(Out, "installed", kInstalledImagePath, Installed);
    AppendImageJson(Out, "removable", kRemovableImagePath, Removable);
    Out += ", \"config\": {\"path\": ";
    PrintJsonString(Out, kInstalledConfigPath);
    Out += std::string(", \"state\": \"") + (Configured ? "present" : "missing") + "\"}";
    // Check's text is already a JSON object and goes in unquoted; null stands in when nothing was
    // caught, which keeps the member valid.
    Out += ", \"check\": " + (Check.empty() ? std::string("null") : Check);
    // Must match the status returned below: with Tolvar installed and check giving 3 both are 3,
    // and with no Tolvar image both are 1 even if check gave 0.
    Out += ", \"exit\": " + std::to_string(Tolvar ? Checked : 1) + "}";
    std::printf("%s\n", Out.c_str());
    return Tolvar ? Checked : 1;
  }
  std::printf("tolvarctl                %s\n", TOLVAR_VERSION);
  ShowImage(kInstalledImagePath, Installed);
  ShowImage(kRemovableImagePath, Removable);
  std::printf("%-24s %s\n", kInstalledConfigPath, Configured ? "present" : "none (the built-in configuration is used)");

  std::printf("\ntolvarctl check %s:\n", Esp.c_str());
  std::fflush(stdout);
  const int Checked = RunCheck(Esp, false, nullptr);
  std::fflush(stdout);
  // Exit 3 is check's "warnings only": the device would boot it as it is.
  const std::string Verdict = Checked == 0   ? "passes check"
                              : Checked == 3 ? "passes check, with warnings (exit 3)"
                                             : "does not pass check (exit " + std::to_string(Checked) + ")";
  std::printf("\nconfiguration: %s\n", Verdict.c_str());
  if (!Tolvar) {
    // The verdict on the configuration has been printed by now, but a missing installation
    // outweighs it in the exit status.
    std::printf("tolvar: not installed on %s\n", Esp.c_str());
    return 1;
  }
  return Checked;
}

}  // namespace

// A const at namespace scope is private to its source file by default in C++; extern makes it
// visible to the other files that name it.
extern const TolvarctlCommand kStatusCommand = {"status", "show what is installed on an ESP and whether its configuration passes check",
                                                RunStatus};
