#include "runtime/syscall_hooks.h"

#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/invalidation.h"
#include "codecache/translation_queue.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"

void invalidateCodeRangeHook(u32 start, u32 end) { invalidateCodeRange(start, end); }
void invalidateExecutableRangeHook(u32 start, u32 end) { invalidateExecutableRange(start, end); }
void onGuestProcessExitHook() { onGuestProcessExit(); }
void resetTranslationWorkersInForkChildHook() { resetTranslationWorkersInForkChild(); }

// The pins of the parent's other threads would keep their blocks pinned for
// ever (and every invalidation or reset in the child retrying): the child
// keeps only the pins of its own nested deliveries from translated code.
void resetCodeCachePinsInForkChildHook() {
  dropAllPins();
  repinInterruptedBlocks();
}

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
