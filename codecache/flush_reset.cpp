/*
 * Frees space in the code cache at two scales. A flush stops the world, then runs rounds over the
 * circular list of full chunks, first for old and mostly dead ones, then for whatever can be
 * evicted. Each round judges a chunk through the region's can-evict callback and empties it
 * through the evict callback, and the scan cursor kept in the region carries the position from one
 * round to the next. A reset instead rewinds the whole region and sets its tables up again.
 */
#include "codecache/flush_reset.h"

#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/invalidation.h"
#include "runtime/stop_world.h"
#include "runtime/thread_block.h"

const u64 kStaleChunkAge = 20000000000ull;

namespace {

enum : u32 { kCannotEvict = 0, kEvictLive = 1, kEvictSuperseded = 2 };

VM_INLINE CachedBlock* ownerOf(CodeAllocation* r) { return (CachedBlock*)(uptr)*codeOwnerWord(r); }
VM_INLINE ChunkLink* nodeAt(u32 a) { return (ChunkLink*)(uptr)a; }

// Evicts every live record of a chunk; frees the chunk when nothing is left
// in it (a pinned block stays).
void emptyChunk(CodeCacheRegion* r, u32 chunk) {
  EvictCallback evict = (EvictCallback)(uptr)r->evictCallback;
  r->evictChunk = chunk;
  for (CodeAllocation* rec = firstCodeRecord(chunk); rec; rec = nextCodeRecord(chunk, rec)) {
    if (codeAllocationFreed(rec)) continue;
    r->evictPosition = (u32)(uptr)rec;
    evict(rec);
  }
  r->evictPosition = 0;
  r->evictChunk = 0;
  // The callback reports no result, so the records are walked again: one still unfreed keeps the
  // chunk on the list.
  for (CodeAllocation* rec = firstCodeRecord(chunk); rec; rec = nextCodeRecord(chunk, rec))
    if (!codeAllocationFreed(rec)) return;
  u32 node = linkOfChunk(chunk);
  // Step the cursor back before unlinking, or the next round would start from a node whose links
  // are zero. From prev, it resumes at the chunk that followed this one.
  if (r->scanCursor == node) r->scanCursor = nodeAt(node)->prev;
  ChunkLink* n = nodeAt(node);
  nodeAt(n->prev)->next = n->next;
  nodeAt(n->next)->prev = n->prev;
  n->next = n->prev = 0;
  freeChunk(chunk);
}

// One round of the full-code-chunk list from after the scan cursor: the
// first chunk that passes the tests is emptied.
u32 reclaimRound(bool staleOnly) {
  CodeCacheRegion* r = cacheRegion();
  CanEvictCallback canEvict = (CanEvictCallback)(uptr)r->canEvictCallback;
  u32 sentinel = (u32)(uptr)&r->fullCodeChunks;
  u32 start = r->scanCursor ? r->scanCursor : sentinel;
  u64 now = readTimeStamp();
  // Once round the circular list: every chunk after the cursor, the cursor's
  // own chunk last.
  for (u32 node = start;;) {
    node = nodeAt(node)->next;
    if (node == sentinel) {
      // Starting at the sentinel, meeting it again ends the round; from a chunk it is only
      // skipped, and the test against start ends the loop.
      if (start == sentinel) break;
      continue;
    }
    u32 chunk = chunkOfLink(node);
    bool usable = true;
    if (staleOnly) {
      u64 stamp;
      codeChunkStamp(chunk, &stamp);
      if (now - stamp < kStaleChunkAge) usable = false;
    }
    u32 freed = 0, superseded = 0, live = 0;
    for (CodeAllocation* rec = usable ? firstCodeRecord(chunk) : nullptr; rec; rec = nextCodeRecord(chunk, rec)) {
      if (codeAllocationFreed(rec)) {
        freed++;
        continue;
      }
      u32 verdict = canEvict(rec);
      // One record that must stay rules out the whole chunk, whatever was counted before it.
      if (verdict == kCannotEvict) {
        usable = false;
        break;
      }
      if (verdict == kEvictSuperseded)
        superseded++;
      else
        live++;
    }
    // The stale phase wants at least half the records dead: 3 freed and 2 superseded pass with 5
    // live, but not with 6.
    if (usable && staleOnly && freed + superseded < live) usable = false;
    if (usable) {
      r->scanCursor = node;
      emptyChunk(r, chunk);
      return 1;
    }
    if (node == start) break;
  }
  r->scanCursor = sentinel;
  return 0;
}

}  // namespace

u32 canEvictBlock(CodeAllocation* record) {
  CachedBlock* b = ownerOf(record);
  // A record without an owner counts as not evictable, so it keeps its chunk from being chosen.
  if (!b || (b->exitsAndFlags & kBlockPinnedBit)) return kCannotEvict;
  return (b->exitsAndFlags & kBlockSupersededBit) ? kEvictSuperseded : kEvictLive;
}

void evictBlock(CodeAllocation* record) {
  CachedBlock* b = ownerOf(record);
  if (!b) return;
  rtLock(&b->lock);
  // Tested again under the lock, because canEvictBlock read the bit without it.
  if (b->exitsAndFlags & kBlockPinnedBit) {
    rtUnlock(&b->lock);
    return;
  }
  removeBlock(b);
}

u32 reclaimStaleChunk() { return reclaimRound(true); }
u32 reclaimAnyChunk() { return reclaimRound(false); }

u32 takeResetStop() { return acquireGlobalStop(0, kStopResetPending); }

void flushCodeCache(u32 force) {
  if (freeChunkCount() > kFlushFreeChunkTrigger && !force) return;
  u64 began = readTimeStamp();
  ThreadBlock* self = currentThreadBlock();
  u32 saved = self->runState;
  self->runState = kRunSafePoint;
  acquireGlobalStop(-1, kStopFlush);
  waitForThreadsStopped(-1);
  while (reclaimStaleChunk()) {
    // While force holds, reaching the goal does not end this loop; once the cycle budget is spent,
    // 100 free chunks are enough.
    if (readTimeStamp() - began > kFlushForceCycles) force = 0;
    if (!force && freeChunkCount() >= kFlushFreeChunkGoal) break;
  }
  while (freeChunkCount() < kFlushFreeChunkGoal)
    if (!reclaimAnyChunk()) break;
  bumpCodeChangeCounter();
  releaseGlobalStop();
  self->runState = saved;
  // Asked for only after the flush has released its own stop.
  if (freeChunkCount() <= kFlushFreeChunkTrigger) takeResetStop();
}

void (*codeCacheResetHook)();

void resetCodeCache() {
  // Leaves before the hook and before any state is touched.
  if (anyBlockPinned()) return;
  if (codeCacheResetHook) codeCacheResetHook();
  CodeCacheRegion* r = cacheRegion();
  r->cursor = r->mark;
  r->codeAllocatorReady = 0;
  r->blockRecords.used = 0;
  for (u32 i = 0; i < r->blockRecords.poolCount; i++) recordPoolAt(&r->blockRecords, i)->used = 0;
  resetPageCoverage();
  clearBlockHash();
  clearSideBlockHash();
  clearAllBranchCaches();
  initChunkArea();
  initCodeAllocator(canEvictBlock, evictBlock);
  initBlockRecordPools();
  initPageEntryPool();
}
