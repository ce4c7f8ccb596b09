#include "tools/tolvarctl/CheckBoots.h"

#include <algorithm>
#include <cctype>

#include "boot/KextStaging.h"
#include "config/BootEntry.h"
#include "config/DtPatch.h"
#include "config/KextSpec.h"
#include "core/Paths.h"
#include "efi/Print.h"
#include "platform/DeviceTreeInstall.h"
#include "sim/SimText.h"

namespace {

const char kConfigFile[] = "\\EFI\\Tolvar\\tolvar.toml";

std::string Text(const CHAR16 *Text) { return Text != nullptr ? SimUtf16ToUtf8(std::u16string(Text)) : ""; }

std::string Lower(std::string Text) {
  std::transform(Text.begin(), Text.end(), Text.begin(), [](unsigned char C) { return std::tolower(C); });
  return Text;
}

std::string EntryLabel(const BootConfig &Config, UINTN Index) {
  const CHAR8 *Id = Config.Entries[Index].Id;
  return Id != nullptr ? "entry '" + std::string(Id) + "'" : "entry " + std::to_string(Index);
}

// The kit a record labelled Source, or a kext whose bundle lies in its
// directory, came from; null for the configuration file's own.
const KitPlace *KitOf(const BootRun &Run, const std::string &Source, const std::string &Bundle) {
  for (const KitPlace &Kit : Run.Kits) {
    if (Kit.Label == Source ||
        (!Bundle.empty() && Lower(Bundle).rfind(Lower(Kit.Directory) + "\\", 0) == 0)) {
      return &Kit;
    }
  }
  return nullptr;
}

// The staging of Entry's kexts: the one that refuses the boot, at its table.
void CheckKexts(const BootConfig &Config, UINTN Index, const BootRun &Run, std::vector<BootFinding> *Findings) {
  const BootEntry &Entry = Config.Entries[Index];
  if (Entry.Type != ENTRY_XNU || Entry.KextConfigError || Config.KextConfigError) {
    return;  // refused already for the fault the load reported
  }
  std::vector<const KextSpec *> Kexts;
  UINTN Position = 0;
  for (const KextSpec *Kext = NextEntryKext(&Config, &Entry, &Position); Kext != nullptr;
       Kext = NextEntryKext(&Config, &Entry, &Position)) {
    Kexts.push_back(Kext);
  }
  const size_t Mark = Run.LogMark();
  StagedKexts Staged;
  const EFI_STATUS Status = StageEntryKexts(&Config, &Entry, &Staged);
  if (!EFI_ERROR(Status)) {
    return;
  }
  // Each kext read logs one line, in staging order: the first that is no
  // "staged" line is the refusal, of the kext after those staged.
  const std::vector<std::string> Lines = Run.LogSince(Mark);
  size_t Refused = 0;
  while (Refused < Lines.size() && Lines[Refused].find(": staged (") != std::string::npos) {
    Refused++;
  }
  if (Refused >= Kexts.size()) {
    return;
  }
  const KextSpec *Kext = Kexts[Refused];
  const std::string Bundle = Text(Kext->Bundle.Text);
  const bool Own = Kext >= Entry.Kexts && Kext < Entry.Kexts + Entry.KextCount;
  const KitPlace *Kit = Own ? nullptr : KitOf(Run, "", Bundle);
  std::string Reason;
  if (Refused < Lines.size()) {
    const std::string Prefix = "kext " + Bundle + ": ";
    Reason = Lines[Refused].rfind(Prefix, 0) == 0 ? Lines[Refused].substr(Prefix.size()) : Lines[Refused];
  } else {
    CHAR8 Name[64];
    AsciiSPrint(Name, sizeof(Name), "%r", Status);
    Reason = Name;
  }
  const std::string Cut = "; boot refused";
  if (Reason.size() > Cut.size() && Reason.compare(Reason.size() - Cut.size(), Cut.size(), Cut) == 0) {
    Reason.resize(Reason.size() - Cut.size());
  }
  // A kit's kext from the volume's root names no kit by its path: of no
  // line, rather than of a wrong one.
  Findings->push_back({Kit != nullptr ? Kit->File : kConfigFile, Own || Kit != nullptr ? Kext->Line : 0, true,
                       (Kit != nullptr ? Kit->Label + ": " : "") + "kext " + Bundle + ": " + Reason +
                           ": the boot manager refuses the boot of " + EntryLabel(Config, Index),
                       ""});
}

// The log line's beginning for a record, as the patch code writes it.
std::string PatchPrefix(const DtPatch &Patch) {
  return "dt: " + std::string(Patch.Source != nullptr ? Patch.Source : "") + ": " + DtPatchOpWord(Patch.Op) + " on " +
         (Patch.Node != nullptr ? Patch.Node : "(overlay)") +
         (Patch.Property != nullptr ? std::string(":") + Patch.Property : "") + " ";
}

// A patch as the linter names it: "entry 'a': dt_patch /soc status", an
// overlay by its file; the file's own without a label.
std::string PatchName(const BootConfig &Config, const DtPatch &Patch) {
  std::string Label = Patch.Source != nullptr ? Patch.Source : "";
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    if (Config.Entries[Index].Id != nullptr && Label == "entry " + std::string(Config.Entries[Index].Id)) {
      Label = "entry '" + std::string(Config.Entries[Index].Id) + "'";
    }
  }
  const std::string Name = Patch.Op == DT_OP_OVERLAY && Patch.File != nullptr
                               ? "overlay " + Text(Patch.File)
                               : "dt_patch" + (Patch.Node != nullptr ? " " + std::string(Patch.Node) : std::string()) +
                                     (Patch.Property != nullptr ? " " + std::string(Patch.Property) : std::string());
  return Label == "config" || Label.empty() ? Name : Label + ": " + Name;
}

