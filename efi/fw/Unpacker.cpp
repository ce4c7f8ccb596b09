// The entry point of tolvar.efi as the firmware loads it: a small image that
// carries the whole application deflated (tools/elf2efi.py --unpacker puts it
// at __ImageEnd), unpacks it into pages of its own, relocates it to where
// they lie, and runs it with this image's handle and system table. The
// firmware verifies this image (Secure Boot) and so everything it carries.
#include <libdeflate.h>

#include "efi/Version.h"
#include "efi/Crc32.h"
#include "efi/Globals.h"
#include "efi/Guids.h"
#include "efi/Memory.h"
#include "efi/Owners.h"
#include "efi/protocols/LoadedImage.h"
#include "efi/protocols/MemoryAttribute.h"

// Where the converter put the packed application (efi/fw/aa64.lds).
extern "C" __attribute__((visibility("hidden"))) const UINT8 __ImageEnd[];

// The packed application's header, followed by the raw deflate stream. The
// stream unpacks to the application's memory image from CodeStart on (code,
// data, its pointers holding link-time addresses; the application is linked
// at 0), ContentSize bytes, and then a table of those pointers: one 16-bit
// step each, in 8-byte units from the previous one (the first from
// CodeStart). Addresses are the application's RVAs.
struct PackedImageHeader {
  UINT32 Magic;            // kPackedImageMagic
  UINT32 ImageSize;        // the application's memory, bss included, from RVA 0
  UINT32 EntryPoint;
  UINT32 CodeStart;        // page-aligned
  UINT32 CodeSize;
  UINT32 ContentSize;      // the bytes unpacked from CodeStart on, code first
  UINT32 PointerCount;     // entries of the pointer table
  UINT32 StreamSize;       // bytes of deflate stream after the header
  UINT32 Crc32;            // of everything the stream unpacks to
  UINT32 HeaderCrc32;      // of the words before this one
};

static const UINT32 kPackedImageMagic = 0x4B505654;  // "TVPK"

// Tools that tell a Tolvar image and its release from its bytes find them
// here: the application's own copy is packed.
__attribute__((used, retain)) static const char kVersionTag[] = TOLVAR_VERSION_TAGGED;

// Makes Size bytes of code just written at Start visible to instruction
// fetch: data cache cleaned to the point of unification, instruction cache
// invalidated, line by line at the sizes CTR_EL0 gives.
static VOID SyncInstructionCache(UINTN Start, UINTN Size) {
  UINT64 CacheType;
  __asm__ volatile("mrs %0, ctr_el0" : "=r"(CacheType));
  const UINTN DataLine = 4U << ((CacheType >> 16) & 0xF);
  const UINTN CodeLine = 4U << (CacheType & 0xF);
  for (UINTN Line = Start & ~(DataLine - 1); Line < Start + Size; Line += DataLine) {
    __asm__ volatile("dc cvau, %0" : : "r"(Line) : "memory");
  }
  __asm__ volatile("dsb ish" : : : "memory");
  for (UINTN Line = Start & ~(CodeLine - 1); Line < Start + Size; Line += CodeLine) {
    __asm__ volatile("ic ivau, %0" : : "r"(Line) : "memory");
  }
  __asm__ volatile("dsb ish\n\tisb" : : : "memory");
}

// The header when it is intact and describes an image that fits in its own
// numbers and a stream within Room bytes; FALSE for a damaged one.
static BOOLEAN ReadHeader(const UINT8 *Packed, UINTN Room, PackedImageHeader *Header) {
  if (Room < sizeof(*Header)) {
    return FALSE;
  }
  CopyMem(Header, Packed, sizeof(*Header));
  if (Crc32(0, Header, sizeof(*Header) - sizeof(Header->HeaderCrc32)) != Header->HeaderCrc32) {
    return FALSE;
  }
  const UINT64 ContentEnd = (UINT64)Header->CodeStart + Header->ContentSize;
  return Header->Magic == kPackedImageMagic && Header->StreamSize <= Room - sizeof(*Header) &&
         Header->CodeStart % EFI_PAGE_SIZE == 0 && Header->CodeSize <= Header->ContentSize &&
         ContentEnd <= Header->ImageSize && Header->EntryPoint >= Header->CodeStart &&
         Header->EntryPoint < (UINT64)Header->CodeStart + Header->CodeSize;
}

// Unpacks the stream at Stream into Out (Size bytes exactly, CRC checked).
static BOOLEAN Inflate(const PackedImageHeader &Header, const UINT8 *Stream, UINT8 *Out, UINTN Size) {
  libdeflate_decompressor *State = libdeflate_alloc_decompressor();
  if (State == nullptr) {
    return FALSE;
  }
  size_t Used = 0;
  size_t Produced = 0;
  const libdeflate_result Result =
      libdeflate_deflate_decompress_ex(State, Stream, Header.StreamSize, Out, Size, &Used, &Produced);
  libdeflate_free_decompressor(State);
  return Result == LIBDEFLATE_SUCCESS && Used == Header.StreamSize && Produced == Size &&
         Crc32(0, Out, Size) == Header.Crc32;
}

