#include "runtime/stop_world.h"

#include "runtime/atomic.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

volatile u64 GlobalStopLock;
volatile u32 CodeChangeCounter;
u32 stopWaitRoundCounter;
u32 (*parkInBlock)(u32 hostPc, u32 anyPc);
void (*leaveParkedBlock)(u32 hostPc, u32 anyPc);
void (*expelFromBlock)(u32 hostPc);

namespace {

enum : u32 {
  kSysSchedYield = 158,
  kRoundsBeforeRequests = 12,
  kRoundsPerSweep = 24,
};

// What counts as stopped, by mode and RunState.
enum : u8 { kNo = 0, kYes = 1, kParkedOnly = 2 };
struct StopModeRow {
  u32 mode;
  const char* name;
  u8 byRunState[7];  // runtime, translated, interpreting, host code, blocking call, safe point, translating
};
const StopModeRow kStopModeTable[] = {
    {kStopInvalidateFirst, "invalidation, first phase", {kNo, kYes, kYes, kYes, kYes, kYes, kYes}},
    {kStopInvalidateSecond, "invalidation, second phase", {kNo, kParkedOnly, kYes, kYes, kYes, kYes, kYes}},
    {kStopInvalidateRetry, "invalidation retry, lookup flush", {kNo, kNo, kYes, kYes, kYes, kYes, kYes}},
    {kStopResetPending, "code-cache reset pending", {kNo, kNo, kYes, kYes, kYes, kYes, kNo}},
    {kStopSnapshot, "persistent-cache snapshot", {kNo, kYes, kYes, kYes, kYes, kYes, kNo}},
    {kStopFlush, "code-cache flush", {kNo, kParkedOnly, kYes, kYes, kYes, kYes, kNo}},
    {kStopFork, "fork", {kNo, kParkedOnly, kYes, kYes, kYes, kYes, kNo}},
};

// The modes that change code under running threads, and fork, whose child
// must not inherit a sibling caught between two guest instructions: a
// thread that stays in translated code is asked to park in its block.
VM_INLINE bool parksThreads(u32 mode) {
  return mode == kStopInvalidateSecond || mode == kStopFlush || mode == kStopFork;
}
// The modes that wait for threads to leave translated code: a thread that
// stays there is asked to leave its block at the block's next exit (its
// block's exits are unlinked, and linking is refused while the mode holds).
VM_INLINE bool expelsThreads(u32 mode) { return mode == kStopInvalidateRetry || mode == kStopResetPending; }
VM_INLINE bool sendsRequests(u32 mode) { return parksThreads(mode) || expelsThreads(mode); }

VM_INLINE u64 lockWord(u32 mode, u32 tid) { return (u64)mode | ((u64)tid << 32); }

void yieldCpu() { sys0(kSysSchedYield); }

VM_INLINE u32 casSuspend(ThreadBlock* b, u32 expected, u32 desired) {
  return atomicCas<u32>(&b->suspendState, expected, desired);
}

}  // namespace

u32 countsAsStopped(u32 mode, u32 runState, u32 suspendState) {
  if (runState > kRunTranslating) return 0;
  for (const StopModeRow& row : kStopModeTable) {
    if (row.mode != mode) continue;
    u8 c = row.byRunState[runState];
    return c == kYes || (c == kParkedOnly && suspendState == kSuspendParked);
  }
  return 0;
}

u32 acquireGlobalStop(s32 maxRetries, u32 mode) {
  u64 mine = lockWord(mode, sysGettid());
  for (s32 attempt = 0;; attempt++) {
    if (atomicCas<u64>(&GlobalStopLock, 0, mine) == 0) return 1;
    if (maxRetries >= 0 && attempt >= maxRetries) return 0;
    yieldCpu();
  }
}

u32 pollThreadsStopped(u32* runStateOut, u32 round) {
  u32 mode = currentStopMode();
  bool parks = sendsRequests(mode);
  u32 result = 1;
  LockWord* lock = systemLock(kLockThreadList);
  futexLock(lock);
  for (ThreadBlock* b = threadListSentinel.listNext; b && b != &threadListSentinel; b = b->listNext) {
    u32 rs = b->runState;
    u32 ss = b->suspendState;
    if (parks && ss == kSuspendRequested) {
      // Its answer is awaited.
      if (runStateOut) *runStateOut = kRunTranslated;
      result = 0;
      break;
    }
    if (countsAsStopped(mode, rs, ss)) continue;
    if (!parks || round <= kRoundsBeforeRequests) {
      if (runStateOut) *runStateOut = rs;
      result = 0;
      break;
    }
    if (ss == kSuspendRunning || ss == kSuspendElsewhere) {
      if (rs == kRunTranslated) {
        b->suspendState = kSuspendRequested;
        if (!sendInternalSignal(b->hostTid, kInternalStop)) casSuspend(b, kSuspendRequested, kSuspendRunning);
      }
      if (runStateOut) *runStateOut = rs;
      result = 0;
      break;
    }
    if (ss == kSuspendParked) continue;
    fatalStop();  // released or resumed while a stop is being waited for
  }
  futexUnlock(lock);
  return result;
}

