/*
 * Loads small TOML configurations and compares the device-tree patch records they yield, and
 * mostly the logged messages too, with expected ones. Records are copied into PatchView values
 * first, so that comparisons look at contents and not at pointers into the configuration. The
 * tests go from global [[dt_patch]] tables to an entry's own tables and chosen values, with
 * overlay files read from a simulated volume. The last test repeats one load with a different
 * allocation failing each time.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/BootEntry.h"
#include "config/Config.h"
#include "config/DtPatch.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Lines = std::vector<std::string>;
using Bytes = std::vector<UINT8>;

// A record as the tests compare it.
struct PatchView {
  UINT32 Op;
  // A null Node or Property shows up as the text "<null>".
  std::string Node;
  std::string Property;
  // The encoded property value, or the contents of the file for an overlay.
  Bytes Value;
  // Tells where the patch was written: "config" for a global one, otherwise the entry, such as
  // "entry linux".
  std::string Source;
  bool operator==(const PatchView &Other) const {
    return Op == Other.Op && Node == Other.Node && Property == Other.Property && Value == Other.Value &&
           Source == Other.Source;
  }
};

// GoogleTest finds this function by argument-dependent lookup when a comparison fails. It prints
// only the size of the value, so two records that differ just in their value bytes look alike in
// the message.
void PrintTo(const PatchView &Patch, std::ostream *Out) {
  *Out << "{op " << Patch.Op << ", " << Patch.Node << ", " << Patch.Property << ", " << Patch.Value.size()
       << " bytes, " << Patch.Source << "}";
}

// The views own their data and stay valid after the configuration is freed.
std::vector<PatchView> Views(const DtPatch *Patches, UINTN Count) {
  std::vector<PatchView> Result;
  for (UINTN Index = 0; Index < Count; Index++) {
    const DtPatch &Patch = Patches[Index];
    const UINT8 *Value = static_cast<const UINT8 *>(Patch.Value);
    Result.push_back(PatchView{Patch.Op, Text8(Patch.Node), Text8(Patch.Property),
                               Value != nullptr ? Bytes(Value, Value + Patch.ValueSize) : Bytes{},
                               Text8(Patch.Source)});
    // The view shows a null Value as empty whatever its size, so a null pointer with a nonzero
    // ValueSize has to be caught here.
    EXPECT_TRUE(Value != nullptr || Patch.ValueSize == 0);
  }
  return Result;
}

// Gives the characters without a closing zero, as file contents have none; an encoded string
// property does end in one.
Bytes B(const std::string &Text) { return Bytes(Text.begin(), Text.end()); }

class DtPatchReadTest : public ConfigTest {
 protected:
  DtPatchReadTest() : Volume(Sim.Protocols()) {}

  // Loads one configuration and returns its global patches and the log's
  // "config: " lines of the load, as they read (each with the prefix once).
  std::vector<PatchView> LoadGlobal(const std::string &Text, Lines *Messages) {
    // The log keeps growing over the loads of one test, so only the lines from this mark on belong
    // to this load.
    size_t Before = LogLines().size();
    BootConfig &Config = Load("version = 1\n" + Text, Volume.Handle());
    Messages->clear();
    Lines Log = LogLines();
    for (size_t Index = Before; Index < Log.size(); Index++) {
      // Searching with rfind from position 0 can match only at the start of the line. The "config:
      // loaded " summary is left out, so a load without faults gives an empty list.
      if (Log[Index].rfind("config: ", 0) == 0 && Log[Index].rfind("config: loaded ", 0) != 0) {
        Messages->push_back(Log[Index]);
      }
    }
    return Views(Config.DtPatches, Config.DtPatchCount);
  }

  SimVolume Volume;
};

struct ReadCase {
  const char *Table;  // the body of one [[dt_patch]] table (its header is on line 2)
  std::vector<PatchView> Patches;
  Lines Messages;
};

TEST_F(DtPatchReadTest, ReadsEachOperationAndReportsWhatIsMissing) {
  // A missing op means set, and so does one that is not text, as in "op = 1". A set needs node,
  // prop and a value that encodes, though type "empty" does without the value. Of the others,
  // delete-prop needs node and prop, add-node and delete-node need node, and overlay needs file. A
  // prop that delete-node has no use for is kept in the record, but its value is not encoded.
  const ReadCase kCases[] = {
      {"node = \"/chosen\"\nprop = \"x\"\nvalue = \"a\"\n", {{DT_OP_SET, "/chosen", "x", {0x61, 0x00}, "config"}}, {}},
      {"op = 1\nnode = \"/n\"\nprop = \"x\"\nvalue = 5\n", {{DT_OP_SET, "/n", "x", {0, 0, 0, 5}, "config"}}, {}},
      {"op = \"set\"\nnode = \"/n\"\nprop = \"x\"\ntype = \"empty\"\n", {{DT_OP_SET, "/n", "x", {}, "config"}}, {}},
      {"node = \"/n\"\nprop = \"x\"\nvalue = true\n", {{DT_OP_SET, "/n", "x", {}, "config"}}, {}},
      {"node = \"/n\"\nprop = \"mac\"\ntype = \"bytes\"\nvalue = \"0x12:34\"\n",
       {{DT_OP_SET, "/n", "mac", {0x12, 0x34}, "config"}},
       {}},
      {"op = \"Set\"\nnode = \"/n\"\n", {}, {"config: unknown dt_patch op 'Set' (line 2)"}},
      {"node = \"/n\"\nprop = \"x\"\nvalue = false\n", {}, {"config: dt_patch set needs node, prop and a valid value (line 2)"}},
      {"node = \"/n\"\nprop = \"x\"\n", {}, {"config: dt_patch set needs node, prop and a valid value (line 2)"}},
      {"node = \"/n\"\nvalue = 1\n", {}, {"config: dt_patch set needs node, prop and a valid value (line 2)"}},
      {"prop = \"x\"\nvalue = 1\n", {}, {"config: dt_patch set needs node, prop and a valid value (line 2)"}},
      {"node = \"/n\"\nprop = \"x\"\nvalue = 1\ntype = \"u16\"\n",
       {},
       {"config: dt_patch set needs node, prop and a valid value (line 2)"}},
      {"op = \"delete-prop\"\nnode = \"/n\"\nprop = \"x\"\n", {{DT_OP_DELETE_PROP, "/n", "x", {}, "config"}}, {}},
      {"op = \"delete-prop\"\nnode = \"/n\"\n", {}, {"config: delete-prop needs node and prop (line 2)"}},
      {"op = \"add-node\"\nnode = \"/a/b\"\n", {{DT_OP_ADD_NODE, "/a/b", "<null>", {}, "config"}}, {}},
      {"op = \"add-node\"\nprop = \"x\"\n", {}, {"config: dt_patch needs node (line 2)"}},
      {"op = \"delete-node\"\nnode = \"/a\"\nprop = \"kept\"\nvalue = 3\n",
       {{DT_OP_DELETE_NODE, "/a", "kept", {}, "config"}},
       {}},
      {"op = \"delete-node\"\n", {}, {"config: dt_patch needs node (line 2)"}},
      {"op = \"overlay\"\nfile = \"leds.dtbo\"\n", {{DT_OP_OVERLAY, "<null>", "<null>", B("OVERLAY"), "config"}}, {}},
      {"op = \"overlay\"\nnode = \"/soc\"\nfile = \"/boot/x.dtbo\"\n",
       {{DT_OP_OVERLAY, "/soc", "<null>", B("ROOTED"), "config"}},
       {}},
      {"op = \"overlay\"\n", {}, {"config: overlay needs 'file' (line 2)"}},
      {"op = \"overlay\"\nfile = \"missing.dtbo\"\n",
       {},
       {"config: cannot read overlay \\EFI\\Tolvar\\missing.dtbo: Not Found"}},
  };
  // A relative file name is looked up in \EFI\Tolvar, one with a leading slash from the root of
  // the volume. Slashes become backslashes, so "/boot/x.dtbo" finds \boot\x.dtbo. Both files must
  // exist before the first load.
  Volume.AddFile("\\EFI\\Tolvar\\leds.dtbo", "OVERLAY");
  Volume.AddFile("\\boot\\x.dtbo", "ROOTED");
  for (const ReadCase &Case : kCases) {
    SCOPED_TRACE(Case.Table);
    Lines Messages;
    EXPECT_EQ(LoadGlobal(std::string("[[dt_patch]]\n") + Case.Table, &Messages), Case.Patches);
    EXPECT_EQ(Messages, Case.Messages);
  }
}

TEST_F(DtPatchReadTest, GlobalPatchesKeepFileOrderAndSkipOnlyTheFaultyOnes) {
  Lines Messages;
  std::vector<PatchView> Patches = LoadGlobal(
      "[[dt_patch]]\nnode = \"/a\"\nprop = \"p\"\nvalue = 1\n"
      "[[dt_patch]]\nop = \"bogus\"\n"
      "[[dt_patch]]\nop = \"delete-node\"\nnode = \"/b\"\n",
      &Messages);
  // The faulty table in the middle costs only its own record; its neighbours stay, in file order.
  EXPECT_EQ(Patches, (std::vector<PatchView>{{DT_OP_SET, "/a", "p", {0, 0, 0, 1}, "config"},
                                             {DT_OP_DELETE_NODE, "/b", "<null>", {}, "config"}}));
  EXPECT_EQ(Messages, Lines{"config: unknown dt_patch op 'bogus' (line 6)"});
}

TEST_F(DtPatchReadTest, AFaultOfTheFileSaysConfigOnceInTheLogAndKeepsItsLabelOnTheScreen) {
  size_t Before = LogLines().size();
  BootConfig &Config = Load("version = 1\n[[dt_patch]]\nop = \"bogus\"\n", Volume.Handle());
  Lines Log = LogLines();
  Log.erase(Log.begin(), Log.begin() + static_cast<std::ptrdiff_t>(Before));
  EXPECT_EQ(Log, Lines{"config: unknown dt_patch op 'bogus' (line 2)"});
  // StatusText carries the "config: " label itself, so the log must not put a second one in front
  // of it.
  EXPECT_STREQ(Config.StatusText, "config: unknown dt_patch op 'bogus' (line 2)");
}

// The delete-prop table is written last in the text and still becomes the first record. Within
// chosen, a false or a table is refused with a message, and the members after it are still read.
TEST_F(DtPatchReadTest, EntryPatchesComeFirstThenChosenMembersInOrder) {
  size_t Before = ConfigMessages().size();
  BootConfig &Config = Load(
      "version = 1\n"
      "[[entry]]\nid = \"linux\"\ntype = \"linux\"\npath = \"vmlinuz\"\n"
      "[entry.chosen]\nbootargs = \"quiet\"\nflag = false\nlist = [\"a\", \"b\"]\nbig = 4294967296\non = true\n"
      "t = { x = 1 }\n"
      "[[entry.dt_patch]]\nop = \"delete-prop\"\nnode = \"/chosen\"\nprop = \"stdout-path\"\n",
      Volume.Handle());
  Lines Messages = ConfigMessages();
  Messages.erase(Messages.begin(), Messages.begin() + static_cast<std::ptrdiff_t>(Before));
  EXPECT_EQ(Messages, (Lines{"entry linux: bad chosen value 'flag'", "entry linux: bad chosen value 't'"}));
  // An entry's patches stay with the entry and do not enter the global list.
  EXPECT_EQ(Config.DtPatchCount, 0u);
  ASSERT_EQ(Config.EntryCount, 1u);
  EXPECT_EQ(Views(Config.Entries[0].DtPatches, Config.Entries[0].DtPatchCount),
            (std::vector<PatchView>{
                {DT_OP_DELETE_PROP, "/chosen", "stdout-path", {}, "entry linux"},
                {DT_OP_SET, "/chosen", "bootargs", {'q', 'u', 'i', 'e', 't', 0}, "entry linux"},
                {DT_OP_SET, "/chosen", "list", {'a', 0, 'b', 0}, "entry linux"},
                {DT_OP_SET, "/chosen", "big", {0, 0, 0, 1, 0, 0, 0, 0}, "entry linux"},
                {DT_OP_SET, "/chosen", "on", {}, "entry linux"},
            }));
}

TEST_F(DtPatchReadTest, OverlaysOfAnEntryAreReadFromTheConfigurationVolume) {
  Volume.AddFile("\\EFI\\Tolvar\\dt\\e.dtbo", "E");
  BootConfig &Config = Load(
      "version = 1\n[[entry]]\npath = \"a.efi\"\n[[entry.dt_patch]]\nop = \"overlay\"\nfile = \"dt/e.dtbo\"\n",
      Volume.Handle());
  ASSERT_EQ(Config.EntryCount, 1u);
  // This entry has neither id nor title, so its source is made of its index and "Untitled".
  EXPECT_EQ(Views(Config.Entries[0].DtPatches, Config.Entries[0].DtPatchCount),
            (std::vector<PatchView>{{DT_OP_OVERLAY, "<null>", "<null>", {'E'}, "entry 0 'Untitled'"}}));
}

// Every allocation of a load with each kind of patch fails in turn: the
// load goes on without patch messages, nothing leaks (checked after each
// test) and every record that is kept can be applied.
TEST_F(DtPatchReadTest, RunningOutOfMemoryDropsPatchesWithoutLeaks) {
  Volume.AddFile("\\EFI\\Tolvar\\o.dtbo", "OV");
  const std::string Text =
      "version = 1\n"
      "[[dt_patch]]\nnode = \"/a\"\nprop = \"p\"\nvalue = [\"x\", \"y\"]\n"
      "[[dt_patch]]\nop = \"overlay\"\nfile = \"o.dtbo\"\n"
      "[[entry]]\nid = \"e\"\npath = \"a.efi\"\n[entry.chosen]\nbootargs = \"b\"\n";
  // Parsed once, before the counting starts, so that the parser's allocations are not among those
  // made to fail. The loads share this tree, which is why it is freed only at the end.
  TomlNode *Root = ParseText(Text);
  ASSERT_NE(Root, nullptr);
  UINTN Start = Sim.Pool().AllocationCount();
  {
    BootConfig Config;
    // ConfigVolume has to be set after this, as clearing the structure would wipe it.
    ZeroMem(&Config, sizeof(Config));
    Config.ConfigVolume = Volume.Handle();
    ConfigLoad(&Config, Root);
    ConfigFree(&Config);
  }
  // The first load runs without failures and only counts. If it takes 40 allocations, the loop
  // runs 40 times and fails number 1, then number 2, up to number 40.
  UINTN Needed = Sim.Pool().AllocationCount() - Start;
  for (UINTN Failing = 1; Failing <= Needed; Failing++) {
    SCOPED_TRACE(Failing);
    BootConfig Config;
    ZeroMem(&Config, sizeof(Config));
    Config.ConfigVolume = Volume.Handle();
    size_t MessagesBefore = ConfigMessages().size();
    Sim.Pool().FailAllocation(Failing);
    ConfigLoad(&Config, Root);
    // Cleared right after the load, so that a failure it did not reach cannot strike in a later
    // step.
    Sim.Pool().ClearAllocationFailures();
    // Running out of memory is no fault of the patch tables.
    Lines Messages = ConfigMessages();
    for (size_t Index = MessagesBefore; Index < Messages.size(); Index++) {
      EXPECT_EQ(Messages[Index].find("dt_patch"), std::string::npos) << Messages[Index];
      EXPECT_EQ(Messages[Index].find("chosen"), std::string::npos) << Messages[Index];
    }
    // The text holds only set and overlay patches, and a set record needs both names. An add-node
    // table added to it would break this check, because its Property may be null.
    auto CheckComplete = [](const DtPatch *Patches, UINTN Count) {
      for (UINTN Index = 0; Index < Count; Index++) {
        if (Patches[Index].Op != DT_OP_OVERLAY) {
          EXPECT_NE(Patches[Index].Node, nullptr);
          EXPECT_NE(Patches[Index].Property, nullptr);
        }
        EXPECT_TRUE(Patches[Index].Value != nullptr || Patches[Index].ValueSize == 0);
      }
    };
    CheckComplete(Config.DtPatches, Config.DtPatchCount);
    // Going by EntryCount keeps this right when the failure has cost the entry itself.
    for (UINTN Entry = 0; Entry < Config.EntryCount; Entry++) {
      CheckComplete(Config.Entries[Entry].DtPatches, Config.Entries[Entry].DtPatchCount);
    }
    // Must also cope with a configuration that was loaded only in part, and give back whatever it
    // holds.
    ConfigFree(&Config);
  }
  TomlFree(Root);
}

}  // namespace
