// Partition information protocol: what the partition driver knows of each
// partition it publishes, with the GPT entry or MBR record it came from.
#pragma once

#include "efi/Types.h"

#define EFI_PARTITION_INFO_PROTOCOL_REVISION 0x00010000

#define PARTITION_TYPE_OTHER 0x00
#define PARTITION_TYPE_MBR 0x01
#define PARTITION_TYPE_GPT 0x02

// Characters of a GPT entry's name field; the name need not be terminated.
#define GPT_PARTITION_NAME_LENGTH 36

#pragma pack(push, 1)
struct MBR_PARTITION_RECORD {
  UINT8 BootIndicator;
  UINT8 StartHead;
  UINT8 StartSector;
  UINT8 StartTrack;
  UINT8 OSIndicator;
  UINT8 EndHead;
  UINT8 EndSector;
  UINT8 EndTrack;
  UINT8 StartingLBA[4];
  UINT8 SizeInLBA[4];
};

struct EFI_PARTITION_ENTRY {
  EFI_GUID PartitionTypeGUID;
  EFI_GUID UniquePartitionGUID;
  EFI_LBA StartingLBA;
  EFI_LBA EndingLBA;
  UINT64 Attributes;
  CHAR16 PartitionName[GPT_PARTITION_NAME_LENGTH];
};

struct EFI_PARTITION_INFO_PROTOCOL {
  UINT32 Revision;
  UINT32 Type;  // PARTITION_TYPE_*
  UINT8 System;  // 1 for the EFI system partition
  UINT8 Reserved[7];
  union {
    MBR_PARTITION_RECORD Mbr;
    EFI_PARTITION_ENTRY Gpt;
  } Info;
};
#pragma pack(pop)

static_assert(sizeof(EFI_PARTITION_ENTRY) == 128, "a GPT entry is 128 bytes");
