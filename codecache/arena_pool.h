// The pool of the translator's arena chunks: 16 KB chunks of the runtime
// heap (a block of them taken at start-up, more one by one when the pool
// runs dry), lent to a unit's Arenas and given back together when the unit
// ends. A chunk's last 12 bytes hold its links in the owning arena's chunk
// list and the owning arena.
#pragma once

#include "runtime/types.h"

struct Arena;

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
// Where a chunk comes from when the pool is empty (the runtime heap; tests
// put an allocator that runs dry here).
extern void* (*arenaChunkFallback)(u32 size);
