#include "interp/interp_profile.h"

#include "runtime/exclusive_monitor.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"

HotCounterEntry HotCounterTable[kHotCounterEntries];
// Page-aligned zero-initialised memory, so that zeroAnonymousPages resets them.
alignas(4096) ConditionHistoryEntry ConditionHistoryTable[kConditionHistoryEntries];
alignas(4096) IndirectTargetEntry IndirectTargetTable[kIndirectTargetEntries];
// Weak: the test builds of velmora that translate from a pc's second visit
// link their own.
__attribute__((weak)) u32 startHotThreshold = kHotThresholdStart;
u32 hotThreshold = kHotThresholdStart;
u32 indirectReplaceCounter;
u32 translationRequestCount;
u32 appCodeRequestCount;

u32 hotCounterVisits(u32 pc) {
  HotCounterEntry e = HotCounterTable[hotCounterIndex(pc)];
  if (e.tag != hotCounterTag(pc)) return 0;
  return hotThreshold - (u32)(s32)e.count;
}

void resetHotCounters() {
  hotThreshold = startHotThreshold;
  for (u32 i = 0; i < kHotCounterEntries; i++) {
    HotCounterTable[i].tag = 0;
    HotCounterTable[i].count = (s16)startHotThreshold;
  }
  zeroAnonymousPages(ConditionHistoryTable, sizeof ConditionHistoryTable);
  zeroAnonymousPages(IndirectTargetTable, sizeof IndirectTargetTable);
}

void recordIndirectBranch(u32 site, u32 target) {
  u32 h = (site >> 19) ^ (site >> 10) ^ (site >> 1);
  volatile IndirectTargetEntry* slot = nullptr;
  for (u32 i = 0; i < 6; i++) {
    volatile IndirectTargetEntry* e = &IndirectTargetTable[(h + i) & (kIndirectTargetEntries - 1)];
    u32 t = e->target;
    if (e->site == site || e->site == 0 || t == 0 || t == kIndirectTargetMany) {
      slot = e;
      break;
    }
  }
  if (!slot) {
    slot = &IndirectTargetTable[(h + indirectReplaceCounter % 6) & (kIndirectTargetEntries - 1)];
    indirectReplaceCounter++;
  }
  if (slot->site == site || slot->site == 0) {
    slot->site = site;
    u32 old = slot->target;
    if (old == 0)
      slot->target = target;
    else if (old != kIndirectTargetMany && old != target)
      slot->target = kIndirectTargetMany;
    return;
  }
  // Another site's slot: entries of the kernel compare-and-swap helper are
  // kept, whatever else wants their place.
  if (slot->target == kKernelCmpxchgHelper) return;
  slot->site = site;
  slot->target = target;
}

void recordConditionOutcome(u32 pc, u32 passed) {
  volatile ConditionHistoryEntry* e = &ConditionHistoryTable[conditionHistoryIndex(pc)];
  u16 tag = conditionHistoryTag(pc);
  if (e->tag != tag) {
    ConditionHistoryEntry n = {tag, (u16)passed};
    *(volatile u32*)e = *(u32*)&n;
    return;
  }
  e->history = (u16)(((e->history << 1) | passed) & 0xFF);
}

u32 initInterpreterProfile() {
  resetHotCounters();
  allocGuestPcSets();
  rtLockInit(translatorLock(kLockPcSets));
  initExclusiveMonitor();
  clearLibCallMap();
  return 1;
}
