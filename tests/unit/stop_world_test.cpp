// Stop-the-world: which RunStates count as stopped in each mode, with real
// threads listed in each state; the park handshake of modes 2, 6 and 7
// through the internal stop request (requests only from round 13, every
// round fails while an answer is outstanding, release one thread per
// round); in modes 3 and 4 the same request asks a thread to leave
// translated code instead; a thread that answers from outside translated
// code; a dead thread swept by the waits; the lock's single try; and
// repeated stop/release cycles under threads that keep changing state.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "codecache/exit_linking.h"
#include "runtime/locks.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "runtime/threads.h"
#include "tests/unit/test_support.h"

// The code cache's block search, as this test lets it answer: parked
// threads need a block to park in (the workers below spin in C, not in a
// translated block).
static std::atomic<int> blockFound{1};
static std::atomic<int> suspends{0}, resumes{0}, expels{0};
static u32 parkInTestBlock(u32, u32) {
  suspends++;
  return (u32)blockFound.load();
}
static void leaveTestBlock(u32, u32) { resumes++; }
static void expelFromTestBlock(u32) { expels++; }

namespace {

void setUpRuntime() {
  testRuntimeInit();
  static bool done = false;
  if (!done) {
    if (!threadListSentinel.listNext) initThreadList();
    initSignalEmulation();
    done = true;
  }
}

void unlinkSelf(ThreadBlock* b) {
  futexLock(systemLock(kLockThreadList));
  unlinkThread(b);
  futexUnlock(systemLock(kLockThreadList));
}

// A listed thread that holds a RunState until told to stop; in RunState 1
// it spins like translated code, so that the stop request interrupts it.
struct Worker {
  pthread_t thread;
  std::atomic<u32> state{0};
  std::atomic<bool> ready{false}, quit{false};
  ThreadBlock* block = nullptr;

  static void* run(void* arg) {
    Worker* w = (Worker*)arg;
    ThreadBlock* b = testAttachThread();
    b->suspendState = 0;
    b->runState = w->state.load();
    w->block = b;
    registerThread(b);
    w->ready = true;
    while (!w->quit) {
      u32 s = w->state.load();
      if (b->runState != s) b->runState = s;
      if (s != kRunTranslated) sched_yield();
    }
    b->runState = kRunSafePoint;
    unlinkSelf(b);
    return nullptr;
  }
  void start(u32 s) {
    state = s;
    pthread_create(&thread, nullptr, run, this);
    while (!ready) sched_yield();
  }
  void stop() {
    quit = true;
    pthread_join(thread, nullptr);
  }
};

class StopWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    setUpRuntime();
    self = testAttachThread();
    self->runState = kRunSafePoint;
    blockFound = 1;
    GlobalStopLock = 0;
    parkInBlock = parkInTestBlock;
    leaveParkedBlock = leaveTestBlock;
    expelFromBlock = expelFromTestBlock;
  }
  void TearDown() override {
    if (ownsGlobalStop()) releaseGlobalStop();
    GlobalStopLock = 0;
    parkInBlock = suspendBlockAtPc;
    leaveParkedBlock = resumeBlockAtPc;
    expelFromBlock = unlinkBlockAtPc;
  }
  ThreadBlock* self;
};

// The mode table, row by row: 0 not stopped, 1 stopped, 2 stopped once
// parked.
struct ModeRow {
  u32 mode;
  u8 expect[7];
};
const ModeRow kModes[] = {
    {1, {0, 1, 1, 1, 1, 1, 1}}, {2, {0, 2, 1, 1, 1, 1, 1}}, {3, {0, 0, 1, 1, 1, 1, 1}},
    {4, {0, 0, 1, 1, 1, 1, 0}}, {5, {0, 1, 1, 1, 1, 1, 0}}, {6, {0, 2, 1, 1, 1, 1, 0}},
    {7, {0, 2, 1, 1, 1, 1, 0}},
};

TEST_F(StopWorld, ModeTable) {
  for (const ModeRow& row : kModes)
    for (u32 rs = 0; rs < 7; rs++) {
      u32 want = row.expect[rs] == 1;
      EXPECT_EQ(countsAsStopped(row.mode, rs, kSuspendRunning), want) << "mode " << row.mode << " state " << rs;
      EXPECT_EQ(countsAsStopped(row.mode, rs, kSuspendParked), row.expect[rs] != 0)
          << "parked, mode " << row.mode << " state " << rs;
    }
  EXPECT_EQ(countsAsStopped(7, 9, kSuspendRunning), 0u) << "a RunState above 6 never counts";
}

// One listed thread in each RunState, one mode at a time: the wait (without
// the requests of later rounds) succeeds exactly when the table says so.
TEST_F(StopWorld, ThreadsInEachRunState) {
  for (const ModeRow& row : kModes)
    for (u32 rs = 0; rs < 7; rs++) {
      Worker w;
      w.start(rs);
      ASSERT_EQ(acquireGlobalStop(0, row.mode), 1u);
      u32 got = waitForThreadsStopped(12);
      u32 reported = 99;
      u32 poll = pollThreadsStopped(&reported, 1);
      releaseGlobalStop();
      w.stop();
      EXPECT_EQ(got, row.expect[rs] == 1 ? 1u : 0u) << "mode " << row.mode << " state " << rs;
      EXPECT_EQ(poll, got);
      if (!poll) EXPECT_EQ(reported, rs);
    }
}

