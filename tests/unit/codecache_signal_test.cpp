// Signals that hit translated code: a fault in a block reaches the guest's
// handler with the faulting instruction's pc (from the block's pc map, not
// the stale r15) and the registers before it, and a handler that repairs
// the fault has the guest resume exactly there; a signal sent to a thread
// that loops in translated code runs its handler at once, with the pc the
// loop was at and registers that agree with it.
#include <signal.h>
#include <sys/mman.h>

#include "runtime/signal_frames.h"
#include "runtime/syscall.h"
#include "tests/unit/codecache_support.h"
#include "tests/unit/syscall_test_helpers.h"

using namespace cc;

namespace {

const u32 kEntry = kGuestBase + 0xA000;     // where the guest starts
const u32 kCode = kGuestBase + 0xA100;      // the block that faults or loops
const u32 kHandler = kGuestBase + 0xB000;   // the guest's handler
const u32 kRecord = kGuestBase + 0x31000;   // what the handler records
const u32 kPage = kGuestBase + 0x38000;     // a data page
const u32 kUcPc = offsetof(ArmUcontext, mc) + offsetof(ArmSigcontext, pc);
const u32 kUcR0 = offsetof(ArmUcontext, mc) + offsetof(ArmSigcontext, r);

void installGuestHandler(u32 sig) {
  KernelSigaction a = {kHandler, kSaSiginfo, 0, 0};
  ASSERT_EQ(guestCall(174, sig, addr(&a), 0, 8), 0u);
}

class CodeCacheSignal : public ::testing::Test {
 protected:
  void SetUp() override {
    syscallTestThread();
    tb = prepareCodeCache();
    initThreadSignals(0);
    tb->rec.blockedMask = 0;
  }
  void TearDown() override {
    KernelSigaction dfl = {0, 0, 0, 0};
    guestCall(174, SIGSEGV, addr(&dfl), 0, 8);
    guestCall(174, SIGUSR1, addr(&dfl), 0, 8);
    mprotect((void*)(uptr)kPage, 4096, PROT_READ | PROT_WRITE);
  }
  ThreadBlock* tb;
};

TEST_F(CodeCacheSignal, FaultInABlockShowsItsGuestPcAndResumesThere) {
  // Guest code: r0 = 1; r3 = [r4] (the page the handler makes readable);
  // r0 = 2; return. The block does the same, its load faulting.
  putGuestWord(kCode, armMovImm(0, 1));
  putGuestWord(kCode + 4, 0xE5943000);  // ldr r3, [r4]
  putGuestWord(kCode + 8, armMovImm(0, 2));
  putGuestWord(kCode + 12, kArmReturnTrap);
  BlockBuilder b;
  b.entry(kCode);
  b.movReg(0, 1);
  b.point(kCode + 4);
  b.loadEax(kPage);
  b.point(kCode + 8);
  b.movReg(0, 2);
  b.jumpTo(helperAddressOf(exitGuestReturned));
  b.covers(kCode, 16);
  ASSERT_NE(installBuiltBlock(b), nullptr);
  // The handler records the pc and r0 of its frame, makes the page readable
  // and returns.
  const u32 h[] = {
      0xE592305C,  // ldr r3, [r2, #92]   the frame's pc
      0xE5853000,  // str r3, [r5]
      0xE5923020,  // ldr r3, [r2, #32]   the frame's r0
      0xE5853004,  // str r3, [r5, #4]
      0xE59F0010,  // ldr r0, [pc, #16]   the page
      0xE3A01A01,  // mov r1, #4096
      0xE3A02003,  // mov r2, #3          read and write
      0xE3A0707D,  // mov r7, #125        mprotect
      0xEF000000,  // svc #0
      0xE12FFF1E,  // bx lr
      kPage,
  };
  for (u32 i = 0; i < VM_ARRAY_SIZE(h); i++) putGuestWord(kHandler + 4 * i, h[i]);
  ASSERT_EQ(kUcPc, 92u);
  ASSERT_EQ(kUcR0, 32u);
  *(volatile u32*)(uptr)kPage = 0x1234;
  mprotect((void*)(uptr)kPage, 4096, PROT_NONE);
  installGuestHandler(SIGSEGV);
  tb->cpu.r[4] = kPage;
  tb->cpu.r[5] = kRecord;
  tb->cpu.r[3] = 0;
  runGuestAt(kCode);
  EXPECT_EQ(*(u32*)(uptr)kRecord, kCode + 4) << "the faulting instruction's pc";
  EXPECT_EQ(*(u32*)(uptr)(kRecord + 4), 1u) << "r0 before it";
  EXPECT_EQ(tb->cpu.r[3], 0x1234u) << "the load ran again once repaired";
  EXPECT_EQ(tb->cpu.r[0], 2u);
}

volatile u32 loopFlag;

TEST_F(CodeCacheSignal, SignalInALoopShowsWhereTheLoopWas) {
  // The guest enters at kEntry, whose block goes on to the loop at kCode,
  // so that r15 as the guest entered would name kEntry.
  putGuestWord(kEntry, armBranch(kEntry, kCode));
  writeLoopCode(kCode);
  BlockBuilder e;
  e.entry(kEntry);
  e.exitJump(kCode);
  e.covers(kEntry, 4);
  ASSERT_NE(installBuiltBlock(e), nullptr);
  ASSERT_NE(installLoopBlock(kCode, (u32)(uptr)&loopFlag), nullptr);
  const u32 h[] = {
      0xE592305C,  // ldr r3, [r2, #92]   pc
      0xE5853000,  // str r3, [r5]
      0xE5923020,  // ldr r3, [r2, #32]   r0
      0xE5853004,  // str r3, [r5, #4]
      0xE5923024,  // ldr r3, [r2, #36]   r1
      0xE5853008,  // str r3, [r5, #8]
      0xE595300C,  // ldr r3, [r5, #12]   a count of deliveries
      0xE2833001,  // add r3, r3, #1
      0xE585300C,  // str r3, [r5, #12]
      0xE12FFF1E,  // bx lr
  };
  for (u32 i = 0; i < VM_ARRAY_SIZE(h); i++) putGuestWord(kHandler + 4 * i, h[i]);
  installGuestHandler(SIGUSR1);
  volatile u32* rec = (volatile u32*)(uptr)kRecord;
  rec[3] = 0;
  loopFlag = 0;
  struct Guest {
    pthread_t thread;
    std::atomic<bool> started{false};
    std::atomic<u32> tid{0};
    u32 r0 = 0, r1 = 0;
    alignas(16) u8 stack[64 * 1024];
  } g;
  pthread_create(
      &g.thread, nullptr,
      [](void* p) -> void* {
        Guest* g = (Guest*)p;
        ThreadBlock* b = testAttachThread();
        initThreadSignals(0);
        b->rec.blockedMask = 0;
        clearThreadBranchCache(&b->area);
        b->cpu.r[0] = b->cpu.r[1] = 0;
        b->cpu.r[3] = (u32)(uptr)&loopFlag;
        b->cpu.r[5] = kRecord;
        g->tid = sysGettid();
        g->started = true;
        runGuestAt(kEntry, (u32)(uptr)(g->stack + sizeof g->stack));
        g->r0 = b->cpu.r[0];
        g->r1 = b->cpu.r[1];
        return nullptr;
      },
      &g);
  while (!g.started) sched_yield();
  for (u32 n = 1; n <= 30; n++) {
    usleep(2000);
    ASSERT_EQ(sys3(kSysTgkill, sysGetpid(), g.tid, SIGUSR1), 0u);
    for (int i = 0; i < 2000 && rec[3] < n; i++) usleep(500);
    ASSERT_EQ(rec[3], n) << "delivery " << n;
    u32 pc = rec[0], r0 = rec[1], r1 = rec[2];
    ASSERT_TRUE(pc == kCode || pc == kCode + 4 || pc == kCode + 8 || pc == kCode + 16) << std::hex << pc;
    // Between the two adds r1 lags by one pass.
    EXPECT_EQ(r1, pc == kCode + 4 ? 3 * r0 - 3 : 3 * r0) << std::hex << pc;
  }
  loopFlag = 1;
  pthread_join(g.thread, nullptr);
  EXPECT_EQ(g.r1, 3 * g.r0);
}

}  // namespace
