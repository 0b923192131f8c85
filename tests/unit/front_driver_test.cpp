// The translation driver: default options, the retry chain after every
// kind of failure (the limits of the stages around the front end raised by
// their stand-ins), the end of a request without a block (and the hot
// counter it re-arms), a request made while the thread owns the global
// stop, the worker's check against invalidated ranges, publication and the
// hot-counter refresh, and the fault-safe guest-word probe.
#include "tests/unit/front_support.h"

namespace {

enum : u32 {
  kAddR0 = 0xE2800001,  // add r0, r0, #1
  kBxLr = 0xE12FFF1E,
  kVaddF32 = 0xEE300A81,  // vadd.f32 s0, s1, s2
};

// n instructions of straight ARM code ending in a return, at the guest area.
void placeStraightCode(u32 n, u32 fill = kAddR0) {
  std::vector<u32> words(n - 1, fill);
  words.push_back(kBxLr);
  placeWords(kGuestArea, words);
}

HotCounterEntry entryCounter() { return HotCounterTable[hotCounterIndex(kGuestArea)]; }

TranslationOptions options(u32 maxInsns, u32 maxFpInsns, u32 word0 = kOpt0Publish) {
  TranslationOptions o = defaultOptions(0);
  o.word0 = word0;
  o.word1 = optSetMaxFpInsns(optSetMaxInsns(o.word1, maxInsns), maxFpInsns);
  return o;
}

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProfiles();
    // The interpreter asks for a translation at the visit that finds the
    // count at 0.
    setVisits(kGuestArea, hotThreshold);
  }
};

TEST(DriverOptions, Defaults) {
  const struct {
    u32 argument;
    u32 grown;
  } rows[] = {{0, 30}, {12, 12}, {200, 72}, {0x80, 0}};
  for (const auto& r : rows) {
    TranslationOptions o = defaultOptions(r.argument);
    EXPECT_EQ(optMaxInsns(o.word1), 155u) << r.argument;
    EXPECT_EQ(optMaxFpInsns(o.word1), 150u) << r.argument;
    EXPECT_EQ(optMaxGrownBlocks(o.word1), r.grown) << r.argument;
    EXPECT_EQ((o.word1 >> 25) & 0xF, 8u) << r.argument;
  }
  EXPECT_EQ(defaultOptions(0).word1 & 0x1FFFFFFF, 0x10792C9Bu);
  EXPECT_EQ(defaultOptions(0).word0 & kOpt0Publish, 0u);
}

// One failure of a stage, then the retry: the limits the retry derives.
struct RetryCase {
  const char* what;
  u32 insns;           // straight instructions placed
  u32 maxInsns, maxFp; // the unit's first limits
  StageFailure* stage;
  u32 reason, installCode, proposedMaxInsns;
  u32 retryMaxInsns, retryMaxFp;
};

TEST_F(DriverTest, RetryLimitsAfterOneFailure) {
  const RetryCase rows[] = {
      // Nothing smaller proposed: the limits are halved.
      {"155 instructions, all blocks in use", 155, 155, 150, &backEndStageFailure, kAbandonBlocks, 0, 0, 77, 75},
      {"40 instructions, all blocks in use", 40, 155, 150, &backEndStageFailure, kAbandonBlocks, 0, 0, 20, 20},
      {"spill slots used up", 40, 155, 150, &backEndStageFailure, kAbandonSpillSlots, 0, 0, 20, 20},
      {"code too large for a chunk", 40, 155, 150, &emitStageFailure, kAbandonCodeTooLarge, 0, 0, 20, 20},
      {"code buffer full", 40, 155, 150, &emitStageFailure, kAbandonCodeBuffer, 0, 0, 20, 20},
      {"short branch out of range", 40, 155, 150, &emitStageFailure, kAbandonShortBranch, 0, 0, 20, 20},
      {"exit slots full", 40, 155, 150, &emitStageFailure, kAbandonInstall, kInstallFullExits, 0, 20, 20},
      {"relocations full", 40, 155, 150, &emitStageFailure, kAbandonInstall, kInstallFullRelocations, 0, 20, 20},
      // Loop nesting proposes the instruction count minus one: no halving.
      {"loop nesting proposes 39", 40, 155, 150, &backEndStageFailure, kAbandonLoopNesting, 0, 39, 39, 39},
      // Smaller limits than the unit's count are kept as they are.
      {"limits below the count", 40, 30, 25, &backEndStageFailure, kAbandonSpillSlots, 0, 0, 15, 12},
  };
  for (const RetryCase& c : rows) {
    SCOPED_TRACE(c.what);
    SetUp();
    placeStraightCode(c.insns);
    *c.stage = StageFailure{1, c.reason, c.installCode, 0};
    TranslationOptions o = options(c.maxInsns, c.maxFp);
    if (c.proposedMaxInsns) c.stage->proposed1 = optSetMaxFpInsns(optSetMaxInsns(o.word1, c.proposedMaxInsns), c.proposedMaxInsns);
    TranslationRun run = translateAt(kGuestArea, 0, kObserveNone, &o);
    ASSERT_TRUE(run.completed);
    ASSERT_EQ(run.attempts, 2u);
    EXPECT_EQ(run.reasons, std::vector<u32>{c.reason});
    EXPECT_EQ(optMaxInsns(run.options1[1]), c.retryMaxInsns);
    EXPECT_EQ(optMaxFpInsns(run.options1[1]), c.retryMaxFp);
    EXPECT_EQ((run.options1[1] >> 25) & 0xF, 0u) << "the spare limit is cleared";
    EXPECT_EQ(optMaxGrownBlocks(run.options1[1]), 30u);
    if (c.reason == kAbandonInstall) EXPECT_EQ(installCodeCounts[c.installCode], 1u);
    EXPECT_EQ(retriesStarted, 1u);
    *c.stage = StageFailure{};
  }
}

