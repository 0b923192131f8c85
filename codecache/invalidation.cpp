#include "codecache/invalidation.h"

#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/module_registry.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/stop_world.h"
#include "runtime/thread_block.h"

InvalidatedRangeRing invalidatedRangeRing;
LockWord BlockIndexLock;

namespace {

CachedBlock* victimList[kVictimCapacity];

VM_INLINE u32* buckets() { return (u32*)(uptr)cacheRegion()->coverageBuckets; }
VM_INLINE u32 bucketOf(u32 page) { return page & (kCoverageBuckets - 1); }
VM_INLINE PageCoverageRecord* recordAt(u32 a) { return (PageCoverageRecord*)(uptr)a; }

void logRange(u32 start, u32 end) {
  InvalidatedRangeRing& r = invalidatedRangeRing;
  if (r.next >= kInvalidatedRanges) r.next = 0;
  r.entries[r.next].start = start;
  r.entries[r.next].end = end;
  r.next++;
}

// Clears the positions after i that name the same block.
void clearLaterDuplicates(CachedBlock** list, u32 count, u32 i) {
  for (u32 j = i + 1; j < count; j++)
    if (list[j] == list[i]) list[j] = nullptr;
}

VM_INLINE u32 runStateToSafePoint() {
  ThreadBlock* b = currentThreadBlock();
  u32 saved = b->runState;
  b->runState = kRunSafePoint;
  return saved;
}
VM_INLINE void restoreRunState(u32 saved) { currentThreadBlock()->runState = saved; }

}  // namespace

// ---------------------------------------------------------------------------
// Page coverage.

PageCoverageRecord* addPageCoverage(CachedBlock* block, u32 pageNumber, u32 mask) {
  CodeCacheRegion* r = cacheRegion();
  rtLock(&r->coverageLock);
  u32* head = &buckets()[bucketOf(pageNumber)];
  for (PageCoverageRecord* rec = recordAt(*head); rec; rec = recordAt(rec->next)) {
    if (rec->pageNumber != pageNumber) continue;
    for (u32 k = 0; k < 7; k++) {
      if (rec->masks[k] == 0 && rec->blocks[k] == 0) {
        rec->masks[k] = mask;
        rec->blocks[k] = (u32)(uptr)block;
        rtUnlock(&r->coverageLock);
        return rec;
      }
    }
  }
  PageCoverageRecord* rec = recordAt(allocFromPool(&r->pageEntryPool));
  if (rec) {
    rtMemset(rec, 0, sizeof *rec);
    rec->pageNumber = pageNumber;
    rec->masks[0] = mask;
    rec->blocks[0] = (u32)(uptr)block;
    rec->next = *head;
    *head = (u32)(uptr)rec;
  }
  rtUnlock(&r->coverageLock);
  return rec;
}

void removePageCoverage(CachedBlock* block, u32 count) {
  CodeCacheRegion* r = cacheRegion();
  if (count == 0) count = blockPageCount(block);
  u8* refs = blockPageRefs(block);
  rtLock(&r->coverageLock);
  for (u32 i = 0; i < count; i++) {
    PageCoverageRecord* rec = recordAt(loadUnaligned32(refs + 4 * i));
    if (!rec) continue;
    bool empty = true;
    for (u32 k = 0; k < 7; k++) {
      if (rec->blocks[k] == (u32)(uptr)block) rec->masks[k] = rec->blocks[k] = 0;
      if (rec->masks[k] || rec->blocks[k]) empty = false;
    }
    if (empty) {
      u32* link = &buckets()[bucketOf(rec->pageNumber)];
      while (*link && *link != (u32)(uptr)rec) link = &recordAt(*link)->next;
      if (*link) *link = rec->next;
      freeToPool(&r->pageEntryPool, (u32)(uptr)rec);
    }
    storeUnaligned32(refs + 4 * i, 0);
  }
  rtUnlock(&r->coverageLock);
}

u32 computeLineMask(u32 a, u32 b) {
  u32 la = (a >> 7) & 31, lb = (b >> 7) & 31;
  return ((2u << lb) - 1u) & (0u - (1u << la));
}

u32 findBlocksInRange(u32 start, u32 length, CachedBlock** list, u32 capacity) {
  if (length == 0) return 0;
  u32 last = start + length - 1;
  u32 count = 0;
  for (u32 page = start >> 12;; page++) {
    u32 from = page == start >> 12 ? start : 0;
    u32 to = page == last >> 12 ? last : 0xFFFFFFFFu;
    u32 mask = computeLineMask(from, to);
    for (PageCoverageRecord* rec = recordAt(buckets()[bucketOf(page)]); rec; rec = recordAt(rec->next)) {
      if (rec->pageNumber != page) continue;
      for (u32 k = 0; k < 7; k++) {
        if (!(rec->masks[k] & mask)) continue;
        if (count < capacity) list[count] = (CachedBlock*)(uptr)rec->blocks[k];
        count++;
      }
    }
    if (page == last >> 12) break;
  }
  return count;
}

