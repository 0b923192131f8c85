// The translator's bump allocator. An Arena hands out memory from 16 KB
// chunks of the code cache's arena chunk pool; nothing is freed one by one,
// and all chunks go back to the pool together when the translation unit
// ends. The TranslatorThreadState holds three of them.
#pragma once

#include "runtime/locks.h"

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
void emptyArena(Arena* arena);
