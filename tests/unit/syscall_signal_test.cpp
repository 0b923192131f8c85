// The signal system calls over the thread's signal state: the shared action
// table, the blocked mask and the host mask that follows it, the pending
// set, rt_sigtimedwait and sigaltstack (delivery and sigreturn are in the
// signal_*_test files).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "runtime/signal_calls.h"
#include "runtime/signal_queue.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

// Drives the guest's signal calls and compares three views: what the calls return, the thread's
// recorded blockedMask, and the host's own action and mask, which hostAction and hostMask read
// directly. The fixture empties the blocked mask before and after each test, because the thread
// record is shared between them. Tests that send signals consume them before unblocking or
// resetting the action, so that nothing is delivered late.
KernelSigaction hostAction(int sig) {
  KernelSigaction a = {};
  sys4(kSysRtSigaction, sig, 0, addr(&a), 8);
  return a;
}

// With a null set the host ignores the operation and only reports the current mask. The size of 8
// is the kernel's 64-bit signal set.
u64 hostMask() {
  u64 m = 0;
  sys4(kSysRtSigprocmask, 0, 0, addr(&m), 8);
  return m;
}

class SignalCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    rec = &syscallTestThread()->rec;
    u64 none = 0;
    // Later checks rely on this empty start, for example the old mask of 0 that the first
    // SIG_BLOCK must return.
    ASSERT_EQ(guestCall(175, kSigSetmask, addr(&none), 0, 8), 0u);
  }
  void TearDown() override {
    u64 none = 0;
    guestCall(175, kSigSetmask, addr(&none), 0, 8);
  }
  ThreadRecord* rec;
};

TEST_F(SignalCalls, RtSigactionChecks) {
  KernelSigaction act = {0x8001, kSaSiginfo, 0, 0}, old;
  // The pattern shows whether a refused call wrote to the old action.
  memset(&old, 0x77, sizeof old);
  EXPECT_EQ(guestCall(174, SIGUSR1, addr(&act), 0, 4), (u32)-22) << "set size 4";
  EXPECT_EQ(guestCall(174, SIGKILL, addr(&act), addr(&old), 8), (u32)-22);
  EXPECT_EQ(old.handler, 0x77777777u) << "nothing written";
  EXPECT_EQ(guestCall(174, SIGSTOP, addr(&act), 0, 8), (u32)-22);
  EXPECT_EQ(guestCall(174, 0, 0, addr(&old), 8), (u32)-22);
  // Valid numbers run from 1 to 64, so 0 above and 65 here are the nearest ones outside.
  EXPECT_EQ(guestCall(174, 65, 0, addr(&old), 8), (u32)-22);
  EXPECT_EQ(guestCall(174, SIGKILL, 0, addr(&old), 8), 0u) << "reading SIGKILL's action works";
  EXPECT_EQ(old.handler, 0u);
  // With neither a new nor an old action the call has nothing to do and succeeds.
  EXPECT_EQ(guestCall(174, SIGUSR1, 0, 0, 8), 0u);
  EXPECT_EQ(guestCall(174, SIGUSR1, 64, 0, 8), (u32)-14);
  EXPECT_EQ(guestCall(174, SIGUSR1, 0, 64, 8), (u32)-14);
}

TEST_F(SignalCalls, ActionsAreRecordedAndDefaultsReachTheHost) {
  KernelSigaction before = hostAction(SIGUSR1);
  KernelSigaction act = {0x10001, kSaSiginfo | kSaRestart, 0x10101, ~0ull}, old;
  EXPECT_EQ(guestCall(174, SIGUSR1, addr(&act), 0, 8), 0u);
  (void)before;
  KernelSigaction installed = hostAction(SIGUSR1);
  EXPECT_EQ(installed.handler, addr(&hostSignalHandler)) << "a guest handler: the runtime's handler at the host";
  EXPECT_EQ(installed.flags & (kSaSiginfo | kSaOnstack | kSaRestart), kSaSiginfo | kSaOnstack | kSaRestart)
      << "SA_RESTART only because the guest asked for it";
  EXPECT_EQ(guestCall(174, SIGUSR1, 0, addr(&old), 8), 0u);
  EXPECT_EQ(old.handler, 0x10001u);
  EXPECT_EQ(old.flags, act.flags);
  EXPECT_EQ(old.restorer, 0x10101u);
  // Signal n is bit n - 1, so bits 8 and 18 are SIGKILL (9) and SIGSTOP (19). They are dropped
  // when the action is stored, not reported as an error.
  EXPECT_EQ(old.mask, ~0ull & ~((1ull << 8) | (1ull << 18))) << "SIGKILL and SIGSTOP never in a mask";
  // The same table through the old layout: the mask's lower word.
  ArmOldSigaction o = {};
  EXPECT_EQ(guestCall(67, SIGUSR1, 0, addr(&o)), 0u);
  EXPECT_EQ(o.handler, 0x10001u);
  EXPECT_EQ(o.mask, (u32)old.mask);
  EXPECT_EQ(o.flags, act.flags);
  ArmOldSigaction ign = {1 /* SIG_IGN */, 0x4, 0, 0};
  EXPECT_EQ(guestCall(67, SIGUSR1, addr(&ign), addr(&o)), 0u);
  EXPECT_EQ(o.handler, 0x10001u) << "the old action comes back";
  EXPECT_EQ(hostAction(SIGUSR1).handler, 1u) << "SIG_IGN goes to the host";
  EXPECT_EQ(guestCall(174, SIGUSR1, 0, addr(&old), 8), 0u);
  // Setting through the old layout replaces the whole 64-bit mask, so the upper bits recorded
  // earlier are gone.
  EXPECT_EQ(old.mask, 0x4ull) << "the old layout has no upper word";
  KernelSigaction dfl = {0, 0, 0, 0};
  EXPECT_EQ(guestCall(174, SIGUSR1, addr(&dfl), 0, 8), 0u);
  EXPECT_EQ(hostAction(SIGUSR1).handler, 0u);
}

