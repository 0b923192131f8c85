// Branch-target caches: {guest pc, host address} two-way sets, 512 per
// thread (in the ThreadRuntimeArea) and 16,384 shared by all threads.
#pragma once

#include "runtime/thread_block.h"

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
// The host address of pc's translation (interworking form), or 0.
u32 lookupThreadBranchCache(u32 pc);
