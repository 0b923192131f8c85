#include "compose/compose.h"

#include "codecache/branch_cache.h"
#include "codecache/cache_zlib.h"
#include "codecache/code_memory.h"
#include "codecache/exit_linking.h"
#include "codecache/flush_reset.h"
#include "codecache/helper_segment.h"
#include "codecache/install.h"
#include "codecache/invalidation.h"
#include "codecache/module_registry.h"
#include "codecache/pc_map.h"
#include "codecache/translation_queue.h"
#include "interp/interp_loop.h"
#include "interp/interp_profile.h"
#include "runtime/bridge_hooks.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "runtime/syscall_dispatch.h"
#include "runtime/syscall_hooks.h"
#include "runtime/translated_code.h"
#include "xlate/front/translator_state.h"
#include "xlate/isel/isel.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/translate_entry.h"
#if VELMORA_STANDALONE
#include "runner/standalone_syscalls.h"
#else
#include "bridge/java/draw_gl.h"
#include "bridge/java/java_vm.h"
#include "bridge/java/jni_env.h"
#include "bridge/java/native_activity.h"
#include "bridge/java/native_call.h"
#include "bridge/native/guest_thunks.h"
#include "bridge/native/host_address_call.h"
#include "bridge/native/host_binding.h"
#include "bridge/native/host_ranges.h"
#include "bridge/native/interface_bridge.h"
#include "bridge/native/library_call_slow_path.h"
#include "bridge/native/library_calls.h"
#include "bridge/native/library_loader.h"
#include "bridge/native/self_loaded.h"
#include "platform/platform.h"
#endif

// Weak: a test build of velmora that reports at the guest's exit links its
// own.
__attribute__((weak)) void reportAtGuestExit() {}

namespace {

#if !VELMORA_STANDALONE
// A thread of the host's C library (pthread_create, found at run time: the
// device build links no C library of its own), detached.
u32 startHostThread(void* (*fn)(void*), void* arg) {
  typedef int (*Create)(u32* thread, const void* attributes, void* (*start)(void*), void* arg);
  typedef int (*Detach)(u32 thread);
  u32 c = platform.openLibrary(platform.libraries.c);
  Create create = (Create)(uptr)platform.findSymbol(c, "pthread_create");
  Detach detach = (Detach)(uptr)platform.findSymbol(c, "pthread_detach");
  u32 thread = 0;
  if (!create || !detach || create(&thread, nullptr, fn, arg) != 0) return 0;
  detach(thread);
  return 1;
}

// An ARM shared object that guest code mapped and made executable itself,
// registered under the name its LibraryRecord was given.
void registerSelfMappedModule(u32 address, u32 length, void* library) {
  const LibraryRecord* r = (const LibraryRecord*)library;
  registerModule(kModuleTypeRuntime, kModuleKindImage, address, 0, length, r ? r->name : "", nullptr);
}
#endif

void exitGuestProcess() {
  reportAtGuestExit();
  onGuestProcessExit();
}

// The pins of the parent's other threads would keep their blocks pinned for
// ever (and every invalidation or reset in the child retrying): the child
// keeps only the pins of its own nested deliveries from translated code.
void resetCodeCachePinsInForkChild() {
  dropAllPins();
  repinInterruptedBlocks();
}

#if !VELMORA_STANDALONE
// A library's constructor or finalizer: a guest function without
// arguments, called as a native method with result kind 'V'.
void callGuestFunction(u32 function) { callGuestNative(0, function, 'V', 0, 0, 0, 0); }
#endif

}  // namespace

