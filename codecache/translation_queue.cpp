#include "codecache/translation_queue.h"

#include "codecache/module_registry.h"
#include "codecache/flush_reset.h"
#include "runtime/atomic.h"
#include "runtime/heap.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

WorkQueue RequestQueue;
WorkQueue FreeRequestQueue;
TranslatorStatePool GuestTranslatorPool;
TranslatorStatePool WorkerTranslatorPool;
volatile u32 WorkersStarted;
LockWord WorkerStartLock;
u32 translationWorkerCount;
u32 foregroundTranslatorStates;
LockWord WorkAvailableEvent;
volatile s32 RequesterCpu = -1;
volatile s32 CpuSampleCountdown = 256;
#if VELMORA_STANDALONE
u32 translationWorkersAllowed = 0;
#else
u32 translationWorkersAllowed = 1;
#endif
u32 (*countLogicalProcessorsHook)() = countLogicalProcessors;
u32 translatorStateSize;

namespace {

enum : u32 {
  kRequestRecords = 2,
  kQueueCapacity = 3,
  kSysPrctl = 172,
  kPrSetName = 15,
  kSysGetcpu = 318,
  kSysSchedYield = 158,
  kMessageWorkerPool = 216,
  kMessageGuestPool = 225,
  kMessageQueueSlots = 251,
  kMessageRequests = 92,
  kSampleInterval = 196,
};

// Whether the counts were chosen in this process image (a fork child keeps
// the parent's choice).
u32 countsChosen;

void runDriver() { runLoopHooks.translateUnit(3, 1); }

VM_INLINE void yieldCpu() { sys0(kSysSchedYield); }

void raiseCount(volatile u32* c, s32 by) {
  u32 old = *c;
  while (atomicCas<u32>(c, old, old + (u32)by) != old) old = *c;
}

VM_NORETURN void fatalCode(u32 code) {
  printError(kFatal001, code);
  fatalStop();
}

void allocPool(TranslatorStatePool* pool, u32 count, u32 message) {
  pool->base = (TranslatorThreadState*)runtimeAlloc(count * translatorStateSize);
  if (!pool->base) fatalCode(message);
  rtMemset(pool->base, 0, count * translatorStateSize);
  pool->count = count;
  pool->initialMask = (1u << count) - 1;
  pool->freeMask = pool->initialMask;
}

void initQueue(WorkQueue* q, u32 slots) {
  q->slots = (TranslationRequest* volatile*)runtimeAlloc(slots * sizeof(TranslationRequest*));
  if (!q->slots) fatalCode(kMessageQueueSlots);
  rtMemset((void*)q->slots, 0, slots * sizeof(TranslationRequest*));
  q->readIndex = q->reserveIndex = q->commitIndex = 0;
  q->count = 0;
  q->capacity = kQueueCapacity;
}

void setAffinity(u32 mask) { sys3(kSysSchedSetaffinity, 0, 4, ptrArg(&mask)); }

s32 currentCpu() {
  u32 cpu = 0;
  if (isSyscallError(sys3(kSysGetcpu, ptrArg(&cpu), 0, 0))) return -1;
  return (s32)cpu;
}

void startWorkers() {
  rtLock(&WorkerStartLock);
  if (WorkersStarted) {
    rtUnlock(&WorkerStartLock);
    return;
  }
  if (!countsChosen) {
    countsChosen = 1;
    translationWorkerCount = translationWorkersAllowed && countLogicalProcessorsHook() > 2 ? 1 : 0;
    foregroundTranslatorStates = 1;
  }
  if (translationWorkerCount) allocPool(&WorkerTranslatorPool, translationWorkerCount, kMessageWorkerPool);
  if (foregroundTranslatorStates) allocPool(&GuestTranslatorPool, foregroundTranslatorStates, kMessageGuestPool);
  allocTranslationQueues();
  WorkAvailableEvent = 0;
  for (u32 i = 0, n = translationWorkerCount; i < n; i++)
    if (createRuntimeThread((void (*)(void*))translationWorkerMain, nullptr, true) <= 0) translationWorkerCount--;
  atomicStore<u32>(&WorkersStarted, 1);
  rtUnlock(&WorkerStartLock);
}

// Gives a request up: back to the records not in use.
void setAside(TranslationRequest* request) { pushWorkQueue(&FreeRequestQueue, request); }

}  // namespace

