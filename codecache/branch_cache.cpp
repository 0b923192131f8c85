#include "codecache/branch_cache.h"

#include "codecache/cache_records.h"
#include "codecache/helper_segment.h"
#include "runtime/heap.h"
#include "runtime/threads.h"

alignas(64) BranchCacheWay globalBranchCache[kGlobalBranchSets][2];

namespace {

VM_INLINE u64 loadWay(const BranchCacheWay* w) { return __atomic_load_n((const volatile u64*)w, __ATOMIC_RELAXED); }
VM_INLINE void storeWay(BranchCacheWay* w, u64 v) { __atomic_store_n((volatile u64*)w, v, __ATOMIC_RELAXED); }
VM_INLINE u64 wayOf(u32 pc, u32 host) { return (u64)pc | ((u64)host << 32); }
VM_INLINE u32 wayPc(u64 v) { return (u32)v; }
VM_INLINE u32 wayHost(u64 v) { return (u32)(v >> 32); }

// Way by way, so that a reader racing with the clear sees whole ways.
void emptySets(BranchCacheWay (*sets)[2], u32 count) {
  storeWay(&sets[0][0], wayOf(kEmptyBranchPc, 0));
  storeWay(&sets[0][1], wayOf(kEmptyBranchPc, 0));
  for (u32 i = 1; i < count; i++) {
    storeWay(&sets[i][0], 0);
    storeWay(&sets[i][1], 0);
  }
}

void pushWay(BranchCacheWay* set, u64 v) {
  storeWay(&set[1], loadWay(&set[0]));
  storeWay(&set[0], v);
}

void clearThreadCacheOf(ThreadBlock* b, void*) {
  if (!b->internal && b->runtimeArea) clearThreadBranchCache(b->runtimeArea);
}

struct RedirectArgs {
  u32 pc;
  u32 host;
};
void redirectThreadWays(ThreadBlock* b, void* arg) {
  if (b->internal || !b->runtimeArea) return;
  const RedirectArgs* a = (const RedirectArgs*)arg;
  BranchCacheWay* set = b->runtimeArea->branchCache[(a->pc >> 2) & (kThreadBranchSets - 1)];
  for (int w = 0; w < 2; w++)
    if (set[w].guestPc == a->pc) *(volatile u32*)&set[w].hostAddress = a->host;
}

}  // namespace

void clearThreadBranchCache(ThreadRuntimeArea* area) { emptySets(area->branchCache, kThreadBranchSets); }
void clearGlobalBranchCache() { emptySets(globalBranchCache, kGlobalBranchSets); }
void startGlobalBranchCache() {
  zeroAnonymousPages(globalBranchCache, sizeof globalBranchCache);
  emptySets(globalBranchCache, 1);
}

void clearAllBranchCaches() {
  forEachThread(clearThreadCacheOf, nullptr);
  clearGlobalBranchCache();
}

u32 lookupThreadBranchCache(u32 pc) {
  ThreadRuntimeArea* area = currentRuntimeArea();
  BranchCacheWay* set = area->branchCache[(pc >> 2) & (kThreadBranchSets - 1)];
  u32 stub = helperAddressOf(exitToRunLoop);
  for (int w = 0; w < 2; w++) {
    u64 v = loadWay(&set[w]);
    if (wayPc(v) == pc && wayHost(v) != stub) return wayHost(v);
  }
  BranchCacheWay* g = globalBranchCache[(pc >> 2) & (kGlobalBranchSets - 1)];
  for (int w = 0; w < 2; w++) {
    u64 v = loadWay(&g[w]);
    if (wayPc(v) == pc && wayHost(v) != 0) {
      pushWay(set, v);
      return wayHost(v);
    }
  }
  return 0;
}

void fillBranchCaches(u32 pc, u32 host) {
  if (pc == 0) return;
  u64 v = wayOf(pc, host);
  pushWay(currentRuntimeArea()->branchCache[(pc >> 2) & (kThreadBranchSets - 1)], v);
  pushWay(globalBranchCache[(pc >> 2) & (kGlobalBranchSets - 1)], v);
}

void removeEntryFromBranchCaches(const BlockEntry* entry) {
  u32 pc = entry->guestPc;
  if (pc == 0) return;
  BranchCacheWay* g = globalBranchCache[(pc >> 2) & (kGlobalBranchSets - 1)];
  u64 empty = (pc & 0xFFFC) == 0 ? wayOf(kEmptyBranchPc, 0) : 0;
  for (int w = 0; w < 2; w++)
    if (wayPc(loadWay(&g[w])) == pc) storeWay(&g[w], empty);
  RedirectArgs args = {pc, helperAddressOf(exitToRunLoop)};
  forEachThread(redirectThreadWays, &args);
}

void removeBlockFromBranchCaches(CachedBlock* block) {
  u32 n = blockEntryCount(block);
  const BlockEntry* e = blockEntries(block);
  for (u32 i = 0; i < n; i++) removeEntryFromBranchCaches(&e[i]);
}
