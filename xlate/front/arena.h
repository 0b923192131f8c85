// The translator's bump allocator. An Arena hands out memory from 16 KB
// chunks of the code cache's arena chunk pool; nothing is freed one by one,
// and all chunks go back to the pool together when the translation unit
// ends. The TranslatorThreadState holds three of them.
#pragma once

#include "codecache/arena_pool.h"

u8* arenaRefill(Arena* arena, u32 size, u32 alignment);

// Takes size bytes at the given alignment, refilling when the rest of the
// chunk is too small (the object must end below the limit).
VM_INLINE u8* arenaTake(Arena* arena, u32 size, u32 alignment) {
  uptr p = ((uptr)arena->cursor + alignment - 1) & ~(uptr)(alignment - 1);
  if (p + size >= (uptr)arena->limit) p = (uptr)arenaRefill(arena, size, alignment);
  arena->cursor = (u8*)p + size;
  return (u8*)p;
}

// Empties an arena: its chunks go back to the pool, cursor and limit 0.
// While the pool's fallback is spareOrHeapArenaChunk, chunks of the runtime
// heap stay with the arena's TranslatorThreadState (up to eight) instead.
void emptyArena(Arena* arena);

// The pool's fallback that the translator installs: a spare chunk of the
// calling thread's TranslatorThreadState, else a new one from the runtime
// heap.
void* spareOrHeapArenaChunk(u32 size);
