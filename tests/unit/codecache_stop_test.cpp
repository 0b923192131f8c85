// Threads in translated code while the world is stopped: a parked thread
// pins the block it is in (found from its interrupted host pc: the entry a
// prologue names, the current-block word, the entry being entered, the
// block the indirect-branch stub would enter); an invalidation whose victim
// is pinned releases the world and retries until the thread has left; the
// stops that wait for threads to leave translated code have a looping
// thread leave its block; fork parks a sibling that loops in translated
// code, and the child keeps no pin of it.
#include <sys/wait.h>
#include <unistd.h>

#include "runtime/proc_syscalls.h"
#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

const u32 kLoop = kGuestBase + 0x2000;
const u32 kOther = kGuestBase + 0x3000;
volatile u32 stopFlag;

class CodeCacheStop : public ::testing::Test {
 protected:
  void SetUp() override {
    tb = prepareCodeCache();
    tb->runState = kRunSafePoint;
    stopFlag = 0;
    writeLoopCode(kLoop);
  }
  void TearDown() override {
    GlobalStopLock = 0;
    tb->runState = kRunSafePoint;
  }
  void finish(LoopThread& t) {
    stopFlag = 1;
    t.join();
    EXPECT_GE(t.r0, 1u);
    EXPECT_EQ(t.r1, 3 * t.r0) << "every pass whole, translated or interpreted";
  }
  ThreadBlock* tb;
};

u32 ringEntriesFor(u32 start, u32 end) {
  u32 n = 0;
  for (const InvalidatedRange& r : invalidatedRangeRing.entries) n += r.start == start && r.end == end;
  return n;
}

TEST_F(CodeCacheStop, PinnedVictimRetriesUntilItsThreadLeaves) {
  CachedBlock* v = installLoopBlock(kLoop, (u32)(uptr)&stopFlag);
  ASSERT_NE(v, nullptr);
  LoopThread t;
  t.start(kLoop, &stopFlag);
  t.waitPasses(10000);
  u32 counter = CodeChangeCounter;
  u32 start = kLoop + 4, end = kLoop + 8;
  u32 before = ringEntriesFor(start, end);
  invalidateCodeRange(start, end);
  EXPECT_EQ(lookupBlockByPc(kLoop), nullptr);
  EXPECT_GE(ringEntriesFor(start, end) - before, 2u) << "the parked thread pinned the victim once at least";
  EXPECT_GE(CodeChangeCounter - counter, 2u);
  EXPECT_FALSE(anyBlockPinned());
  u32 passes = t.block->cpu.r[0];
  t.waitPasses(passes + 1000);  // interpreted from now on
  finish(t);
}

TEST_F(CodeCacheStop, StopsThatWaitForTranslatedCodeToEndHaveItLeave) {
  for (u32 mode : {kStopInvalidateRetry, kStopResetPending}) {
    prepareCodeCache();
    writeLoopCode(kLoop);
    stopFlag = 0;
    CachedBlock* v = installLoopBlock(kLoop, (u32)(uptr)&stopFlag);
    LoopThread t;
    t.start(kLoop, &stopFlag);
    t.waitPasses(10000);
    ASSERT_EQ(acquireGlobalStop(0, mode), 1u);
    EXPECT_EQ(waitForThreadsStopped(-1), 1u) << "mode " << mode;
    EXPECT_EQ(t.block->runState, (u32)kRunInterpreting) << "mode " << mode;
    EXPECT_EQ(exitJumpTarget(v, 0), exitStubForSlotNumber(0)) << "its loop unlinked";
    releaseGlobalStop();
    finish(t);
  }
}

TEST_F(CodeCacheStop, ParkedThreadPinsItsBlockUntilReleased) {
  for (u32 mode : {kStopInvalidateSecond, kStopFlush, kStopFork}) {
    prepareCodeCache();
    writeLoopCode(kLoop);
    stopFlag = 0;
    CachedBlock* v = installLoopBlock(kLoop, (u32)(uptr)&stopFlag);
    LoopThread t;
    t.start(kLoop, &stopFlag);
    t.waitPasses(10000);
    ASSERT_EQ(acquireGlobalStop(0, mode), 1u);
    EXPECT_EQ(waitForThreadsStopped(-1), 1u) << "mode " << mode;
    EXPECT_EQ(t.block->suspendState, (u32)kSuspendParked);
    EXPECT_TRUE(v->exitsAndFlags & kBlockPinnedBit) << "mode " << mode;
    EXPECT_EQ(canEvictBlock((CodeAllocation*)(uptr)v->codeAllocation), 0u);
    releaseGlobalStop();
    EXPECT_FALSE(anyBlockPinned()) << "mode " << mode;
    finish(t);
  }
}

