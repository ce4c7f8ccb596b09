// The Boot Loader Interface: what the booted system reads about the loader
// and the run, and the requests it leaves for the next start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LoaderInterface.h"
#include "sim/SimText.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

// The vendor GUID of the Boot Loader Interface. UEFI variables are found by name and GUID
// together, so the tests set and look up every variable under this one.
const EFI_GUID kVendor = {0x4A67B082, 0x0A4C, 0x41CF, {0xB6, 0xC7, 0x44, 0x0B, 0x29, 0xBB, 0x8C, 0x4F}};

// The bytes of a UTF-16 variable, low byte first, with its closing zero: "a" becomes 61 00 00 00.
std::vector<UINT8> Utf16(const std::u16string &Text) {
  std::vector<UINT8> Bytes;
  for (char16_t C : Text) {
    Bytes.push_back(C & 0xFF);
    Bytes.push_back(C >> 8);
  }
  Bytes.push_back(0);
  Bytes.push_back(0);
  return Bytes;
}

// Fixture that plays the booted system's part: Request leaves a variable as that system would, and
// Text reads back what the loader published.
class LoaderInterfaceTest : public ConfigTest {
 protected:
  // The variable's UTF-16 text (without its zero), "<none>" when absent.
  std::string Text(const std::u16string &Name) {
    const SimVariable *Variable = Sim.Variables().Find(Name, kVendor);
    if (Variable == nullptr) {
      return "<none>";
    }
    // 6 is boot service plus runtime access without the non-volatile bit: the booted system can
    // read the value, but it does not survive a reset.
    EXPECT_EQ(Variable->Attributes, 6u) << SimUtf16ToUtf8(Name);
    EXPECT_GE(Variable->Data.size(), 2u);
    EXPECT_EQ(Variable->Data[Variable->Data.size() - 1], 0);
    EXPECT_EQ(Variable->Data[Variable->Data.size() - 2], 0);
    std::u16string Value;
    // Stops before the closing zero: of four bytes only the pair at 0 is read.
    for (size_t At = 0; At + 2 < Variable->Data.size(); At += 2) {
      Value.push_back(static_cast<char16_t>(Variable->Data[At] | (Variable->Data[At + 1] << 8)));
    }
    return SimUtf16ToUtf8(Value);
  }

  void Request(const std::u16string &Name, const std::u16string &Value) {
    // 7 adds the non-volatile bit, since a request has to last into the next start.
    Sim.Variables().Set(Name, kVendor, 7, Utf16(Value));
  }

  // The indexes the tests rely on: a is 0, the entry without an id 1, ask with its confirm
  // question 2, c 3. The timeout of 5 shows whether a request changed it.
  BootConfig &Entries() {
    return Load(
        "version = 1\n[boot]\ntimeout = 5\n"
        "[[entry]]\nid = \"a\"\npath = \"a.efi\"\n"
        "[[entry]]\npath = \"no-id.efi\"\n"
        "[[entry]]\nid = \"ask\"\npath = \"b.efi\"\nconfirm = \"Sure?\"\n"
        "[[entry]]\nid = \"c\"\npath = \"c.efi\"\n");
  }
};

