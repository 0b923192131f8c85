#include "codecache/persistent_cache.h"

#include "codecache/module_registry.h"

#if VELMORA_STANDALONE

// velmora keeps no translations across runs.
void snapshotCodeCache() {}
void applyQueuedSnapshotPolicy(u32) {}

#else

#include "codecache/cache_image.h"
#include "codecache/cache_records.h"
#include "codecache/cache_zlib.h"
#include "codecache/code_memory.h"
#include "codecache/invalidation.h"
#include "runtime/app_identity.h"
#include "runtime/bridge_hooks.h"
#include "runtime/cpu_features.h"
#include "runtime/heap.h"
#include "runtime/host_features.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/stop_world.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"

CacheHeader cacheHeader;
u32 cacheLoaded;
volatile u32 pendingSnapshot;

namespace {

enum : u32 {
  kSysLstat64 = 196,
  kPackageNameSize = 256,
  // Private, anonymous and without swap reservation: the snapshot is read
  // once by the writer and then unmapped.
  kSnapshotMapFlags = kMapPrivate | kMapAnonymous | kMapNoReserve,
};

char unfinishedPath[kCachePathSize];
char committedPath[kCachePathSize];
LockWord writerEvent;
SnapshotCounters queuedCounters;

VM_INLINE LockWord* snapshotLock() { return translatorLock(kLockSnapshot); }
VM_INLINE LockWord* registryLock() { return translatorLock(kLockModuleRegistry); }

void switchOff() { persistentCacheEnabled = 0; }

bool pathExists(const char* path) {
  X86Stat64 st;
  return !isSyscallError(sys2(kSysLstat64, ptrArg(path), ptrArg(&st)));
}

VM_INLINE u32 areaUsed() { return cacheRegion()->cursor - runtimeStateRecord; }
VM_INLINE u32 areaEnd() { return translationAreaStart + translationAreaSize; }

u32 checkLoadedHeader(const CacheHeader* found, const X86Stat64* fileStat, void*) {
  return checkCacheHeader(found, &cacheHeader, translationAreaSize, fileStat, isModel5DProcessor);
}

void refuse(u32 code) {
  logPrintf(kWarning014, code);
  deleteCacheFile(committedPath);
}

// Decompresses the committed file into scratch memory, checks it whole and
// copies it into the translation area: 0, or the refusal's code.
u32 adoptCommittedFile() {
  u32 capacity = translationAreaSize;
  u32 scratch = sysMmap(0, capacity, kProtRead | kProtWrite, kSnapshotMapFlags, -1, 0);
  if (scratch == (u32)-1) return kCacheOpenFailed;
  CacheHeader found;
  u32 code = readCacheBody(committedPath, (void*)(uptr)scratch, capacity, &found, checkLoadedHeader, nullptr);
  if (!code) code = checkCacheImage((const u8*)(uptr)scratch, found.bodySize, runtimeStateRecord, areaEnd());
  if (!code) {
    prepareCacheImage((u8*)(uptr)scratch, found.bodySize, runtimeStateRecord);
    rtMemcpy((void*)(uptr)runtimeStateRecord, (const void*)(uptr)scratch, found.bodySize);
    cacheHeader = found;
  }
  sysMunmap(scratch, capacity);
  return code;
}

void* cacheWriterMain(void*) {
  for (;;) {
    rtEventWait(&writerEvent);
    if (!pendingSnapshot) continue;
    rtLock(snapshotLock());
    writeSnapshot(pendingSnapshot);
    rtUnlock(snapshotLock());
  }
}

}  // namespace

void initPersistentCache() {
  cacheHeader.magic = kCacheHeaderMagic;
  cacheHeader.areaStart = runtimeStateRecord;
  cacheHeader.bodySize = kLibraryStateSize;
  if (cpuModelNumber(cpuidLeaf1().signature) == kCacheModel5d) isModel5DProcessor = 1;
  rtMemcpy(cacheHeader.buildTag, kCacheBuildTag, kCacheBuildTagSize);
  char package[kPackageNameSize];
  char dataDir[kCachePathSize];
  char processName[kCacheProcessNameSize];
  if (readPackageName(package, sizeof package) != 0) return switchOff();
  if (buildAppDataDir(package, dataDir, sizeof dataDir) != 0) return switchOff();
  readCacheProcessName(processName, sizeof processName);
  if (formatCachePaths(dataDir, processName, unfinishedPath, committedPath) != 0) return switchOff();
  unfinishedCachePath = unfinishedPath;
  committedCachePath = committedPath;
  X86Stat64 apk;
  s32 suffix = probeApkSuffix(package, &apk);
  if (suffix != 1 && suffix != 2) return switchOff();
  cacheHeader.apkSuffix = (u32)suffix;
  cacheHeader.apkMtimeSec = apk.st_mtimeSec;
  cacheHeader.apkMtimeNsec = apk.st_mtimeNsec;
  if (loadZlib() != 0) switchOff();
}

