#include "config/TomlArena.h"

#include "efi/Memory.h"

// Each chunk begins with this header; its payload follows.
struct TomlArenaChunk {
  TomlArenaChunk *Older;
};

// Pieces hold nodes (64-bit fields and pointers) and strings.
static const UINTN kTomlArenaAlign = 8;

VOID TomlArenaInit(TomlArena *Arena) {
  Arena->Newest = nullptr;
  Arena->Free = nullptr;
  Arena->Left = 0;
  Arena->NextSize = TOML_ARENA_FIRST_CHUNK;
}

VOID *TomlArenaAllocate(TomlArena *Arena, UINTN Size) {
  // Rounding up and the chunk header must not wrap a size to a small one.
  if (Size > MAX_UINTN / 2) {
    return nullptr;
  }
  Size = (Size + kTomlArenaAlign - 1) & ~(kTomlArenaAlign - 1);
  if (Size > Arena->Left) {
    UINTN Payload = Size > Arena->NextSize ? Size : Arena->NextSize;
    TomlArenaChunk *Chunk = static_cast<TomlArenaChunk *>(AllocatePool(sizeof(TomlArenaChunk) + Payload));
    if (Chunk == nullptr) {
      return nullptr;
    }
    Chunk->Older = Arena->Newest;
    Arena->Newest = Chunk;
    Arena->Free = reinterpret_cast<UINT8 *>(Chunk + 1);
    Arena->Left = Payload;
    if (Arena->NextSize < TOML_ARENA_CHUNK_MAX) {
      Arena->NextSize *= 2;
    }
  }
  VOID *Piece = Arena->Free;
  Arena->Free += Size;
  Arena->Left -= Size;
  return Piece;
}

VOID TomlArenaFree(TomlArena *Arena) {
  TomlArenaChunk *Chunk = Arena->Newest;
  while (Chunk != nullptr) {
    TomlArenaChunk *Older = Chunk->Older;
    FreePool(Chunk);
    Chunk = Older;
  }
}
