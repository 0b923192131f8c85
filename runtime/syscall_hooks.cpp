#include "runtime/syscall_hooks.h"

void invalidateCodeRangeHook(u32, u32) {}
void invalidateExecutableRangeHook(u32, u32) {}
u32 persistentCacheEnabledHook() { return 0; }
void onGuestProcessExitHook() {}
void resetTranslationWorkersInForkChildHook() {}

void stopWorldForFork() {}
void releaseWorldAfterFork() {}
void clearWorldStopInForkChild() {}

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