void (*workerTranslationDriver)() = runDriver;

u32 countLogicalProcessors() {
  u32 a = 11, b, c = 1, d;
  __asm__ volatile("cpuid" : "+a"(a), "=b"(b), "+c"(c), "=d"(d));
  return b & 0xFFFF;
}

bool pushWorkQueue(WorkQueue* q, TranslationRequest* request) {
  u32 r;
  for (;;) {
    r = q->reserveIndex;
    if ((r + 1) % q->capacity == q->readIndex % q->capacity) return false;
    if (atomicCas<u32>(&q->reserveIndex, r, r + 1) == r) break;
  }
  q->slots[r % q->capacity] = request;
  while (atomicCas<u32>(&q->commitIndex, r, r + 1) != r) yieldCpu();
  raiseCount(&q->count, 1);
  return true;
}

TranslationRequest* popWorkQueue(WorkQueue* q) {
  for (;;) {
    u32 r = q->readIndex;
    if (r % q->capacity == q->commitIndex % q->capacity) return nullptr;
    TranslationRequest* request = q->slots[r % q->capacity];
    if (atomicCas<u32>(&q->readIndex, r, r + 1) == r) {
      raiseCount(&q->count, -1);
      return request;
    }
  }
}

TranslatorThreadState* takeTranslatorState(TranslatorStatePool* pool) {
  for (;;) {
    u32 mask = pool->freeMask;
    if (mask == 0) return nullptr;
    u32 bit = 31 - (u32)__builtin_clz(mask);
    if (atomicCas<u32>(&pool->freeMask, mask, mask & ~(1u << bit)) == mask)
      return (TranslatorThreadState*)((u8*)pool->base + bit * translatorStateSize);
  }
}

void giveTranslatorState(TranslatorStatePool* pool, TranslatorThreadState* state) {
  u32 bit = (u32)((u8*)state - (u8*)pool->base) / translatorStateSize;
  u32 mask = pool->freeMask;
  while (atomicCas<u32>(&pool->freeMask, mask, mask | (1u << bit)) != mask) mask = pool->freeMask;
}

void allocTranslationQueues() {
  initQueue(&FreeRequestQueue, kQueueCapacity);
  initQueue(&RequestQueue, kRequestRecords + 1);
  TranslationRequest* records = (TranslationRequest*)runtimeAlloc(kRequestRecords * sizeof(TranslationRequest));
  if (!records) fatalCode(kMessageRequests);
  rtMemset(records, 0, kRequestRecords * sizeof(TranslationRequest));
  for (u32 i = 0; i < kRequestRecords; i++) pushWorkQueue(&FreeRequestQueue, &records[i]);
}

u32 requestTranslation() {
  if (!atomicLoad(&WorkersStarted)) startWorkers();
  GuestCpuState* s = currentGuestState();
  u32 pc = s->r[15];
  for (u32 i = 0; i < RequestQueue.capacity; i++) {
    TranslationRequest* queued = RequestQueue.slots[i];
    if (queued && queued->pc == pc) return 0;
  }
  TranslationRequest* request = popWorkQueue(&FreeRequestQueue);
  if (!request) return 0;
  request->pc = pc;
  request->isaState = s->isaState;
  request->vfpStride = s->fpStride;
  request->vfpLength = s->fpLen;
  if (translationWorkerCount) {
    if (--CpuSampleCountdown == -1) {
      RequesterCpu = currentCpu();
      CpuSampleCountdown = kSampleInterval;
    } else {
      RequesterCpu = -1;
    }
  }
  if (foregroundTranslatorStates && !translationWorkerCount) return acquireTranslatorThreadState(request);
  if (!pushWorkQueue(&RequestQueue, request)) {
    setAside(request);
    return 0;
  }
  rtEventSignal(&WorkAvailableEvent);
  applyQueuedSnapshotPolicy(pc);
  return 0;
}