// The device tree of Entry: a failure to make it refuses the boot; a patch
// that fails, or a set that makes nodes, is named at its table.
void CheckTree(const BootConfig &Config, UINTN Index, const BootRun &Run, std::vector<BootFinding> *Findings) {
  const BootEntry &Entry = Config.Entries[Index];
  if (Entry.DtbSource == DTB_NONE || (Entry.DtbSource != DTB_FILE && !Run.FirmwareTree)) {
    return;  // nothing to make, or a tree of the firmware the run does not know
  }
  const size_t Mark = Run.LogMark();
  InstalledDeviceTree Installed;
  const EFI_STATUS Status = InstallEntryDeviceTree(&Config, &Entry, &Installed);
  Installed.Restore();
  const std::vector<std::string> Lines = Run.LogSince(Mark);
  if (EFI_ERROR(Status)) {
    const UINT64 Line = Index < Run.EntryLines.size() ? Run.EntryLines[Index] : 0;
    std::string Why;
    for (const std::string &Logged : Lines) {
      if (Logged.rfind("dt: ", 0) == 0) {
        Why = Logged.substr(4);
      }
    }
    CHAR8 Name[64];
    AsciiSPrint(Name, sizeof(Name), "%r", Status);
    Findings->push_back({kConfigFile, Line, true,
                         EntryLabel(Config, Index) + ": its device tree cannot be made (" + (Why.empty() ? Name : Why) +
                             "): the boot manager does not boot it",
                         ""});
    return;
  }
  // The records in the order they apply; each line about one begins with
  // its prefix, in that order.
  std::vector<const DtPatch *> Records;
  for (UINTN Patch = 0; Patch < Config.DtPatchCount; Patch++) {
    Records.push_back(&Config.DtPatches[Patch]);
  }
  for (UINTN Patch = 0; Patch < Entry.DtPatchCount; Patch++) {
    Records.push_back(&Entry.DtPatches[Patch]);
  }
  size_t Next = 0;
  for (const std::string &Logged : Lines) {
    size_t Found = Next;
    while (Found < Records.size() && Logged.rfind(PatchPrefix(*Records[Found]), 0) != 0) {
      Found++;
    }
    if (Found == Records.size()) {
      continue;  // a line of the installation, or more about the last record
    }
    Next = Found;
    const DtPatch &Patch = *Records[Found];
    const std::string What = Logged.substr(PatchPrefix(Patch).size());
    if (What.rfind("created ", 0) == 0 && Patch.Op == DT_OP_ADD_NODE) {
      continue;  // what add-node is for
    }
    const std::string Source = Patch.Source != nullptr ? Patch.Source : "";
    const KitPlace *Kit = KitOf(Run, Source, "");
    const std::string Named = PatchName(Config, Patch);
    std::string Message;
    if (What.rfind("created ", 0) == 0) {
      Message = Named + ": " + DtPatchOpWord(Patch.Op) + " creates " + What.substr(8) + ", which the tree of " +
                EntryLabel(Config, Index) + " lacks; if it is meant to be new, add it with op = \"add-node\" first";
    } else {
      // An overlay's failure says why on the line after it.
      std::string Why;
      const size_t At = static_cast<size_t>(&Logged - Lines.data());
      const std::string Detail = "dt: " + Source + ": overlay ";
      if (Patch.Op == DT_OP_OVERLAY && At + 1 < Lines.size() && Lines[At + 1].rfind(Detail, 0) == 0) {
        const size_t Reason = Lines[At + 1].find(" not applied");
        Why = Reason != std::string::npos ? Lines[At + 1].substr(Reason + 12) : "";
        if (Why.empty()) {
          Why = ": a node or label it targets is not in the tree";
        }
      }
      Message = Named + ": " + DtPatchOpWord(Patch.Op) + " " + What + " on the tree of " + EntryLabel(Config, Index) +
                Why + "; it boots without the patch";
    }
    BootFinding Finding = {Kit != nullptr ? Kit->File : kConfigFile, Patch.Line, false, Message,
                           Named};
    const bool Known = std::any_of(Findings->begin(), Findings->end(), [&Finding](const BootFinding &Other) {
      return Other.File == Finding.File && Other.Line == Finding.Line && Other.Message.substr(0, 40) == Finding.Message.substr(0, 40);
    });
    if (!Known) {
      Findings->push_back(Finding);  // a global patch fails alike for every entry: once
    }
  }
}

}  // namespace

std::vector<BootFinding> CheckEntryBoots(const BootConfig &Config, const BootRun &Run) {
  std::vector<BootFinding> Findings;
  for (UINTN Index = 0; Index < Config.EntryCount; Index++) {
    CheckKexts(Config, Index, Run, &Findings);
    CheckTree(Config, Index, Run, &Findings);
  }
  return Findings;
}