TEST_F(LoaderInterfaceTest, TheStartSaysWhoTheLoaderIsAndWhenItStarted) {
  LoaderInterfaceStart(Sim.ImageHandle(), 1234567);
  EXPECT_EQ(Text(u"LoaderTimeInitUSec"), "1234567");
  EXPECT_EQ(Text(u"LoaderInfo").rfind("Tolvar ", 0), 0u) << Text(u"LoaderInfo");
  EXPECT_NE(Text(u"LoaderFirmwareType").find("UEFI 2."), std::string::npos) << Text(u"LoaderFirmwareType");
  EXPECT_NE(Text(u"LoaderFirmwareInfo"), "<none>");
  const SimVariable *Features = Sim.Variables().Find(u"LoaderFeatures", kVendor);
  ASSERT_NE(Features, nullptr);
  EXPECT_EQ(Features->Data, (std::vector<UINT8>{0x2F, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LoaderInterfaceTest, EntriesAreListedAndNoRequestChangesNothing) {
  BootConfig &Config = Entries();
  LoaderInterfaceApply(&Config);
  const SimVariable *List = Sim.Variables().Find(u"LoaderEntries", kVendor);
  ASSERT_NE(List, nullptr);
  // The ids stand one after another, each with its own closing zero. The entry without an id is
  // left out.
  std::vector<UINT8> Expected = Utf16(u"a");
  for (const char16_t *Id : {u"ask", u"c"}) {
    std::vector<UINT8> More = Utf16(Id);
    Expected.insert(Expected.end(), More.begin(), More.end());
  }
  EXPECT_EQ(List->Data, Expected);
  EXPECT_EQ(Config.DefaultIndex, 0u);
  EXPECT_EQ(Config.Timeout, 5);
}

TEST_F(LoaderInterfaceTest, AOneShotEntryIsTheDefaultOnceAndIsDeleted) {
  // With both requests set the one-shot wins, giving index 3. Only the one-shot is deleted; the
  // lasting default stays for later starts.
  Request(u"LoaderEntryOneShot", u"c");
  Request(u"LoaderEntryDefault", u"a");
  BootConfig &Config = Entries();
  LoaderInterfaceApply(&Config);
  EXPECT_EQ(Config.DefaultIndex, 3u);
  EXPECT_EQ(Sim.Variables().Find(u"LoaderEntryOneShot", kVendor), nullptr);
  EXPECT_NE(Sim.Variables().Find(u"LoaderEntryDefault", kVendor), nullptr);

  BootConfig &Next = Entries();
  Request(u"LoaderEntryDefault", u"ask");  // asks first: it cannot be the default
  LoaderInterfaceApply(&Next);
  EXPECT_EQ(Next.DefaultIndex, 0u);
  std::vector<std::string> Lines;
  // The log covers both runs. The first adds one line only, as the one-shot had already settled
  // the default.
  for (const std::string &Line : LogLines()) {
    if (Line.rfind("bli: ", 0) == 0) {
      Lines.push_back(Line);
    }
  }
  EXPECT_EQ(Lines, (std::vector<std::string>{"bli: LoaderEntryOneShot 'c' is the default",
                                             "bli: LoaderEntryDefault 'ask' names no entry that boots without asking"}));
}

TEST_F(LoaderInterfaceTest, TimeoutRequests) {
  struct Case {
    std::u16string Name;
    std::u16string Value;
    INT64 Timeout;
  };
  // "soon" is no valid value, so the configured 5 stays. "0" differs by variable: the lasting
  // request gives 0, the one-shot gives -1 like menu-force.
  const std::vector<Case> Cases = {
      {u"LoaderConfigTimeout", u"12", 12},         {u"LoaderConfigTimeout", u"0", 0},
      {u"LoaderConfigTimeout", u"menu-force", -1}, {u"LoaderConfigTimeout", u"menu-hidden", 0},
      {u"LoaderConfigTimeout", u"soon", 5},        {u"LoaderConfigTimeoutOneShot", u"0", -1},
      {u"LoaderConfigTimeoutOneShot", u"3", 3},
  };
  for (const Case &Each : Cases) {
    Request(Each.Name, Each.Value);
    BootConfig &Config = Entries();
    LoaderInterfaceApply(&Config);
    EXPECT_EQ(Config.Timeout, Each.Timeout) << SimUtf16ToUtf8(Each.Name) << " " << SimUtf16ToUtf8(Each.Value);
    const bool Kept = Sim.Variables().Find(Each.Name, kVendor) != nullptr;
    EXPECT_EQ(Kept, Each.Name == u"LoaderConfigTimeout");
    // Size 0 deletes the variable. Otherwise a lasting timeout would still be set when the next
    // case runs.
    Sim.Variables().SetVariable(const_cast<CHAR16 *>(Each.Name.c_str()), const_cast<EFI_GUID *>(&kVendor), 0, 0,
                                nullptr);
  }
}

TEST_F(LoaderInterfaceTest, BootingAnEntryNamesItAndTheTime) {
  BootConfig &Config = Entries();
  // Index 3 is the entry with id c.
  LoaderInterfaceBooting(&Config.Entries[3]);
  EXPECT_EQ(Text(u"LoaderEntrySelected"), "c");
  EXPECT_NE(Text(u"LoaderTimeExecUSec"), "<none>");
  // The entry of a later attempt has no id: none is named.
  LoaderInterfaceBooting(&Config.Entries[1]);
  // The name left by the first call has to be removed, or the booted system would read "c" for an
  // entry that is not c.
  EXPECT_EQ(Text(u"LoaderEntrySelected"), "<none>");
}

}  // namespace
