#include "sim/SimBlockDevice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "efi/Guids.h"
#include "sim/HostRuntime.h"
#include "sim/SimProtocolDatabase.h"

namespace {

template <auto Method>
using BlockThunk = SimMethodThunk<EFI_BLOCK_IO_PROTOCOL, Method>;

// The range [Offset, Offset + Size) lies within Total bytes.
bool Within(UINT64 Offset, UINT64 Size, UINT64 Total) { return Offset <= Total && Size <= Total - Offset; }

}  // namespace

std::shared_ptr<SimBlockStorage> SimBlockStorage::OpenFile(const std::filesystem::path &Path, bool Writable, std::string *Error) {
  const int Fd = open(Path.c_str(), (Writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  struct stat Info;
  if (Fd < 0 || fstat(Fd, &Info) != 0 || !S_ISREG(Info.st_mode)) {
    *Error = Path.string() + ": " + (Fd < 0 ? std::strerror(errno) : "not a regular file");
    if (Fd >= 0) {
      close(Fd);
    }
    return nullptr;
  }
  std::shared_ptr<SimBlockStorage> Storage(new SimBlockStorage());
  Storage->Fd_ = Fd;
  Storage->FileSize_ = static_cast<UINT64>(Info.st_size);
  Storage->FileWritable_ = Writable;
  return Storage;
}

SimBlockStorage::~SimBlockStorage() {
  if (Fd_ >= 0) {
    close(Fd_);
  }
}

UINT64 SimBlockStorage::Size() const { return Fd_ >= 0 ? FileSize_ : Bytes_.size(); }

std::vector<UINT8> &SimBlockStorage::Bytes() {
  if (Fd_ >= 0) {
    SimFatal("Bytes() of a block storage that is a host file");
  }
  return Bytes_;
}

bool SimBlockStorage::Read(UINT64 Offset, UINTN Size, VOID *Buffer) const {
  if (!Within(Offset, Size, this->Size())) {
    return false;
  }
  if (Fd_ < 0) {
    std::memcpy(Buffer, Bytes_.data() + Offset, Size);
    return true;
  }
  return pread(Fd_, Buffer, Size, static_cast<off_t>(Offset)) == static_cast<ssize_t>(Size);
}

bool SimBlockStorage::Write(UINT64 Offset, UINTN Size, const VOID *Buffer) {
  if (!Writable() || !Within(Offset, Size, this->Size())) {
    return false;
  }
  if (Fd_ < 0) {
    std::memcpy(Bytes_.data() + Offset, Buffer, Size);
    return true;
  }
  return pwrite(Fd_, Buffer, Size, static_cast<off_t>(Offset)) == static_cast<ssize_t>(Size);
}

SimBlockDevice::SimBlockDevice(SimProtocolDatabase &Protocols, std::shared_ptr<SimBlockStorage> Storage, const SimDevicePath &Path,
                               const SimBlockDeviceOptions &Options, const EFI_PARTITION_INFO_PROTOCOL *Info)
    : Protocols_(Protocols), Storage_(std::move(Storage)), Options_(Options), Path_(Path) {
  const UINT64 Total = Storage_->Size();
  if (Options_.Offset > Total) {
    SimFatal("a block device starting at %llu of a storage of %llu bytes", static_cast<unsigned long long>(Options_.Offset),
             static_cast<unsigned long long>(Total));
  }
  if (Options_.Size == 0 || Options_.Size > Total - Options_.Offset) {
    Options_.Size = Total - Options_.Offset;
  }
  std::memset(&Media_, 0, sizeof(Media_));
  Media_.MediaId = Options_.MediaId;
  Media_.RemovableMedia = Options_.RemovableMedia;
  Media_.MediaPresent = TRUE;
  Media_.LogicalPartition = Options_.LogicalPartition;
  Media_.ReadOnly = Options_.ReadOnly || !Storage_->Writable();
  Media_.BlockSize = Options_.BlockSize;
  Media_.IoAlign = Options_.IoAlign;
  const UINT64 Blocks = Options_.BlockSize == 0 ? 0 : Options_.Size / Options_.BlockSize;
  Media_.LastBlock = Blocks == 0 ? 0 : Blocks - 1;

  Bound_.Self = this;
  EFI_BLOCK_IO_PROTOCOL &BlockIo = Bound_.Interface;
  BlockIo.Revision = EFI_BLOCK_IO_PROTOCOL_REVISION3;
  BlockIo.Media = &Media_;
  BlockIo.Reset = BlockThunk<&SimBlockDevice::Reset>::Call;
  BlockIo.ReadBlocks = BlockThunk<&SimBlockDevice::ReadBlocks>::Call;
  BlockIo.WriteBlocks = BlockThunk<&SimBlockDevice::WriteBlocks>::Call;
  BlockIo.FlushBlocks = BlockThunk<&SimBlockDevice::FlushBlocks>::Call;

  std::memset(&Info_, 0, sizeof(Info_));
  std::vector<SimProtocolPair> Pairs = {{&gEfiBlockIoProtocolGuid, &BlockIo}, {&gEfiDevicePathProtocolGuid, Path_.Get()}};
  if (Info != nullptr) {
    Info_ = *Info;
    HasInfo_ = true;
    Pairs.push_back({&gEfiPartitionInfoProtocolGuid, &Info_});
  }
  if (EFI_ERROR(Protocols_.InstallMultipleProtocolInterfaces(&Handle_, Pairs))) {
    SimFatal("cannot install a block device (is its device path taken?)");
  }
}

SimBlockDevice::~SimBlockDevice() {
  std::vector<SimProtocolPair> Pairs = {{&gEfiBlockIoProtocolGuid, &Bound_.Interface}, {&gEfiDevicePathProtocolGuid, Path_.Get()}};
  if (HasInfo_) {
    Pairs.push_back({&gEfiPartitionInfoProtocolGuid, &Info_});
  }
  Protocols_.UninstallMultipleProtocolInterfaces(Handle_, Pairs);
}

UINTN SimBlockDevice::CountOf(SimBlockOperation Operation) const {
  UINTN Count = 0;
  for (const SimBlockRequest &Request : Requests_) {
    Count += Request.Operation == Operation ? 1 : 0;
  }
  return Count;
}

EFI_STATUS SimBlockDevice::Record(SimBlockOperation Operation, UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, EFI_STATUS Status) {
  Requests_.push_back(SimBlockRequest{Operation, MediaId, Lba, BufferSize, Status});
  return Status;
}

// The checks of a disk driver, in the order EDK II's make them.
EFI_STATUS SimBlockDevice::Check(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, const VOID *Buffer) const {
  if (MediaId != Media_.MediaId) {
    return EFI_MEDIA_CHANGED;
  }
  if (Buffer == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  if (Media_.BlockSize == 0) {
    return EFI_DEVICE_ERROR;
  }
  if (BufferSize % Media_.BlockSize != 0) {
    return EFI_BAD_BUFFER_SIZE;
  }
  const UINT64 Blocks = BufferSize / Media_.BlockSize;
  if (Lba > Media_.LastBlock || (Blocks != 0 && Blocks - 1 > Media_.LastBlock - Lba)) {
    return EFI_INVALID_PARAMETER;
  }
  if (Media_.IoAlign > 1 && reinterpret_cast<uintptr_t>(Buffer) % Media_.IoAlign != 0) {
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

EFI_STATUS SimBlockDevice::Reset(BOOLEAN ExtendedVerification) {
  (void)ExtendedVerification;
  return Record(SIM_BLOCK_RESET, Media_.MediaId, 0, 0, EFI_SUCCESS);
}

EFI_STATUS SimBlockDevice::ReadBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status = Check(MediaId, Lba, BufferSize, Buffer);
  if (Status == EFI_SUCCESS && BufferSize != 0 &&
      !Storage_->Read(Options_.Offset + Lba * Media_.BlockSize, BufferSize, Buffer)) {
    Status = EFI_DEVICE_ERROR;
  }
  return Record(SIM_BLOCK_READ, MediaId, Lba, BufferSize, Status);
}

EFI_STATUS SimBlockDevice::WriteBlocks(UINT32 MediaId, EFI_LBA Lba, UINTN BufferSize, VOID *Buffer) {
  EFI_STATUS Status = Media_.ReadOnly ? EFI_WRITE_PROTECTED : Check(MediaId, Lba, BufferSize, Buffer);
  if (Status == EFI_SUCCESS && BufferSize != 0 &&
      !Storage_->Write(Options_.Offset + Lba * Media_.BlockSize, BufferSize, Buffer)) {
    Status = EFI_DEVICE_ERROR;
  }
  return Record(SIM_BLOCK_WRITE, MediaId, Lba, BufferSize, Status);
}

EFI_STATUS SimBlockDevice::FlushBlocks() {
  return Record(SIM_BLOCK_FLUSH, Media_.MediaId, 0, 0, EFI_SUCCESS);
}
