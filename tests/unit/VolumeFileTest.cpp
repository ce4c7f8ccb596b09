// Opening and reading whole files from volumes: what the caller gets on
// success and on every failure, and that nothing stays open or allocated
// whichever way a read ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/VolumeFile.h"
#include "efi/Globals.h"
#include "efi/Memory.h"
#include "sim/SimFirmware.h"
#include "sim/SimText.h"
#include "sim/SimVolume.h"
#include "tests/unit/TestSupport.h"

namespace {

// Exercises ReadVolumeFile, OpenVolumeFile and ReadDirectoryNames on simulated volumes whose
// sizes, faults and allocations the tests control. Most tests go through the fixture's Read, which
// calls ReadVolumeFile, copies what it returned and frees the buffer, so a test holds only plain
// values. Whatever a test does, TearDown then compares open handles and live pool blocks with the
// starting state. Faults and failing allocations stay armed until cleared, so loops clear them in
// each round.
const char kConfigText[] = "version = 1\n[boot]\ntimeout = 5\n";

// What ReadVolumeFile handed out, copied, with the buffer freed.
struct ReadResult {
  EFI_STATUS Status;
  // Tells an empty file, which has a buffer and Size 0, from a failure, which has neither.
  bool BufferNull;
  UINTN Size;
  std::string Data;      // Size bytes
  bool ZeroAfterData;    // the byte after them
  UINTN AllocatedBytes;  // of the buffer's pool block
};

class VolumeFileTest : public SimTest {
 protected:
  VolumeFileTest() : Volume(Sim.Protocols()) {
    Volume.AddFile("\\EFI\\Tolvar\\tolvar.toml", kConfigText);
    Volume.AddFile("\\EFI\\Tolvar\\empty.txt", "");
    Volume.AddDirectory("\\EFI\\Tolvar\\Kits");
  }

  // Runs while Volume still exists, so its handles can be counted. A test must close each file it
  // opened and free each buffer it received, or it fails here.
  void TearDown() override {
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << "still open: " << testing::PrintToString(Volume.OpenHandlePaths());
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Sim.Pool().LeakReport();
  }

  ReadResult Read(EFI_HANDLE Handle, const CHAR16 *Path, UINT64 Cap = FILE_CAP_CONFIG) {
    VOID *Buffer = reinterpret_cast<VOID *>(0x1);  // garbage the call must overwrite
    // Garbage like the pointer above: a failure path that leaves the outputs alone shows up as
    // 12345 or a non-null buffer.
    UINTN Size = 12345;
    ReadResult Result = {};
    Result.Status = ReadVolumeFile(Handle, Path, Cap, &Buffer, &Size);
    Result.BufferNull = Buffer == nullptr;
    Result.Size = Size;
    if (Buffer != nullptr) {
      // Looks the buffer up in the simulated pool, which gives the true size of its allocation. A
      // pointer the pool does not know gives 0, and then ZeroAfterData stays false.
      const SimPoolBlock *Block = Sim.Pool().FindPoolBlock(Buffer);
      Result.AllocatedBytes = Block != nullptr ? Block->Size : 0;
      Result.Data.assign(static_cast<const char *>(Buffer), Size);
      // The size comparison comes first so that the byte after the data is read only when the
      // block really reaches that far.
      Result.ZeroAfterData = Result.AllocatedBytes > Size && static_cast<const UINT8 *>(Buffer)[Size] == 0;
      FreePool(Buffer);
    }
    return Result;
  }

  SimVolume Volume;
  // Must stay declared after Volume: members are initialised in that order, so pool blocks taken
  // by building the volume are part of the baseline and do not count as leaks.
  UINTN PoolBefore = Sim.Pool().LivePoolCount();
};

TEST_F(VolumeFileTest, ReadsTheWholeFileFollowedByAZeroByte) {
  const ReadResult Result = Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml");
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Data, kConfigText);
  // sizeof counts the literal's own terminator. The text has 31 characters, so Size is 31 and the
  // block is 32 bytes, one more for the zero.
  EXPECT_EQ(Result.Size, sizeof(kConfigText) - 1);
  EXPECT_EQ(Result.AllocatedBytes, sizeof(kConfigText));
  EXPECT_TRUE(Result.ZeroAfterData);
  // One Read call into one buffer of the exact size.
  EXPECT_EQ(Volume.FileReadCount(), 1u);
}

