// Translated code through the run loop: hand-assembled blocks entered from
// the interpreter loop, an exit through its ExitStub, the exit linked and
// the linked chain run again (the jump's rel32 before and after), exits
// that must not be linked (no target translation, the world being stopped
// in modes 2 to 7), a race of two threads on one unlinked exit, the
// indirect-branch stub over every state of the branch-target caches, the
// service exits, and a chain run through the helper segment's copy.
#include <pthread.h>
#include <sched.h>

#include <atomic>

#include "tests/unit/codecache_support.h"

using namespace cc;

namespace {

const u32 kA = kGuestBase + 0x100;  // block A's guest pc
const u32 kB = kGuestBase + 0x200;  // block B's guest pc

// Guest code at A and B that does what the blocks do: A sets r0 to 42 and
// goes to B; B sets r1 to 7 and returns to the host.
void writeGuestCode() {
  putGuestWord(kA, armMovImm(0, 42));
  putGuestWord(kA + 4, armBranch(kA + 4, kB));
  putGuestWord(kB, armMovImm(1, 7));
  putGuestWord(kB + 4, kArmReturnTrap);
}

CachedBlock* installA() {
  BlockBuilder a;
  a.entry(kA);
  a.movReg(0, 42);
  a.point(kA + 4);
  a.exitJump(kB);
  a.covers(kA, 8);
  return installBuiltBlock(a);
}

CachedBlock* installB() {
  BlockBuilder b;
  b.entry(kB);
  b.movReg(1, 7);
  b.point(kB + 4);
  b.jumpTo(helperAddressOf(exitGuestReturned));
  b.covers(kB, 8);
  return installBuiltBlock(b);
}

class CodeCacheExec : public ::testing::Test {
 protected:
  void SetUp() override {
    tb = prepareCodeCache();
    writeGuestCode();
  }
  void TearDown() override { GlobalStopLock = 0; }
  void runFromA() {
    tb->cpu.r[0] = tb->cpu.r[1] = 0;
    runGuestAt(kA);
    EXPECT_EQ(tb->cpu.r[0], 42u);
    EXPECT_EQ(tb->cpu.r[1], 7u);
  }
  ThreadBlock* tb;
};

TEST_F(CodeCacheExec, ChainBeforeAndAfterLinking) {
  CachedBlock* a = installA();
  ASSERT_NE(a, nullptr);
  BlockExit* exit = &blockExits(a)[0];
  EXPECT_EQ(exitJumpTarget(a, 0), exitStubForSlotNumber(0));
  // B has no translation yet: the exit stays unlinked and B is interpreted.
  runFromA();
  EXPECT_EQ(exit->target, kB);
  EXPECT_EQ(exitJumpTarget(a, 0), exitStubForSlotNumber(0));
  EXPECT_EQ(exit->link & kExitBusyBit, 0u);
  // With B translated the first pass links the exit: the rel32 now leads to
  // B's entry, and B's incoming chain holds A's exit.
  CachedBlock* b = installB();
  ASSERT_NE(b, nullptr);
  runFromA();
  BlockEntry* bEntry = &blockEntries(b)[0];
  EXPECT_EQ(exit->target, (u32)(uptr)bEntry);
  EXPECT_EQ(exitJumpTarget(a, 0), bEntry->hostAddress);
  EXPECT_EQ(exitDisplacement(a, 0), bEntry->hostAddress - (exitJumpSite(a, exit) + 4));
  EXPECT_EQ(b->chainAndTable & kLinkIndexMask, linkIndexOf(exit));
  EXPECT_EQ((exit->link & kExitChainMask) >> kExitChainShift, 0u);
  // The linked chain runs again without the stub.
  runFromA();
  EXPECT_EQ(exitJumpTarget(a, 0), bEntry->hostAddress);
  // The run loop's entry filled the caches with A; a linked exit enters B
  // without them.
  EXPECT_EQ(lookupThreadBranchCache(kA), blockEntries(a)[0].hostAddress);
  EXPECT_EQ(lookupThreadBranchCache(kB), 0u);
  // Removing B sends the exit back to its stub with B's pc as its target.
  rtLock(&b->lock);
  removeBlock(b);
  EXPECT_EQ(exit->target, kB);
  EXPECT_EQ(exitJumpTarget(a, 0), exitStubForSlotNumber(0));
  runFromA();
}

// A block that, just before its exit, records that another thread is
// stopping the world in a mode (as if that thread had set it meanwhile).
CachedBlock* installAStoppingInMode(u32 mode) {
  BlockBuilder a;
  a.entry(kA);
  a.movReg(0, 42);
  a.movMemory((u32)(uptr)&GlobalStopLock, mode);
  a.movMemory((u32)(uptr)&GlobalStopLock + 4, mode ? 0x7FFFFFF0 : 0);
  a.point(kA + 4);
  a.exitJump(kB);
  a.covers(kA, 8);
  return installBuiltBlock(a);
}

TEST_F(CodeCacheExec, LinkingOnlyWhileNoStopBeyondTheFirstPhase) {
  const struct {
    u32 mode;
    bool links;
  } rows[] = {{0, true}, {1, true}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}, {7, false}};
  for (auto& row : rows) {
    prepareCodeCache();
    writeGuestCode();
    CachedBlock* a = installAStoppingInMode(row.mode);
    CachedBlock* b = installB();
    runFromA();
    GlobalStopLock = 0;
    BlockExit* exit = &blockExits(a)[0];
    bool linked = exit->target == (u32)(uptr)&blockEntries(b)[0];
    EXPECT_EQ(linked, row.links) << "mode " << row.mode;
    EXPECT_EQ(exitJumpTarget(a, 0), linked ? blockEntries(b)[0].hostAddress : exitStubForSlotNumber(0))
        << "mode " << row.mode;
    EXPECT_EQ(exit->link & kExitBusyBit, 0u) << "mode " << row.mode;
  }
}