TEST_F(SignalCalls, GuestFaultHandlersNeverTakeTheHostsFaultSignals) {
  KernelSigaction act = {0x20001, kSaSiginfo, 0, 0};
  EXPECT_EQ(guestCall(174, SIGSEGV, addr(&act), 0, 8), 0u);
  EXPECT_EQ(guestCall(174, SIGBUS, addr(&act), 0, 8), 0u);
  KernelSigaction dfl = {0, 0, 0, 0};
  // For SIGUSR1 a default action reaches the host, but for SIGSEGV it is only recorded: the host
  // must keep the runtime's handler installed.
  EXPECT_EQ(guestCall(174, SIGSEGV, addr(&dfl), 0, 8), 0u);
  EXPECT_EQ(hostAction(SIGSEGV).handler, addr(&hostSignalHandler));
  EXPECT_EQ(hostAction(SIGBUS).handler, addr(&hostSignalHandler));
}

TEST_F(SignalCalls, BlockedMaskAndHostMaskStayInStep) {
  // One signal for each case: SIGUSR1 is ordinary, SIGSEGV must stay open at the host, 40 lies in
  // the upper word, and SIGKILL must be dropped.
  u64 set = (1ull << (SIGUSR1 - 1)) | (1ull << (SIGSEGV - 1)) | (1ull << (40 - 1)) | (1ull << (SIGKILL - 1));
  u64 old = 99;
  EXPECT_EQ(guestCall(175, kSigBlock, addr(&set), addr(&old), 8), 0u);
  EXPECT_EQ(old, 0u);
  EXPECT_EQ(rec->blockedMask, set & ~(1ull << (SIGKILL - 1)));
  u64 host = hostMask();
  EXPECT_TRUE(host & (1ull << (SIGUSR1 - 1)));
  EXPECT_TRUE(host & (1ull << (40 - 1)));
  // The one intended difference between the two masks: the guest sees SIGSEGV as blocked, while
  // the host can still deliver it to the runtime.
  EXPECT_FALSE(host & (1ull << (SIGSEGV - 1))) << "SIGSEGV stays unblocked at the host";
  // sigprocmask's 4-byte SIG_SETMASK: every signal above 32 is unblocked.
  u32 small = 1u << (SIGUSR2 - 1);
  u32 oldSmall = 0;
  EXPECT_EQ(guestCall(126, kSigSetmask, addr(&small), addr(&oldSmall)), 0u);
  EXPECT_EQ(oldSmall, (u32)(set & ~(1ull << (SIGKILL - 1)))) << "the lower word of the old mask";
  // The mask is now exactly 0x800, bit 11 for SIGUSR2 (12); signal 40 is gone although a 4-byte
  // set cannot name it.
  EXPECT_EQ(rec->blockedMask, (u64)small);
  EXPECT_FALSE(hostMask() & (1ull << (40 - 1)));
  EXPECT_TRUE(hostMask() & (1ull << (SIGUSR2 - 1)));
  u64 unblock = 1ull << (SIGUSR2 - 1);
  EXPECT_EQ(guestCall(175, kSigUnblock, addr(&unblock), 0, 8), 0u);
  EXPECT_EQ(rec->blockedMask, 0u);
  EXPECT_FALSE(hostMask() & unblock);
}

