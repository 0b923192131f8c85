// The start sequence of the subsystems over the code-cache area that the
// runtime mapped: the code cache and its tables, the interpreter's profile
// tables and the translator's globals; libvelmora's one-time
// initialisation and velmora's standalone form of it.
#include "compose/startup.h"

#include "codecache/arena_pool.h"
#include "codecache/block_hash.h"
#include "codecache/branch_cache.h"
#include "codecache/cache_records.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/helper_segment.h"
#include "codecache/invalidation.h"
#include "codecache/module_registry.h"
#include "codecache/persistent_cache.h"
#include "compose/compose.h"
#include "interp/interp_profile.h"
#include "runtime/cpu_features.h"
#include "runtime/heap.h"
#include "runtime/host_features.h"
#include "runtime/signals.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "xlate/translate_entry.h"
#if VELMORA_STANDALONE
#include "runner/runner.h"
#else
#include "bridge/native/library_region.h"
#include "bridge/native/guest_thunks.h"
#include "bridge/native/native_bridge_start.h"
#include "platform/platform.h"
#include "runtime/app_identity.h"
#endif

static_assert(kRuntimeStateRecordSize == sizeof(RuntimeStateRecord), "the RuntimeStateRecord of this build");

namespace {

VM_INLINE u32 roundUp(u32 v, u32 a) { return (v + a - 1) & ~(a - 1); }

#if !VELMORA_STANDALONE
// The host C library, kept open for its fork handlers.
void openHostCLibrary() { libcHandle = platform.openLibrary(platform.libraries.c); }
// The module registry and the persistent translation cache, in this order:
// the load finds the registry initialised (a refused file leaves it so),
// and the helper-segment copy is registered into whichever registry is in
// place, the restored one included. true when a saved image was adopted.
u32 restoredFromCache() { return cacheLoaded; }
void restoredModuleRange(u32 module, u32* start, u32* imageSize) {
  if (!moduleRange(module, start, imageSize)) *start = *imageSize = 0;
}

bool startPersistentCache() {
  initModuleRegistry();
  initPersistentCache();
  bool loaded = loadPersistentCache() != 0;
  // The library-region allocator keeps a restored map only when it agrees
  // with the restored library modules.
  if (loaded) libraryModuleSource = {restoredFromCache, nextLibraryModule, restoredModuleRange};
  registerHelperSegmentModule();
  startCacheWriter();
  return loaded;
}
#endif

}  // namespace

void startTranslator(u32 areaStart, u32 areaEnd) {
  u32 stateEnd = areaStart + placeRuntimeState(areaStart, areaEnd);
  clearSideBlockHash();
  bool loaded = false;
#if !VELMORA_STANDALONE
  if (persistentCacheEnabled) loaded = startPersistentCache();
#endif
  // A loaded cache is attached by its load, and the image it came from
  // holds an empty arena chunk pool that initArenaChunkPool fills.
  if (!loaded) {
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
  initTranslatorGlobals();
  return 1;
}

#if !VELMORA_STANDALONE
u32 initRuntimeOnce() {
  requireHostSimdFeatures(hostCpuidFeatures(), 2);
  composeSystem();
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

#if VELMORA_STANDALONE
u32 initRuntimeStandalone() {
  composeSystem();
  writeGuestLayoutSettings();
  if (!beginRuntimeStart()) return 1;
  u32 base = mapCodeCacheArea();
  layOutRuntimeMemory(base);
  // No persistent cache and no helper-segment copy here: the translation
  // area is the whole first 32 MB from the base.
  persistentCacheEnabled = 0;
  translationAreaStart = base;
  translationAreaSize = kTranslationAreaPart;
  runtimeStartStep(translationAreaStart, translationAreaStart + translationAreaSize);
  initSignalEmulation();
  resolveProgramPath();
  initGuestHwcap();
  finishRuntimeStart();
  return 1;
}
#endif
