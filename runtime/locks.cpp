#include "runtime/locks.h"

#include "runtime/atomic.h"
#include "runtime/heap.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

// The lock segments: one definition so that the runs are consecutive, and
// the marker symbols placed at the start of each run.
extern "C" {
VM_EXPORT __attribute__((aligned(64))) LockSegments lockSegments;
}
__asm__(
    ".globl __data_lock_seg_0\n\t.set __data_lock_seg_0, lockSegments\n\t"
    ".globl __data_lock_seg_1\n\t.set __data_lock_seg_1, lockSegments + 48\n\t"
    ".globl __data_lock_seg_2\n\t.set __data_lock_seg_2, lockSegments + 572\n\t"
    ".globl __data_lock_seg_3\n\t.set __data_lock_seg_3, lockSegments + 584\n\t");
static_assert(offsetof(LockSegments, seg1) == 48, "segment 1 marker");
static_assert(offsetof(LockSegments, seg2) == 572, "segment 2 marker");

namespace {

VM_INLINE void futexCall(LockWord* word, u32 op, u32 value) {
  // The result is not examined: a spurious or interrupted wake-up only
  // leads to another try.
  rawSyscall6(kSysFutex, (u32)(uptr)word, op, value, 0, 0, 0);
}

// Steps 2 to 4 of the three-state mutex: wait until the word is taken with
// the value 2.
void futexLockSlow(LockWord* word, u32 seen) {
  for (;;) {
    // Mark the word contended; when the holder released it meanwhile, try
    // to take it at once instead of waiting.
    bool released = seen != 2 && atomicCas<u32>(word, 1, 2) == 0;
    if (!released) futexCall(word, kFutexWait, 2);
    seen = atomicCas<u32>(word, 0, 2);
    if (seen == 0) return;
  }
}

}  // namespace

void futexLock(LockWord* word) {
  u32 seen = atomicCas<u32>(word, 0, 1);
  if (seen == 0) return;
  futexLockSlow(word, seen);
}

void futexUnlock(LockWord* word) {
  if (atomicExchange<u32>(word, 0) > 1) futexCall(word, kFutexWake, 1);
}

int futexTryLock(LockWord* word) {
  if (*word != 0) return 0;
  return atomicCas<u32>(word, 0, 1) == 0 ? 1 : 0;
}

void recursiveLock(RecursiveLock* lock) {
  u32 tid = sysGettid();
  u32 seen = atomicCas<u32>(&lock->word, 0, 1);
  if (seen != 0 && lock->owner != tid) futexLockSlow(&lock->word, seen);
  lock->owner = tid;
  lock->depth++;
}

void recursiveUnlock(RecursiveLock* lock) {
  if (--lock->depth == 0) {
    lock->owner = 0;
    futexUnlock(&lock->word);
  }
}

int eventWait(LockWord* word) {
  while (atomicCas<u32>(word, 1, 0) != 1) futexCall(word, kFutexWait, 0);
  return 0;
}

int eventSignal(LockWord* word) {
  if (atomicExchange<u32>(word, 1) == 0) futexCall(word, kFutexWake, 2147483647u);
  return 0;
}

void eventClear(LockWord* word) { *word = 0; }
void eventInit(LockWord* word, u32 value) { *word = value; }
void lockInit(LockWord* word) { *word = 0; }
void recursiveLockInit(RecursiveLock* lock) {
  lock->word = 0;
  lock->owner = 0;
  lock->depth = 0;
}

void rtLockAllLocks() {
  for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg1); i++) osLock(&lockSegments.seg1[i]);
}
void rtUnlockAllLocks() {
  for (u32 i = VM_ARRAY_SIZE(lockSegments.seg1); i-- > 0;) osUnlock(&lockSegments.seg1[i]);
}
void rtResetAllLocks() {
  for (u32 i = 0; i < VM_ARRAY_SIZE(lockSegments.seg1); i++) osLockInit(&lockSegments.seg1[i]);
}

int osTryLock(LockWord* w) { return futexTryLock(w); }
void osLock(LockWord* w) { futexLock(w); }
void osUnlock(LockWord* w) { futexUnlock(w); }
void osLockInit(LockWord* w) { lockInit(w); }
void osEventInit(LockWord* w, u32 v) { eventInit(w, v); }
int osEventWait(LockWord* w) { return eventWait(w); }
int osEventSignal(LockWord* w) { return eventSignal(w); }
void osEventClear(LockWord* w) { eventClear(w); }
void* osAlloc(u32 size) { return runtimeAlloc(size); }
void osFree(void* p) { runtimeFree(p); }
u32 osAllocPages(u32 bytes) { return allocPages(bytes); }
void osFreePages(u32 address, u32 bytes) { freePages(address, bytes); }
u32 osGetGuestTls() { return getGuestTls(); }

int rtTryLock(LockWord* w) { return osTryLock(w); }
void rtLock(LockWord* w) { osLock(w); }
void rtUnlock(LockWord* w) { osUnlock(w); }
void rtLockInit(LockWord* w) { osLockInit(w); }
void rtEventInit(LockWord* w, u32 v) { osEventInit(w, v); }
int rtEventWait(LockWord* w) { return osEventWait(w); }
int rtEventSignal(LockWord* w) { return osEventSignal(w); }
void rtEventClear(LockWord* w) { osEventClear(w); }
void* rtAlloc(u32 size) { return osAlloc(size); }
void rtFree(void* p) { osFree(p); }
