// Faults keep their place: each reported fault carries the file and line it
// concerns and whether a boot will be refused for it, while the log keeps
// its words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/ReaderSupport.h"
#include "sim/SimText.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

struct Observed {
  std::string File;
  UINT64 Line;
  UINT32 Severity;
  std::string Message;
  bool operator==(const Observed &Other) const {
    return File == Other.File && Line == Other.Line && Severity == Other.Severity && Message == Other.Message;
  }
};

std::ostream &operator<<(std::ostream &Out, const Observed &Fault) {
  return Out << Fault.File << ":" << Fault.Line << " [" << Fault.Severity << "] " << Fault.Message;
}

// Context is the address of the fixture's Faults, as SetUp registered it. A null File becomes an
// empty string, since a std::string must not be built from null and the test of a fault without a
// file expects "".
VOID Observe(const ConfigFault *Fault, VOID *Context) {
  static_cast<std::vector<Observed> *>(Context)->push_back(
      {Fault->File != nullptr ? SimUtf16ToUtf8(Fault->File) : "", Fault->Line, Fault->Severity, Fault->Message});
}

class ConfigFaultTest : public ConfigTest {
 protected:
  void SetUp() override { ConfigObserveFaults(Observe, &Faults); }
  // The observer keeps a pointer to Faults, a member that dies with this fixture object. It is
  // unregistered here, and the file name cleared, so that no later test reports into freed memory
  // or under this file's name.
  void TearDown() override {
    ConfigObserveFaults(nullptr, nullptr);
    ConfigSetFaultFile(nullptr);
    ConfigTest::TearDown();
  }
  std::vector<Observed> Faults;
};

TEST_F(ConfigFaultTest, EachFaultIsAtTheLineOfItsKeyOrTable) {
  ConfigSetFaultFile(u"\\EFI\\Tolvar\\tolvar.toml");
  Load("version = 2\n"                                  // 1
       "[ui]\n"                                         // 2
       "layout = \"tall\"\n"                            // 3
       "[[block_slice]]\n"                              // 4
       "offset = -1\n"                                  // 5
       "[[entry]]\n"                                    // 6
       "id = \"a\"\n"                                   // 7
       "type = \"linx\"\n"                              // 8
       "[[entry.dt_patch]]\n"                           // 9
       "node = \"/chosen\"\n"                           // 10
       "prop = \"x\"\n"                                 // 11
       "value = 1\n"                                    // 12
       "type = \"u16\"\n"                               // 13
       "[[entry]]\n"                                    // 14
       "id = \"b\"\n"                                   // 15
       "type = \"xnu\"\n"                               // 16
       "path = \"k\"\n"                                 // 17
       "[[entry.kext]]\n"                               // 18
       "bundle = \"../Foo.kext\"\n"                     // 19
       "[boot]\n"                                       // 20
       "default = \"c\"\n");                            // 21
  const std::string File = "\\EFI\\Tolvar\\tolvar.toml";
  EXPECT_EQ(Faults, (std::vector<Observed>{
                        {File, 1, CONFIG_FAULT, "expected 'version = 1'"},
                        {File, 3, CONFIG_FAULT, "[ui] layout 'tall' is not auto, landscape or portrait"},
                        {File, 4, CONFIG_FAULT, "block_slice needs 'partition' and non-negative offset/length (line 4)"},
                        {File, 8, CONFIG_FAULT, "entry a: unknown type 'linx'"},
                        {File, 6, CONFIG_FAULT, "entry a: needs 'path'"},
                        {File, 13, CONFIG_FAULT, "entry a: dt_patch set needs node, prop and a valid value (line 9)"},
                        {File, 18, CONFIG_FAULT_REFUSES,
                         "entry b: kext needs a .kext bundle, relative file paths and valid entry scope"},
                        {File, 21, CONFIG_FAULT, "default entry 'c' not found"},
                    }));
  // The log says what it always said.
  EXPECT_EQ(ConfigMessages()[1], "[ui] layout 'tall' is not auto, landscape or portrait");
}

// ConfigError is called directly here, outside loading, with no fault file set.
TEST_F(ConfigFaultTest, AFaultOfNoLineAndOfNoFileSaySo) {
  BootConfig &Config = Load("version = 1\n[[entry]]\nid = \"a\"\npath = \"a.efi\"\n");
  ConfigError(&Config, "no entries defined");
  EXPECT_EQ(Faults, (std::vector<Observed>{{"", 0, CONFIG_FAULT, "no entries defined"}}));
}

}  // namespace
