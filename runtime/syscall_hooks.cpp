#include "runtime/syscall_hooks.h"

#include "runtime/stop_world.h"

void invalidateCodeRangeHook(u32, u32) {}
void invalidateExecutableRangeHook(u32, u32) {}
__attribute__((weak)) void onGuestProcessExitHook() {}
void resetTranslationWorkersInForkChildHook() {}

// Fork stops every other thread (StopMode 7) before it takes the lock set,
// waiting as long as it takes; the parent releases them, the child (which
// has no other threads) just clears the lock.
void stopWorldForFork() {
  acquireGlobalStop(-1, kStopFork);
  waitForThreadsStopped(-1);
}
void releaseWorldAfterFork() { releaseGlobalStop(); }
void clearWorldStopInForkChild() { clearGlobalStop(); }

#if VELMORA_LIBRARY
void refreshHostRangesHook(u32, u32, u32) {}
u32 recognizeSelfMappedLibraryHook(u32, u32, void** library) {
  *library = nullptr;
  return 0;
}
void registerSelfMappedModuleHook(u32, u32, void*) {}
void bindLibcAndLibmHook(void*) {}
void addExecToLibraryMappingsHook() {}
void removeExecFromLibraryMappingsHook() {}
void atforkPrepareHook() {}
void atforkParentHook() {}
void atforkChildHook() {}
#endif