// Two threads take the same unlinked exit at once, again and again: one
// links it, the other goes on correctly (in B, through the interpreter or
// the link), and the exit ends on B's chain exactly once.
struct RaceThread {
  pthread_t thread;
  std::atomic<int> round{-1};
  std::atomic<int> done{-1};
  std::atomic<bool> quit{false};
  u32 r0 = 0, r1 = 0;
  static std::atomic<int> arrived;

  static void* run(void* p) {
    RaceThread* t = (RaceThread*)p;
    ThreadBlock* b = testAttachThread();
    for (int seen = -1;;) {
      while (t->round.load() == seen && !t->quit) sched_yield();
      if (t->quit) break;
      seen = t->round.load();
      clearThreadBranchCache(&b->area);
      arrived++;
      while (arrived.load() % 2) cpuRelax();
      b->cpu.r[0] = b->cpu.r[1] = 0;
      runGuestAt(kA);
      t->r0 = b->cpu.r[0];
      t->r1 = b->cpu.r[1];
      t->done = seen;
    }
    return nullptr;
  }
};
std::atomic<int> RaceThread::arrived{0};

TEST_F(CodeCacheExec, TwoThreadsRaceForOneExit) {
  RaceThread t[2];
  for (auto& x : t) pthread_create(&x.thread, nullptr, RaceThread::run, &x);
  for (int round = 0; round < 200; round++) {
    prepareCodeCache();
    writeGuestCode();
    CachedBlock* a = installA();
    CachedBlock* b = installB();
    for (auto& x : t) x.round = round;
    for (auto& x : t)
      while (x.done.load() != round) sched_yield();
    for (auto& x : t) {
      ASSERT_EQ(x.r0, 42u) << "round " << round;
      ASSERT_EQ(x.r1, 7u) << "round " << round;
    }
    BlockExit* exit = &blockExits(a)[0];
    ASSERT_EQ(exit->target, (u32)(uptr)&blockEntries(b)[0]) << "round " << round;
    ASSERT_EQ(exit->link & kExitBusyBit, 0u);
    ASSERT_EQ(b->chainAndTable & kLinkIndexMask, linkIndexOf(exit));
    ASSERT_EQ((exit->link & kExitChainMask) >> kExitChainShift, 0u) << "on the chain once";
    ASSERT_EQ(exitJumpTarget(a, 0), blockEntries(b)[0].hostAddress);
  }
  for (auto& x : t) {
    x.quit = true;
    pthread_join(x.thread, nullptr);
  }
}

// A sets r15 to B and jumps to the indirect-branch lookup.
CachedBlock* installIndirectA() {
  BlockBuilder a;
  a.entry(kA);
  a.movReg(0, 42);
  a.point(kA + 4);
  a.movReg(15, kB);
  a.jumpTo(helperAddressOf(lookupIndirectBranch));
  a.covers(kA, 8);
  return installBuiltBlock(a);
}