// Adds Base to every pointer the table after the content names; FALSE when
// one lies outside the content.
static BOOLEAN Relocate(const PackedImageHeader &Header, UINT8 *Base) {
  UINT8 *Content = Base + Header.CodeStart;
  const UINT8 *Steps = Content + Header.ContentSize;
  UINTN Offset = 0;
  for (UINTN Index = 0; Index < Header.PointerCount; Index++) {
    Offset += 8 * (Steps[2 * Index] | (UINTN)Steps[2 * Index + 1] << 8);
    if (Offset + 8 > Header.ContentSize) {
      return FALSE;
    }
    *reinterpret_cast<UINT64 *>(Content + Offset) += (UINT64)(UINTN)Base;
  }
  return TRUE;
}

static EFI_STATUS Refuse(EFI_STATUS Status, const CHAR16 *Line) {
  if (gST->ConOut != nullptr) {
    gST->ConOut->OutputString(gST->ConOut, const_cast<CHAR16 *>(Line));
  }
  return Status;
}

extern "C" EFI_STATUS EFIAPI _ModuleEntryPoint(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  // libdeflate's state comes from the pool, through the globals.
  EfiLibInitialize(ImageHandle, SystemTable);
  // The stream cannot reach beyond this image.
  EFI_LOADED_IMAGE_PROTOCOL *Self = nullptr;
  if (EFI_ERROR(HandleProtocolOf(ImageHandle, &Self)) || Self == nullptr) {
    return Refuse(EFI_LOAD_ERROR, u"TOLVAR: cannot unpack the image: no loaded image; not started\r\n");
  }
  const UINTN SelfEnd = (UINTN)Self->ImageBase + (UINTN)Self->ImageSize;
  const UINTN Room = SelfEnd > (UINTN)__ImageEnd ? SelfEnd - (UINTN)__ImageEnd : 0;
  PackedImageHeader Header;
  if (!ReadHeader(__ImageEnd, Room, &Header)) {
    return Refuse(EFI_LOAD_ERROR, u"TOLVAR: cannot unpack the image: it is damaged; not started\r\n");
  }

  // Room for the image and, beyond its content, the pointer table while it
  // is read; everything past the content is bss afterwards.
  const UINTN Unpacked = Header.ContentSize + 2 * (UINTN)Header.PointerCount;
  UINTN Span = Header.CodeStart + Unpacked;
  Span = Span > Header.ImageSize ? Span : Header.ImageSize;
  const UINTN Pages = EFI_SIZE_TO_PAGES(Span);
  EFI_PHYSICAL_ADDRESS Address = 0;
  EFI_STATUS Status = gBS->AllocatePages(AllocateAnyPages, EfiLoaderCode, Pages, &Address);
  if (EFI_ERROR(Status)) {
    return Refuse(Status, u"TOLVAR: cannot unpack the image: no memory for it; not started\r\n");
  }
  UINT8 *Base = reinterpret_cast<UINT8 *>((UINTN)Address);
  const UINTN ContentEnd = Header.CodeStart + Header.ContentSize;
  if (!Inflate(Header, __ImageEnd + sizeof(Header), Base + Header.CodeStart, Unpacked) || !Relocate(Header, Base)) {
    gBS->FreePages(Address, Pages);
    return Refuse(EFI_LOAD_ERROR, u"TOLVAR: cannot unpack the image: it is damaged; not started\r\n");
  }
  ZeroMem(Base, Header.CodeStart);
  ZeroMem(Base + ContentEnd, Pages * EFI_PAGE_SIZE - ContentEnd);

  // Firmware that maps pages with protections keeps new ones from running.
  const UINTN CodePages = EFI_SIZE_TO_PAGES(Header.CodeSize);
  EFI_MEMORY_ATTRIBUTE_PROTOCOL *Attributes = nullptr;
  if (!EFI_ERROR(LocateProtocolOf(&Attributes)) && Attributes != nullptr) {
    Status = Attributes->ClearMemoryAttributes(Attributes, Address + Header.CodeStart, CodePages * EFI_PAGE_SIZE,
                                               EFI_MEMORY_RP | EFI_MEMORY_XP);
    if (EFI_ERROR(Status)) {
      gBS->FreePages(Address, Pages);
      return Refuse(Status, u"TOLVAR: cannot unpack the image: the firmware keeps its code from running; not started\r\n");
    }
  }
  SyncInstructionCache((UINTN)(Base + Header.CodeStart), Header.CodeSize);

  const EFI_IMAGE_ENTRY_POINT Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Base + Header.EntryPoint);
  Status = Entry(ImageHandle, SystemTable);
  // As the firmware frees an application's pages when it returns.
  gBS->FreePages(Address, Pages);
  return Status;
}
