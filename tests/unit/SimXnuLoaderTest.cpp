// The simulated XNU loader itself: what it records and prints of a request
// it is handed directly, including requests the boot manager must never
// build, and that it goes away with its protocol.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "efi/Guids.h"
#include "efi/Owners.h"
#include "sim/SimXnuLoader.h"
#include "tests/unit/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

class SimXnuLoaderTest : public SimTest {};

TEST_F(SimXnuLoaderTest, BuffersWithoutTheirZeroAndAMissingArrayShowInTheText) {
  SimXnuLoader Loader(Sim, 0x00030000, EFI_DEVICE_ERROR);
  XNU_LOADER_PROTOCOL *Found = nullptr;
  ASSERT_EQ(LocateProtocolOf(&Found), EFI_SUCCESS);
  ASSERT_EQ(Found, Loader.Protocol());

  UINT8 Plist[4] = {'a', 'b', 'c', 'X'};  // three bytes handed over, no zero behind them
  UINT8 Ramdisk[3] = {1, 2, 0};
  XNU_STAGED_KEXT Kext = {const_cast<CHAR16 *>(u"\\B.kext"), const_cast<CHAR16 *>(u"\\B.kext\\P"), nullptr, Plist, 3, nullptr, 0};
  XNU_BOOT_REQUEST Request = {};
  Request.KernelPath = const_cast<CHAR16 *>(u"\\k");
  Request.Ramdisk = Ramdisk;
  Request.RamdiskSize = 2;
  Request.StagedKexts = &Kext;
  Request.StagedKextCount = 1;
  EXPECT_EQ(Found->Boot(Found, &Request), EFI_DEVICE_ERROR);

  Request.StagedKexts = nullptr;
  EXPECT_EQ(Found->Boot(Found, &Request), EFI_DEVICE_ERROR);

  ASSERT_EQ(Loader.Requests().size(), 2u);
  const SimXnuRequest &First = Loader.Requests()[0];
  EXPECT_TRUE(First.RamdiskTerminated);
  EXPECT_EQ(First.RamdiskBytes, (std::vector<UINT8>{1, 2}));
  ASSERT_EQ(First.Kexts.size(), 1u);
  EXPECT_FALSE(First.Kexts[0].Terminated);
  EXPECT_EQ(First.Kexts[0].Plist, (std::vector<UINT8>{'a', 'b', 'c'}));
  EXPECT_EQ(First.Text, (Lines{"XnuLoader: boot request to revision 0x00030000", "XnuLoader: volume (no device path)",
                               "XnuLoader: kernel \\k", "XnuLoader: command line (none)", "XnuLoader: device tree (none)",
                               "XnuLoader: ramdisk 2 bytes, crc32 B6CC4292", "XnuLoader: 1 staged kext(s)",
                               "XnuLoader: kext 0 bundle \\B.kext",
                               "XnuLoader: kext 0 plist \\B.kext\\P, 3 bytes, crc32 352441C2 (no zero after)",
                               "XnuLoader: kext 0 executable (none)", "XnuLoader: returning Device Error"}));
  EXPECT_EQ(Loader.Requests()[1].Text[6], "XnuLoader: 1 staged kext(s), no array");
  EXPECT_TRUE(Loader.Requests()[1].Kexts.empty());
  // Written to the serial port as the fixture writes its lines.
  EXPECT_EQ(LogLines().front(), "FIXTURE: XnuLoader: boot request to revision 0x00030000");
}

TEST_F(SimXnuLoaderTest, ItsProtocolGoesWithIt) {
  {
    SimXnuLoader Loader(Sim);
    XNU_LOADER_PROTOCOL *Found = nullptr;
    ASSERT_EQ(LocateProtocolOf(&Found), EFI_SUCCESS);
    EXPECT_EQ(Found->Revision, static_cast<UINT32>(XNU_LOADER_PROTOCOL_REVISION_2));
    Loader.RemoveBootCallback();
    EXPECT_EQ(Found->Boot, nullptr);
  }
  XNU_LOADER_PROTOCOL *Found = nullptr;
  EXPECT_EQ(LocateProtocolOf(&Found), EFI_NOT_FOUND);
}

}  // namespace
