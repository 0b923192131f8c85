// The pool of the translator's arena chunks: 16 KB chunks of the runtime
// heap (a block of them taken at start-up, more one by one when the pool
// runs dry), lent to a unit's Arenas and given back together when the unit
// ends. A chunk's last 12 bytes hold its links in the owning arena's chunk
// list and the owning arena.
#pragma once

#include "runtime/locks.h"

// The Arena and its chunks' trailer: the pool and the translator's bump
// allocator (xlate/front/arena.h) share this layout.
enum : u32 {
  kArenaChunkSize = 16384,
  kArenaChunkUsable = 16372,  // the last 12 bytes are the chunk's trailer
  kArenaKind = 6,
};

struct Arena;

// The last 12 bytes of every chunk: its links in the owning arena's chunk
// list (circular, through the trailers) and the owning arena.
struct ArenaChunkTrailer {
  ArenaChunkTrailer* next;
  ArenaChunkTrailer* prev;
  Arena* owner;
};
static_assert(sizeof(ArenaChunkTrailer) == 12, "ArenaChunkTrailer size");
static_assert(kArenaChunkUsable + sizeof(ArenaChunkTrailer) == kArenaChunkSize, "chunk trailer place");

// The allocation path uses the cursor, the limit and the chunk list; the
// remaining words are the chunk pool's bookkeeping, set by initArena.
struct Arena {
  u8* cursor;                // next free byte
  u8* limit;                 // end of the usable part of the current chunk
  ArenaChunkTrailer chunks;  // list head (next, prev); its owner word is unused
  u32 kind;                  // 6
  u32 poolId;
  LockWord lock;
};
static_assert(offsetof(Arena, cursor) == 0, "Arena.cursor");
static_assert(offsetof(Arena, limit) == 4, "Arena.limit");
static_assert(offsetof(Arena, chunks) == 8, "Arena.chunks");
static_assert(sizeof(Arena) == 32, "Arena size");

VM_INLINE ArenaChunkTrailer* chunkTrailer(u8* chunk) { return (ArenaChunkTrailer*)(chunk + kArenaChunkUsable); }
VM_INLINE u8* chunkOfTrailer(ArenaChunkTrailer* t) { return (u8*)t - kArenaChunkUsable; }
VM_INLINE bool arenaHasChunks(const Arena* a) { return a->chunks.next != &a->chunks; }

// Gives the arena a new chunk and returns its first address aligned to
// alignment (a power of two); the cursor is set to that address and the
// limit to the chunk's start + 16,372; the caller advances the cursor by
// size. No chunk: the unit is given up with AbandonReason 20; a request
// that does not fit in a chunk ends it through the stack escape.

// Takes count chunks for the pool in one allocation (start-up passes 4).
void initArenaChunkPool(u32 count);
// Sets an Arena empty (no chunk) with the pool's bookkeeping words; the
// caller clears the cursor and the limit.
void initArena(Arena* arena);
// A chunk from the pool, or a new one from the runtime heap when the pool
// is empty, linked into the arena's chunk list; null when none can be had.
u8* allocArenaChunk(Arena* arena);
// Gives every chunk of the arena back: to the pool when it belongs to the
// pool's own block, to the runtime heap otherwise.
void releaseArenaChunks(Arena* arena);
// Whether a chunk is one of the pool's own block.
bool isPoolChunk(const u8* chunk);
// Where a chunk comes from when the pool is empty (the runtime heap; tests
// put an allocator that runs dry here).
extern void* (*arenaChunkFallback)(u32 size);
