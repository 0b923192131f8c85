// Making room in the code cache: code is never freed piecemeal (a freed
// CodeAllocation only gets its freed bit); whole code chunks come back when
// their blocks are evicted. A flush stops the world when few chunks are free
// and evicts chunks until 100 are free; when even that leaves 5 or fewer it
// asks for a full reset, which its requester carries out at its next pass
// through the run loop or the worker loop.
#pragma once

#include "codecache/cache_records.h"

enum : u32 {
  kFlushFreeChunkTrigger = 5,      // more than this many free: nothing to do
  kFlushFreeChunkGoal = 100,
  kFlushForceCycles = 2000000,     // a forced flush stops forcing after this
};
// A chunk whose last allocation is younger than this many time-stamp cycles
// is not reclaimed by the first phase.
extern const u64 kStaleChunkAge;

void flushCodeCache(u32 force);
// One attempt to take the GlobalStopLock for a reset.
u32 takeResetStop();
// The full reset (the world is stopped by its requester); nothing while a
// block is pinned.
void resetCodeCache();
// Called first by every reset that goes ahead: the interpreter's hot
// counters start again (set at start-up).
extern void (*codeCacheResetHook)();

// The eviction callbacks given to the code allocator.
u32 canEvictBlock(CodeAllocation* record);
void evictBlock(CodeAllocation* record);
u32 reclaimStaleChunk();
u32 reclaimAnyChunk();
