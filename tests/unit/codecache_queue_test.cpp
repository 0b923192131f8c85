// Translation requests: the lock-free ring (capacity 3 holds 2, order kept,
// many producers and consumers lose nothing); velmora's requests, always
// translated by the requesting thread with the one guest state (a second
// request while it is lent is dropped); and, through the processor-count
// seam, the worker: at most two requests in flight, duplicates dropped,
// requests given back while the world is being stopped, and the worker
// moving off the processor a sample names. The worker tests run in a child
// process each, where the one-time start happens afresh.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <vector>

#include "codecache/translation_queue.h"
#include "runtime/runloop.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "tests/unit/test_support.h"
#include "xlate/front/translator_state.h"

namespace {

TEST(CodeCacheQueue, RingHoldsCapacityLessOne) {
  TranslationRequest* slots[3] = {};
  WorkQueue q = {slots, 0, 0, 0, 3, 0};
  TranslationRequest r[3];
  EXPECT_EQ(popWorkQueue(&q), nullptr);
  for (int round = 0; round < 5; round++) {
    EXPECT_TRUE(pushWorkQueue(&q, &r[0]));
    EXPECT_TRUE(pushWorkQueue(&q, &r[1]));
    EXPECT_FALSE(pushWorkQueue(&q, &r[2])) << "full at two";
    EXPECT_EQ(q.count, 2u);
    EXPECT_EQ(popWorkQueue(&q), &r[0]);
    EXPECT_EQ(popWorkQueue(&q), &r[1]);
    EXPECT_EQ(popWorkQueue(&q), nullptr);
    EXPECT_EQ(q.count, 0u);
  }
}

TEST(CodeCacheQueue, ManyProducersAndConsumersLoseNothing) {
  static TranslationRequest* slots[3];
  static WorkQueue q = {slots, 0, 0, 0, 3, 0};
  static TranslationRequest records[4000];
  static std::atomic<int> popped[4000];
  static std::atomic<int> taken{0};
  std::vector<pthread_t> threads;
  for (int p = 0; p < 2; p++) {
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void* arg) -> void* {
          int from = (int)(uptr)arg;
          for (int i = from; i < from + 2000; i++)
            while (!pushWorkQueue(&q, &records[i])) sched_yield();
          return nullptr;
        },
        (void*)(uptr)(p * 2000));
    threads.push_back(t);
  }
  for (int c = 0; c < 2; c++) {
    pthread_t t;
    pthread_create(
        &t, nullptr,
        [](void*) -> void* {
          while (taken.load() < 4000) {
            TranslationRequest* r = popWorkQueue(&q);
            if (!r) {
              sched_yield();
              continue;
            }
            popped[r - records]++;
            taken++;
          }
          return nullptr;
        },
        nullptr);
    threads.push_back(t);
  }
  for (pthread_t t : threads) pthread_join(t, nullptr);
  for (int i = 0; i < 4000; i++) ASSERT_EQ(popped[i].load(), 1) << i;
  EXPECT_EQ(q.count, 0u);
}

// The guest thread's state as a hot pc would have it.
ThreadBlock* requestingThread(u32 pc) {
  ThreadBlock* b = testAttachThread();
  b->cpu.r[15] = pc;
  b->cpu.isaState = kIsaThumb;
  b->cpu.fpStride = 3;
  b->cpu.fpLen = 5;
  return b;
}

u32 fourProcessors() { return 4; }
u32 twoProcessors() { return 2; }

int velmoraRequests() {
  ThreadBlock* b = requestingThread(0x10000);
  countLogicalProcessorsHook = fourProcessors;  // not asked
  translationWorkersAllowed = 0;
  if (requestTranslation() != 1) return 1;
  if (translationWorkerCount != 0 || foregroundTranslatorStates != 1) return 2;
  TranslationRequest* r = b->translationRequest;
  if (!r || r->pc != 0x10000 || r->isaState != kIsaThumb || r->vfpStride != 3 || r->vfpLength != 5) return 3;
  if (!b->translatorState || b->rec.holdsTranslatorState != 1) return 4;
  // The guest state is lent: the next pc's request is dropped, its record
  // given back.
  b->cpu.r[15] = 0x20000;
  TranslatorThreadState* lent = b->translatorState;
  b->translatorState = nullptr;
  b->translationRequest = nullptr;
  if (requestTranslation() != 0) return 5;
  if (FreeRequestQueue.count != 1) return 6;
  b->translatorState = lent;
  b->translationRequest = r;
  releaseTranslatorThreadState();
  if (b->translatorState || b->translationRequest || b->rec.holdsTranslatorState) return 7;
  if (FreeRequestQueue.count != 2 || RequestQueue.count != 0) return 8;
  if (requestTranslation() != 1) return 9;
  releaseTranslatorThreadState();
  // A pc that a queue slot still names is not asked for again.
  RequestQueue.slots[1] = r;
  r->pc = 0x20000;
  if (requestTranslation() != 0) return 10;
  return 0;
}

TEST(CodeCacheQueue, VelmoraTranslatesOnTheRequestingThread) { EXPECT_EQ(runInChild(velmoraRequests), 0); }

