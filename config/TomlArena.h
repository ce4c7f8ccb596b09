// The memory of one parsed TOML document: pool chunks handed out piece by
// piece and given back all at once. Parsing thus costs a handful of pool
// calls instead of one per node and string, and freeing a document is one
// walk over its chunks.
#pragma once

#include "efi/Types.h"

// The first chunk's size; each further chunk is twice the one before, up to
// TOML_ARENA_CHUNK_MAX, and a piece larger than that gets a chunk of its own.
// Modest chunks suit a fragmented firmware pool (and stay below the size at
// which a host's allocator maps fresh pages for every request).
#define TOML_ARENA_FIRST_CHUNK 4096
#define TOML_ARENA_CHUNK_MAX (64 * 1024)

struct TomlArenaChunk;

struct TomlArena {
  TomlArenaChunk *Newest;  // null before the first piece
  UINT8 *Free;             // next free byte of Newest
  UINTN Left;              // free bytes from Free to Newest's end
  UINTN NextSize;          // payload of the next chunk
};

// Empties Arena; it owns no memory until its first piece.
VOID TomlArenaInit(TomlArena *Arena);

// Size bytes, aligned for any record, not zero-filled; they belong to the
// arena. Null when the pool has no chunk to give (the arena stays usable and
// still owns what it gave before).
VOID *TomlArenaAllocate(TomlArena *Arena, UINTN Size);

// Frees every chunk. Arena may itself live in one of its chunks: it is not
// touched after the first chunk is freed.
VOID TomlArenaFree(TomlArena *Arena);