void allocPageHash() {
  CodeCacheRegion* r = cacheRegion();
  r->coverageBuckets = bumpAllocate(4 * kCoverageBuckets, 4);
  if (!r->coverageBuckets) fatalInternalError();
  rtMemset(buckets(), 0, 4 * kCoverageBuckets);
  r->pageEntryPool.id = newPoolId();
}

void initPageEntryPool() {
  CodeCacheRegion* r = cacheRegion();
  initRecordPool(&r->pageEntryPool, kCoverageRecordSize, 8);
  rtLockInit(&r->coverageLock);
}

void resetPageCoverage() {
  CodeCacheRegion* r = cacheRegion();
  r->pageEntryPool.used = 0;
  u32* b = buckets();
  for (u32 i = 0; i < kCoverageBuckets; i++)
    if (b[i]) b[i] = 0;
  rtLockInit(&r->coverageLock);
}

// ---------------------------------------------------------------------------
// Deletion.

void removeBlock(CachedBlock* block) {
  unpublishBlock(block);
  removeBlockFromBranchCaches(block);
  unlinkOwnExits(block);
  unlinkIncomingExits(block);
  removePageCoverage(block, 0);
  block->exitsAndFlags &= ~kBlockPageCountMask;
  if (block->codeAllocation) freeCode((CodeAllocation*)(uptr)block->codeAllocation);
  block->codeAllocation = 0;
  rtUnlock(&block->lock);
  freeRecord(&cacheRegion()->blockRecords, (u32)(uptr)block);
}

void invalidateCodeRange(u32 start, u32 end) {
  if (start >= end) return;
  u32 saved = runStateToSafePoint();
  u32 secondPhase = kStopInvalidateSecond;
  for (;;) {
    acquireGlobalStop(-1, kStopInvalidateFirst);
    waitForThreadsStopped(-1);
    lockLibCallMap();
    dropLibCallsInRange(start, end);
    unlockLibCallMap();
    rtLock(&BlockIndexLock);
    u32 n = findBlocksInRange(start, end - start, victimList, kVictimCapacity);
    bumpCodeChangeCounter();
    logRange(start, end);
    rtUnlock(&BlockIndexLock);
    if (n == 0) {
      releaseGlobalStop();
      break;
    }
    if (n > kVictimCapacity) fatalInternalError();
    setGlobalStopMode(secondPhase);
    waitForThreadsStopped(-1);
    clearAllBranchCaches();
    bool pinned = false;
    for (u32 i = 0; i < n; i++) {
      CachedBlock* v = victimList[i];
      if (!v || blockPageCount(v) == 0) continue;
      rtLock(&v->lock);
      if (v->exitsAndFlags & kBlockPinnedBit) {
        rtUnlock(&v->lock);
        pinned = true;
        break;
      }
      removeBlock(v);
      clearLaterDuplicates(victimList, n, i);
    }
    releaseGlobalStop();
    if (!pinned) break;
    secondPhase = kStopInvalidateRetry;
  }
  restoreRunState(saved);
}

void invalidateCodeRangeByRegion(u32 start, u32 end) {
  while (start < end) {
    u32 boundary = 0;
    u32 cacheable = moduleCacheableAt(start, &boundary);
    u32 pieceEnd = boundary && boundary > start && boundary < end ? boundary : end;
    if (cacheable) {
      invalidateCodeRange(start, pieceEnd);
      markModuleInvalidated(start);
    }
    start = pieceEnd;
  }
}

void invalidateExecutableRange(u32 start, u32 end) { invalidateCodeRangeByRegion(start, end); }

void invalidateCodeRangeLocal(u32 start, u32 end) {
  if (start >= end) return;
  CachedBlock* small[64];
  CachedBlock** list = small;
  u32 n = findBlocksInRange(start, end - start, small, 64);
  if (n > 64) {
    list = (CachedBlock**)runtimeAlloc(n * sizeof(CachedBlock*));
    if (!list || findBlocksInRange(start, end - start, list, n) != n) fatalInternalError();
  }
  for (u32 i = 0; i < n; i++) {
    CachedBlock* v = list[i];
    if (!v || blockPageCount(v) == 0) continue;
    rtLock(&v->lock);
    removeBlock(v);
    clearLaterDuplicates(list, n, i);
  }
  if (list != small) runtimeFree(list);
}

void flushAllLookupCaches() {
  u32 saved = runStateToSafePoint();
  acquireGlobalStop(-1, kStopInvalidateRetry);
  waitForThreadsStopped(-1);
  clearAllBranchCaches();
  releaseGlobalStop();
  restoreRunState(saved);
}

bool rangesUnchangedSince(u32 atStart, const u32* pageNumbers, u32 pageCount) {
  u32 moved = CodeChangeCounter - atStart;
  if (moved == 0) return true;
  if (moved > kInvalidatedRanges) return false;
  const InvalidatedRangeRing& r = invalidatedRangeRing;
  u32 index = r.next;
  for (u32 d = 0; d < moved; d++) {
    index = index == 0 ? kInvalidatedRanges - 1 : index - 1;
    u32 s = r.entries[index].start >> 12, e = r.entries[index].end >> 12;
    for (u32 i = 0; i < pageCount; i++)
      if (s <= pageNumbers[i] && pageNumbers[i] <= e) return false;
  }
  return true;
}
