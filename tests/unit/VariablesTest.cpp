// UEFI variables of an entry: reading [[entry.variable]] with every type and
// its inference, and writing them when the entry boots.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MenuLoop.h"
#include "config/VariableSpec.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "platform/Variables.h"
#include "sim/SimVolume.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

using Lines = std::vector<std::string>;
using ByteList = std::vector<UINT8>;

// The same GUID twice: as text, spliced into the TOML, and as the binary value the parsed entry
// and the simulated variable store are compared with. Change one and the other must follow: the
// first three fields are written as integers, while the last eight bytes stand in text order.
const char kGuidText[] = "3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D";
const EFI_GUID kGuid = {0x3F1C2B7A, 0x0D4E, 0x4A8B, {0x9C, 0x61, 0x5E, 0x2F, 0x7A, 0x0B, 0x1C, 0x3D}};

std::string EntryWith(const std::string &VariableKeys) {
  return "version = 1\n[[entry]]\nid = \"os\"\npath = \"os.efi\"\n[[entry.variable]]\n" + VariableKeys;
}

// Value is pasted in as TOML source, so a string brings its own quotes: Keys("\"\"") gives value =
// "". Extra must consist of whole lines, because another table may be appended right after it.
std::string Keys(const std::string &Value, const std::string &Extra = "") {
  return std::string("guid = \"") + kGuidText + "\"\nname = \"Setting\"\nvalue = " + Value + "\n" + Extra;
}

ByteList DataOf(const VariableSpec &Variable) {
  const UINT8 *Data = static_cast<const UINT8 *>(Variable.Data);
  return ByteList(Data, Data + Variable.DataSize);
}

// Each test loads a TOML text, then looks at the parsed VariableSpec records, or passes the entry
// on to SetEntryVariables or RunChosenEntry and looks at the simulated variable store and the log.
class VariablesTest : public ConfigTest {
 protected:
  // The one variable the entry got, or null when it was left out.
  const VariableSpec *ReadOne(const std::string &VariableKeys) {
    BootConfig &Config = Load(EntryWith(VariableKeys));
    EXPECT_EQ(Config.EntryCount, 1u);
    // The entry itself must survive a bad variable, so a wrong entry count fails the test, while a
    // variable count of zero is an ordinary null result for the caller to judge. The pointer
    // returned below points into the loaded configuration.
    if (Config.EntryCount != 1 || Config.Entries[0].VariableCount == 0) {
      return nullptr;
    }
    EXPECT_EQ(Config.Entries[0].VariableCount, 1u);
    return &Config.Entries[0].Variables[0];
  }

  // Messages pile up over the loads of one test, so a caller takes the count first and passes it
  // here to see just what its own load added.
  Lines NewConfigMessages(size_t Before) const {
    Lines Messages = ConfigMessages();
    return Lines(Messages.begin() + static_cast<std::ptrdiff_t>(Before), Messages.end());
  }

  Lines VariableLines() const {
    Lines Found;
    for (const std::string &Line : LogLines()) {
      // rfind with position 0 can match only at the start of the line, which makes it a prefix
      // test.
      if (Line.rfind("variable ", 0) == 0) {
        Found.push_back(Line);
      }
    }
    return Found;
  }
};