u32 acquireTranslatorThreadState(TranslationRequest* request) {
  if (!request) return 0;
  ThreadBlock* tb = currentThreadBlock();
  TranslatorThreadState* state;
  if (!tb->rec.isWorker) {
    state = GuestTranslatorPool.count ? takeTranslatorState(&GuestTranslatorPool) : nullptr;
    if (!state) {
      setAside(request);
      return 0;
    }
  } else {
    tb->runState = kRunTranslating;
    fullFence();
    u32 mode = currentStopMode();
    if (mode >= kStopResetPending && mode <= kStopFork) {
      tb->runState = kRunSafePoint;
      setAside(request);
      return 0;
    }
    while (!(state = takeTranslatorState(&WorkerTranslatorPool))) yieldCpu();
  }
  tb->translatorState = state;
  tb->translationRequest = request;
  tb->rec.holdsTranslatorState = 1;
  return 1;
}

void releaseTranslatorThreadState() {
  ThreadBlock* tb = currentThreadBlock();
  TranslationRequest* request = tb->translationRequest;
  TranslatorThreadState* state = tb->translatorState;
  tb->rec.holdsTranslatorState = 0;
  tb->translationRequest = nullptr;
  tb->translatorState = nullptr;
  if (tb->rec.isWorker) {
    if (WorkerTranslatorPool.count && state) giveTranslatorState(&WorkerTranslatorPool, state);
    tb->runState = kRunSafePoint;
  } else if (GuestTranslatorPool.count && state) {
    giveTranslatorState(&GuestTranslatorPool, state);
  }
  if (request) setAside(request);
}

void translationWorkerMain() {
  ThreadBlock* tb = currentThreadBlock();
  ThreadRecord* rec = &tb->rec;
  static const char name[] = "dTi";
  sys2(kSysPrctl, kPrSetName, ptrArg(name));
  tb->runState = kRunSafePoint;
  rec->isWorker = 1;
  setAffinity(1);
  rec->workerCpu = 0;
  if (RequesterCpu == 0) {
    rec->workerCpu = 2;
    setAffinity(5);
  }
  GuardFrame frame;
  rec->workerFrame = &frame;
  u32 r = guardSetjmp(&frame);
  if (r == 1) runLoopHooks.stackEscape();
  if (r == 2) runLoopHooks.limitEscape();
  if (r != 0) fatalInternalError();
  tb = currentThreadBlock();
  rec = &tb->rec;
  if (ownsGlobalStop()) {
    if (waitForThreadsStopped(128)) {
      bumpCodeChangeCounter();
      resetCodeCache();
    }
    releaseGlobalStop();
  }
  for (;;) {
    TranslationRequest* request = popWorkQueue(&RequestQueue);
    while (!request) {
      rtEventWait(&WorkAvailableEvent);
      request = popWorkQueue(&RequestQueue);
    }
    if (!acquireTranslatorThreadState(request)) continue;
    s32 sample = RequesterCpu;
    if (sample != -1 && (u32)sample == rec->workerCpu) {
      u32 cpu = sample == 0 || sample == 1 ? 2 : 0;
      rec->workerCpu = cpu;
      setAffinity(1u << cpu);
    }
    workerTranslationDriver();
    fatalInternalError();
  }
}

void resetWorkerStartState() {
  rtLockInit(&WorkerStartLock);
  WorkersStarted = 0;
}

void resetTranslationWorkersInForkChild() {
  translationWorkerCount = 0;
  foregroundTranslatorStates = 1;
  // Requests that waited for the parent's worker would wait for ever: the
  // child has none.
  if (RequestQueue.slots && FreeRequestQueue.slots)
    while (TranslationRequest* r = popWorkQueue(&RequestQueue)) pushWorkQueue(&FreeRequestQueue, r);
}