TEST_F(DriverTest, HalvingDownToNothingGivesTheRequestUp) {
  placeStraightCode(8);
  backEndStageFailure = StageFailure{1, kAbandonBlocks, 0, 0};
  TranslationOptions o = options(1, 1);
  TranslationRun run = translateAt(kGuestArea, 0, kObserveNone, &o);
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.block, nullptr);
  // The second attempt, with the limits halved to 0, selects nothing and
  // ends through the stack escape; then the request is given up.
  EXPECT_EQ(run.attempts, 1u) << "only the first attempt selects a region";
  EXPECT_EQ(run.reasons, (std::vector<u32>{kAbandonStack, kAbandonBlocks}));
  EXPECT_EQ(retriesStarted, 1u);
  EXPECT_EQ(unitsGivenUp, 1u);
}

// A request that ends without a block re-arms its pc: left at 0, the pc
// would be hot again at the next pass and be translated for ever.
TEST_F(DriverTest, RequestWithoutBlockRearmsItsHotCounter) {
  struct Case {
    const char* what;
    void (*arrange)();
  } rows[] = {
      {"guest code changed while it was translated",
       [] {
         frontrun::extraObserver = [](u32 pass) {
           if (pass == kPassBlockEnds) CodeChangeCounter += 1025;
         };
       }},
      {"limits halved to nothing",
       [] { backEndStageFailure = StageFailure{20, kAbandonBlocks, 0, 0}; }},
      {"nothing to translate", [] { placeWords(kGuestArea, {0xE7F000F0}); }},  // undefined: refused
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.what);
    SetUp();
    placeStraightCode(6);
    c.arrange();
    TranslationRun run = translateAt(kGuestArea, 0);
    ASSERT_TRUE(run.completed);
    EXPECT_EQ(run.block, nullptr);
    HotCounterEntry e = entryCounter();
    EXPECT_EQ(e.tag, hotCounterTag(kGuestArea));
    EXPECT_EQ((u32)e.count, hotThreshold);
    backEndStageFailure = StageFailure{};
    frontrun::extraObserver = nullptr;
  }
}

TEST_F(DriverTest, RefusedEntryJoinsTheNoTranslateSet) {
  placeWords(kGuestArea, {0xE7F000F0, kBxLr});  // an undefined instruction first
  TranslationRun run = translateAt(kGuestArea, 0);
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.block, nullptr);
  EXPECT_TRUE(isNoTranslatePc(kGuestArea));
  EXPECT_EQ(run.reasons, std::vector<u32>{kAbandonStack});
}

TEST_F(DriverTest, OwnerOfTheGlobalStopSelectsNothing) {
  placeStraightCode(6);
  ASSERT_EQ(acquireGlobalStop(0, kStopFlush), 1u);
  TranslationRun run = translateAt(kGuestArea, 0);
  releaseGlobalStop();
  ASSERT_TRUE(run.completed);
  EXPECT_EQ(run.attempts, 0u);
  EXPECT_EQ(run.block, nullptr);
  EXPECT_EQ(run.reasons, std::vector<u32>{kAbandonStack});
  EXPECT_EQ((u32)entryCounter().count, hotThreshold);
}

// The worker's check before installation: the CodeChangeCounter moved and
// ranges were logged while the unit ran.
struct InvalidationCase {
  const char* what;
  u32 moved;
  std::vector<InvalidatedRange> logged;  // oldest first
  bool clearCodeLines;                   // the unit has no page with copied lines
  bool dropped;
};