TEST_F(StopWorld, SingleTryAndRetries) {
  GlobalStopLock = 3 | ((u64)12345 << 32);  // another owner
  EXPECT_EQ(acquireGlobalStop(0, 7), 0u);
  EXPECT_EQ(acquireGlobalStop(3, 7), 0u);
  EXPECT_EQ(ownsGlobalStop(), 0u);
  GlobalStopLock = 0;
  EXPECT_EQ(acquireGlobalStop(0, 7), 1u);
  EXPECT_EQ(currentStopMode(), 7u);
  EXPECT_EQ(globalStopOwner(), sysGettid());
  EXPECT_EQ(ownsGlobalStop(), 1u);
  setGlobalStopMode(3);
  EXPECT_EQ(currentStopMode(), 3u);
  EXPECT_EQ(acquireGlobalStop(0, 1), 0u) << "held, even by its owner";
  releaseGlobalStop();
  EXPECT_EQ(GlobalStopLock, 0u);
}

TEST_F(StopWorld, TranslatedThreadsParkFromRound13AndAreReleasedOneByOne) {
  for (u32 mode : {kStopInvalidateSecond, kStopFlush, kStopFork}) {
    Worker a, b;
    a.start(kRunTranslated);
    b.start(kRunTranslated);
    int suspendsBefore = suspends;
    ASSERT_EQ(acquireGlobalStop(0, mode), 1u);
    EXPECT_EQ(waitForThreadsStopped(12), 0u);
    EXPECT_EQ(a.block->suspendState, (u32)kSuspendRunning) << "no request before round 13";
    EXPECT_EQ(suspends.load(), suspendsBefore);
    EXPECT_EQ(waitForThreadsStopped(-1), 1u) << "mode " << mode;
    EXPECT_EQ(a.block->suspendState, (u32)kSuspendParked);
    EXPECT_EQ(b.block->suspendState, (u32)kSuspendParked);
    EXPECT_EQ(a.block->runState, (u32)kRunTranslated);
    // Each round releases at most one thread, and a released thread is only
    // set back to running once it has answered.
    int resumesBefore = resumes;
    int rounds = 0;
    while (!resumeStoppedThreads()) {
      rounds++;
      sched_yield();
    }
    EXPECT_GE(rounds, 2);
    EXPECT_EQ(a.block->suspendState, (u32)kSuspendRunning);
    EXPECT_EQ(b.block->suspendState, (u32)kSuspendRunning);
    EXPECT_GE(resumes.load() - resumesBefore, 2);
    releaseGlobalStop();
    a.stop();
    b.stop();
  }
}

TEST_F(StopWorld, ThreadsStayingInTranslatedCodeAreAskedToLeave) {
  for (u32 mode : {kStopInvalidateRetry, kStopResetPending}) {
    Worker w;
    w.start(kRunTranslated);
    int expelsBefore = expels, suspendsBefore = suspends;
    ASSERT_EQ(acquireGlobalStop(0, mode), 1u);
    EXPECT_EQ(waitForThreadsStopped(12), 0u);
    EXPECT_EQ(expels.load(), expelsBefore) << "no request before round 13";
    EXPECT_EQ(waitForThreadsStopped(40), 0u) << "it stays: it does not count";
    // The request is a signal: on a loaded machine the worker may take it
    // only after many more rounds, so keep waiting (without ever counting it).
    for (int tries = 0; expels.load() == expelsBefore && tries < 2000; tries++) {
      EXPECT_EQ(waitForThreadsStopped(40), 0u) << "it stays: it does not count";
      usleep(1000);
    }
    EXPECT_GT(expels.load(), expelsBefore) << "mode " << mode;
    EXPECT_EQ(suspends.load(), suspendsBefore) << "nobody parks";
    w.state = kRunInterpreting;  // it left translated code
    EXPECT_EQ(waitForThreadsStopped(-1), 1u);
    releaseGlobalStop();
    w.stop();
    u32 ss = w.block->suspendState;
    EXPECT_TRUE(ss == kSuspendRunning || ss == kSuspendElsewhere) << ss;
  }
}

TEST_F(StopWorld, OutstandingRequestFailsEveryRound) {
  Worker w;
  w.start(kRunTranslated);
  ASSERT_EQ(acquireGlobalStop(0, kStopInvalidateSecond), 1u);
  w.block->suspendState = kSuspendRequested;  // sent, not answered
  u32 reported = 0;
  EXPECT_EQ(pollThreadsStopped(&reported, 20), 0u);
  EXPECT_EQ(reported, (u32)kRunTranslated);
  w.block->suspendState = kSuspendRunning;
  releaseGlobalStop();
  w.stop();
}

