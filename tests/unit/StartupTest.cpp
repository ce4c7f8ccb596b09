// Start-up: the load-option marker, the start line, the first phases.
#include <string>
#include <vector>

#include "app/ConnectAll.h"
#include "efi/ApplicationEntry.h"
#include "efi/Globals.h"
#include "tests/unit/TestSupport.h"

namespace {

std::vector<UINT8> Utf16Bytes(const std::u16string &Text, bool WithZero) {
  std::vector<UINT8> Bytes;
  for (char16_t Char : Text) {
    Bytes.push_back(static_cast<UINT8>(Char & 0xFF));
    Bytes.push_back(static_cast<UINT8>(Char >> 8));
  }
  if (WithZero) {
    Bytes.push_back(0);
    Bytes.push_back(0);
  }
  return Bytes;
}

struct MarkerCase {
  const char *Name;
  std::vector<UINT8> Options;
  bool BootOption;
};

std::vector<MarkerCase> MarkerCases() {
  std::vector<UINT8> Marker = Utf16Bytes(u"tolvar:firmware", true);
  std::vector<UINT8> Longer = Marker;
  for (UINT8 Byte : {UINT8('x'), UINT8(0), UINT8('y'), UINT8(0), UINT8('z'), UINT8(0), UINT8(0), UINT8(0)}) {
    Longer.push_back(Byte);
  }
  std::vector<UINT8> OtherEnd = Utf16Bytes(u"tolvar:firmwarex", false);
  const std::string AsciiText = "tolvar:firmware";
  std::vector<UINT8> Ascii(AsciiText.begin(), AsciiText.end());
  Ascii.resize(32, 0);
  return {
      {"marker with its zero, 32 bytes", Marker, true},
      {"marker followed by 8 more bytes", Longer, true},
      {"marker without its zero, 30 bytes", Utf16Bytes(u"tolvar:firmware", false), false},
      {"32 bytes with another character in place of the zero", OtherEnd, false},
      {"the marker as ASCII", Ascii, false},
      {"no load options", {}, false},
  };
}

class StartupTest : public SimTest {};

TEST_F(StartupTest, LoadOptionMarkerDecidesStartLineAndStatus) {
  for (const MarkerCase &Case : MarkerCases()) {
    SCOPED_TRACE(Case.Name);
    Sim.SetLoadOptions(Case.Options.empty() ? nullptr : Case.Options.data(), static_cast<UINT32>(Case.Options.size()));
    size_t Before = Sim.SerialWrites().size();

    EFI_STATUS Status = ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

    std::vector<std::string> Writes = Sim.SerialWrites();
    ASSERT_GT(Writes.size(), Before);
    std::string Expected = std::string("TOLVAR: Tolvar 0.1.0 starting as ") +
                           (Case.BootOption ? "firmware boot option" : "application") + ", firmware EDK II rev 0x10000\r\n";
    EXPECT_EQ(Writes[Before], Expected);
    EXPECT_EQ(Status, Case.BootOption ? EFI_ABORTED : EFI_SUCCESS);
  }
}

TEST_F(StartupTest, WithoutLoadedImageStartsAsApplication) {
  std::vector<UINT8> Marker = Utf16Bytes(u"tolvar:firmware", true);
  Sim.SetLoadOptions(Marker.data(), static_cast<UINT32>(Marker.size()));
  Sim.RemoveLoadedImage();

  EXPECT_EQ(ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(LogLines().at(0), "Tolvar 0.1.0 starting as application, firmware EDK II rev 0x10000");
}

TEST_F(StartupTest, NullFirmwareVendorShowsQuestionMark) {
  Sim.SetFirmwareVendor(nullptr);
  Sim.SetFirmwareRevision(0x20250812);

  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  EXPECT_EQ(LogLines().at(0), "Tolvar 0.1.0 starting as application, firmware ? rev 0x20250812");
}

TEST_F(StartupTest, WatchdogIsDisabledFirst) {
  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  ASSERT_GE(Sim.WatchdogCallCount(), 1u);
  EXPECT_EQ(Sim.WatchdogTimeout(), 0u);
  EXPECT_EQ(Sim.LastWatchdogCall().DataSize, 0u);
  EXPECT_EQ(Sim.LastWatchdogCall().WatchdogData, nullptr);
}

TEST_F(StartupTest, SummaryLineFollowsStartLine) {
  ApplicationEntry(Sim.ImageHandle(), Sim.SystemTable());

  std::vector<std::string> Lines = LogLines();
  bool Found = false;
  for (const std::string &Line : Lines) {
    if (Line.rfind("config: ", 0) == 0 && Line.find(" entries, ") != std::string::npos) {
      EXPECT_NE(Line.find(" drivers, "), std::string::npos) << Line;
      EXPECT_NE(Line.find(" dt patches, "), std::string::npos) << Line;
      EXPECT_NE(Line.find(" acpi tables, "), std::string::npos) << Line;
      EXPECT_NE(Line.find(" kits loaded, "), std::string::npos) << Line;
      Found = true;
    }
  }
  EXPECT_TRUE(Found);
}

TEST_F(StartupTest, ConnectAllConnectsEveryHandleRecursivelyInOrder) {
  std::vector<EFI_HANDLE> Offered;
  Sim.AddDriver([&](EFI_HANDLE Controller) {
    Offered.push_back(Controller);
    return EFI_UNSUPPORTED;
  });
  size_t Before = Sim.ConnectCalls().size();

  ConnectAllControllers();

  UINTN Count = 0;
  EFI_HANDLE *Handles = nullptr;
  ASSERT_EQ(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, &Handles), EFI_SUCCESS);
  ASSERT_EQ(Sim.ConnectCalls().size() - Before, Count);
  for (UINTN Index = 0; Index < Count; Index++) {
    const SimConnectCall &Call = Sim.ConnectCalls()[Before + Index];
    EXPECT_EQ(Call.ControllerHandle, Handles[Index]);
    EXPECT_TRUE(Call.DriverImageHandles.empty());
    EXPECT_EQ(Call.RemainingDevicePath, nullptr);
    EXPECT_TRUE(Call.Recursive);
  }
  gBS->FreePool(Handles);
}

}  // namespace
