// Delivery through the run loop, with a scripted stand-in for the
// interpreter loop that plays the guest: a fault while interpreting reaches
// the guest handler with the faulting pc and returns through rt_sigreturn; a
// signal that interrupts a blocking read runs its handler at once in a
// nested run loop, and the read then restarts (SA_RESTART) or gives -EINTR
// (without it), and one queued just before the read runs before the read
// blocks; sigsuspend with a signal already queued; a signal ignored while
// it waits runs no guest handler; five handlers nest and a sixth signal
// waits for one of them to return; internal signals that do not carry the runtime's token (sent
// by this process or another with rt_sigqueueinfo) are ordinary guest
// signals and park, wake or stop nothing.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "runtime/pc_sets.h"
#include "runtime/runloop.h"
#include "runtime/signal_frames.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"
#include "tests/unit/syscall_test_helpers.h"

namespace {

const u32 kHandler = 0x50000;  // guest addresses the script recognises
const u32 kHandler2 = 0x51000;
const u32 kCode = 0x12340;
alignas(16) u8 guestStack[256 * 1024];

// One pass of the stand-in loop: it gets the guest state and leaves with
// an exit reason (or returns 10 to end the run).
std::function<u32(GuestCpuState*)> script;
void scriptedLoop() { returnToRunLoop(script(currentGuestState())); }

void installGuestHandler(u32 sig, u32 handler, u32 flags, u64 mask = 0) {
  KernelSigaction a = {handler, flags, 0, mask};
  ASSERT_EQ(guestCall(174, sig, addr(&a), 0, 8), 0u);
}

// The guest's rt_sigreturn from the handler entered with the state s.
u32 sigreturnFromHandler(GuestCpuState* s) {
  s->r[7] = 173;
  s->exitValue = 173;
  s->r[15] = s->r[14];
  return kExitSyscall;
}

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override {
    b = syscallTestThread();
    static bool signalsReady = false;
    if (!signalsReady) {
      if (!threadListSentinel.listNext) initThreadList();
      initThreadSignals(0);
      signalsReady = true;
    }
    savedEntry = runLoopEntry;
    runLoopEntry = scriptedLoop;
    GuestCpuState* s = &b->cpu;
    s->r[13] = (u32)(uptr)(guestStack + sizeof guestStack);
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    s->r[15] = kCode;
    s->exitValue = 0;
    b->rec.signalDepth = 0;
    b->rec.blockedMask = 0;
    u64 none = 0;
    sys4(kSysRtSigprocmask, kSigSetmask, addr(&none), 0, 8);
  }
  void TearDown() override {
    runLoopEntry = savedEntry;
    for (u32 sig : {SIGSEGV, SIGUSR1, SIGUSR2, SIGHUP, SIGALRM, SIGTERM, SIGWINCH}) {
      KernelSigaction dfl = {};
      guestCall(174, sig, addr(&dfl), 0, 8);
    }
    while (dequeuePendingSignal(threadSignalQueue(), 0, nullptr, nullptr, nullptr, nullptr)) {
    }
    refreshPendingFlag();
  }
  ThreadBlock* b;
  void (*savedEntry)();
};

TEST_F(Delivery, FaultWhileInterpretingReachesTheHandlerAndReturns) {
  installGuestHandler(SIGSEGV, kHandler, kSaSiginfo);
  int pass = 0;
  u32 framePc = 0, siAddr = 0, siCode = 0, sig = 0;
  bool faultPcKept = false;
  script = [&](GuestCpuState* s) -> u32 {
    pass++;
    if (pass == 1) {
      // Interpreting the load at kCode: it faults.
      b->runState = kRunInterpreting;
      currentRuntimeArea()->currentInsnAddr = kCode;
      s->r[15] = kCode + 4;
      s->r[5] = 0x5555;
      return *(volatile u32*)(uptr)0x20;
    }
    if (pass == 2) {
      EXPECT_EQ(s->r[15], kHandler);
      sig = s->r[0];
      const HostSiginfo* info = (const HostSiginfo*)(uptr)s->r[1];
      const ArmUcontext* uc = (const ArmUcontext*)(uptr)s->r[2];
      siAddr = info->addr;
      siCode = (u32)info->code;
      framePc = uc->mc.pc;
      faultPcKept = isFaultPc(kCode);
      EXPECT_EQ(uc->mc.r[5], 0x5555u);
      EXPECT_TRUE(b->rec.blockedMask & sigBit(SIGSEGV)) << "the signal is blocked in its handler";
      // The handler adds SIGUSR2 to uc_sigmask (oldmask now disagrees).
      ((ArmUcontext*)(uptr)s->r[2])->sigmask |= sigBit(SIGUSR2);
      return sigreturnFromHandler(s);
    }
    EXPECT_EQ(s->r[15], kCode) << "back at the faulting instruction";
    EXPECT_EQ(b->rec.signalDepth, 0u);
    EXPECT_FALSE(b->rec.blockedMask & sigBit(SIGSEGV));
    EXPECT_EQ(b->rec.blockedMask, sigBit(SIGUSR2)) << "the handler's uc_sigmask is in force";
    return kExitReturnToHost;
  };
  runGuestStandalone();
  EXPECT_EQ(pass, 3);
  EXPECT_EQ(sig, (u32)SIGSEGV);
  EXPECT_EQ(siAddr, 0x20u);
  EXPECT_EQ(siCode, 1u) << "SEGV_MAPERR";
  EXPECT_EQ(framePc, kCode);
  EXPECT_TRUE(faultPcKept) << "the faulting pc stays interpreted";
}