u32 loadPersistentCache() {
  if (!persistentCacheEnabled) return 0;
  rtLock(registryLock());
  // A file an earlier run left unfinished.
  deleteCacheFile(unfinishedPath);
  if (pathExists(committedPath)) {
    u32 code = adoptCommittedFile();
    if (code) {
      refuse(code);
    } else {
      cacheLoaded = 1;
      attachLoadedCodeCache();
      deleteTranslationsOutsideModules();
      // Every restored module starts out dropped: it becomes cacheable again
      // only when the same image is registered at the same place in this run.
      dropAllModules();
    }
  }
  rtUnlock(registryLock());
  return cacheLoaded;
}

void startCacheWriter() {
  if (!persistentCacheEnabled) return;
  rtEventInit(&writerEvent, 0);
  rtLockInit(snapshotLock());
  if (!cacheLibraryHooks.startThread(cacheWriterMain, nullptr)) {
    switchOff();
    logPrintf(kWarning014, kCacheWriterStartFailed);
  }
}

void writeSnapshot(u32 snapshot) {
  const CacheHeader* header = (const CacheHeader*)(uptr)snapshot;
  u32 n = header->bodySize;
  u32 code = writeCacheFile(unfinishedCachePath, committedCachePath, header + 1, n, header);
  if (code) logPrintf(kWarning014, code);
  sysMunmap(snapshot, n + kCacheHeaderSize);
  pendingSnapshot = 0;
}

void snapshotCodeCache() {
  if (!persistentCacheEnabled || !isZygoteProcess()) return;
  u32 used = areaUsed();
  if (used < kSnapshotMinimumUsed || used > kSnapshotMaximumUsed) return;
  ThreadBlock* self = currentThreadBlock();
  u32 savedRunState = self->runState;
  self->runState = kRunSafePoint;
  acquireGlobalStop(-1, kStopSnapshot);
  waitForThreadsStopped(-1);
  rtLock(registryLock());
  used = areaUsed();
  cacheHeader.bodySize = used;
  // A snapshot the writer has not finished yet: this one is skipped.
  if (!pendingSnapshot) {
    rtLock(snapshotLock());
    u32 map = sysMmap(0, used + kCacheHeaderSize, kProtRead | kProtWrite, kSnapshotMapFlags, -1, 0);
    if (map != (u32)-1) {
      rtMemcpy((void*)(uptr)map, &cacheHeader, kCacheHeaderSize);
      rtMemcpy((void*)(uptr)(map + kCacheHeaderSize), (const void*)(uptr)runtimeStateRecord, used);
      pendingSnapshot = map;
      rtEventSignal(&writerEvent);
    }
    rtUnlock(snapshotLock());
  }
  rtUnlock(registryLock());
  releaseGlobalStop();
  self->runState = savedRunState;
}

void applySnapshotPolicy(SnapshotCounters* c, u32 pc) {
  if (!persistentCacheEnabled) return;
  bool due = isModel5DProcessor ? c->requests >= snapshotThreshold && c->libraryRequests >= snapshotThreshold / 2
                                : c->requests >= kSnapshotRequestPeriod;
  if (due) {
    c->requests = 0;
    c->libraryRequests = 0;
    snapshotCodeCache();
    return;
  }
  c->requests++;
  if (pc - GuestLibraryRegion.base < GuestLibraryRegion.size || pc - 0x400000u < 0x4000000u - 0x400000u)
    c->libraryRequests++;
}

void applyQueuedSnapshotPolicy(u32 pc) { applySnapshotPolicy(&queuedCounters, pc); }

#endif