void composeSystem() {
  // The run loop: the interpreter's loop, and the translator behind the
  // translator escapes and the background workers.
  runLoopEntry = enterInterpretLoop;
  runLoopHooks.reenterInterpretLoop = reenterInterpretLoop;
  runLoopHooks.translateUnit = translateUnit;
  runLoopHooks.limitEscape = handleLimitEscape;
  runLoopHooks.stackEscape = handleStackEscape;
  translatorStateSize = sizeof(TranslatorThreadState);
  abandonInstallHook = abandonUnit;
  lowerSimdHook = lowerSimd;
  codeCacheResetHook = resetHotCounters;

  // Signals and stop-the-world in translated code.
  translatedCode.mapHostPcToGuestPc = mapHostPcToGuestPc;
  translatedCode.rebuildGuestStateAtHostPc = rebuildGuestStateAtHostPc;
  translatedCode.rebuildGuestRegistersAtHostPc = rebuildGuestRegistersAtHostPc;
  translatedCode.applyGuestRegistersAtHostPc = applyGuestRegistersAtHostPc;
  translatedCode.inLookupStub = inLookupStub;
  translatedCode.lookupStubStartFor = lookupStubStartFor;
  translatedCode.suspendBlockAtPc = suspendBlockAtPc;
  translatedCode.resumeBlockAtPc = resumeBlockAtPc;
  translatedCode.clearThreadBranchCache = clearThreadBranchCache;
  parkInBlock = suspendBlockAtPc;
  leaveParkedBlock = resumeBlockAtPc;
  expelFromBlock = unlinkBlockAtPc;

  // The system calls that change guest code, exit or fork.
  syscallHooks.invalidateCodeRange = invalidateCodeRange;
  syscallHooks.invalidateExecutableRange = invalidateExecutableRange;
  syscallHooks.onGuestProcessExit = exitGuestProcess;
  syscallHooks.resetTranslationWorkersInForkChild = resetTranslationWorkersInForkChild;
  syscallHooks.resetCodeCachePinsInForkChild = resetCodeCachePinsInForkChild;
#if VELMORA_STANDALONE
  guestSyscallVariants = &StandaloneSyscallVariantSet;
#else
  // The ARM library loader runs constructors through the Java bridge's
  // native-method call.
  loaderHooks.callGuestFunction = callGuestFunction;
  // Host code in the process: the host libraries' ranges, rebuilt when an
  // executable mapping touches them; the ARM libraries shown executable
  // while guest code reads its own memory map.
  nativeBridgeHooks.isHostCodeAddress = isHostCodeAddress;
  nativeBridgeHooks.hostLibrariesBound = hostFrameworkBound;
  // Host code calling ARM function pointers: the guest thunks.
  nativeBridgeHooks.wrapGuestFunction = wrapGuestFunction;
  nativeBridgeHooks.isInThunkPage = isInThunkPage;
  nativeBridgeHooks.thunkGuestTarget = thunkGuestTarget;
  // Library calls: the slow path of the trap words run by the run loop,
  // and the calls that translated code makes directly.
  exitReasonHandlers[kExitLibraryCall] = handleLibraryCall;
  // A branch of guest code to a host address.
  exitReasonHandlers[kExitHostAddress] = handleHostAddressCall;
  libraryCallGuestJavaVm = (u32)(uptr)GuestJavaVm;
  // The JNIEnv bridge: every thread block's guest JNIEnv object points at
  // the guest function table of trap words, whose handler forwards each
  // call to the thread's host JNIEnv.
  guestJniEnvTableAddress = (u32)(uptr)GuestJniEnvTable;
  exitReasonHandlers[kExitJniEnv] = handleJniEnvCall;
  // The guest JavaVM: its function table of trap words, and the handler
  // that forwards each call to the host's JavaVM.
  initGuestJavaVm();
  exitReasonHandlers[kExitJavaVm] = handleJavaVmCall;
  // OpenSL ES and OpenMAX AL: ARM code calls the methods of host objects
  // through proxies whose method tables are trap words; object methods of
  // both standards trap with the OpenSL ES reason.
  exitReasonHandlers[kExitSlMethod] = handleSlInterfaceCall;
  exitReasonHandlers[kExitXaMethod] = handleXaInterfaceCall;
  // Library calls that take a native activity or register natives, and
  // the loader's unloading, reach the Java bridge's records.
  javaBridgeHooks.hostActivityOf = hostActivityOf;
  javaBridgeHooks.captureDrawFunctors = captureDrawFunctors;
  javaBridgeHooks.resetDrawFunctors = resetDrawFunctors;
  javaBridgeHooks.bindRuntimeJavaVm = bindRuntimeJavaVm;
  nativeBridgeHooks.trampolineAtGuestAddress = trampolineAtGuestAddress;
  nativeBridgeHooks.trampolineForIndex = trampolineForIndex;
  nativeBridgeHooks.patchCallbackRecords = patchCallbackRecords;
  installLibraryCallTrampolines();
  syscallHooks.refreshHostRanges = refreshHostRanges;
  syscallHooks.addExecToLibraryMappings = addExecToLibraryMappings;
  syscallHooks.removeExecFromLibraryMappings = removeExecFromLibraryMappings;
  // ARM images that guest code maps by itself.
  syscallHooks.recognizeSelfMappedLibrary = recognizeSelfMappedLibrary;
  syscallHooks.bindLibcAndLibm = bindLibcAndLibm;
  // ARM images that guest code maps itself are modules of the registry.
  syscallHooks.registerSelfMappedModule = registerSelfMappedModule;
  // The persistent cache opens the device's zlib through the platform's
  // dynamic linker, as the host-backed libraries are opened.
  cacheLibraryHooks.openLibrary = openHostLibrary;
  cacheLibraryHooks.findSymbol = platform.findSymbol;
  cacheLibraryHooks.startThread = startHostThread;
#endif
}
