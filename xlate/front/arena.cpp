// The translator's arena refill: a new chunk from the code cache's arena
// chunk pool, or the unit is given up; and the spare chunks that spare the
// runtime heap a mapping per chunk and unit.
#include "xlate/front/arena.h"

#include "codecache/arena_pool.h"
#include "codecache/cache_records.h"
#include "runtime/heap.h"
#include "xlate/front/translator_state.h"

namespace {

// Heap chunks a state keeps: enough for the arenas of a large unit.
enum : u32 { kMaxSpareChunks = 8 };

// The state whose arena this is (its three arenas lie inside it), or null.
TranslatorThreadState* owningState(const Arena* arena) {
  TranslatorThreadState* s = currentTranslatorState();
  if (!s) return nullptr;
  if (arena != &s->nodeArena && arena != &s->scratchArena && arena != &s->mapArena) return nullptr;
  return s;
}

}  // namespace

void* spareOrHeapArenaChunk(u32 size) {
  TranslatorThreadState* s = currentTranslatorState();
  if (s && size == kArenaChunkSize && s->spareChunkCount) {
    ArenaChunkTrailer* t = s->spareChunks;
    s->spareChunks = t->next;
    s->spareChunkCount--;
    return chunkOfTrailer(t);
  }
  return runtimeAlloc(size);
}

u8* arenaRefill(Arena* arena, u32 size, u32 alignment) {
  u8* chunk = allocArenaChunk(arena);
  if (!chunk) {
    TranslatorThreadState* s = currentTranslatorState();
    checkLimit(1, s->options0, s->options1, kAbandonArenaChunk);
  }
  arena->limit = chunk + kArenaChunkUsable;
  uptr p = ((uptr)chunk + alignment - 1) & ~(uptr)(alignment - 1);
  // A request larger than a chunk can never be met: the same escape as the
  // native-stack guard ends the unit.
  checkStack(p + size <= (uptr)arena->limit);
  arena->cursor = (u8*)p;
  return (u8*)p;
}

void emptyArena(Arena* arena) {
  // Heap chunks stay with the state while the pool's fallback is the one
  // that hands them out again; the pool's own chunks and the rest go back.
  TranslatorThreadState* s = arenaChunkFallback == spareOrHeapArenaChunk ? owningState(arena) : nullptr;
  ArenaChunkTrailer* head = &arena->chunks;
  if (s && head->next) {
    for (ArenaChunkTrailer* t = head->next; t != head && s->spareChunkCount < kMaxSpareChunks;) {
      ArenaChunkTrailer* next = t->next;
      if (!isPoolChunk(chunkOfTrailer(t))) {
        t->prev->next = next;
        next->prev = t->prev;
        t->owner = nullptr;
        t->prev = nullptr;
        t->next = s->spareChunks;
        s->spareChunks = t;
        s->spareChunkCount++;
      }
      t = next;
    }
  }
  releaseArenaChunks(arena);
  arena->cursor = nullptr;
  arena->limit = nullptr;
}
