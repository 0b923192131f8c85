// Translation requests and translator states. A hot pc gives a
// TranslationRequest that goes to the background worker ("dTi") or, when
// the process has none, is translated at once by the requesting thread with
// a TranslatorThreadState lent from a pool. Exactly two request records
// exist; they circulate through two lock-free rings of three slots, and a
// request that cannot be served at once is dropped (the pc stays
// interpreted). A guest thread never waits for translation.
#pragma once

#include "runtime/locks.h"
#include "runtime/types.h"

struct TranslatorThreadState;

struct TranslationRequest {
  u32 pc;                 // the guest pc (r15) at the request
  u32 isaState;           // 0 ARM, 1 Thumb
  u8 vfpStride;           // FPSCR stride and length fields at the request
  u8 vfpLength;
  u8 reserved[2];
  u32 codeChangeAtStart;  // the CodeChangeCounter when the translation began
};
static_assert(sizeof(TranslationRequest) == 16, "TranslationRequest size");
static_assert(offsetof(TranslationRequest, isaState) == 4, "TranslationRequest.isaState");
static_assert(offsetof(TranslationRequest, vfpStride) == 8, "TranslationRequest.vfpStride");
static_assert(offsetof(TranslationRequest, codeChangeAtStart) == 12, "TranslationRequest.codeChangeAtStart");

// A ring of request addresses shared by any number of producers and
// consumers without a lock; it holds at most capacity - 1 requests.
struct WorkQueue {
  TranslationRequest* volatile* slots;
  volatile u32 readIndex;
  volatile u32 reserveIndex;
  volatile u32 commitIndex;
  u32 capacity;
  volatile u32 count;
};
bool pushWorkQueue(WorkQueue* q, TranslationRequest* request);
TranslationRequest* popWorkQueue(WorkQueue* q);

struct TranslatorStatePool {
  volatile u32 freeMask;  // bit i set: state i is free
  u32 initialMask;
  u32 count;
  TranslatorThreadState* base;
};

extern WorkQueue RequestQueue;
extern WorkQueue FreeRequestQueue;
// The size of a TranslatorThreadState, which the pools hold (the
// translator's record; start-up sets it before the pools are made).
extern u32 translatorStateSize;
extern TranslatorStatePool GuestTranslatorPool;
extern TranslatorStatePool WorkerTranslatorPool;
extern volatile u32 WorkersStarted;
extern LockWord WorkerStartLock;
// The worker count and the guest pool count: 0 until the first start sets
// them; a fork child has 0 and 1.
extern u32 translationWorkerCount;
extern u32 foregroundTranslatorStates;
extern LockWord WorkAvailableEvent;
extern volatile s32 RequesterCpu;
extern volatile s32 CpuSampleCountdown;

// Whether the processor may be asked for workers (0 in velmora, which
// translates every request on the requesting thread).
extern u32 translationWorkersAllowed;
// The processor's count of logical processors (cpuid); tests put their own
// count here.
extern u32 (*countLogicalProcessorsHook)();
// What a worker runs for the request it holds (the translation driver);
// it ends through the worker's frame.
extern void (*workerTranslationDriver)();

u32 countLogicalProcessors();
// 1 when the calling thread now holds a state and a request for its current
// pc and must translate at once; 0 when the request was queued, was a
// duplicate or was dropped.
u32 requestTranslation();
u32 acquireTranslatorThreadState(TranslationRequest* request);
void releaseTranslatorThreadState();
VM_NORETURN void translationWorkerMain();
void allocTranslationQueues();
void resetWorkerStartState();
// The fork child: no worker, one state for the requesting thread.
void resetTranslationWorkersInForkChild();
// Take and give back a state of a pool (by compare-and-swap on its mask).
TranslatorThreadState* takeTranslatorState(TranslatorStatePool* pool);
void giveTranslatorState(TranslatorStatePool* pool, TranslatorThreadState* state);