TEST_F(VolumeFileTest, NamesMatchWithoutRegardToCase) {
  const ReadResult Result = Read(Volume.Handle(), u"\\efi\\TOLVAR\\Tolvar.Toml");
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_EQ(Result.Data, kConfigText);
}

TEST_F(VolumeFileTest, EmptyFileGivesSizeZeroAndOneZeroByte) {
  const ReadResult Result = Read(Volume.Handle(), u"\\EFI\\Tolvar\\empty.txt");
  ASSERT_EQ(Result.Status, EFI_SUCCESS);
  EXPECT_FALSE(Result.BufferNull);
  EXPECT_EQ(Result.Size, 0u);
  EXPECT_EQ(Result.AllocatedBytes, 1u);
  EXPECT_TRUE(Result.ZeroAfterData);
}

// The cap is inclusive: 6 bytes against 5 are refused, while a size equal to the cap goes on. The
// exception is a size of all ones, refused even under an equal cap, since one more byte for the
// trailing zero would wrap round to 0.
TEST_F(VolumeFileTest, FilesAboveTheirCapAreRefusedWithALineBeforeAnythingIsAllocated) {
  // A volume of its own, because the file's claimed size differs from the five bytes it really
  // holds.
  SimVolume Damaged(Sim.Protocols());
  Damaged.AddFile("\\initrd", "small");
  struct {
    UINT64 Claimed;  // the size the file system reports
    UINT64 Cap;
    EFI_STATUS Status;
    std::vector<std::string> Log;
  } Cases[] = {
      {6, 5, EFI_BAD_BUFFER_SIZE, {"file \\initrd is 6 bytes, more than the 5 allowed"}},
      {FILE_CAP_INITRD + 1, FILE_CAP_INITRD, EFI_BAD_BUFFER_SIZE,
       {"file \\initrd is 1073741825 bytes, more than the 1073741824 allowed"}},
      {~0ULL, ~0ULL, EFI_BAD_BUFFER_SIZE, {"file \\initrd is 18446744073709551615 bytes, more than the 18446744073709551615 allowed"}},
      // At the cap the read goes ahead as far as the buffer, whose
      // allocation the test fails rather than take a gigabyte.
      {FILE_CAP_INITRD, FILE_CAP_INITRD, EFI_OUT_OF_RESOURCES, {}},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Claimed);
    const size_t LogBefore = LogLines().size();
    Damaged.ClaimFileSize("\\initrd", Case.Claimed);
    // This also proves the order for the refused cases: had they reached the buffer allocation,
    // the status would be EFI_OUT_OF_RESOURCES and not EFI_BAD_BUFFER_SIZE.
    Sim.Pool().FailAllocation(2);  // the information record, then the buffer
    const ReadResult Result = Read(Damaged.Handle(), u"\\initrd", Case.Cap);
    // The refused cases never use up the armed failure, which would otherwise hit a later
    // allocation.
    Sim.Pool().ClearAllocationFailures();
    EXPECT_EQ(Result.Status, Case.Status);
    EXPECT_TRUE(Result.BufferNull);
    const std::vector<std::string> Log = LogLines();
    EXPECT_EQ(std::vector<std::string>(Log.begin() + static_cast<std::ptrdiff_t>(LogBefore), Log.end()), Case.Log);
  }
  // Neither the refused sizes nor the failed allocation got as far as reading data.
  EXPECT_EQ(Damaged.FileReadCount(), 0u);
  EXPECT_EQ(Damaged.OpenHandleCount(), 0u);
  // Within its cap the file's own bytes come back.
  Damaged.ClaimFileSize("\\initrd", 5);
  EXPECT_EQ(Read(Damaged.Handle(), u"\\initrd", 5).Data, "small");
}

