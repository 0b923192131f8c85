// The indirect-branch profile and the condition history.
#include <gtest/gtest.h>

#include "interp/interp_profile.h"
#include "tests/unit/test_support.h"

namespace {

IndirectTargetEntry* entryOf(u32 site) {
  for (IndirectTargetEntry& e : IndirectTargetTable)
    if (e.site == site) return &e;
  return nullptr;
}

TEST(InterpProfile, IndirectTargetsBecomeManyOnASecondTarget) {
  testAttachThread();
  resetHotCounters();
  const u32 s = 0x12340;
  recordIndirectBranch(s, 0x8000);
  ASSERT_NE(entryOf(s), nullptr);
  EXPECT_EQ(entryOf(s)->target, 0x8000u);
  recordIndirectBranch(s, 0x8000);
  EXPECT_EQ(entryOf(s)->target, 0x8000u);
  recordIndirectBranch(s, 0x9001);
  EXPECT_EQ(entryOf(s)->target, 0xFFFFFFFFu);
  recordIndirectBranch(s, 0x8000);
  EXPECT_EQ(entryOf(s)->target, 0xFFFFFFFFu);
}

TEST(InterpProfile, KernelCmpxchgEntriesAreNeverEvicted) {
  testAttachThread();
  resetHotCounters();
  // Fill the six probe slots of one hash with other sites' single targets,
  // the first of them the compare-and-swap helper.
  const u32 base = 0x4000;
  u32 h = (base >> 19) ^ (base >> 10) ^ (base >> 1);
  for (u32 i = 0; i < 6; i++) {
    IndirectTargetTable[(h + i) & 0x7FF] = {0x100 + 4 * i, i == 0 ? 0xFFFF0FC0u : 0x2000 + i};
  }
  indirectReplaceCounter = 6 * 1000;  // the next replacement picks slot h + 0
  recordIndirectBranch(base, 0x7000);
  EXPECT_EQ(indirectReplaceCounter, 6001u);
  EXPECT_EQ(entryOf(base), nullptr);
  EXPECT_EQ(IndirectTargetTable[h & 0x7FF].site, 0x100u);
  EXPECT_EQ(IndirectTargetTable[h & 0x7FF].target, 0xFFFF0FC0u);
  recordIndirectBranch(base, 0x7000);  // slot h + 1 is another site's: taken
  EXPECT_EQ(IndirectTargetTable[(h + 1) & 0x7FF].site, base);
  EXPECT_EQ(IndirectTargetTable[(h + 1) & 0x7FF].target, 0x7000u);
  ASSERT_NE(entryOf(base), nullptr);
}

TEST(InterpProfile, ResetArmsEveryHotCounterAndEmptiesTheTables) {
  testAttachThread();
  // Counted pcs in low memory (tag 0 for even pcs), in high memory, in Thumb
  // state, and entries at both ends of each table.
  const u32 pcs[] = {0x10000, 0x10001, 0x3FFFE, 0x8000, 0x40000, 0x12345678, 0xFFFF0FC0};
  // 40: the table's pages go back to the program's bytes; any other start
  // threshold (the test builds of velmora) has its entries written.
  for (u32 threshold : {40u, 1u, 40u}) {
    startHotThreshold = threshold;
    resetHotCounters();
    for (u32 pc : pcs) HotCounterTable[hotCounterIndex(pc)] = {hotCounterTag(pc), 3};
    HotCounterTable[0] = {7, -3};
    HotCounterTable[kHotCounterEntries - 1] = {7, -3};
    ConditionHistoryTable[9] = {1, 2};
    ConditionHistoryTable[kConditionHistoryEntries - 1] = {1, 2};
    IndirectTargetTable[3] = {4, 5};
    IndirectTargetTable[kIndirectTargetEntries - 1] = {4, 5};
    hotThreshold = 17;
    resetHotCounters();
    EXPECT_EQ(hotThreshold, threshold);
    for (u32 i = 0; i < kHotCounterEntries; i++) {
      ASSERT_EQ(HotCounterTable[i].tag, 0) << i << " threshold " << threshold;
      ASSERT_EQ(HotCounterTable[i].count, (s16)threshold) << i << " threshold " << threshold;
    }
    // The reset entry matches the pcs of tag 0 with a count of the
    // threshold: none of them has visits.
    for (u32 pc : pcs) EXPECT_EQ(hotCounterVisits(pc), 0u) << std::hex << pc;
    EXPECT_EQ(ConditionHistoryTable[9].history, 0);
    EXPECT_EQ(ConditionHistoryTable[kConditionHistoryEntries - 1].tag, 0);
    EXPECT_EQ(IndirectTargetTable[3].site, 0u);
    EXPECT_EQ(IndirectTargetTable[kIndirectTargetEntries - 1].target, 0u);
  }
  startHotThreshold = kHotThresholdStart;
  // Tags: Thumb bit and the high address bits.
  EXPECT_EQ(hotCounterIndex(0x12345678), (0x12345678u >> 1) & 0x1FFFF);
  EXPECT_EQ(hotCounterTag(0x12345678), (u16)(((0x12345678u >> 17) & ~1u)));
  EXPECT_EQ(hotCounterTag(0x10000), 0);
  EXPECT_EQ(hotCounterTag(0x10001), 1);
  EXPECT_EQ(hotCounterTag(0x3FFFE), 0);
  EXPECT_EQ(hotCounterTag(0xFFFFFFFE), 0x7FFE);
  EXPECT_EQ(conditionHistoryTag(0xABCD0001), (u16)(0xABCC | 1));
}

TEST(InterpProfile, ConditionHistoryShiftsOutcomesIn) {
  testAttachThread();
  resetHotCounters();
  const u32 pc = 0x20010;
  for (u32 outcome : {1u, 0u, 1u, 1u}) recordConditionOutcome(pc, outcome);
  ConditionHistoryEntry e = ConditionHistoryTable[conditionHistoryIndex(pc)];
  EXPECT_EQ(e.tag, conditionHistoryTag(pc));
  EXPECT_EQ(e.history, 0b1011);
  for (int i = 0; i < 10; i++) recordConditionOutcome(pc, 1);
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(pc)].history, 0xFF);
  // Another pc of the same slot restarts the history.
  recordConditionOutcome(pc + 0x20000, 0);
  EXPECT_EQ(ConditionHistoryTable[conditionHistoryIndex(pc)].history, 0);
}

}  // namespace
