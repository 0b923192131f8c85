/*
 * Forwards calls from the system-call layer to whichever subsystem has filled the matching slot of
 * syscallHooks, and does nothing where the slot is empty. The fork functions use no slot: they
 * drive the GlobalStopLock directly, with stopWorldForFork before the fork and then one of the
 * other two, depending on the process.
 */
#include "runtime/syscall_hooks.h"

#include "runtime/stop_world.h"

// Static storage starts zeroed, so each slot is null until it is filled.
SyscallHooks syscallHooks;

void invalidateCodeRangeHook(u32 start, u32 end) {
  if (syscallHooks.invalidateCodeRange) syscallHooks.invalidateCodeRange(start, end);
}
void invalidateExecutableRangeHook(u32 start, u32 end) {
  if (syscallHooks.invalidateExecutableRange) syscallHooks.invalidateExecutableRange(start, end);
}
void onGuestProcessExitHook() {
  if (syscallHooks.onGuestProcessExit) syscallHooks.onGuestProcessExit();
}
void resetTranslationWorkersInForkChildHook() {
  if (syscallHooks.resetTranslationWorkersInForkChild) syscallHooks.resetTranslationWorkersInForkChild();
}
void resetCodeCachePinsInForkChildHook() {
  if (syscallHooks.resetCodeCachePinsInForkChild) syscallHooks.resetCodeCachePinsInForkChild();
}

// Fork stops every other thread (StopMode 7) before it takes the lock set,
// waiting as long as it takes; the parent releases them, the child (which
// has no other threads) just clears the lock.
void stopWorldForFork() {
  // The lock comes first because the poll takes its mode from the lock word. With -1 neither call
  // gives up, so their results need no check. The poll does not skip the caller: if its block is
  // listed, its own RunState must count as stopped too.
  acquireGlobalStop(-1, kStopFork);
  waitForThreadsStopped(-1);
}
void releaseWorldAfterFork() { releaseGlobalStop(); }
// The child's thread has a new thread id, so the compare-and-swap in releaseGlobalStop would not
// match the parent's lock word; a plain store of 0 does not depend on the owner.
void clearWorldStopInForkChild() { clearGlobalStop(); }

#if VELMORA_LIBRARY
void refreshHostRangesHook(u32 address, u32 length, u32 protection) {
  if (syscallHooks.refreshHostRanges) syscallHooks.refreshHostRanges(address, length, protection);
}
// An empty slot gives 0 with *library null, so the caller never reads a stale pointer.
u32 recognizeSelfMappedLibraryHook(u32 address, u32 length, void** library) {
  *library = nullptr;
  return syscallHooks.recognizeSelfMappedLibrary ? syscallHooks.recognizeSelfMappedLibrary(address, length, library)
                                                 : 0;
}
void registerSelfMappedModuleHook(u32 address, u32 length, void* library) {
  if (syscallHooks.registerSelfMappedModule) syscallHooks.registerSelfMappedModule(address, length, library);
}
void bindLibcAndLibmHook(void* library) {
  if (syscallHooks.bindLibcAndLibm) syscallHooks.bindLibcAndLibm(library);
}
void addExecToLibraryMappingsHook() {
  if (syscallHooks.addExecToLibraryMappings) syscallHooks.addExecToLibraryMappings();
}
void removeExecFromLibraryMappingsHook() {
  if (syscallHooks.removeExecFromLibraryMappings) syscallHooks.removeExecFromLibraryMappings();
}
void atforkPrepareHook() {
  if (syscallHooks.atforkPrepare) syscallHooks.atforkPrepare();
}
void atforkParentHook() {
  if (syscallHooks.atforkParent) syscallHooks.atforkParent();
}
void atforkChildHook() {
  if (syscallHooks.atforkChild) syscallHooks.atforkChild();
}
#endif