int pipeFds[2];
void* sendUsr1Later(void* tid) {
  usleep(50000);
  sys3(kSysTgkill, getpid(), (u32)(uptr)tid, SIGUSR1);
  return nullptr;
}

// A blocking read interrupted by SIGUSR1, whose handler writes the byte
// the read waits for. The read's result.
u32 readInterruptedByHandler(ThreadBlock* b, u32 flags, bool* handlerRan, u32* nestedRunState) {
  installGuestHandler(SIGUSR1, kHandler, flags);
  pipe(pipeFds);
  static char byte;
  int pass = 0;
  u32 result = 0;
  script = [&](GuestCpuState* s) -> u32 {
    pass++;
    if (s->r[15] == kHandler) {
      *handlerRan = true;
      *nestedRunState = b->rec.savedContexts[0].state;
      EXPECT_EQ(b->rec.signalDepth, 1u);
      write(pipeFds[1], "x", 1);
      return sigreturnFromHandler(s);
    }
    if (pass == 1) {
      s->r[0] = (u32)pipeFds[0];
      s->r[1] = (u32)(uptr)&byte;
      s->r[2] = 1;
      s->r[7] = 3;
      s->exitValue = 3;  // read
      s->r[15] = kCode + 4;
      return kExitSyscall;
    }
    result = s->r[0];
    return kExitReturnToHost;
  };
  pthread_t t;
  pthread_create(&t, nullptr, sendUsr1Later, (void*)(uptr)sysGettid());
  runGuestStandalone();
  pthread_join(t, nullptr);
  close(pipeFds[0]);
  close(pipeFds[1]);
  return result;
}

TEST_F(Delivery, BlockingReadRunsTheHandlerAtOnce) {
  bool ran = false;
  u32 slotState = 0;
  EXPECT_EQ(readInterruptedByHandler(b, kSaRestart, &ran, &slotState), 1u) << "restarted, got the byte";
  EXPECT_TRUE(ran);
  EXPECT_EQ(slotState, 1u) << "delivered from the host handler";
  EXPECT_EQ(b->rec.savedContexts[0].state, 0u);
  ran = false;
  EXPECT_EQ(readInterruptedByHandler(b, 0, &ran, &slotState), (u32)-EINTR) << "without SA_RESTART";
  EXPECT_TRUE(ran);
  EXPECT_EQ(b->rec.signalDepth, 0u);
}

TEST_F(Delivery, SignalQueuedJustBeforeABlockingCallRunsBeforeItBlocks) {
  // Queued after the run loop's last delivery and before the read: the
  // read must not block with the signal waiting behind it (the handler
  // writes the byte the read needs).
  installGuestHandler(SIGUSR1, kHandler, kSaRestart);
  pipe(pipeFds);
  static char byte;
  int pass = 0;
  u32 result = 0;
  bool ran = false;
  script = [&](GuestCpuState* s) -> u32 {
    pass++;
    if (s->r[15] == kHandler) {
      ran = true;
      write(pipeFds[1], "y", 1);
      return sigreturnFromHandler(s);
    }
    if (pass == 1) {
      HostSiginfo info = {};
      info.signo = SIGUSR1;
      queueSignalOnSelf(&info, nullptr);
      s->r[0] = (u32)pipeFds[0];
      s->r[1] = (u32)(uptr)&byte;
      s->r[2] = 1;
      s->r[7] = 3;
      s->exitValue = 3;
      s->r[15] = kCode + 4;
      return kExitSyscall;
    }
    result = s->r[0];
    return kExitReturnToHost;
  };
  // Should the read block after all, a late byte ends it (and the test
  // fails instead of hanging).
  pthread_t watchdog;
  pthread_create(
      &watchdog, nullptr,
      [](void*) -> void* {
        sleep(3);
        write(pipeFds[1], "z", 1);
        return nullptr;
      },
      nullptr);
  runGuestStandalone();
  pthread_cancel(watchdog);
  pthread_join(watchdog, nullptr);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_TRUE(ran);
  EXPECT_EQ(result, 1u);
  EXPECT_EQ(byte, 'y');
}

