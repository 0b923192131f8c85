// The native activity bridge: a guest-visible ANativeActivity beside the
// host's, the ARM ANativeActivity_onCreate run on it, and host functions
// (the ActivityCallbackBridges) in the host's callback table that run the
// ARM callbacks whenever the runtime calls them. The list of started
// activities also maps a guest activity back to its host activity.
#pragma once

#include <stddef.h>

#include "runtime/types.h"

// The NDK's ANativeActivityCallbacks, by slot.
enum ActivityCallback : u32 {
  kOnStart = 0,
  kOnResume = 1,
  kOnSaveInstanceState = 2,       // (activity, size_t* outSize) -> saved state
  kOnPause = 3,
  kOnStop = 4,
  kOnDestroy = 5,
  kOnWindowFocusChanged = 6,      // (activity, int hasFocus)
  kOnNativeWindowCreated = 7,     // (activity, window) ...
  kOnNativeWindowResized = 8,
  kOnNativeWindowRedrawNeeded = 9,
  kOnNativeWindowDestroyed = 10,
  kOnInputQueueCreated = 11,      // (activity, queue)
  kOnInputQueueDestroyed = 12,
  kOnContentRectChanged = 13,     // (activity, const ARect*)
  kOnConfigurationChanged = 14,
  kOnLowMemory = 15,
  kActivityCallbackCount = 16,
};

// The NDK's ANativeActivity, 32 bits a field, on both sides.
struct NativeActivity {
  u32 callbacks;  // ANativeActivityCallbacks*
  u32 vm;
  u32 env;
  u32 clazz;
  u32 internalDataPath;
  u32 externalDataPath;
  u32 sdkVersion;
  u32 instance;
  u32 assetManager;
  u32 obbPath;
};
static_assert(sizeof(NativeActivity) == 40, "ANativeActivity");
static_assert(offsetof(NativeActivity, vm) == 4, "vm");
static_assert(offsetof(NativeActivity, env) == 8, "env");
static_assert(offsetof(NativeActivity, clazz) == 12, "clazz");
static_assert(offsetof(NativeActivity, sdkVersion) == 24, "sdkVersion");
static_assert(offsetof(NativeActivity, instance) == 28, "instance");
static_assert(offsetof(NativeActivity, assetManager) == 32, "assetManager");
static_assert(offsetof(NativeActivity, obbPath) == 36, "obbPath");

// One started activity, 76 bytes from the runtime heap. The guest
// activity's callbacks field points at callbacks, the table the ARM code
// fills.
struct ActivityRecord {
  NativeActivity* hostActivity;
  NativeActivity* guestActivity;
  ActivityRecord* next;
  u32 callbacks[kActivityCallbackCount];
};
static_assert(sizeof(ActivityRecord) == 76, "ActivityRecord");
static_assert(offsetof(ActivityRecord, next) == 8, "next");
static_assert(offsetof(ActivityRecord, callbacks) == 12, "callbacks");

// Newest first. Guarded by the activity lock (native_activity.cpp): the
// activities' callbacks come on several threads.
extern ActivityRecord* ActivityList;

// The host functions that stand for the callbacks, by slot.
extern const u32 ActivityCallbackBridges[kActivityCallbackCount];

// androidrt2vlCreateActivity: runs the ARM ANativeActivity_onCreate at
// onCreate on the guest activity (with the saved state and its size) and
// bridges the callbacks it set. A zero onCreate, host or guest activity is
// a fatal stop.
void createNativeActivity(u32 onCreate, u32 hostActivity, u32 guestActivity, u32 savedState,
                          u32 savedStateSize);

void pushActivityRecord(ActivityRecord* record);
// Unlinks and frees the first record whose host activity (byHost non-zero)
// or guest activity is the given one; a null activity or no match does
// nothing. The guest activity's callbacks field is cleared first, so that
// nothing points at the freed record.
void removeActivityRecord(u32 activity, u32 byHost);
// 0 for an activity that has no record.
u32 guestActivityOf(u32 hostActivity);
u32 hostActivityOf(u32 guestActivity);