int twoProcessorsNoWorker() {
  requestingThread(0x10000);
  translationWorkersAllowed = 1;
  countLogicalProcessorsHook = twoProcessors;
  if (requestTranslation() != 1) return 1;
  return translationWorkerCount == 0 ? 0 : 2;
}

TEST(CodeCacheQueue, TwoLogicalProcessorsGiveNoWorker) { EXPECT_EQ(runInChild(twoProcessorsNoWorker), 0); }

// The worker's translation driver, as the tests see it: it notes the pc
// and the worker's processor, waits while it is held, gives the state back
// and ends through the worker's frame.
std::atomic<int> driverRuns{0};
std::atomic<bool> holdDriver{false};
u32 driverPcs[16];
u32 driverCpus[16];
void fakeDriver() {
  ThreadBlock* b = currentThreadBlock();
  int n = driverRuns.load();
  driverPcs[n] = b->translationRequest->pc;
  driverCpus[n] = b->rec.workerCpu;
  if (b->runState != kRunTranslating) driverPcs[n] = 0;
  driverRuns++;
  // (The worker is a runtime thread: no host C library calls here.)
  while (holdDriver) sys0(158);
  releaseTranslatorThreadState();
  guardLongjmp(b->rec.workerFrame, 0);
}

template <class P>
bool waitFor(P done) {
  for (int i = 0; i < 4000 && !done(); i++) usleep(500);
  return done();
}

void startWithWorker() {
  translationWorkersAllowed = 1;
  countLogicalProcessorsHook = fourProcessors;
  workerTranslationDriver = fakeDriver;
}

int workerRequests() {
  startWithWorker();
  ThreadBlock* b = requestingThread(0x1000);
  holdDriver = true;
  if (requestTranslation() != 0) return 1;  // queued
  if (translationWorkerCount != 1) return 2;
  if (!waitFor([] { return driverRuns.load() == 1; })) return 3;
  b->cpu.r[15] = 0x2000;
  if (requestTranslation() != 0) return 4;  // queued behind the held one
  b->cpu.r[15] = 0x3000;
  if (requestTranslation() != 0 || FreeRequestQueue.count != 0) return 5;  // no record: dropped
  b->cpu.r[15] = 0x2000;
  if (requestTranslation() != 0) return 6;  // a duplicate
  holdDriver = false;
  if (!waitFor([] { return driverRuns.load() == 2; })) return 7;
  if (driverPcs[0] != 0x1000 || driverPcs[1] != 0x2000) return 8;
  usleep(20000);
  if (driverRuns.load() != 2) return 9;  // 0x3000 never made it
  if (!waitFor([] { return FreeRequestQueue.count == 2; })) return 10;
  return 0;
}

TEST(CodeCacheQueue, WorkerTakesAtMostTwoRequests) { EXPECT_EQ(runInChild(workerRequests), 0); }

int workerDuringStops() {
  startWithWorker();
  ThreadBlock* b = requestingThread(0x1000);
  if (requestTranslation() != 0 || !waitFor([] { return driverRuns.load() == 1; })) return 1;
  for (u32 mode = kStopResetPending; mode <= kStopFork; mode++) {
    GlobalStopLock = mode | ((u64)0x7FFFFFF0 << 32);  // another thread's stop
    b->cpu.r[15] = 0x5000 + 0x100 * mode;
    if (requestTranslation() != 0) return 2;
    if (!waitFor([] { return FreeRequestQueue.count == 2 && RequestQueue.count == 0; })) return 3;
    GlobalStopLock = 0;
    if (driverRuns.load() != 1) return 4;  // given back, not translated
  }
  b->cpu.r[15] = 0x9000;
  if (requestTranslation() != 0 || !waitFor([] { return driverRuns.load() == 2; })) return 5;
  return 0;
}

TEST(CodeCacheQueue, WorkerGivesRequestsBackWhileTheWorldIsBeingStopped) {
  EXPECT_EQ(runInChild(workerDuringStops), 0);
}

int workerMoves() {
  startWithWorker();
  requestingThread(0x1000);
  CpuSampleCountdown = 1000000;  // no sample of the tests' own
  if (requestTranslation() != 0 || !waitFor([] { return driverRuns.load() == 1; })) return 1;
  if (driverCpus[0] != 0) return 2;
  const struct {
    s32 sample;
    u32 cpu;
  } rows[] = {{0, 2}, {1, 2}, {-1, 2}, {2, 0}, {1, 0}, {0, 2}};
  TranslationRequest* r = popWorkQueue(&FreeRequestQueue);
  int n = 1;
  for (auto& row : rows) {
    r->pc = 0x7000 + 0x10 * n;
    RequesterCpu = row.sample;
    pushWorkQueue(&RequestQueue, r);
    rtEventSignal(&WorkAvailableEvent);
    if (!waitFor([n] { return driverRuns.load() == n + 1; })) return 3;
    if (driverCpus[n] != row.cpu) return 10 + n;
    n++;
    if (!waitFor([] { return FreeRequestQueue.count == 2; })) return 4;
    r = popWorkQueue(&FreeRequestQueue);
  }
  return 0;
}

TEST(CodeCacheQueue, WorkerMovesOffTheSampledProcessor) { EXPECT_EQ(runInChild(workerMoves), 0); }

}  // namespace