TEST_F(Delivery, FiveLevelsNestAndTheSixthWaits) {
  const u32 sigs[6] = {SIGUSR1, SIGUSR2, SIGHUP, SIGALRM, SIGTERM, SIGWINCH};
  for (u32 sig : sigs) installGuestHandler(sig, kHandler, kSaSiginfo);
  std::vector<u32> seen;
  u32 depthWhenSixthQueued = 0;
  bool sixthWaited = false;
  int returns = 0;
  script = [&](GuestCpuState* s) -> u32 {
    if (s->r[15] == kHandler) {
      u32 sig = s->r[0];
      seen.push_back(sig);
      if (seen.size() < 6) {
        // Each handler sends the next signal to its own thread.
        s->r[0] = getpid();
        s->r[1] = sigs[seen.size()];
        s->r[7] = 37;
        s->exitValue = 37;
        s->r[15] = kHandler2;
        return kExitSyscall;
      }
    }
    if (s->r[15] == kHandler2 && seen.size() == 5 && !sixthWaited) {
      depthWhenSixthQueued = b->rec.signalDepth;
      sixthWaited = b->rec.signalPending == 0 && (threadSignalQueue()->pendingSet & sigBit(sigs[5]));
    }
    if (s->r[15] == kHandler2 || (s->r[15] == kHandler && seen.size() == 6)) {
      returns++;
      return sigreturnFromHandler(s);
    }
    if (s->r[15] == kCode) {
      if (seen.empty()) {
        s->r[0] = getpid();
        s->r[1] = sigs[0];
        s->r[7] = 37;
        s->exitValue = 37;
        s->r[15] = kCode + 4;
        return kExitSyscall;
      }
    }
    return kExitReturnToHost;
  };
  runGuestStandalone();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(depthWhenSixthQueued, 5u);
  EXPECT_TRUE(sixthWaited) << "queued while five handlers run";
  EXPECT_EQ(seen[5], (u32)SIGWINCH) << "delivered once one returned";
  EXPECT_EQ(b->rec.signalDepth, 0u);
}

TEST_F(Delivery, SigsuspendWithASignalAlreadyQueued) {
  // SIGUSR1 waits blocked; sigsuspend with an empty mask gives -4 at once,
  // the handler runs with the suspend mask, and its sigreturn brings the
  // old mask back.
  installGuestHandler(SIGUSR1, kHandler, kSaSiginfo);
  u64 usr1 = sigBit(SIGUSR1);
  ASSERT_EQ(guestCall(175, kSigBlock, addr(&usr1), 0, 8), 0u);
  HostSiginfo info = {};
  info.signo = SIGUSR1;
  queueSignalOnSelf(&info, nullptr);
  static u64 suspendMask = sigBit(SIGUSR2);
  int pass = 0;
  u32 suspendResult = 0;
  u64 maskInHandler = 0, frameMask = 0;
  script = [&](GuestCpuState* s) -> u32 {
    pass++;
    if (s->r[15] == kHandler) {
      maskInHandler = b->rec.blockedMask;
      frameMask = ((const ArmUcontext*)(uptr)s->r[2])->sigmask;
      return sigreturnFromHandler(s);
    }
    if (pass == 1) {
      s->r[0] = (u32)(uptr)&suspendMask;
      s->r[1] = 8;
      s->r[7] = 179;
      s->exitValue = 179;  // rt_sigsuspend
      s->r[15] = kCode + 4;
      return kExitSyscall;
    }
    suspendResult = s->r[0];
    return kExitReturnToHost;
  };
  runGuestStandalone();
  EXPECT_EQ(suspendResult, (u32)-EINTR);
  EXPECT_EQ(maskInHandler, sigBit(SIGUSR2) | sigBit(SIGUSR1)) << "the suspend mask and the signal itself";
  EXPECT_EQ(frameMask, usr1) << "the frame saves the mask from before the call";
  EXPECT_EQ(b->rec.blockedMask, usr1);
}

