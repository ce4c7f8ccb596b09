// The lines the serial log gives about the configuration in use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ConfigSummary.h"
#include "tests/unit/ConfigTestSupport.h"

namespace {

class ConfigSummaryTest : public ConfigTest {};

TEST_F(ConfigSummaryTest, CountsThenOneLinePerEntryWithItsFlags) {
  BootConfig &Config = Load(
      "version = 1\n"
      "[boot]\n"
      "default = \"linux\"\n"
      "fallback = 0\n"
      "[[block_slice]]\n"
      "partition = \"userdata\"\n"
      "[acpi]\n"
      "add = [\"a.aml\", \"b.aml\"]\n"
      "[[entry]]\n"
      "id = \"win\"\n"
      "path = \"/EFI/Microsoft/Boot/bootmgfw.efi\"\n"
      "[[entry]]\n"
      "id = \"linux\"\n"
      "title = \"Linux\"\n"
      "type = \"linux\"\n"
      "path = \"Image\"\n"
      "confirm = \"Sure?\"\n"
      "[[entry]]\n"
      "type = \"xnu\"\n"
      "[[entry]]\n"
      "title = \"Off\"\n"
      "type = \"action\"\n"
      "action = \"shutdown\"\n");
  const size_t Before = ConfigMessages().size();

  LogConfigSummary(&Config, Config.DefaultIndex);

  std::vector<std::string> Lines = ConfigMessages();
  Lines.erase(Lines.begin(), Lines.begin() + Before);
  EXPECT_EQ(Lines, (std::vector<std::string>{
                       "4 entries, 0 drivers, 0 dt patches, 2 acpi tables, 1 slices, 0 kits loaded, 0 skipped",
                       "entry 0 'win' efi \\EFI\\Microsoft\\Boot\\bootmgfw.efi (fallback)",
                       "entry 1 'Linux' linux \\EFI\\Tolvar\\Image (default, confirm)",
                       "entry 2 'Untitled' xnu -",
                       "entry 3 'Off' action shutdown",
                   }));
}

}  // namespace
