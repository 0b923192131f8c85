// The translator's arena refill: a new chunk from the code cache's arena
// chunk pool, or the unit is given up.
#include "xlate/front/arena.h"

#include "codecache/arena_pool.h"
#include "xlate/front/translator_state.h"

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
  releaseArenaChunks(arena);
  arena->cursor = nullptr;
  arena->limit = nullptr;
}
