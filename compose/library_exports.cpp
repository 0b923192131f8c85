// libvelmora's exported entry points: the only functions through which the
// Android runtime reaches the library. Each is a thin layer: it attaches
// the calling thread when it will run guest code, calls the operation that
// owns the work, and restores the thread's RunState before it returns.
#include "bridge/java/native_activity.h"
#include "bridge/java/native_call.h"
#include "bridge/java/native_methods.h"
#include "bridge/native/guest_dl.h"
#include "bridge/java/runtime_callbacks.h"
#include "codecache/file_digest.h"
#include "compose/startup.h"
#include "runtime/activity.h"
#include "runtime/app_info.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

enum : u32 { kAppInfoActivity = 1 };

void restoreRunState(u32 previous) { currentThreadBlock()->runState = previous; }

}  // namespace

extern "C" {

VM_EXPORT s32 dvm2vlInit(const RuntimeCallbacks* callbacks) {
  // The callbacks first, so that start-up can already log.
  if (callbacks) keepRuntimeCallbacks(callbacks);
  u32 result = initRuntimeOnce();
  logPrintf("Loading library(%s RELEASE)... %s.\n", VELMORA_VERSION, result ? "successfully" : "failed");
  initCpuFreqProbe();
  recordMeasureStart();
  return (s32)result;
}

VM_EXPORT u32 dvm2vlNeeded(u32 address) { return isGuestNativeMethod(address); }

VM_EXPORT u32 dvm2vlDlopen(const char* path, u32 flags) {
  u32 previous = attachHostThread();
  u32 handle = guestDlopen(path, flags);
  if (!handle) logPrintf("Open Native Library %s failed.\n", path ? path : "(null)");
  restoreRunState(previous);
  return handle;
}

VM_EXPORT u32 dvm2vlDlsym(u32 handle, const char* name) {
  u32 previous = attachHostThread();
  u32 address = guestDlsym(handle, name);
  restoreRunState(previous);
  return address;
}

VM_EXPORT u32 dvm2vlNativeMethodHelper(u32 isOnLoad, u32 function, u32 returnType, u32 result,
                                       u32 argumentCount, u32 argumentTypes, u32 arguments) {
  return callGuestNative(isOnLoad, function, returnType, result, argumentCount, argumentTypes, arguments);
}

VM_EXPORT s32 dvm2vlGetAppInfo(u32 type) {
  if (type != kAppInfoActivity) {
    logPrintf("Wrong Info Type %d\n", (int)type);
    return -1;
  }
  s32 stored;
  if (!readAppInfo(&stored)) return -1;
  // Compared unsigned: a negative figure counts as above 160.
  u32 figure = (u32)stored;
  if (figure > 160) return 80;
  if (figure >= 20) return (s32)figure;
  return -1;
}

VM_EXPORT void androidrt2vlCreateActivity(u32 onCreate, u32 hostActivity, u32 guestActivity, u32 savedState,
                                          u32 savedStateSize) {
  createNativeActivity(onCreate, hostActivity, guestActivity, savedState, savedStateSize);
}

// The MD5 block function over length bytes (whole 64-byte blocks) at data,
// updating the four chaining words at state; table is the caller's copy of
// the 64 additive constants, which the function does not read.
VM_EXPORT void UpdateMD5(u32* state, const void* data, s32 length, const u32* table) {
  md5Blocks(state, data, length, table);
}

VM_EXPORT s32 nb_sigaction(s32 sig, const void* newAction, void* oldAction) {
  // A signal number the kernel refuses never starts the runtime.
  if (!isRegistrableSignal((u32)sig)) return -1;
  initRuntimeOnce();
  return registerNativeSignalHandler((u32)sig, newAction, oldAction);
}
}
