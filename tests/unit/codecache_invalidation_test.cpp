// Invalidation of translated code: 128-byte line coverage (a write to
// another line of a covered page deletes nothing), ranges across a page
// boundary, the empty range, a range that covers nothing but is still
// logged, what a deleted block leaves behind (no hash entry, no cache way,
// no coverage slot, its incoming exits back at their stubs), the local form
// over many victims, the ring rule for translations in flight, and the
// guest's memory calls that must invalidate (mmap2 with MAP_FIXED among
// them).
#include "runtime/syscall.h"
#include "tests/unit/codecache_support.h"
#include "tests/unit/syscall_test_helpers.h"

using namespace cc;

namespace {

const u32 kPage = kGuestBase + 0x5000;  // a page of its own
const u32 kA = kPage + 0x100;           // line 2 of the page

// A one-exit block at pc covering [pc, pc + length).
CachedBlock* installAt(u32 pc, u32 length, u32 target) {
  BlockBuilder b;
  b.entry(pc);
  b.movReg(0, 42);
  b.exitJump(target);
  b.covers(pc, length);
  return installBuiltBlock(b);
}

class CodeCacheInvalidation : public ::testing::Test {
 protected:
  void SetUp() override {
    tb = prepareCodeCache();
    tb->runState = kRunSafePoint;
  }
  ThreadBlock* tb;
};

TEST_F(CodeCacheInvalidation, OnlyOverlappingLinesDelete) {
  const struct {
    const char* name;
    u32 start, end;
    bool deletes;
  } rows[] = {
      {"the block's own bytes", kA, kA + 8, true},
      {"another byte of the same line", kA + 100, kA + 101, true},
      {"the line before", kA - 128, kA - 1, false},
      {"ending just at the line", kA - 128, kA & ~127u, false},
      {"the line after", (kA & ~127u) + 128, (kA & ~127u) + 256, false},
      {"the whole page", kPage, kPage + 4096, true},
      {"another page", kPage + 4096, kPage + 8192, false},
  };
  for (auto& r : rows) {
    prepareCodeCache();
    CachedBlock* a = installAt(kA, 8, kA + 8);
    ASSERT_NE(a, nullptr);
    u32 counter = CodeChangeCounter;
    invalidateCodeRange(r.start, r.end);
    EXPECT_EQ(lookupBlockByPc(kA) == nullptr, r.deletes) << r.name;
    EXPECT_EQ(CodeChangeCounter, counter + 1) << r.name << ": every range raises the counter";
    const InvalidatedRange& newest = invalidatedRangeRing.entries[invalidatedRangeRing.next - 1];
    EXPECT_EQ(newest.start, r.start) << r.name;
    EXPECT_EQ(newest.end, r.end) << r.name;
  }
}

TEST_F(CodeCacheInvalidation, EmptyRangeDoesNothing) {
  installAt(kA, 8, kA + 8);
  u32 counter = CodeChangeCounter, next = invalidatedRangeRing.next;
  invalidateCodeRange(kA + 8, kA + 8);
  invalidateCodeRange(kA + 8, kA);
  EXPECT_EQ(CodeChangeCounter, counter);
  EXPECT_EQ(invalidatedRangeRing.next, next);
  EXPECT_EQ(GlobalStopLock, 0u);
  EXPECT_NE(lookupBlockByPc(kA), nullptr);
}

TEST_F(CodeCacheInvalidation, RangeAcrossAPageBoundaryCoversBothPages) {
  const u32 pc = kPage + 4096 - 4;
  CachedBlock* a = installAt(pc, 8, pc + 8);
  CachedBlock* found[4];
  EXPECT_EQ(findBlocksInRange(kPage + 4096 - 128, 128, found, 4), 1u);
  EXPECT_EQ(findBlocksInRange(kPage + 4096, 4, found, 4), 1u);
  EXPECT_EQ(found[0], a);
  EXPECT_EQ(findBlocksInRange(kPage + 4096 + 128, 128, found, 4), 0u) << "line 1 of the second page";
  invalidateCodeRange(kPage + 4096, kPage + 4097);
  EXPECT_EQ(lookupBlockByPc(pc), nullptr);
  EXPECT_EQ(findBlocksInRange(kPage, 8192, found, 4), 0u);
}

TEST_F(CodeCacheInvalidation, DeletedBlockLeavesNothingBehind) {
  const u32 b = kPage + 0x800;
  putGuestWord(b, kArmReturnTrap);
  CachedBlock* a = installAt(kA, 8, b);
  BlockBuilder y;
  y.entry(b);
  y.jumpTo(helperAddressOf(exitGuestReturned));
  y.covers(b, 4);
  CachedBlock* vb = installBuiltBlock(y);
  putGuestWord(kA, armMovImm(0, 42));
  putGuestWord(kA + 4, armBranch(kA + 4, b));
  runGuestAt(kA);  // A's exit is linked to B now
  runGuestAt(b);   // and B is in both caches
  ASSERT_EQ(exitJumpTarget(a, 0), blockEntries(vb)[0].hostAddress);
  ASSERT_EQ(lookupThreadBranchCache(b), blockEntries(vb)[0].hostAddress);
  u32 record = (u32)(uptr)vb;
  ASSERT_EQ(poolSlotOf(record), record);
  invalidateCodeRange(b, b + 4);
  EXPECT_EQ(lookupBlockByPc(b), nullptr);
  EXPECT_EQ(lookupThreadBranchCache(b), 0u);
  EXPECT_EQ(exitJumpTarget(a, 0), exitStubForSlotNumber(0));
  EXPECT_EQ(blockExits(a)[0].target, b);
  EXPECT_EQ(poolSlotOf(record), 0u) << "the record went back to its pool";
  CachedBlock* found[2];
  EXPECT_EQ(findBlocksInRange(b, 4, found, 2), 0u);
  EXPECT_NE(lookupBlockByPc(kA), nullptr);
  runGuestAt(kA);  // and A runs on, B interpreted
  EXPECT_EQ(tb->cpu.r[0], 42u);
}

TEST_F(CodeCacheInvalidation, LocalFormOverManyVictims) {
  // More victims than its list on the stack holds, several coverage records
  // for one page.
  for (u32 i = 0; i < 100; i++) ASSERT_NE(installAt(kPage + 8 * i, 8, kPage + 8 * i + 4), nullptr);
  u32 counter = CodeChangeCounter;
  invalidateCodeRangeLocal(kPage, kPage + 4096);
  for (u32 i = 0; i < 100; i++) EXPECT_EQ(lookupBlockByPc(kPage + 8 * i), nullptr) << i;
  EXPECT_EQ(CodeChangeCounter, counter) << "no counter and no ring in the local form";
  u32 bucket = ((u32*)(uptr)cacheRegion()->coverageBuckets)[(kPage >> 12) & 0x3FFF];
  EXPECT_EQ(bucket, 0u) << "every coverage record of the page freed";
}

TEST(CodeCacheRing, TranslationInFlightInstallsOnlyWhenItsPagesWereNotInvalidated) {
  prepareCodeCache();
  currentThreadBlock()->runState = kRunSafePoint;
  const u32 codePage = kPage >> 12;
  u32 atStart = CodeChangeCounter;
  u32 pages[] = {codePage};
  EXPECT_TRUE(rangesUnchangedSince(atStart, pages, 1));
  invalidateCodeRange(kPage + 0x2000, kPage + 0x2100);  // another page
  EXPECT_TRUE(rangesUnchangedSince(atStart, pages, 1));
  invalidateCodeRange(kPage + 0xF00, kPage + 0x1100);  // across the code page's end
  EXPECT_FALSE(rangesUnchangedSince(atStart, pages, 1));
  // The same rule over a unit's InstallRecord: its pages with code lines.
  InstallRecord* record = freshInstallRecord();
  addPageRef(record, kPage + 0x10, 8);
  addPageRefByOffset(record, kPage + 0x2000, kPage + 0x2000);  // no code lines
  EXPECT_FALSE(unitPagesUnchangedSince(record, atStart));
  u32 mid = CodeChangeCounter;
  invalidateCodeRange(kPage + 0x2000, kPage + 0x2100);
  EXPECT_TRUE(unitPagesUnchangedSince(record, mid)) << "a page without code lines does not count";
  u32 later = CodeChangeCounter;
  for (u32 i = 0; i < 1024; i++) invalidatedRangeRing.entries[i] = {0, 0}, (void)i;
  EXPECT_TRUE(rangesUnchangedSince(later, pages, 1));
  CodeChangeCounter = later + 1024;
  EXPECT_TRUE(rangesUnchangedSince(later, pages, 1)) << "1,024 moves, none on the page";
  CodeChangeCounter = later + 1025;
  EXPECT_FALSE(rangesUnchangedSince(later, pages, 1)) << "more than the ring remembers";
  CodeChangeCounter = later;
}

// The guest's memory calls that replace or change code.
TEST_F(CodeCacheInvalidation, GuestMemoryCallsInvalidate) {
  const u32 area = kGuestBase + 0x20000;  // four pages of guest memory
  const struct {
    const char* name;
    u32 number, a0, a1, a2, a3, a4, a5;
    bool deletes;
  } rows[] = {
      {"munmap", 91, area, 0x1000, 0, 0, 0, 0, true},
      {"mprotect with PROT_EXEC", 125, area, 0x1000, kProtRead | kProtExec, 0, 0, 0, true},
      {"mprotect without it", 125, area, 0x1000, kProtRead | kProtWrite, 0, 0, 0, false},
      {"mremap that moves", 163, area, 0x1000, 0x2000, 3 /* MAYMOVE | FIXED */, area + 0x2000, 0, true},
      {"cacheflush", 0xF0002, area, area + 0x1000, 0, 0, 0, 0, true},
      {"mmap2 with MAP_FIXED", 192, area, 0x1000, kProtRead | kProtWrite | kProtExec,
       kMapPrivate | kMapAnonymous | kMapFixed, 0xFFFFFFFF, 0, true},
      {"mmap2 elsewhere", 192, 0, 0x1000, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, 0xFFFFFFFF, 0,
       false},
  };
  syscallTestThread();
  for (auto& r : rows) {
    mmap((void*)(uptr)area, 0x4000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1,
         0);
    prepareCodeCache();
    ASSERT_NE(installAt(area + 0x40, 8, area + 0x48), nullptr);
    u32 result = guestCall(r.number, r.a0, r.a1, r.a2, r.a3, r.a4, r.a5);
    EXPECT_FALSE(isSyscallError(result)) << r.name;
    EXPECT_EQ(lookupBlockByPc(area + 0x40) == nullptr, r.deletes) << r.name;
    if (r.number == 192 && !isSyscallError(result) && result != area) munmap((void*)(uptr)result, 0x1000);
  }
  mmap((void*)(uptr)area, 0x4000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

}  // namespace
