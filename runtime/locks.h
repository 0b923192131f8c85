// Futex-based lock words, the recursive lock, event words, the lock
// segments that the fork emulation takes as a whole, and the rt/os
// forwarding layers through which the translator side reaches them.
#pragma once

#include "runtime/types.h"

// A lock word: 0 free, 1 taken, 2 taken and a thread may be waiting.
typedef volatile u32 LockWord;

struct RecursiveLock {
  LockWord word;
  volatile u32 owner;  // host thread id, 0 when free
  u32 depth;
};

void futexLock(LockWord* word);
void futexUnlock(LockWord* word);
int futexTryLock(LockWord* word);
void recursiveLock(RecursiveLock* lock);
void recursiveUnlock(RecursiveLock* lock);
int eventWait(LockWord* word);
int eventSignal(LockWord* word);
void eventClear(LockWord* word);
void eventInit(LockWord* word, u32 value);
void lockInit(LockWord* word);
void recursiveLockInit(RecursiveLock* lock);

// The three lock segments: twelve words of the system layer, 131 of the
// translator layer and the ARM library loader's recursive lock, laid out
// one after the other between the markers __data_lock_seg_0 .. _3.
struct LockSegments {
  LockWord seg0[12];
  LockWord seg1[131];
  RecursiveLock seg2;
};
static_assert(sizeof(LockSegments) == (12 + 131 + 3) * 4, "lock segments");
extern "C" LockSegments lockSegments;

// Segment 0 (system layer), by word number 1..12.
enum : u32 {
  kLockHeap = 0,
  kLockThreadList = 1,
  kLockSegmentInstall = 2,
  kLockPageRegion = 3,
  kLockReadOnlyRanges = 4,
  kLockLibCallMap = 5,
  kLockDrawFunctors = 6,
  kLockClassThunks = 7,
  kLockLibraryUnload = 8,
  kLockHostRanges = 9,
  kLockGuestThunks = 10,
  kLockObjectMap = 11,
};
// Segment 1 (translator layer).
enum : u32 {
  kLockPcSets = 0,
  kLockMonitorFirst = 1,  // 128 bucket locks in bucket order
  kLockModuleRegistry = 129,
  kLockSnapshot = 130,
};
VM_INLINE LockWord* systemLock(u32 index) { return &lockSegments.seg0[index]; }
VM_INLINE LockWord* translatorLock(u32 index) { return &lockSegments.seg1[index]; }
VM_INLINE RecursiveLock* loaderLock() { return &lockSegments.seg2; }

// Segment 1 as a whole (the fork emulation).
void rtLockAllLocks();
void rtUnlockAllLocks();
void rtResetAllLocks();

// Operating-system layer and translator-side names; each forwards
// one-to-one.
int osTryLock(LockWord* w);
void osLock(LockWord* w);
void osUnlock(LockWord* w);
void osLockInit(LockWord* w);
void osEventInit(LockWord* w, u32 v);
int osEventWait(LockWord* w);
int osEventSignal(LockWord* w);
void osEventClear(LockWord* w);
void* osAlloc(u32 size);
void osFree(void* p);
u32 osAllocPages(u32 bytes);
void osFreePages(u32 address, u32 bytes);
u32 osGetGuestTls();

int rtTryLock(LockWord* w);
void rtLock(LockWord* w);
void rtUnlock(LockWord* w);
void rtLockInit(LockWord* w);
void rtEventInit(LockWord* w, u32 v);
int rtEventWait(LockWord* w);
int rtEventSignal(LockWord* w);
void rtEventClear(LockWord* w);
void* rtAlloc(u32 size);
void rtFree(void* p);
