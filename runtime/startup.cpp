#include "runtime/startup.h"

#include "runtime/atomic.h"
#include "runtime/cpu_features.h"
#include "runtime/heap.h"
#include "runtime/host_features.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

volatile u32 initStarted;
volatile u32 initDone;
u32 persistentCacheEnabled = 1;
u32 LargeMapHint;
u32 guestImageBase;
u32 guestImageSize;
u32 libcHandle;
CodeCacheArea codeCacheArea;
u32 helperCopyBase;
u32 helperCopySize;
u32 translationAreaStart;
u32 translationAreaSize;
u32 runtimeStateRecord;

namespace {

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }

enum : u32 { kMessageAreaNotExecutable = 238 };

}  // namespace

u32 guestHwcapOrZero() {
  u32 word = 0;
  if (getGuestHwcap(&word) != 0) return 0;
  return word;
}

void writeGuestLayoutSettings() {
  LargeMapHint = kDefaultLargeMapHint;
  guestImageBase = kDefaultGuestImageBase;
  guestImageSize = kDefaultGuestImageSize;
}

bool beginRuntimeStart() {
  if (atomicCas<u32>(&initStarted, 0, 1) == 0) return true;
  // Another thread runs the start-up: sleep on the done word (the last step
  // wakes every waiter) rather than spin on it.
  while (atomicLoad(&initDone) != 1)
    rawSyscall6(kSysFutex, (u32)(uptr)&initDone, kFutexWait, 0, 0, 0, 0);
  return false;
}

void finishRuntimeStart() {
  atomicStore<u32>(&initDone, 1);
  rawSyscall6(kSysFutex, (u32)(uptr)&initDone, kFutexWake, 0x7FFFFFFF, 0, 0, 0);
}

u32 mapCodeCacheArea() {
  u32 base = sysMmap(kCodeCacheAreaHint, kCodeCacheAreaSize, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
  if (base == (u32)-1) {
    logPrintf(kFatal001, 224);
    fatalStop();
  }
  if (base & (kCodeCacheAreaAlign - 1)) {
    sysMunmap(base, kCodeCacheAreaSize);
    base = sysMmap(kCodeCacheAreaHint, kCodeCacheAreaSize + kCodeCacheAreaAlign, kProtRead | kProtWrite,
                   kMapPrivate | kMapAnonymous, -1, 0);
    if (base == (u32)-1) {
      logPrintf(kFatal001, 236);
      fatalStop();
    }
    base = roundUp(base, kCodeCacheAreaAlign);
  }
  // Translated code runs from the first 32 MB: an area that cannot be made
  // executable would fault at the first translated block.
  if (isSyscallError(sysMprotect(base, kTranslationAreaPart, kProtRead | kProtWrite | kProtExec))) {
    logPrintf(kFatal001, kMessageAreaNotExecutable);
    fatalStop();
  }
  codeCacheArea.base = base;
  codeCacheArea.size = kCodeCacheAreaSize;
  return base;
}

void layOutRuntimeMemory(u32 areaBase) {
  setPageRegionBase(areaBase + kPageRegionOffset);
  initRuntimeHeap(areaBase + kRuntimeHeapOffset, kRuntimeHeapArenaSize);
  setGuestBlockSize();
  initThreadList();
}

u32 placeRuntimeState(u32 areaStart, u32 areaEnd) {
  if (areaStart == 0 || areaStart + kRuntimeStateRecordSize >= areaEnd) {
    logPrintf(kFatal017, 38);
    fatalInternalError();
  }
  runtimeStateRecord = areaStart;
  return kRuntimeStateRecordSize;
}
