// Branch-target caches: two-way {guest pc, host address} sets, 512 per
// thread (in the ThreadRuntimeArea, where the indirect-branch stub finds
// them from EBP) and 16,384 shared by all threads, indexed by the guest pc
// shifted right by 2, newest entry in way 0. They are read without locks;
// every way is written as one 8-byte unit, except that another thread
// rewrites only the host word of a thread's way (to exitToRunLoop), so that
// whatever a racing reader sees is a valid jump target.
#pragma once

#include "runtime/thread_block.h"

struct BlockEntry;
struct CachedBlock;

enum : u32 {
  kThreadBranchSets = 512,
  kGlobalBranchSets = 16384,
  // An emptied cache holds this guest pc in both ways of set 0, so that a
  // lookup of pc 0 misses.
  kEmptyBranchPc = 16,
};

extern BranchCacheWay globalBranchCache[kGlobalBranchSets][2];

void clearThreadBranchCache(ThreadRuntimeArea* area);
void clearGlobalBranchCache();
// The same for start-up, before any thread looks up: the table's pages are
// handed back (they are still untouched) and set 0 is marked empty.
void startGlobalBranchCache();
// Every guest thread's cache, then the global one.
void clearAllBranchCaches();
// The host address of pc's translation (interworking form), or 0: the
// thread's set, then the global set (a hit there moves into the thread's).
u32 lookupThreadBranchCache(u32 pc);
// The fill rule on entry to a block: way 1 takes the old way 0, way 0 takes
// {pc, host}, in the thread's set and then in the global set; not for pc 0.
void fillBranchCaches(u32 pc, u32 host);
// Drops an entry's pc from the global cache and from every guest thread's.
void removeEntryFromBranchCaches(const BlockEntry* entry);
void removeBlockFromBranchCaches(CachedBlock* block);
