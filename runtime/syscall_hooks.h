// The points where the system-call layer reaches other subsystems: the
// code cache's invalidation, worker set-up and block pins, and the parts
// that exist only in libvelmora (the native library bridge, the module
// registry, the C library's fork hooks). Each is a slot of syscallHooks,
// empty (nothing to do) until start-up fills it; the functions below call
// the slot when it is filled. Stop-the-world for fork is the runtime's own.
#pragma once

#include "runtime/types.h"

struct SyscallHooks {
  // Code cache: drop every translation of guest code in [start, end).
  void (*invalidateCodeRange)(u32 start, u32 end);
  // Code cache: the same for the executable mappings inside [start, end)
  // (used while the persistent cache is on).
  void (*invalidateExecutableRange)(u32 start, u32 end);
  // Code cache: the routine that exit and exit_group call first.
  void (*onGuestProcessExit)();
  // Code cache: a fork child translates on its own thread (no workers, one
  // foreground translator state).
  void (*resetTranslationWorkersInForkChild)();
  // Code cache: a fork child drops the block pins of the threads it lacks.
  void (*resetCodeCachePinsInForkChild)();
  // Native library bridge and module registry (libvelmora only).
  void (*refreshHostRanges)(u32 address, u32 length, u32 protection);
  // 1 when [address, address+length) is an ARM shared object that guest
  // code mapped itself; *library is the bridge's record of it.
  u32 (*recognizeSelfMappedLibrary)(u32 address, u32 length, void** library);
  void (*registerSelfMappedModule)(u32 address, u32 length, void* library);
  void (*bindLibcAndLibm)(void* library);
  void (*addExecToLibraryMappings)();
  void (*removeExecFromLibraryMappings)();
  // The C library's fork hooks (__bionic_atfork_run_prepare, _parent,
  // _child), each skipped when it cannot be found.
  void (*atforkPrepare)();
  void (*atforkParent)();
  void (*atforkChild)();
};
extern SyscallHooks syscallHooks;

void invalidateCodeRangeHook(u32 start, u32 end);
void invalidateExecutableRangeHook(u32 start, u32 end);
void onGuestProcessExitHook();
void resetTranslationWorkersInForkChildHook();
void resetCodeCachePinsInForkChildHook();

// Stop-the-world for fork (StopMode 7): take the GlobalStopLock and wait
// until every other thread has stopped; release it in the parent; clear it
// in the child.
void stopWorldForFork();
void releaseWorldAfterFork();
void clearWorldStopInForkChild();

#if VELMORA_LIBRARY
void refreshHostRangesHook(u32 address, u32 length, u32 protection);
u32 recognizeSelfMappedLibraryHook(u32 address, u32 length, void** library);
void registerSelfMappedModuleHook(u32 address, u32 length, void* library);
void bindLibcAndLibmHook(void* library);
void addExecToLibraryMappingsHook();
void removeExecFromLibraryMappingsHook();
void atforkPrepareHook();
void atforkParentHook();
void atforkChildHook();
#endif
