#include "efi/Arena.h"

#include "efi/Memory.h"

// Each chunk begins with this header; its payload follows.
struct ArenaChunk {
  ArenaChunk *Older;
};

// The note of one pool buffer the arena took over, itself a piece of it.
struct ArenaKept {
  ArenaKept *Older;
  VOID *Buffer;
};

// Pieces hold records (64-bit fields and pointers) and strings.
static const UINTN kArenaAlign = 8;

VOID *ArenaAllocate(Arena *Memory, UINTN Size) {
  // Rounding up and the chunk header must not wrap a size to a small one.
  if (Size > MAX_UINTN / 2) {
    return nullptr;
  }
  Size = (Size + kArenaAlign - 1) & ~(kArenaAlign - 1);
  if (Size > Memory->Left) {
    UINTN Next = Memory->NextSize != 0 ? Memory->NextSize : ARENA_FIRST_CHUNK;
    UINTN Payload = Size > Next ? Size : Next;
    ArenaChunk *Chunk = static_cast<ArenaChunk *>(AllocatePool(sizeof(ArenaChunk) + Payload));
    if (Chunk == nullptr) {
      return nullptr;
    }
    Chunk->Older = Memory->Newest;
    Memory->Newest = Chunk;
    Memory->Free = reinterpret_cast<UINT8 *>(Chunk + 1);
    Memory->Left = Payload;
    Memory->NextSize = Next < ARENA_CHUNK_MAX ? 2 * Next : Next;
  }
  VOID *Piece = Memory->Free;
  Memory->Free += Size;
  Memory->Left -= Size;
  return Piece;
}

BOOLEAN ArenaKeep(Arena *Memory, VOID *Buffer) {
  if (Buffer == nullptr) {
    return TRUE;
  }
  ArenaKept *Note = static_cast<ArenaKept *>(ArenaAllocate(Memory, sizeof(ArenaKept)));
  if (Note == nullptr) {
    FreePool(Buffer);
    return FALSE;
  }
  Note->Older = Memory->Kept;
  Note->Buffer = Buffer;
  Memory->Kept = Note;
  return TRUE;
}

VOID ArenaFree(Arena *Memory) {
  ArenaChunk *Chunk = Memory->Newest;
  ArenaKept *Kept = Memory->Kept;
  ZeroMem(Memory, sizeof(*Memory));
  // The notes live in the chunks: the buffers go first.
  for (; Kept != nullptr; Kept = Kept->Older) {
    FreePool(Kept->Buffer);
  }
  while (Chunk != nullptr) {
    ArenaChunk *Older = Chunk->Older;
    FreePool(Chunk);
    Chunk = Older;
  }
}
