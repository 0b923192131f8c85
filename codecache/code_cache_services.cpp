#include "codecache/code_cache_services.h"

#include "codecache/install_record.h"
#include "interp/interp_profile.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "xlate/front/arena.h"
#include "xlate/front/translator_state.h"

// Weak stand-ins: with no translation in the cache nothing can be found or
// entered, and a translation request has nowhere to go. The arena chunk
// pool and the InstallRecord's page list below are the least the
// translator front end needs; the code cache's own definitions replace
// them.
#define WEAK __attribute__((weak))

WEAK u32 isModel5DProcessor = 0;

WEAK u32 mayHaveTranslation(u32) { return 0; }
WEAK BlockEntry* lookupBlockByPc(u32) { return nullptr; }
WEAK void enterTranslatedCode() { fatalInternalError(); }
WEAK void enterBlock(BlockEntry*) { fatalInternalError(); }
WEAK void addBlockAlias(u32, u32) {}
WEAK u32 startTranslationWorkers() { return 0; }
WEAK void resetCodeCache() { resetHotCounters(); }
WEAK void snapshotCodeCache() {}

// ---------------------------------------------------------------------------
// Minimal arena chunk pool: the chunks allocated at start-up, kept on one
// free list under one lock word; when it is empty a chunk comes from the
// runtime heap and goes back to it when its arena is emptied.

namespace {

LockWord arenaPoolLock;
ArenaChunkTrailer arenaPoolFree;
u8* arenaPoolBase;
u32 arenaPoolBytes;

bool chunkFromPool(u8* chunk) {
  return arenaPoolBase && chunk >= arenaPoolBase && chunk < arenaPoolBase + arenaPoolBytes;
}

void chunkListInit(ArenaChunkTrailer* head) { head->next = head->prev = head; }

void chunkListAppend(ArenaChunkTrailer* head, ArenaChunkTrailer* t) {
  if (!head->next) chunkListInit(head);
  t->next = head;
  t->prev = head->prev;
  head->prev->next = t;
  head->prev = t;
}

}  // namespace

WEAK void initArenaChunkPool(u32 count) {
  chunkListInit(&arenaPoolFree);
  u8* p = (u8*)runtimeAlloc(count * kArenaChunkSize);
  if (!p) {
    logPrintf(kFatal001, 177);
    fatalStop();
  }
  arenaPoolBase = p;
  arenaPoolBytes = count * kArenaChunkSize;
  for (u32 i = 0; i < count; i++) chunkListAppend(&arenaPoolFree, chunkTrailer(p + i * kArenaChunkSize));
}

WEAK void initArena(Arena* arena) {
  chunkListInit(&arena->chunks);
  arena->chunks.owner = arena;
  arena->kind = kArenaKind;
  arena->poolId = 0;
  lockInit(&arena->lock);
}

WEAK u8* allocArenaChunk(Arena* arena) {
  u8* chunk = nullptr;
  futexLock(&arenaPoolLock);
  if (arenaPoolFree.next && arenaPoolFree.next != &arenaPoolFree) {
    ArenaChunkTrailer* t = arenaPoolFree.next;
    t->prev->next = t->next;
    t->next->prev = t->prev;
    chunk = chunkOfTrailer(t);
  }
  futexUnlock(&arenaPoolLock);
  if (!chunk) chunk = (u8*)runtimeAlloc(kArenaChunkSize);
  if (!chunk) return nullptr;
  ArenaChunkTrailer* t = chunkTrailer(chunk);
  t->owner = arena;
  chunkListAppend(&arena->chunks, t);
  return chunk;
}

WEAK void releaseArenaChunks(Arena* arena) {
  ArenaChunkTrailer* head = &arena->chunks;
  if (!head->next) {
    chunkListInit(head);
    return;
  }
  futexLock(&arenaPoolLock);
  for (ArenaChunkTrailer* t = head->next; t != head;) {
    ArenaChunkTrailer* next = t->next;
    u8* chunk = chunkOfTrailer(t);
    if (chunkFromPool(chunk)) {
      chunkListAppend(&arenaPoolFree, t);
    } else {
      runtimeFree(chunk);
    }
    t = next;
  }
  futexUnlock(&arenaPoolLock);
  chunkListInit(head);
}

// ---------------------------------------------------------------------------
// Minimal page list of the InstallRecord: pages keyed by their page base,
// at most 15.

WEAK s32 addPageRefByOffset(InstallRecord* record, u32 address, u32 pageAddress) {
  u32 key = address & ~0xFFFu;
  u32 page = pageAddress >> 12;
  for (u32 i = 0; i < record->pageCount; i++) {
    PageRef& p = record->pages[i];
    if (p.key != key) continue;
    return (p.page & kPageRefNumberMask) == page ? (s32)i : -1;
  }
  if (record->pageCount >= kInstallMaxPages) abandonUnit(kInstallFullPages);
  PageRef& p = record->pages[record->pageCount];
  p.key = key;
  p.page = page;
  p.lineMask = 0;
  return record->pageCount++;
}