TEST_F(Delivery, IgnoredBeforeDeliveryIsConsumedWithoutGuestCode) {
  installGuestHandler(SIGUSR1, kHandler, 0);
  HostSiginfo info = {};
  info.signo = SIGUSR1;
  queueSignalOnSelf(&info, nullptr);
  // Another thread sets SIG_IGN: only the table changes for this thread.
  threadSignalActions()->actions[SIGUSR1].handler = kSigIgn;
  u32 sigreturnCode = (u32)(uptr)GuestSigreturnCode;
  bool ranHandler = false, ranSigreturnCode = false;
  script = [&](GuestCpuState* s) -> u32 {
    if (s->r[15] == kHandler) ranHandler = true;
    if (s->r[15] == sigreturnCode) {
      // mov r7, #119; svc #0
      ranSigreturnCode = true;
      s->r[7] = 119;
      s->exitValue = 119;
      s->r[15] += 8;
      return kExitSyscall;
    }
    EXPECT_EQ(s->r[15], kCode);
    return kExitReturnToHost;
  };
  runGuestStandalone();
  EXPECT_FALSE(ranHandler);
  EXPECT_TRUE(ranSigreturnCode);
  EXPECT_EQ(b->rec.signalDepth, 0u);

  // Setting SIG_IGN itself drops the thread's own queued instance at once.
  installGuestHandler(SIGUSR1, kHandler, 0);
  queueSignalOnSelf(&info, nullptr);
  installGuestHandler(SIGUSR1, kSigIgn, 0);
  EXPECT_EQ(threadSignalQueue()->pendingSet, 0u);
  EXPECT_EQ(b->rec.signalPending, 0u);
}

// rt_tgsigqueueinfo / rt_sigqueueinfo with a SIGSEGV that claims to be one
// of the runtime's own.
u32 queueForged(u32 value, u32 uid, bool toProcess) {
  HostSiginfo si = {};
  si.signo = SIGSEGV;
  si.code = -1;
  si.sender.pid = (s32)getpid();
  si.sender.uid = uid;
  si.sender.value = value;
  if (toProcess) return sys3(178, getpid(), SIGSEGV, addr(&si));
  return sys4(kSysRtTgsigqueueinfo, getpid(), sysGettid(), SIGSEGV, addr(&si));
}

TEST_F(Delivery, ForgedInternalSignalsAreOrdinaryGuestSignals) {
  installGuestHandler(SIGSEGV, kHandler, kSaSiginfo);
  b->runState = kRunInRuntime;  // queued, delivered at the next pass
  PendingSignalQueue* q = threadSignalQueue();
  HostSiginfo got;
  u32 fakeTokens[] = {0, (u32)getuid(), internalSignalToken ^ 1, internalSignalToken + 0x10000};
  for (u32 value : {(u32)kInternalWake, (u32)kInternalStop, 0x1234u}) {
    for (u32 uid : fakeTokens) {
      for (bool toProcess : {false, true}) {
        b->suspendState = kSuspendRequested;
        b->rec.suspendInterrupted = 0;
        ASSERT_EQ(queueForged(value, uid, toProcess), 0u);
        EXPECT_EQ(b->suspendState, (u32)kSuspendRequested) << "nothing answered a stop request";
        EXPECT_EQ(b->rec.suspendInterrupted, 0u);
        ASSERT_EQ(dequeuePendingSignal(q, 0, &got, nullptr, nullptr, nullptr), (u32)SIGSEGV)
            << std::hex << value << " " << uid;
        EXPECT_EQ(got.code, -1);
        EXPECT_EQ(got.sender.value, value) << "the guest sees what was sent";
      }
    }
  }
  // From another process of the same user.
  b->suspendState = kSuspendRequested;
  pid_t child = fork();
  if (child == 0) {
    HostSiginfo si = {};
    si.signo = SIGSEGV;
    si.code = -1;
    si.sender.pid = (s32)getppid();
    si.sender.value = kInternalStop;
    _exit(sys3(178, getppid(), SIGSEGV, addr(&si)) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < 100 && !q->pendingSet; i++) usleep(1000);
  EXPECT_EQ(dequeuePendingSignal(q, 0, &got, nullptr, nullptr, nullptr), (u32)SIGSEGV);
  EXPECT_EQ(b->suspendState, (u32)kSuspendRequested);

  // The runtime's own: a stop request is answered (here: not in translated
  // code), a wake-up with nothing pending does nothing, and neither is
  // queued for the guest.
  ASSERT_EQ(sendInternalSignal(sysGettid(), kInternalStop), 1u);
  EXPECT_EQ(b->suspendState, (u32)kSuspendElsewhere);
  EXPECT_EQ(b->rec.suspendInterrupted, 1u);
  ASSERT_EQ(sendInternalSignal(sysGettid(), kInternalWake), 1u);
  EXPECT_EQ(q->pendingSet, 0u);
  b->suspendState = kSuspendRunning;
}

}  // namespace