TEST_F(SignalCalls, SigprocmaskChecks) {
  u64 set = 1, old = 5;
  EXPECT_EQ(guestCall(175, 3, addr(&set), 0, 8), (u32)-22) << "bad how";
  // The operation is checked only when there is a set to apply.
  EXPECT_EQ(guestCall(175, 3, 0, addr(&old), 8), 0u) << "a bad how without a set only reads";
  EXPECT_EQ(old, 0u);
  EXPECT_EQ(guestCall(175, kSigBlock, addr(&set), 0, 4), (u32)-22);
  EXPECT_EQ(guestCall(175, kSigBlock, 64, 0, 8), (u32)-14);
  EXPECT_EQ(guestCall(175, kSigBlock, 0, 64, 8), (u32)-14);
  // None of the refused calls may have changed the mask.
  EXPECT_EQ(rec->blockedMask, 0u);
}

// Does nothing on purpose: while it is installed, a SIGUSR2 that is delivered after all does not
// end the process, as the default action would.
void noteSignal(int) {}

TEST_F(SignalCalls, PendingSetAndTimedWait) {
  // Installed at the host directly, past the guest's action table.
  signal(SIGUSR2, noteSignal);
  u64 set = 1ull << (SIGUSR2 - 1);
  ASSERT_EQ(guestCall(175, kSigBlock, addr(&set), 0, 8), 0u);
  // Sent to this thread while blocked, so it stays pending at the host for the calls below.
  ASSERT_EQ(sys3(kSysTgkill, getpid(), sysGettid(), SIGUSR2), 0u);
  u64 pending = 0;
  EXPECT_EQ(guestCall(176, addr(&pending), 8), 0u);
  EXPECT_EQ(pending & set, set);
  u32 small = 0;
  EXPECT_EQ(guestCall(73, addr(&small)), 0u);
  EXPECT_EQ(small & (u32)set, (u32)set);
  EXPECT_EQ(guestCall(73, 64), (u32)-14);
  u32 timeout[2] = {1, 0};
  // The wait returns the signal's number and takes it off the pending set, which the next read
  // confirms.
  EXPECT_EQ(guestCall(177, addr(&set), 0, addr(timeout), 8), (u32)SIGUSR2);
  pending = 0;
  EXPECT_EQ(guestCall(176, addr(&pending), 8), 0u);
  EXPECT_EQ(pending & set, 0u);
  // Comes after the signal was taken: if it were still pending, the unblocking in TearDown would
  // end the process by the default action.
  signal(SIGUSR2, SIG_DFL);
}

TEST_F(SignalCalls, Sigaltstack) {
  GuestCpuState* cpu = &syscallTestThread()->cpu;
  // Outside the alternate stack set up below, so the calls are not taken as coming from it.
  cpu->r[13] = 0x100000;
  GuestStackRecord ss = {0x200000, 0, 1024}, old;
  EXPECT_EQ(guestCall(186, addr(&ss), 0), (u32)-12) << "below 2048 bytes";
  ss.size = 0x4000;
  ss.flags = 5;
  EXPECT_EQ(guestCall(186, addr(&ss), 0), (u32)-22);
  ss.flags = 0;
  EXPECT_EQ(guestCall(186, addr(&ss), addr(&old)), 0u);
  EXPECT_EQ(old.flags, (u32)kSsDisable) << "no stack before";
  EXPECT_EQ(guestCall(186, 0, addr(&old)), 0u);
  EXPECT_EQ(old.sp, 0x200000u);
  EXPECT_EQ(old.size, 0x4000u);
  EXPECT_EQ(old.flags, 0u);
  // Lies within 0x200000 to 0x204000, and being on the stack is judged from the guest's sp alone.
  cpu->r[13] = 0x201000;  // running on the alternate stack
  EXPECT_EQ(guestCall(186, 0, addr(&old)), 0u);
  EXPECT_EQ(old.flags, (u32)kSsOnstack);
  EXPECT_EQ(guestCall(186, addr(&ss), 0), (u32)-1) << "not while on it";
  // The sp has to leave the range first, since the stack cannot be changed while it is in use.
  cpu->r[13] = 0x100000;
  GuestStackRecord off = {0, kSsDisable, 0};
  EXPECT_EQ(guestCall(186, addr(&off), 0), 0u);
  EXPECT_EQ(guestCall(186, 0, addr(&old)), 0u);
  EXPECT_EQ(old.flags, (u32)kSsDisable);
  EXPECT_EQ(old.sp, 0x200000u) << "disabling keeps address and size";
  EXPECT_EQ(old.size, 0x4000u);
  EXPECT_EQ(guestCall(186, 64, 0), (u32)-14);
}