// Where a thread interrupted in translated code is found.
TEST_F(CodeCacheStop, BlockOfAnInterruptedHostPc) {
  BlockBuilder x;
  x.entry(kLoop);
  x.movReg(0, 1);
  x.entry(kLoop + 4);
  x.movReg(1, 2);
  x.jumpTo(helperAddressOf(exitGuestReturned));
  x.covers(kLoop, 8);
  CachedBlock* a = installBuiltBlock(x);
  BlockBuilder y;
  y.entry(kOther);
  y.jumpTo(helperAddressOf(exitGuestReturned));
  y.covers(kOther, 4);
  CachedBlock* b = installBuiltBlock(y);
  BlockEntry* aEntry = &blockEntries(a)[0];
  BlockEntry* bEntry = &blockEntries(b)[0];
  ThreadRuntimeArea* area = &tb->area;
  struct Row {
    const char* name;
    u32 host, current, entryAddress, r15;
    CachedBlock* want;
  } rows[] = {
      {"inside a block: its current-block word", aEntry->hostAddress + 12, (u32)(uptr)bEntry, 0, 0, b},
      {"first byte of a prologue: the entry it names", bEntry->hostAddress, (u32)(uptr)aEntry, 0, 0, b},
      {"entering: the entry at the address to enter", (u32)(uptr)enterTranslatedCode + 3, 0, bEntry->hostAddress,
       0, b},
      {"in the lookup stub: the block its cache enters", helperAddressOf(lookupIndirectBranch) + 2, 0, 0, kOther, b},
      {"in the lookup stub, the pc not cached", helperAddressOf(lookupIndirectBranch) + 2, (u32)(uptr)aEntry, 0,
       kLoop + 0x40, nullptr},
      {"in an exit stub: the block left", exitStubForSlotNumber(3) + 4, (u32)(uptr)aEntry, 0, 0, a},
      {"no block named", exitStubForSlotNumber(3) + 4, 1, 0, 0, nullptr},
  };
  clearThreadBranchCache(area);
  fillBranchCaches(kOther, bEntry->hostAddress);
  for (const Row& r : rows) {
    area->currentBlock = r.current;
    area->entryAddress = r.entryAddress;
    tb->cpu.r[15] = r.r15;
    EXPECT_EQ(blockOfHostPc(r.host), r.want) << r.name;
  }
  // Outside the translation area a stopped thread is not in translated code
  // unless any place counts.
  EXPECT_EQ(suspendBlockAtPc(exitStubForSlotNumber(3), 0), 0u);
  area->currentBlock = (u32)(uptr)aEntry;
  EXPECT_EQ(suspendBlockAtPc(aEntry->hostAddress + 12, 0), 1u);
  EXPECT_EQ(suspendBlockAtPc(exitStubForSlotNumber(3), 1), 1u);
  EXPECT_TRUE(a->exitsAndFlags & kBlockPinnedBit);
  resumeBlockAtPc(aEntry->hostAddress + 12, 0);
  EXPECT_TRUE(a->exitsAndFlags & kBlockPinnedBit) << "pinned twice, unpinned once";
  resumeBlockAtPc(exitStubForSlotNumber(3), 1);
  EXPECT_FALSE(a->exitsAndFlags & kBlockPinnedBit);
  EXPECT_FALSE(anyBlockPinned());
}

// The fork child: a sibling looping in translated code is parked for the
// fork (it would hang it otherwise), and the child keeps no pin of it.
int forkWhileSiblingLoops() {
  alarm(10);
  ThreadBlock* self = prepareCodeCache();
  if (!self->listNext) registerThread(self);
  self->runState = kRunSafePoint;
  writeLoopCode(kLoop);
  stopFlag = 0;
  if (!installLoopBlock(kLoop, (u32)(uptr)&stopFlag)) return 1;
  static LoopThread t;
  t.start(kLoop, &stopFlag);
  t.waitPasses(10000);
  u32 pid = emulateFork(kSigchld, 0, 0, 0, 0);
  if (pid == 0) {
    // Only this thread exists here.
    if (anyBlockPinned()) _exit(2);
    resetCodeCache();
    _exit(lookupBlockByPc(kLoop) == nullptr ? 0 : 3);
  }
  if (isSyscallError(pid)) return 4;
  int status = 0;
  waitpid((int)pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 10 + (WIFEXITED(status) ? WEXITSTATUS(status) : 50);
  if (anyBlockPinned()) return 5;
  stopFlag = 1;
  t.join();
  return t.r1 == 3 * t.r0 ? 0 : 6;
}

TEST_F(CodeCacheStop, ForkWhileASiblingLoopsInTranslatedCode) {
  EXPECT_EQ(runInChild(forkWhileSiblingLoops), 0);
}

}  // namespace