// Integers are stored little-endian and cut to their type without complaint: 258 is 0x102, so u8
// keeps 0x02. With no type an integer takes four bytes. Text in ucs2 gets a two-byte terminator,
// ascii gets none, and each of the two UTF-8 bytes of an accented letter turns into '?' (0x3F). A
// bytes string may start with 0x or 0X and have colons, spaces, hyphens or underscores between its
// digits.
TEST_F(VariablesTest, EveryTypeEncodesItsValue) {
  struct {
    std::string Value;
    std::string Type;  // empty: inferred
    ByteList Data;
  } Cases[] = {
      {"\"abc\"", "", {0x61, 0x62, 0x63}},
      {"\"abc\"", "ascii", {0x61, 0x62, 0x63}},
      {"\"abc\"", "ucs2", {0x61, 0x00, 0x62, 0x00, 0x63, 0x00, 0x00, 0x00}},
      {"\"a\xC3\xA9\"", "ucs2", {0x61, 0x00, 0x3F, 0x00, 0x3F, 0x00, 0x00, 0x00}},
      {"1", "", {0x01, 0x00, 0x00, 0x00}},
      {"258", "u8", {0x02}},
      {"-1", "u16", {0xFF, 0xFF}},
      {"0x12345678", "u32", {0x78, 0x56, 0x34, 0x12}},
      {"0x0102030405060708", "u64", {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"-2", "u64", {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"[1, 2, 255]", "", {0x01, 0x02, 0xFF}},
      {"[0]", "bytes", {0x00}},
      {"\"0xDE:AD be-ef\"", "bytes", {0xDE, 0xAD, 0xBE, 0xEF}},
      {"\"0X0a_0B\"", "bytes", {0x0A, 0x0B}},
      {"\"\"", "", {}},
      {"[]", "", {}},
      {"\"\"", "bytes", {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Value + " as " + (Case.Type.empty() ? "inferred" : Case.Type));
    // An empty Type leaves the type line out altogether, so the reader has to infer it from the
    // value.
    const VariableSpec *Variable = ReadOne(Keys(Case.Value, Case.Type.empty() ? "" : "type = \"" + Case.Type + "\"\n"));
    ASSERT_NE(Variable, nullptr);
    EXPECT_EQ(DataOf(*Variable), Case.Data);
    // Holds for the empty values too: their DataSize is 0 but Data still points somewhere.
    EXPECT_NE(Variable->Data, nullptr);
    EXPECT_TRUE(CompareGuid(&Variable->Guid, &kGuid));
    EXPECT_EQ(Text16(Variable->Name), "Setting");
    // 6 is boot service access (2) plus runtime access (4), without the non-volatile bit (1).
    EXPECT_EQ(Variable->Attributes, 6u);
  }
  EXPECT_TRUE(ConfigMessages().empty());
}

// Array elements are range checked, unlike a single integer: [256] is refused where 258 as u8 is
// cut. "ABC" fails for its odd number of digits, and "UCS2" because type names are case-sensitive.
TEST_F(VariablesTest, InvalidElementsAreReportedAndLeftOut) {
  // Guid and name are valid here, so only the value or type can cause the refusal. The last case
  // adds nothing and so has no value at all.
  const std::string Good = std::string("guid = \"") + kGuidText + "\"\nname = \"N\"\n";
  const char *Cases[] = {
      // values that do not fit their type
      "value = [256]\n",
      "value = [-1]\n",
      "value = [1, \"a\"]\n",
      "value = \"ABC\"\ntype = \"bytes\"\n",
      "value = \"0xZZ\"\ntype = \"bytes\"\n",
      "value = \"12 3g\"\ntype = \"bytes\"\n",
      "value = 5\ntype = \"bytes\"\n",
      "value = true\n",
      "value = \"x\"\ntype = \"u32\"\n",
      "value = 1\ntype = \"ascii\"\n",
      "value = [1]\ntype = \"ucs2\"\n",
      "value = \"abc\"\ntype = \"UCS2\"\n",
      "value = \"abc\"\ntype = \"string\"\n",
      "value = { a = 1 }\n",
      // missing or malformed keys
      "",
  };
  for (const char *Case : Cases) {
    SCOPED_TRACE(Case);
    const size_t Before = ConfigMessages().size();
    EXPECT_EQ(ReadOne(Good + Case), nullptr);
    // Exactly one message per bad variable, naming the line of its table header and not that of
    // the faulty key.
    EXPECT_EQ(NewConfigMessages(Before), (Lines{"entry os: variable needs guid, name and a valid value (line 5)"}));
  }
}

// The GUID must be the bare 36-character form: braces, 35 or 37 characters, an underscore for a
// hyphen and a non-hex digit are each refused, as are a missing key and one that is not a string.
TEST_F(VariablesTest, GuidAndNameMustBeWellFormedStrings) {
  const char *Cases[] = {
      "guid = \"{3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D}\"\nname = \"N\"\n",
      "guid = \"3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3\"\nname = \"N\"\n",
      "guid = \"3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3DD\"\nname = \"N\"\n",
      "guid = \"3F1C2B7A_0D4E-4A8B-9C61-5E2F7A0B1C3D\"\nname = \"N\"\n",
      "guid = \"3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1CXD\"\nname = \"N\"\n",
      "guid = 5\nname = \"N\"\n",
      "name = \"N\"\n",
      "guid = \"3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D\"\n",
      "guid = \"3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D\"\nname = 7\n",
  };
  for (const char *Case : Cases) {
    SCOPED_TRACE(Case);
    const size_t Before = ConfigMessages().size();
    EXPECT_EQ(ReadOne(std::string(Case) + "value = 1\n"), nullptr);
    EXPECT_EQ(NewConfigMessages(Before), (Lines{"entry os: variable needs guid, name and a valid value (line 5)"}));
  }

  // Lower-case hex digits are accepted. A name outside ASCII does not lose the variable; its
  // accented letter becomes two question marks, one per UTF-8 byte.
  const VariableSpec *Lower = ReadOne("guid = \"3f1c2b7a-0d4e-4a8b-9c61-5e2f7a0b1c3d\"\nname = \"Caf\xC3\xA9\"\nvalue = 1\n");
  ASSERT_NE(Lower, nullptr);
  EXPECT_TRUE(CompareGuid(&Lower->Guid, &kGuid));
  EXPECT_EQ(Text16(Lower->Name), "Caf??");
}

// An optional key of the wrong kind counts as absent and gives no refusal: type = 3 leaves the
// integer at its inferred four bytes, and volatile = "false", a string, keeps the default of 6.
// Only the boolean false adds the non-volatile bit, 6 + 1 = 7.
TEST_F(VariablesTest, TypeOfAnotherKindFollowsTheValueAndVolatileGivesTheAttributes) {
  const VariableSpec *Inferred = ReadOne(Keys("7", "type = 3\n"));
  ASSERT_NE(Inferred, nullptr);
  EXPECT_EQ(DataOf(*Inferred), (ByteList{7, 0, 0, 0}));

  struct {
    const char *Extra;
    UINT32 Attributes;
  } Cases[] = {
      {"", 6},
      {"volatile = true\n", 6},
      {"volatile = false\n", 7},
      {"volatile = \"false\"\n", 6},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Extra);
    const VariableSpec *Variable = ReadOne(Keys("1", Case.Extra));
    ASSERT_NE(Variable, nullptr);
    EXPECT_EQ(Variable->Attributes, Case.Attributes);
  }
}

TEST_F(VariablesTest, EntryKeepsItsVariablesInFileOrderAndReportsTheBadOne) {
  BootConfig &Config = Load(std::string(R"(version = 1
[[entry]]
path = "os.efi"
[[entry.variable]]
guid = ")") + kGuidText + R"("
name = "A"
value = 1
[[entry.variable]]
guid = ")" + kGuidText + R"("
name = "B"
value = "0x1"
type = "bytes"
[[entry.variable]]
guid = ")" + kGuidText + R"("
name = "C"
value = [9]
)");
  ASSERT_EQ(Config.EntryCount, 1u);
  ASSERT_EQ(Config.Entries[0].VariableCount, 2u);
  EXPECT_EQ(Text16(Config.Entries[0].Variables[0].Name), "A");
  EXPECT_EQ(Text16(Config.Entries[0].Variables[1].Name), "C");
  EXPECT_EQ(ConfigMessages(), (Lines{"entry 0 'Untitled': variable needs guid, name and a valid value (line 8)"}));
}

TEST_F(VariablesTest, WriterSetsEachVariableAndLogsEveryOutcome) {
  BootConfig &Config = Load(std::string(R"(version = 1
[[entry]]
id = "os"
path = "os.efi"
[[entry.variable]]
guid = ")") + kGuidText + R"("
name = "Kept"
value = "on"
volatile = false
[[entry.variable]]
guid = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
name = "Refused"
value = 1
[[entry.variable]]
guid = ")" + kGuidText + R"("
name = "Gone"
value = [1, 2]
)");
  ASSERT_EQ(Config.Entries[0].VariableCount, 3u);
  // The refused variable stands in the middle, so the third log line proves that a failed write
  // does not stop the ones after it.
  Sim.Variables().FailSet(u"Refused", EFI_WRITE_PROTECTED);

  SetEntryVariables(&Config.Entries[0]);

  EXPECT_EQ(VariableLines(), (Lines{"variable 3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D:Kept (2 bytes): Success",
                                    "variable 8BE4DF61-93CA-11D2-AA0D-00E098032B8C:Refused (4 bytes): Write Protected",
                                    "variable 3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D:Gone (2 bytes): Success"}));
  const SimVariable *Kept = Sim.Variables().Find(u"Kept", kGuid);
  ASSERT_NE(Kept, nullptr);
  EXPECT_EQ(Kept->Attributes, 7u);
  EXPECT_EQ(Kept->Data, (ByteList{'o', 'n'}));
  // The GUID text of "Refused" is that of the UEFI global variables, hence the lookup under this
  // name.
  EXPECT_EQ(Sim.Variables().Find(u"Refused", gEfiGlobalVariableGuid), nullptr);
  const SimVariable *Gone = Sim.Variables().Find(u"Gone", kGuid);
  ASSERT_NE(Gone, nullptr);
  EXPECT_EQ(Gone->Attributes, 6u);

  // Powered off and on again, only the non-volatile one is left.
  Sim.Variables().Restart();
  EXPECT_NE(Sim.Variables().Find(u"Kept", kGuid), nullptr);
  EXPECT_EQ(Sim.Variables().Find(u"Gone", kGuid), nullptr);
}

// In UEFI a SetVariable call with no data deletes the variable, so an empty value in the
// configuration is a way to remove one. The log reports it as a write of 0 bytes.
TEST_F(VariablesTest, EmptyValueDeletesTheVariable) {
  Sim.Variables().Set(u"Setting", kGuid, 6, {1, 2, 3});
  BootConfig &Config = Load(EntryWith(Keys("\"\"")));

  SetEntryVariables(&Config.Entries[0]);

  EXPECT_EQ(Sim.Variables().Find(u"Setting", kGuid), nullptr);
  EXPECT_EQ(VariableLines(), (Lines{"variable 3F1C2B7A-0D4E-4A8B-9C61-5E2F7A0B1C3D:Setting (0 bytes): Success"}));
}

TEST_F(VariablesTest, BootedEntryFindsItsVariablesAndActionEntriesWriteNone) {
  SimVolume Volume(Sim.Protocols());
  Volume.AddFile("\\EFI\\Tolvar\\os.efi", "os image");
  ByteList Seen;
  // The image has the same eight bytes as os.efi on the volume. Its entry point reads the variable
  // back, so Seen shows what a booted system would find, not merely what was written at some
  // point. Seen is captured by reference and has to outlive the runs below.
  Sim.Images().AddImageBytes("os", ByteList{'o', 's', ' ', 'i', 'm', 'a', 'g', 'e'}, [&Seen](EFI_HANDLE, EFI_SYSTEM_TABLE *) {
    UINT8 Buffer[16];
    // GetVariable takes the buffer's capacity in Size and returns the length of the data there, 2
    // for [5, 6].
    UINTN Size = sizeof(Buffer);
    EFI_GUID Guid = kGuid;
    if (gRT->GetVariable(const_cast<CHAR16 *>(u"Setting"), &Guid, nullptr, &Size, Buffer) == EFI_SUCCESS) {
      Seen.assign(Buffer, Buffer + Size);
    }
    return EFI_SUCCESS;
  });
  BootConfig &Config = Load(std::string(R"(version = 1
[[entry]]
id = "off"
type = "action"
action = "shutdown"
[[entry.variable]]
)") + Keys("9") + R"([[entry]]
id = "os"
path = "os.efi"
[[entry.variable]]
)" + Keys("[5, 6]"),
                            Volume.Handle());
  ASSERT_EQ(Config.EntryCount, 2u);
  // The action entry's variable is parsed and kept like any other; it is left out only when
  // writing.
  ASSERT_EQ(Config.Entries[0].VariableCount, 1u);
  UiContext Ui = {};
  BootGuardState Guard = {};

  RunChosenEntry(&Ui, &Config, &Guard, 0, nullptr);
  // Called directly as well, which shows that SetEntryVariables itself passes over an action
  // entry, whatever its caller does.
  SetEntryVariables(&Config.Entries[0]);
  EXPECT_TRUE(Sim.Variables().SetCalls().empty());

  RunChosenEntry(&Ui, &Config, &Guard, 1, nullptr);
  EXPECT_EQ(Seen, (ByteList{5, 6}));
  // Written again on every attempt (beside the loader's own variables).
  RunChosenEntry(&Ui, &Config, &Guard, 1, nullptr);
  size_t EntryWrites = 0;
  for (const SimSetVariableCall &Call : Sim.Variables().SetCalls()) {
    // Counted by name, since the loader's own variables are in the same list of calls.
    EntryWrites += Call.Name == u"Setting" ? 1 : 0;
  }
  EXPECT_EQ(EntryWrites, 2u);
}

}  // namespace
