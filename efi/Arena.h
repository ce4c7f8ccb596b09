// Memory with one owner: pool chunks handed out piece by piece, and pool
// buffers taken over whole, all given back at once. A parsed TOML document
// lives in one, and so does a loaded configuration: either costs a handful
// of pool calls instead of one per node and string, and freeing it is one
// call.
#pragma once

#include "efi/Types.h"

// The first chunk's size; each further chunk is twice the one before, up to
// ARENA_CHUNK_MAX, and a piece larger than that gets a chunk of its own.
// Modest chunks suit a fragmented firmware pool (and stay below the size at
// which a host's allocator maps fresh pages for every request).
#define ARENA_FIRST_CHUNK 4096
#define ARENA_CHUNK_MAX (64 * 1024)

struct ArenaChunk;
struct ArenaKept;

// Zero-filled, an arena is empty and owns nothing.
struct Arena {
  ArenaChunk *Newest;  // null before the first piece
  UINT8 *Free;         // next free byte of Newest
  UINTN Left;          // free bytes from Free to Newest's end
  UINTN NextSize;      // payload of the next chunk; 0 before the first
  ArenaKept *Kept;     // the pool buffers it took over, newest first
};

// Size bytes, aligned for any record, not zero-filled; they belong to the
// arena. Null when the pool has no chunk to give (the arena stays usable and
// still owns what it gave before).
VOID *ArenaAllocate(Arena *Memory, UINTN Size);

// Takes over the pool buffer Buffer, which is then freed with the arena.
// When not even the note of it fits, Buffer is freed at once and FALSE
// returned. A null Buffer is nothing to keep: TRUE.
BOOLEAN ArenaKeep(Arena *Memory, VOID *Buffer);

// Frees everything the arena gave and kept and leaves it empty. The arena
// may itself live in one of its chunks: it is not touched after the first
// chunk is freed.
VOID ArenaFree(Arena *Memory);