TEST_F(DriverTest, WorkerDropsUnitsOverInvalidatedRanges) {
  const u32 page = kGuestArea >> 12;
  const InvalidationCase rows[] = {
      {"counter unchanged", 0, {}, false, false},
      {"moved by 1,025", 1025, {}, false, true},
      {"moved by 1,025 without copied lines", 1025, {}, true, false},
      {"moved by 1,024, nothing logged over the unit", 1024, {}, false, false},
      {"newest of three covers the page", 3, {{0x1000, 0x2000}, {0x5000, 0x6000}, {kGuestArea, kGuestArea + 4}}, false, true},
      {"range ends on the page", 3, {{0x1000, 0x2000}, {(page - 2) << 12, page << 12}, {0x5000, 0x6000}}, false, true},
      {"range starts on the page", 3, {{page << 12 | 0xFFC, (page + 5) << 12}, {0x1000, 0x2000}, {0x5000, 0x6000}}, false, true},
      {"ranges beside the page", 3, {{(page - 3) << 12, (page - 1) << 12}, {(page + 1) << 12, (page + 2) << 12}, {0, 0x100}}, false, false},
      {"covering range older than the moves", 2, {{kGuestArea, kGuestArea + 8}, {0x1000, 0x2000}, {0x5000, 0x6000}}, false, false},
  };
  TranslatorThreadState* s = testTranslatorState();
  for (const InvalidationCase& c : rows) {
    SCOPED_TRACE(c.what);
    // The unit's page references as translation leaves them: the code's
    // page with copied lines, and a page without them.
    memset(&s->installRecord, 0, sizeof s->installRecord);
    s->installRecord.pageCount = 2;
    s->installRecord.pages[0] = {kGuestArea, page | (c.clearCodeLines ? 0 : kPageRefCodeLines), 0x3};
    s->installRecord.pages[1] = {0x40000000, 0x40000, 0};
    // The ring wraps while the ranges are logged.
    invalidatedRangeRing.next = kInvalidatedRanges - 1;
    for (const InvalidatedRange& r : c.logged) {
      if (invalidatedRangeRing.next == kInvalidatedRanges) invalidatedRangeRing.next = 0;
      invalidatedRangeRing.entries[invalidatedRangeRing.next++] = r;
    }
    u32 atStart = CodeChangeCounter;
    CodeChangeCounter = atStart + c.moved;
    EXPECT_EQ(unitSourceChanged(s, atStart), c.dropped);
    CodeChangeCounter = atStart;
  }
}

TEST_F(DriverTest, HotCounterRefreshRearmsEntriesAndCreditsExits) {
  TranslatorThreadState* s = testTranslatorState();
  alignas(16) u8 storage[sizeof(CachedBlock) + 3 * sizeof(BlockEntry)] = {};
  CachedBlock* b = (CachedBlock*)storage;
  b->mapAndEntries = 3 << kBlockEntryCountShift;
  BlockEntry* e = blockEntries(b);
  e[0].guestPc = 0x30000100;
  e[1].guestPc = 0;  // an unused entry leaves pc 0 alone
  e[2].guestPc = 0x30000201;
  setVisits(0x30000100, 40);
  setVisits(0x30000200, 35);
  const struct {
    u32 pc, visits, credit;
    s32 count;  // the count afterwards
  } credits[] = {
      {0x30000300, 0, 30, 10},    // never seen: the credit is taken
      {0x30000304, 25, 30, 10},   // seen less than credited
      {0x30000308, 33, 30, 7},    // seen more than credited: unchanged
      {0x3000030c, 30, 30, 10},   // as many: unchanged
  };
  s->hotCreditCount = 0;
  for (const auto& c : credits) {
    if (c.visits) setVisits(c.pc, c.visits);
    s->hotCredits[s->hotCreditCount++] = {c.pc, c.credit};
  }
  s->hotTableSelector = 1;
  HotCounterEntry pcZero = HotCounterTable[hotCounterIndex(0)];
  refreshHotCounters(b, s);
  EXPECT_EQ((u32)HotCounterTable[hotCounterIndex(0x30000100)].count, hotThreshold);
  EXPECT_EQ(HotCounterTable[hotCounterIndex(0x30000201)].tag, hotCounterTag(0x30000201));
  EXPECT_EQ((u32)HotCounterTable[hotCounterIndex(0x30000201)].count, hotThreshold);
  for (const auto& c : credits) {
    const HotCounterEntry& h = HotCounterTable[hotCounterIndex(c.pc)];
    EXPECT_EQ(h.tag, hotCounterTag(c.pc)) << std::hex << c.pc;
    EXPECT_EQ(h.count, c.count) << std::hex << c.pc;
  }
  EXPECT_EQ(*(u32*)&HotCounterTable[hotCounterIndex(0)], *(u32*)&pcZero) << "entry pc 0 is not refreshed";
}

TEST(GuestWordProbe, FaultGivesMinusOneAndLeavesTheWord) {
  resetProfiles();
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *(u32*)page = 0x12345678;
  u32 out = 0xDEAD;
  EXPECT_EQ(probeGuestWord((u32)(uptr)page, &out), 1);
  EXPECT_EQ(out, 0x12345678u);
  munmap(page, 4096);
  out = 0xDEAD;
  EXPECT_EQ(probeGuestWord((u32)(uptr)page, &out), -1);
  EXPECT_EQ(out, 0xDEADu);
  EXPECT_EQ(probeGuestWord(0, &out), -1);
  EXPECT_EQ(out, 0xDEADu);
}

}  // namespace
