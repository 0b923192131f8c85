#include "codecache/branch_cache.h"

#include "runtime/rtlibc.h"

BranchCacheWay globalBranchCache[kGlobalBranchSets][2];

void clearThreadBranchCache(ThreadRuntimeArea* area) {
  rtMemset(area->branchCache, 0, sizeof area->branchCache);
  area->branchCache[0][0].guestPc = kEmptyBranchPc;
  area->branchCache[0][1].guestPc = kEmptyBranchPc;
}

void clearGlobalBranchCache() {
  rtMemset(globalBranchCache, 0, sizeof globalBranchCache);
  globalBranchCache[0][0].guestPc = kEmptyBranchPc;
  globalBranchCache[0][1].guestPc = kEmptyBranchPc;
}

u32 lookupThreadBranchCache(u32 pc) {
  ThreadRuntimeArea* area = currentRuntimeArea();
  BranchCacheWay* set = area->branchCache[(pc >> 2) & (kThreadBranchSets - 1)];
  if (set[0].guestPc == pc) return set[0].hostAddress;
  if (set[1].guestPc == pc) return set[1].hostAddress;
  BranchCacheWay* g = globalBranchCache[(pc >> 2) & (kGlobalBranchSets - 1)];
  for (int w = 0; w < 2; w++) {
    if (g[w].guestPc == pc && g[w].hostAddress) {
      set[1] = set[0];
      set[0] = g[w];
      return g[w].hostAddress;
    }
  }
  return 0;
}