TEST_F(StopWorld, RequestOutsideTranslatedCodeIsAnsweredElsewhere) {
  // A request that finds the thread interpreting: answered 4, and the
  // thread then counts by its RunState 2.
  Worker w;
  w.start(kRunInterpreting);
  w.block->suspendState = kSuspendRequested;
  ASSERT_EQ(sendInternalSignal(w.block->hostTid, kInternalStop), 1u);
  for (int i = 0; i < 1000 && w.block->suspendState == kSuspendRequested; i++) usleep(1000);
  EXPECT_EQ(w.block->suspendState, (u32)kSuspendElsewhere);
  ASSERT_EQ(acquireGlobalStop(0, kStopFlush), 1u);
  EXPECT_EQ(waitForThreadsStopped(1), 1u);
  releaseGlobalStop();
  EXPECT_EQ(w.block->suspendState, (u32)kSuspendElsewhere) << "the release leaves 4 alone";
  w.stop();

  // In translated code but in no block: answered 4 too, and in mode 2 the
  // thread is asked again in every later round.
  blockFound = 0;
  Worker t;
  t.start(kRunTranslated);
  ASSERT_EQ(acquireGlobalStop(0, kStopInvalidateSecond), 1u);
  EXPECT_EQ(waitForThreadsStopped(40), 0u);
  EXPECT_NE(t.block->suspendState, (u32)kSuspendParked);
  blockFound = 1;
  EXPECT_EQ(waitForThreadsStopped(-1), 1u);
  releaseGlobalStop();
  t.stop();
}

TEST_F(StopWorld, StaleRequestDoesNotPark) {
  // The release withdrew the request before the thread saw it: the thread
  // must not park with nobody left to wake it.
  ThreadBlock* b = self;
  b->suspendState = kSuspendRunning;
  u32 saved = b->runState;
  handleSuspendRequest(kInternalStop, kRunTranslated, 0x1234);
  EXPECT_EQ(b->suspendState, (u32)kSuspendRunning);
  b->runState = saved;
}

void* exitAtOnce(void* arg) {
  *(u32*)arg = sysGettid();
  return nullptr;
}

TEST_F(StopWorld, DeadThreadIsSweptByTheWait) {
  // A listed thread that died in RunState 0 would hold every stop; the
  // wait's sweep every 24 rounds takes it out.
  u32 tid = 0;
  pthread_t t;
  pthread_create(&t, nullptr, exitAtOnce, &tid);
  pthread_join(t, nullptr);
  ThreadBlock* ghost = newThreadBlock(false);
  ghost->hostTid = tid;
  ghost->runState = kRunInRuntime;
  registerThread(ghost);
  ASSERT_EQ(acquireGlobalStop(0, kStopFork), 1u);
  stopWaitRoundCounter = 0;
  EXPECT_EQ(waitForThreadsStopped(23), 0u);
  EXPECT_EQ(waitForThreadsStopped(1), 1u) << "the 24th round swept it";
  EXPECT_EQ(stopWaitRoundCounter, 0u) << "a successful wait starts the count again";
  bool listed = false;
  for (ThreadBlock* p = threadListSentinel.listNext; p != &threadListSentinel; p = p->listNext) listed |= p == ghost;
  EXPECT_FALSE(listed);
  releaseGlobalStop();
}

// Stop and release, again and again, while threads keep changing state
// between every RunState, including parking in translated code.
TEST_F(StopWorld, RepeatedCyclesUnderChangingThreads) {
  const int kThreads = 5;
  Worker w[kThreads];
  for (int i = 0; i < kThreads; i++) w[i].start(kRunInterpreting);
  std::atomic<bool> stop{false};
  pthread_t changer;
  struct Ctx {
    Worker* w;
    std::atomic<bool>* stop;
  } ctx = {w, &stop};
  pthread_create(
      &changer, nullptr,
      [](void* p) -> void* {
        Ctx* c = (Ctx*)p;
        const u32 states[] = {0, 1, 2, 3, 4, 5, 6, 2, 1};
        for (u32 k = 0; !*c->stop; k++) {
          c->w[k % kThreads].state = states[k % 9];
          sched_yield();
        }
        return nullptr;
      },
      &ctx);
  const u32 modes[] = {1, 2, 3, 5, 6, 7};
  for (int cycle = 0; cycle < 150; cycle++) {
    u32 mode = modes[cycle % 6];
    ASSERT_EQ(acquireGlobalStop(-1, mode), 1u);
    ASSERT_EQ(waitForThreadsStopped(-1), 1u);
    bumpCodeChangeCounter();
    releaseGlobalStop();
    ASSERT_EQ(GlobalStopLock, 0u);
  }
  stop = true;
  pthread_join(changer, nullptr);
  for (int i = 0; i < kThreads; i++) {
    w[i].stop();
    u32 ss = w[i].block->suspendState;
    EXPECT_TRUE(ss == kSuspendRunning || ss == kSuspendElsewhere) << ss;
  }
}

}  // namespace
