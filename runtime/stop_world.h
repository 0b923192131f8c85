// Stop-the-world: one thread at a time owns the GlobalStopLock, records
// why it stops the world (StopMode), waits until every listed thread is in
// a RunState that is safe for that mode, and releases them. In the modes
// that change code under running threads (2 and 6) and for fork (7) a
// thread that stays in translated code is asked to park (the internal
// SIGSEGV 0xBEEE) and answers through its SuspendState; in the modes that
// wait for threads to leave translated code (3 and 4) the same request has
// it leave its block at the block's next exit.
#pragma once

#include "runtime/types.h"

enum StopMode : u32 {
  kStopNone = 0,
  kStopInvalidateFirst = 1,   // first phase of an invalidation
  kStopInvalidateSecond = 2,  // its second phase
  kStopInvalidateRetry = 3,   // an invalidation's retry; the flush of all lookup caches
  kStopResetPending = 4,      // a code-cache reset is pending
  kStopSnapshot = 5,          // a persistent-cache snapshot
  kStopFlush = 6,             // a code-cache flush
  kStopFork = 7,              // fork
  kStopModeCount = 8,
};

enum SuspendState : u32 {
  kSuspendRunning = 0,
  kSuspendRequested = 1,  // the request was sent, no answer yet
  kSuspendParked = 2,     // parked in a translated block
  kSuspendElsewhere = 4,  // the request found the thread outside translated code
  kSuspendReleased = 5,
  kSuspendResumed = 6,
};

// {StopMode in the low half, owner's host thread id in the high half};
// changed by 8-byte compare-and-swap only (and by its owner's plain
// stores of the mode).
extern volatile u64 GlobalStopLock;
extern volatile u32 CodeChangeCounter;
// Poll rounds across waits; every 24th sweeps dead threads.
extern u32 stopWaitRoundCounter;

VM_INLINE u32 currentStopMode() { return *(volatile u32*)&GlobalStopLock; }
VM_INLINE u32 globalStopOwner() { return *((volatile u32*)&GlobalStopLock + 1); }

// 1 when a thread in runState (with suspendState) counts as stopped in mode.
u32 countsAsStopped(u32 mode, u32 runState, u32 suspendState);

// Takes the lock for mode: one try and then at most maxRetries more with
// sched_yield between (-1: without limit). 1 when taken.
u32 acquireGlobalStop(s32 maxRetries, u32 mode);
// Polls until every listed thread counts as stopped: 1, or 0 after round
// maxRounds (-1: without limit).
u32 waitForThreadsStopped(s32 maxRounds);
// One round: 1 when all are stopped, else 0 with the RunState of the first
// thread that is not.
u32 pollThreadsStopped(u32* runStateOut, u32 round);
void setGlobalStopMode(u32 mode);
// Resumes parked threads and frees the lock.
void releaseGlobalStop();
// One round of the release: 1 when nothing is left to release.
u32 resumeStoppedThreads();
u32 ownsGlobalStop();
// Both words 0 (the fork child).
void clearGlobalStop();
void bumpCodeChangeCounter();
// The stopped thread's answer to the 0xBEEE request, inside the host
// handler.
void handleSuspendRequest(u32 value, u32 interruptedRunState, u32 interruptedPc);

// What the stopped thread asks of the code cache: pin the block it parks in
// (non-zero when it is in one) and unpin it when released, or unlink its
// block so that it leaves at the block's next exit (codecache/
// exit_linking.h; tests put stand-ins here).
extern u32 (*parkInBlock)(u32 hostPc, u32 anyPc);
extern void (*leaveParkedBlock)(u32 hostPc, u32 anyPc);
extern void (*expelFromBlock)(u32 hostPc);