// UEFI lets a directory be opened and read like a file, returning its entries, so the reader has
// to notice the kind itself. The count at the end shows that it does so before any Read call. The
// root directory is covered too.
TEST_F(VolumeFileTest, DirectoryIsNotFoundRatherThanEmpty) {
  for (const CHAR16 *Path : {u"\\EFI\\Tolvar\\Kits", u"\\EFI\\Tolvar", u"\\"}) {
    const ReadResult Result = Read(Volume.Handle(), Path);
    EXPECT_EQ(Result.Status, EFI_NOT_FOUND);
    EXPECT_TRUE(Result.BufferNull);
    EXPECT_EQ(Result.Size, 0u);
  }
  EXPECT_EQ(Volume.FileReadCount(), 0u);
}

// A name too long for the usual record is read with a buffer of its own
// size, and the names after it are listed too.
TEST_F(VolumeFileTest, ANameLongerThanTheUsualRecordDoesNotEndTheList) {
  const std::string Long(300, 'l');
  Volume.AddFile("\\dir\\a.txt", "a");
  Volume.AddFile("\\dir\\" + Long, "long");
  Volume.AddFile("\\dir\\z.txt", "z");
  DirectoryNameList Names;
  ASSERT_EQ(ReadDirectoryNames(Volume.Handle(), u"\\dir", &Names), EFI_SUCCESS);
  std::vector<std::string> Listed;
  for (UINTN Index = 0; Index < Names.Count(); Index++) {
    Listed.push_back(SimUtf16ToUtf8(Names[Index]));
  }
  // Having z.txt in the list is the point: the long name must neither end the listing nor be
  // dropped or cut.
  EXPECT_EQ(Listed, (std::vector<std::string>{"a.txt", Long, "z.txt"}));
}