u32 waitForThreadsStopped(s32 maxRounds) {
  for (u32 round = 1;; round++) {
    if (++stopWaitRoundCounter % kRoundsPerSweep == 0) sweepDeadThreads();
    if (pollThreadsStopped(nullptr, round)) {
      stopWaitRoundCounter = 0;
      return 1;
    }
    if (maxRounds >= 0 && round >= (u32)maxRounds) return 0;
    yieldCpu();
  }
}

void setGlobalStopMode(u32 mode) { *(volatile u32*)&GlobalStopLock = mode; }

u32 resumeStoppedThreads() {
  if (!sendsRequests(currentStopMode())) return 1;
  u32 result = 1;
  LockWord* lock = systemLock(kLockThreadList);
  futexLock(lock);
  for (ThreadBlock* b = threadListSentinel.listNext; b && b != &threadListSentinel; b = b->listNext) {
    u32 ss = b->suspendState;
    if (ss == kSuspendRunning || ss == kSuspendElsewhere) continue;
    if (ss == kSuspendRequested) {
      // A request that was never answered: the thread will find it stale.
      if (casSuspend(b, kSuspendRequested, kSuspendRunning) == kSuspendRequested) continue;
      ss = b->suspendState;
    }
    if (ss == kSuspendResumed) {
      b->suspendState = kSuspendRunning;
      continue;
    }
    if (ss == kSuspendParked) {
      b->suspendState = kSuspendReleased;
      sys6(kSysFutex, ptrArg(&b->suspendState), kFutexWake, 1, 0, 0, 0);
      result = 0;
      break;
    }
    if (ss == kSuspendReleased) {
      result = 0;  // released, not resumed yet
      break;
    }
    fatalStop();
  }
  futexUnlock(lock);
  return result;
}

void releaseGlobalStop() {
  u32 mode = currentStopMode();
  while (!resumeStoppedThreads()) yieldCpu();
  atomicCas<u64>(&GlobalStopLock, lockWord(mode, sysGettid()), 0);
}

u32 ownsGlobalStop() {
  u32 owner = globalStopOwner();
  return owner != 0 && owner == sysGettid();
}

void clearGlobalStop() { GlobalStopLock = 0; }

void bumpCodeChangeCounter() { CodeChangeCounter = CodeChangeCounter + 1; }

void handleSuspendRequest(u32 value, u32 interruptedRunState, u32 interruptedPc) {
  if (value != kInternalStop) fatalStop();
  ThreadBlock* b = currentThreadBlock();
  u32 mode = currentStopMode();
  if (interruptedRunState == kRunTranslated && expelsThreads(mode)) {
    // A loop inside one unit passes no exit: its back edges see this byte
    // and leave through an exit to the loop header, which the unlink below
    // (and the mode, which refuses links) keeps from going back in.
    b->area.leaveRequested = 1;
    expelFromBlock(interruptedPc);
    casSuspend(b, kSuspendRequested, kSuspendElsewhere);
    return;
  }
  // A request that the release already withdrew is not answered: only a
  // pending request (1) moves on, so that no thread parks with nobody left
  // to release it.
  if (interruptedRunState != kRunTranslated || !parksThreads(mode) || !parkInBlock(interruptedPc, 0)) {
    casSuspend(b, kSuspendRequested, kSuspendElsewhere);
    return;
  }
  if (casSuspend(b, kSuspendRequested, kSuspendParked) != kSuspendRequested) {
    leaveParkedBlock(interruptedPc, 0);
    return;
  }
  while (atomicLoad(&b->suspendState) != kSuspendReleased)
    sys6(kSysFutex, ptrArg(&b->suspendState), kFutexWait, kSuspendParked, 0, 0, 0);
  leaveParkedBlock(interruptedPc, 0);
  b->suspendState = kSuspendResumed;
}
