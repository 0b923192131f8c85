#include "codecache/arena_pool.h"

#include "codecache/cache_records.h"
#include "runtime/heap.h"
#include "runtime/log.h"

void* (*arenaChunkFallback)(u32 size) = runtimeAlloc;

namespace {

enum : u32 { kMessageNoArenaPool = 177 };

VM_INLINE ArenaChunkPool* pool() { return &cacheRegion()->arenaPool; }
VM_INLINE bool fromPoolBlock(const ArenaChunkPool* p, const u8* chunk) {
  u32 c = (u32)(uptr)chunk;
  return p->firstChunk && c >= p->firstChunk && c <= p->lastChunk;
}
// The pool's list runs through the trailers' next words.
VM_INLINE void pushPooled(ArenaChunkPool* p, u8* chunk) {
  ArenaChunkTrailer* t = chunkTrailer(chunk);
  t->owner = (Arena*)p;
  t->prev = nullptr;
  t->next = (ArenaChunkTrailer*)(uptr)p->head;
  p->head = (u32)(uptr)t;
}

void listInit(ArenaChunkTrailer* head) { head->next = head->prev = head; }

}  // namespace

void initArenaChunkPool(u32 count) {
  ArenaChunkPool* p = pool();
  rtLockInit(&p->lock);
  p->head = 0;
  u8* block = (u8*)runtimeAlloc(count * kArenaChunkSize);
  if (!block) {
    printError(kFatal001, kMessageNoArenaPool);
    fatalStop();
  }
  p->firstChunk = (u32)(uptr)block;
  p->lastChunk = (u32)(uptr)(block + (count - 1) * kArenaChunkSize);
  for (u32 i = count; i-- > 0;) pushPooled(p, block + i * kArenaChunkSize);
  p->ready = 1;
}

void initArena(Arena* arena) {
  listInit(&arena->chunks);
  arena->chunks.owner = arena;
  arena->kind = kArenaKind;
  arena->poolId = cacheRegion()->arenaId;
  rtLockInit(&arena->lock);
}

u8* allocArenaChunk(Arena* arena) {
  ArenaChunkPool* p = pool();
  u8* chunk = nullptr;
  rtLock(&p->lock);
  if (p->head) {
    ArenaChunkTrailer* t = (ArenaChunkTrailer*)(uptr)p->head;
    p->head = (u32)(uptr)t->next;
    chunk = chunkOfTrailer(t);
  }
  rtUnlock(&p->lock);
  if (!chunk) chunk = (u8*)arenaChunkFallback(kArenaChunkSize);
  if (!chunk) return nullptr;
  ArenaChunkTrailer* head = &arena->chunks;
  if (!head->next) listInit(head);
  ArenaChunkTrailer* t = chunkTrailer(chunk);
  t->owner = arena;
  t->next = head;
  t->prev = head->prev;
  head->prev->next = t;
  head->prev = t;
  return chunk;
}

void releaseArenaChunks(Arena* arena) {
  ArenaChunkPool* p = pool();
  ArenaChunkTrailer* head = &arena->chunks;
  if (!head->next) {
    listInit(head);
    return;
  }
  for (ArenaChunkTrailer* t = head->next; t != head;) {
    ArenaChunkTrailer* next = t->next;
    u8* chunk = chunkOfTrailer(t);
    if (fromPoolBlock(p, chunk)) {
      rtLock(&p->lock);
      pushPooled(p, chunk);
      rtUnlock(&p->lock);
    } else {
      runtimeFree(chunk);
    }
    t = next;
  }
  listInit(head);
}

bool isPoolChunk(const u8* chunk) { return fromPoolBlock(pool(), chunk); }