TEST_F(CodeCacheExec, IndirectBranchOverEveryCacheState) {
  CachedBlock* a = installIndirectA();
  CachedBlock* b = installB();
  u32 hostB = blockEntries(b)[0].hostAddress;
  u32 stub = helperAddressOf(exitToRunLoop);
  BranchCacheWay* mine = tb->area.branchCache[(kB >> 2) & (kThreadBranchSets - 1)];
  BranchCacheWay* global = globalBranchCache[(kB >> 2) & (kGlobalBranchSets - 1)];
  const BranchCacheWay other = {kB + 0x10000, 0x1234};  // same sets, another pc
  const BranchCacheWay hit = {kB, hostB};
  const BranchCacheWay empty = {0, 0};
  struct Row {
    const char* name;
    BranchCacheWay thread0, thread1, global0, global1;
    // What the thread's ways hold afterwards.
    BranchCacheWay after0, after1;
  } rows[] = {
      {"all empty: the hash, then both caches filled", empty, empty, empty, empty, hit, empty},
      {"thread way 0", hit, other, empty, empty, hit, other},
      {"thread way 1, not swapped", other, hit, empty, empty, other, hit},
      {"global way 0 into thread way 0", other, empty, hit, empty, hit, empty},
      {"global way 1: thread way 0 moves to way 1", other, empty, other, hit, hit, other},
      {"a way redirected to the run loop", {kB, stub}, empty, empty, empty, hit, {kB, stub}},
  };
  for (const Row& r : rows) {
    mine[0] = r.thread0, mine[1] = r.thread1;
    global[0] = r.global0, global[1] = r.global1;
    tb->cpu.r[1] = 0;
    runGuestAt(kA);
    EXPECT_EQ(tb->cpu.r[0], 42u) << r.name;
    EXPECT_EQ(tb->cpu.r[1], 7u) << r.name;
    EXPECT_EQ(mine[0].guestPc, r.after0.guestPc) << r.name;
    EXPECT_EQ(mine[0].hostAddress, r.after0.hostAddress) << r.name;
    EXPECT_EQ(mine[1].guestPc, r.after1.guestPc) << r.name;
    EXPECT_EQ(mine[1].hostAddress, r.after1.hostAddress) << r.name;
  }
  (void)a;
}

// Every service exit leaves for the run loop with its exit reason.
u32 reasonSeen;
void noteReason0() { reasonSeen = 0; }
template <u32 R>
void noteReason() {
  reasonSeen = R;
  currentGuestState()->r[15] = kB + 4;  // the return trap
}

TEST_F(CodeCacheExec, ServiceExitsLeaveWithTheirReasons) {
  const struct {
    void (*stub)();
    u32 reason;
    ExitReasonHandler handler;
  } rows[] = {
      {exitForSyscall, 1, noteReason<1>},     {exitForJniEnvCall, 15, noteReason<15>},
      {exitForJavaVmCall, 13, noteReason<13>}, {exitForLibraryCall, 14, noteReason<14>},
      {exitForSlCall, 12, noteReason<12>},     {exitForXaCall, 9, noteReason<9>},
      {exitToRedispatch, 0, nullptr},          {exitGuestReturned, 10, nullptr},
  };
  ExitReasonHandler saved[kExitReasonSlots];
  memcpy(saved, exitReasonHandlers, sizeof saved);
  u32 i = 0;
  for (auto& row : rows) {
    const u32 pc = kGuestBase + 0x1000 + 0x100 * i++;
    putGuestWord(pc, armMovImm(0, 42));
    putGuestWord(pc + 4, kArmReturnTrap);
    BlockBuilder x;
    x.entry(pc);
    x.movReg(0, 42);
    x.movReg(15, kB + 4);
    x.jumpTo(helperAddressOf(row.stub));
    x.covers(pc, 8);
    ASSERT_NE(installBuiltBlock(x), nullptr);
    exitReasonHandlers[row.reason] = row.handler;
    reasonSeen = 99;
    tb->cpu.r[0] = 0;
    runGuestAt(pc);
    EXPECT_EQ(tb->cpu.r[0], 42u) << row.reason;
    if (row.handler) EXPECT_EQ(reasonSeen, row.reason);
    memcpy(exitReasonHandlers, saved, sizeof saved);
  }
}

TEST_F(CodeCacheExec, ChainThroughTheHelperSegmentCopy) {
  // The copy at a base of its own, corrected and in use for every stub
  // address handed to blocks.
  void* base = mmap(nullptr, 0x40000, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(base, MAP_FAILED);
  u32 copy = ((u32)(uptr)base + 0x3FFF) & ~0x3FFFu;
  helperCopySize = copyHelperSegment(copy);
  helperCopyBase = copy;
  persistentCacheEnabled = 1;
  EXPECT_EQ(helperAddressOf(exitToRunLoop), (u32)(uptr)exitToRunLoop - segmentStart() + copy);
  EXPECT_EQ(helperAddress(0x1234), 0x1234u);
  CachedBlock* a = installIndirectA();
  CachedBlock* b = installB();
  runFromA();  // lookup, run-loop exit and service exit in the copy
  runFromA();
  prepareCodeCache();
  writeGuestCode();
  a = installA();
  b = installB();
  EXPECT_EQ(exitJumpTarget(a, 0), exitStubForSlotNumber(0));
  EXPECT_GE(exitJumpTarget(a, 0), copy);
  runFromA();  // the copy's ExitStub reaches its linking routine
  EXPECT_EQ(exitJumpTarget(a, 0), blockEntries(b)[0].hostAddress);
  persistentCacheEnabled = 0;
  helperCopyBase = helperCopySize = 0;
  munmap(base, 0x40000);
}

}  // namespace
