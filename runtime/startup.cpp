#include "runtime/startup.h"

#include "codecache/arena_pool.h"
#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/helper_segment.h"
#include "codecache/invalidation.h"
#include "interp/interp_profile.h"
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

static_assert(kRuntimeStateRecordSize == sizeof(RuntimeStateRecord), "the RuntimeStateRecord of this build");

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

// The translator's one-time set-up (the front end's); skipped while the
// front end is not linked into this build.
void initTranslatorGlobals() __attribute__((weak));

namespace {

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }

#if !VELMORA_STANDALONE
// The bridge and persistent-cache steps of libvelmora's start-up. The
// native library bridge and the persistent translation cache are not part
// of this build yet: each hook does nothing (no saved cache is ever
// loaded).
void initNativeBridge() {}
void openHostCLibrary() {}
void resetThunkTables() {}
bool startPersistentCache(u32 stateEnd) { return false; }
void initLibraryRegionAllocator() {}
void initAppCacheDir() {}
#endif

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
  while (atomicLoad(&initDone) != 1) {
  }
  return false;
}

void finishRuntimeStart() { atomicStore<u32>(&initDone, 1); }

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
  sysMprotect(base, kTranslationAreaPart, kProtRead | kProtWrite | kProtExec);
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

void startTranslator(u32 areaStart, u32 areaEnd) {
  u32 stateEnd = areaStart + placeRuntimeState(areaStart, areaEnd);
  clearSideBlockHash();
  bool loaded = false;
#if !VELMORA_STANDALONE
  if (persistentCacheEnabled) loaded = startPersistentCache(stateEnd);
#endif
  if (loaded) {
    attachLoadedCodeCache();
    clearChunkPoolReady();
  } else {
    initCodeCacheRegion(roundUp(stateEnd, kCodeCacheAreaAlign), areaEnd);
    allocPageHash();
    clearBlockHash();
    initEmptyCodeCache();
    initPageEntryPool();
  }
  initArenaChunkPool(4);
  enableCodeCacheReset();
  startGlobalBranchCache();
#if !VELMORA_STANDALONE
  initLibraryRegionAllocator();
#endif
}

u32 runtimeStartStep(u32 areaStart, u32 areaEnd) {
  startTranslator(areaStart, areaEnd);
  initInterpreterProfile();
  if (initTranslatorGlobals) initTranslatorGlobals();
  return 1;
}

#if !VELMORA_STANDALONE
u32 initRuntimeOnce() {
  requireHostSimdFeatures(hostCpuidFeatures(), 2);
  writeGuestLayoutSettings();
  if (!beginRuntimeStart()) return 1;
  initNativeBridge();
  openHostCLibrary();
  u32 base = mapCodeCacheArea();
  translationAreaStart = base;
  translationAreaSize = kTranslationAreaPart;
  if (persistentCacheEnabled) {
    if (base == kCodeCacheAreaHint) {
      helperCopySize = copyHelperSegment(base);
      helperCopyBase = base;
      translationAreaStart = base + helperCopySize;
      translationAreaSize = kTranslationAreaPart - helperCopySize;
    } else {
      persistentCacheEnabled = 0;
    }
  }
  // 8 KB at 0x8000; nothing reads it and the result is not examined.
  sysMmap(0x8000, 0x2000, kProtRead | kProtWrite, kMapPrivate | kMapAnonymous, -1, 0);
  layOutRuntimeMemory(base);
  resetThunkTables();
  runtimeStartStep(translationAreaStart, translationAreaStart + translationAreaSize);
  initSignalEmulation();
  initGuestHwcap();
  initAppCacheDir();
  finishRuntimeStart();
  return 1;
}
#endif
