// Invalidation of translated code: the PageCoverageHash records, for every
// block, the guest pages and 128-byte lines it was translated from; deleting
// the blocks of a guest range stops the world, logs the range in the
// InvalidatedRangeRing and raises the CodeChangeCounter, so that translations
// in flight on other threads can tell that their source changed.
#pragma once

#include "codecache/cache_records.h"

enum : u32 {
  kInvalidatedRanges = 1024,
  kVictimCapacity = 40960,
};

struct InvalidatedRange {
  u32 start;
  u32 end;
};
struct InvalidatedRangeRing {
  InvalidatedRange entries[kInvalidatedRanges];
  u32 next;  // 1..1,024: the entry before it is the newest
};
extern InvalidatedRangeRing invalidatedRangeRing;
// Taken around the victim search, the counter and the ring, and by a
// translation worker around its check against the ring and its
// installation.
extern LockWord BlockIndexLock;

// Page coverage.
PageCoverageRecord* addPageCoverage(CachedBlock* block, u32 pageNumber, u32 mask);
void removePageCoverage(CachedBlock* block, u32 count);
u32 computeLineMask(u32 a, u32 b);
u32 findBlocksInRange(u32 start, u32 length, CachedBlock** list, u32 capacity);
void allocPageHash();
void initPageEntryPool();
void resetPageCoverage();

// Deletion.
void invalidateCodeRange(u32 start, u32 end);
void invalidateExecutableRange(u32 start, u32 end);
void invalidateCodeRangeByRegion(u32 start, u32 end);
void invalidateCodeRangeLocal(u32 start, u32 end);
void flushAllLookupCaches();
// Deletes one block completely; called with its lock held, which it
// releases.
void removeBlock(CachedBlock* block);

// The ring rule: whether a translation that began with counter value
// atStart may still install a unit whose code lies in the given guest pages
// (the check runs under BlockIndexLock).
bool rangesUnchangedSince(u32 atStart, const u32* pageNumbers, u32 pageCount);
