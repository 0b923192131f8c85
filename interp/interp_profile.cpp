#include "interp/interp_profile.h"

#include "runtime/exclusive_monitor.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "runtime/syscall.h"

// The table's initial bytes are the reset entry {tag 0, count 40} in every
// entry, on whole pages of their own in the program's file: a reset hands
// back the pages that were written since, and they read the file's bytes
// again (restoreHotCounterImage), so the reset at start-up writes nothing.
#define HOT_RESET_1 {0, (s16)kHotThresholdStart}
#define HOT_RESET_4 HOT_RESET_1, HOT_RESET_1, HOT_RESET_1, HOT_RESET_1
#define HOT_RESET_16 HOT_RESET_4, HOT_RESET_4, HOT_RESET_4, HOT_RESET_4
#define HOT_RESET_64 HOT_RESET_16, HOT_RESET_16, HOT_RESET_16, HOT_RESET_16
#define HOT_RESET_256 HOT_RESET_64, HOT_RESET_64, HOT_RESET_64, HOT_RESET_64
#define HOT_RESET_1K HOT_RESET_256, HOT_RESET_256, HOT_RESET_256, HOT_RESET_256
#define HOT_RESET_4K HOT_RESET_1K, HOT_RESET_1K, HOT_RESET_1K, HOT_RESET_1K
#define HOT_RESET_16K HOT_RESET_4K, HOT_RESET_4K, HOT_RESET_4K, HOT_RESET_4K
#define HOT_RESET_64K HOT_RESET_16K, HOT_RESET_16K, HOT_RESET_16K, HOT_RESET_16K
alignas(4096) HotCounterEntry HotCounterTable[] = {HOT_RESET_64K, HOT_RESET_64K};
static_assert(sizeof HotCounterTable == kHotCounterEntries * sizeof(HotCounterEntry), "HotCounterTable image");
static_assert(sizeof HotCounterTable % 4096 == 0, "HotCounterTable pages");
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

namespace {

// Brings back the table's initial bytes by handing its pages back: written
// pages of a private file mapping return to the file's bytes. False when
// the reset entry is another (test builds' threshold) or the pages came
// back as zeros (an image copied into anonymous memory): then nothing is
// restored and the caller writes the entries.
bool restoreHotCounterImage() {
  if (startHotThreshold != kHotThresholdStart) return false;
  if (isSyscallError(sys3(kSysMadvise, (u32)(uptr)HotCounterTable, sizeof HotCounterTable, kMadvDontNeed)))
    return false;
  const volatile HotCounterEntry* t = HotCounterTable;
  const volatile HotCounterEntry* last = &t[kHotCounterEntries - 1];
  return t->tag == 0 && t->count == (s16)kHotThresholdStart && last->tag == 0 &&
         last->count == (s16)kHotThresholdStart;
}

}  // namespace

void resetHotCounters() {
  hotThreshold = startHotThreshold;
  if (!restoreHotCounterImage())
    for (u32 i = 0; i < kHotCounterEntries; i++) HotCounterTable[i] = {0, (s16)startHotThreshold};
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
