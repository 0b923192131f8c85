// The interpreter's profile tables, shared by all guest threads and read by
// the translator without locks: how often untranslated pcs were reached
// (HotCounterTable), the recent outcomes of conditional instructions
// (ConditionHistoryTable) and the targets of indirect branches
// (IndirectTargetTable).
#pragma once

#include "runtime/types.h"

enum : u32 {
  kHotCounterEntries = 131072,
  kConditionHistoryEntries = 65536,
  kIndirectTargetEntries = 2048,
  kHotThresholdStart = 40,
  kIndirectTargetMany = 0xFFFFFFFF,
  kKernelCmpxchgHelper = 0xFFFF0FC0,
};

struct HotCounterEntry {
  u16 tag;
  s16 count;
};
static_assert(sizeof(HotCounterEntry) == 4, "HotCounterEntry size");

struct ConditionHistoryEntry {
  u16 tag;
  u16 history;
};
static_assert(sizeof(ConditionHistoryEntry) == 4, "ConditionHistoryEntry size");

struct IndirectTargetEntry {
  u32 site;
  u32 target;
};
static_assert(sizeof(IndirectTargetEntry) == 8, "IndirectTargetEntry size");

extern HotCounterEntry HotCounterTable[kHotCounterEntries];
extern ConditionHistoryEntry ConditionHistoryTable[kConditionHistoryEntries];
extern IndirectTargetEntry IndirectTargetTable[kIndirectTargetEntries];
extern u32 hotThreshold;
// The threshold resetHotCounters sets: 40 (test builds of velmora: 1).
extern u32 startHotThreshold;
extern u32 indirectReplaceCounter;
extern u32 translationRequestCount;
extern u32 appCodeRequestCount;

VM_INLINE u32 hotCounterIndex(u32 pc) { return (pc >> 1) & 0x1FFFF; }
VM_INLINE u16 hotCounterTag(u32 pc) { return (u16)(((pc >> 17) & ~1u) | (pc & 1)); }
VM_INLINE u32 conditionHistoryIndex(u32 pc) { return (pc >> 1) & 0xFFFF; }
VM_INLINE u16 conditionHistoryTag(u32 pc) { return (u16)(((pc >> 16) & 0xFFFE) | (pc & 1)); }
// Visits of pc so far: hotThreshold - count on a tag match, else 0.
u32 hotCounterVisits(u32 pc);

// Resets all three tables: every hot counter to {0, startHotThreshold}, so
// that a pc of tag 0 has no visits either, the other two to zero;
// hotThreshold back to startHotThreshold. The pages of all three are handed
// back rather than written (the hot counters' come back with the program's
// initial bytes, {0, 40}; with another start threshold they are written), so
// the reset at start-up touches none of them.
void resetHotCounters();
// The record of an interworking r15 write by the instruction at site.
void recordIndirectBranch(u32 site, u32 target);
// Shifts one condition outcome into the history of the instruction at pc.
void recordConditionOutcome(u32 pc, u32 passed);

// Start-up of the interpreter's shared state: the profile tables, the guest
// pc sets, the pc-set and monitor lock words and the library-call map.
u32 initInterpreterProfile();