// rt_sigqueueinfo and rt_tgsigqueueinfo to the own process or thread: an
// unblocked signal with a guest handler waits in the thread's queue with
// the guest's siginfo (SI_QUEUE and its value); a blocked one waits at the
// host, where rt_sigtimedwait takes it at once, once per send for a
// real-time signal.
TEST_F(SignalCalls, SigqueueinfoToTheOwnProcess) {
  KernelSigaction act = {0x10001, kSaSiginfo, 0, 0}, dfl = {0, 0, 0, 0};
  const u32 rt = 40;
  ASSERT_EQ(guestCall(174, SIGUSR1, addr(&act), 0, 8), 0u);
  ASSERT_EQ(guestCall(174, rt, addr(&act), 0, 8), 0u);
  HostSiginfo info = {};
  info.code = -1;  // SI_QUEUE
  info.sender.pid = (s32)getpid();
  struct Send {
    u32 number;  // 178 or 363
    u32 sig;
    bool blocked;
  } sends[] = {{178, SIGUSR1, false}, {363, SIGUSR1, false}, {178, SIGUSR1, true}, {363, rt, true}};
  u32 value = 70;
  for (const Send& c : sends) {
    u64 set = sigBit(c.sig);
    if (c.blocked) ASSERT_EQ(guestCall(175, kSigBlock, addr(&set), 0, 8), 0u);
    // Values run from 71 to 74, one per send, so a record left over from an earlier round cannot
    // pass.
    info.sender.value = ++value;
    u32 r = c.number == 178 ? guestCall(178, getpid(), c.sig, addr(&info))
                            : guestCall(363, getpid(), sysGettid(), c.sig, addr(&info));
    ASSERT_EQ(r, 0u) << c.number;
    HostSiginfo got = {};
    if (!c.blocked) {
      u64 saved;
      // No handler can run on this thread, and so none can touch its queue, while the entry is
      // being taken out.
      blockAllSignals(&saved);
      EXPECT_EQ(takePendingSignalIn(threadSignalQueue(), set, &got), c.sig) << "queued here";
      restoreSignalMask(saved);
    } else {
      u32 timeout[2] = {1, 0};
      EXPECT_EQ(guestCall(177, addr(&set), addr(&got), addr(timeout), 8), c.sig) << "pending at the host";
      // Unblocked only after the wait has taken the signal; otherwise it would be delivered to the
      // guest handler here.
      ASSERT_EQ(guestCall(175, kSigUnblock, addr(&set), 0, 8), 0u);
    }
    EXPECT_EQ(got.signo, (s32)c.sig);
    EXPECT_EQ(got.code, -1);
    EXPECT_EQ(got.sender.value, value);
  }
  // Three blocked sends of a real-time signal wait as three.
  u64 set = sigBit(rt);
  ASSERT_EQ(guestCall(175, kSigBlock, addr(&set), 0, 8), 0u);
  // An ordinary signal would be merged into one pending instance; a real-time signal keeps each
  // send with its own value.
  for (u32 i = 0; i < 3; i++) {
    info.sender.value = 100 + i;
    ASSERT_EQ(guestCall(178, getpid(), rt, addr(&info)), 0u);
  }
  for (u32 i = 0; i < 3; i++) {
    HostSiginfo got = {};
    // A zero timeout only polls, which is enough because all three are already pending.
    u32 timeout[2] = {0, 0};
    EXPECT_EQ(guestCall(177, addr(&set), addr(&got), addr(timeout), 8), rt);
    // Sends of the same signal come back in the order they were made: 100, 101, 102.
    EXPECT_EQ(got.sender.value, 100 + i);
  }
  u32 zero[2] = {0, 0};
  EXPECT_EQ(guestCall(177, addr(&set), 0, addr(zero), 8), (u32)-EAGAIN) << "nothing left";
  EXPECT_EQ(guestCall(178, getpid(), SIGUSR1, 64), (u32)-14);
  // The action table outlives the test, so both signals go back to their defaults.
  guestCall(174, SIGUSR1, addr(&dfl), 0, 8);
  guestCall(174, rt, addr(&dfl), 0, 8);
}

TEST_F(SignalCalls, KillToTheHost) {
  // Signal 0 delivers nothing and only checks that the target exists and may be signalled, so the
  // process can aim these calls at itself.
  EXPECT_EQ(guestCall(37, getpid(), 0), 0u);
  EXPECT_EQ(guestCall(238, sysGettid(), 0), 0u);
  EXPECT_EQ(guestCall(268, getpid(), sysGettid(), 0), 0u);
  EXPECT_EQ(guestCall(268, (u32)-1, sysGettid(), 0), 0u);
  // The number lies above the highest process id Linux hands out, so no such process can exist.
  EXPECT_EQ(guestCall(37, 0x7ffffff0, 0), (u32)-ESRCH);
}

}  // namespace