// A path that goes on below a regular file gives the same status as a missing one. A null handle
// is EFI_NOT_FOUND too, whereas a real handle that lacks a file system is EFI_UNSUPPORTED.
TEST_F(VolumeFileTest, MissingFilesAndVolumesGiveTheFirmwareStatus) {
  EXPECT_EQ(Read(Volume.Handle(), u"\\EFI\\Tolvar\\missing.toml").Status, EFI_NOT_FOUND);
  EXPECT_EQ(Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml\\x").Status, EFI_NOT_FOUND);
  EXPECT_EQ(Read(nullptr, u"\\EFI\\Tolvar\\tolvar.toml").Status, EFI_NOT_FOUND);
  // A handle without a file system: HandleProtocol's answer.
  EXPECT_EQ(Read(Sim.ImageHandle(), u"\\EFI\\Tolvar\\tolvar.toml").Status, EFI_UNSUPPORTED);
  const ReadResult Result = Read(nullptr, u"\\x");
  EXPECT_TRUE(Result.BufferNull);
  EXPECT_EQ(Result.Size, 0u);
}

struct FaultCase {
  const char *Name;
  SimFileOperation Operation;
  EFI_STATUS Injected;
  // How many matching operations succeed before the fault strikes. File information is asked for
  // twice, first for the record's size and then for the record, so 1 lets the size query pass and
  // fails the second call.
  UINTN Skip;
  // Differs from Injected for the information calls: whatever status they fail with, the caller
  // sees EFI_DEVICE_ERROR. Failures to open the volume or file and to read the data are passed on
  // unchanged.
  EFI_STATUS Expected;
};

const FaultCase kFaultCases[] = {
    {"volume cannot be opened", SIM_FILE_OPEN_VOLUME, EFI_NO_MEDIA, 0, EFI_NO_MEDIA},
    {"file cannot be opened", SIM_FILE_OPEN, EFI_ACCESS_DENIED, 0, EFI_ACCESS_DENIED},
    {"size query fails", SIM_FILE_GET_INFO, EFI_UNSUPPORTED, 0, EFI_DEVICE_ERROR},
    {"size query fails with a device error", SIM_FILE_GET_INFO, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR},
    {"information cannot be read", SIM_FILE_GET_INFO, EFI_VOLUME_CORRUPTED, 1, EFI_DEVICE_ERROR},
    {"data cannot be read", SIM_FILE_READ, EFI_VOLUME_CORRUPTED, 0, EFI_VOLUME_CORRUPTED},
    {"data read fails with a device error", SIM_FILE_READ, EFI_DEVICE_ERROR, 0, EFI_DEVICE_ERROR},
};

TEST_F(VolumeFileTest, EveryFailureLeavesNothingOpenAndNothingAllocated) {
  for (const FaultCase &Case : kFaultCases) {
    Volume.InjectFault(Case.Operation, Case.Injected, "\\EFI\\Tolvar\\tolvar.toml", Case.Skip);
    const ReadResult Result = Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml");
    // Cleared in every round, so that a fault cannot reach into the next case.
    Volume.ClearFaults();
    EXPECT_EQ(Result.Status, Case.Expected) << Case.Name;
    EXPECT_TRUE(Result.BufferNull) << Case.Name;
    EXPECT_EQ(Result.Size, 0u) << Case.Name;
    // TearDown would find a leak as well, but only after the loop; checking here names the case
    // that caused it.
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << Case.Name;
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << Case.Name << "\n" << Sim.Pool().LeakReport();
  }
}

TEST_F(VolumeFileTest, FaultOnAnotherFileDoesNotDisturbTheRead) {
  Volume.InjectFault(SIM_FILE_READ, EFI_DEVICE_ERROR, "\\EFI\\Tolvar\\empty.txt");
  EXPECT_EQ(Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml").Status, EFI_SUCCESS);
  // The second read shows that the fault was armed all along and that the first one succeeded
  // because of its path.
  EXPECT_EQ(Read(Volume.Handle(), u"\\EFI\\Tolvar\\empty.txt").Status, EFI_DEVICE_ERROR);
}

// Each allocation ReadVolumeFile makes fails in turn. The information
// record's failure is a device error, the data buffer's a lack of memory;
// neither leaves a buffer, an allocation or an open file behind.
TEST_F(VolumeFileTest, AllocationFailureSweepLeaksNothing) {
  // A successful read is measured first; its number of allocations sets how far the sweep below
  // goes.
  const UINTN CountBefore = Sim.Pool().AllocationCount();
  ASSERT_EQ(Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml").Status, EFI_SUCCESS);
  const UINTN Allocations = Sim.Pool().AllocationCount() - CountBefore;
  ASSERT_EQ(Allocations, 2u);  // the information record and the data

  std::vector<EFI_STATUS> Statuses;
  for (UINTN K = 1; K <= Allocations; K++) {
    Sim.Pool().FailAllocation(K);
    const UINTN InjectedBefore = Sim.Pool().InjectedFailureCount();
    const ReadResult Result = Read(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml");
    // Makes sure the failure was really hit. Otherwise a round could pass through an undisturbed
    // read and prove nothing.
    EXPECT_EQ(Sim.Pool().InjectedFailureCount(), InjectedBefore + 1) << "allocation " << K;
    Sim.Pool().ClearAllocationFailures();
    Statuses.push_back(Result.Status);
    EXPECT_TRUE(Result.BufferNull) << "allocation " << K;
    EXPECT_EQ(Result.Size, 0u) << "allocation " << K;
    EXPECT_EQ(Volume.OpenHandleCount(), 0u) << "allocation " << K;
    EXPECT_EQ(Sim.Pool().LivePoolCount(), PoolBefore) << "allocation " << K << "\n" << Sim.Pool().LeakReport();
  }
  EXPECT_EQ(Statuses, (std::vector<EFI_STATUS>{EFI_DEVICE_ERROR, EFI_OUT_OF_RESOURCES}));
}

TEST_F(VolumeFileTest, OpenVolumeFileOpensFilesAndDirectoriesAndClosesTheRoot) {
  for (const CHAR16 *Path : {u"\\EFI\\Tolvar\\tolvar.toml", u"\\EFI\\Tolvar\\Kits"}) {
    EFI_FILE_PROTOCOL *File = nullptr;
    ASSERT_EQ(OpenVolumeFile(Volume.Handle(), Path, &File), EFI_SUCCESS);
    ASSERT_NE(File, nullptr);
    // Only the file itself is left open; the root went at once.
    EXPECT_EQ(Volume.OpenHandleCount(), 1u);
    EXPECT_EQ(File->Close(File), EFI_SUCCESS);
  }
  // Two opens per path, the root and then the target, for two paths.
  EXPECT_EQ(Volume.OpenCount(), 4u);
}

TEST_F(VolumeFileTest, OpenVolumeFileFailuresLeaveNoFile) {
  // Set to garbage before the call, so the null afterwards must come from OpenVolumeFile itself.
  EFI_FILE_PROTOCOL *File = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1);
  EXPECT_EQ(OpenVolumeFile(nullptr, u"\\EFI\\BOOT\\BOOTAA64.EFI", &File), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  File = reinterpret_cast<EFI_FILE_PROTOCOL *>(0x1);
  EXPECT_EQ(OpenVolumeFile(Volume.Handle(), u"\\EFI\\BOOT\\BOOTAA64.EFI", &File), EFI_NOT_FOUND);
  EXPECT_EQ(File, nullptr);
  EXPECT_EQ(OpenVolumeFile(Sim.ImageHandle(), u"\\EFI\\BOOT\\BOOTAA64.EFI", &File), EFI_UNSUPPORTED);
  // No path is given, since opening a volume does not involve one.
  Volume.InjectFault(SIM_FILE_OPEN_VOLUME, EFI_MEDIA_CHANGED);
  EXPECT_EQ(OpenVolumeFile(Volume.Handle(), u"\\EFI\\Tolvar\\tolvar.toml", &File), EFI_MEDIA_CHANGED);
  EXPECT_EQ(File, nullptr);
}

TEST_F(VolumeFileTest, ReadsFromAHostFolder) {
  // mkdtemp replaces the X characters in place, so the string must be modifiable, and the folder's
  // name can be taken from it only after the call.
  std::string Template = (std::filesystem::temp_directory_path() / "tolvar-volume-XXXXXX").string();
  ASSERT_NE(mkdtemp(Template.data()), nullptr);
  const std::filesystem::path Folder = Template;
  std::filesystem::create_directories(Folder / "EFI" / "BOOT");
  {
    // The length is given because the content has a zero byte in the middle, where a plain literal
    // would end. The unnamed stream is closed at the end of this statement, so the file is
    // complete before the volume opens it.
    std::ofstream(Folder / "EFI" / "BOOT" / "BOOTAA64.EFI", std::ios::binary) << std::string("MZ\0\x01", 4);
  }
  {
    // The inner block ends the volume's life before its folder is deleted.
    SimVolume Host(Sim.Protocols(), Folder);
    VOID *Buffer = nullptr;
    UINTN Size = 0;
    // The path is in lower case and the file on disk in upper case, so names must match without
    // regard to case even where the host's file system tells them apart.
    ASSERT_EQ(ReadVolumeFile(Host.Handle(), u"\\efi\\boot\\bootaa64.efi", FILE_CAP_EXECUTABLE, &Buffer, &Size), EFI_SUCCESS);
    EXPECT_EQ(std::string(static_cast<const char *>(Buffer), Size), std::string("MZ\0\x01", 4));
    FreePool(Buffer);
    EXPECT_EQ(ReadVolumeFile(Host.Handle(), u"\\EFI\\BOOT", FILE_CAP_EXECUTABLE, &Buffer, &Size), EFI_NOT_FOUND);
    EXPECT_EQ(Host.OpenHandleCount(), 0u);
  }
  std::filesystem::remove_all(Folder);
}

}  // namespace
