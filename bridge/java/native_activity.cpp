#include "bridge/java/native_activity.h"

#include "bridge/java/native_call.h"
#include "codecache/helper_segment.h"
#include "runtime/guarded_copy.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

ActivityRecord* ActivityList;

namespace {

// The activity list's lock: activities are created and
// destroyed, and their callbacks run, on several threads. Every walk and
// change of the list, and every read of a callback through a record, holds
// this lock; guest code never runs under it (a callback may start another
// activity or call back into the host).
LockWord activityListLock;

const char kUnreadableTableMessage[] =
    "native activity callback %u: the guest activity's callback table at %x cannot be read; nothing is run\n";

struct ListLock {
  ListLock() { futexLock(&activityListLock); }
  ~ListLock() { futexUnlock(&activityListLock); }
};

VM_INLINE u32* hostCallbackTable(const NativeActivity* host) { return (u32*)(uptr)host->callbacks; }

// The guest activity and the guest function of a callback slot, read at
// each call from the guest activity's callbacks table (a pointer the ARM
// code changed later is the one called); false for a host activity that
// has no record. The table pointer is a guest-writable field, so the word
// is read through a guarded copy (the calling thread is attached): a stray
// pointer gives a message and function 0, never a fault in the runtime.
bool findGuestCallback(u32 hostActivity, u32 slot, u32* guestActivity, u32* function) {
  u32 unreadable = 0;
  {
    ListLock lock;
    ActivityRecord* r = ActivityList;
    while (r && (u32)(uptr)r->hostActivity != hostActivity) r = r->next;
    if (!r) return false;
    const NativeActivity* guest = r->guestActivity;
    *guestActivity = (u32)(uptr)guest;
    *function = 0;
    if (guest->callbacks && guardedReadWord(guest->callbacks + 4 * slot, function) != 0) {
      unreadable = guest->callbacks;
      *function = 0;
    }
  }
  if (unreadable) logPrintf(kUnreadableTableMessage, slot, unreadable);
  return true;
}

// Runs one ARM callback on the calling thread: r0 the guest activity, r1
// the callback's second argument for those that have one. The guest's r0
// comes back. A host activity without a record (never started, or after
// its onDestroy) and a callback the ARM code cleared later run nothing and
// give 0.
u32 runGuestCallback(u32 hostActivity, u32 slot, bool withArgument, u32 argument) {
  u32 previous = attachHostThread();
  ThreadBlock* block = currentThreadBlock();
  u32 guestActivity, function;
  if (!findGuestCallback(hostActivity, slot, &guestActivity, &function) || !function) {
    block->runState = previous;
    return 0;
  }
  GuestCpuState* s = &block->cpu;
  GuestCpuState saved;
  rtMemcpy(&saved, s, sizeof saved);
  s->r[0] = guestActivity;
  if (withArgument) s->r[1] = argument;
  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = function;
  s->pcSplit = 0;
  runGuest();
  u32 result = s->r[0];
  rtMemcpy(s, &saved, sizeof saved);
  block->runState = previous;
  return result;
}

// The bridges, with the NDK signatures of their callbacks.
template <u32 Slot>
void bridgeWithoutArgument(u32 hostActivity) {
  runGuestCallback(hostActivity, Slot, false, 0);
}
template <u32 Slot>
void bridgeWithArgument(u32 hostActivity, u32 argument) {
  runGuestCallback(hostActivity, Slot, true, argument);
}
// The guest's r0, a pointer to the saved state in guest memory, goes to
// the host as it is; the ARM code writes the size through the host's
// pointer.
u32 bridgeSaveInstanceState(u32 hostActivity, u32 outSize) {
  return runGuestCallback(hostActivity, kOnSaveInstanceState, true, outSize);
}
void bridgeDestroy(u32 hostActivity) {
  runGuestCallback(hostActivity, kOnDestroy, false, 0);
  removeActivityRecord(hostActivity, 1);
}

template <typename F>
constexpr u32 hostAddress(F* f) {
  return (u32)(uptr)f;
}

}  // namespace

const u32 ActivityCallbackBridges[kActivityCallbackCount] = {
    hostAddress(bridgeWithoutArgument<kOnStart>),
    hostAddress(bridgeWithoutArgument<kOnResume>),
    hostAddress(bridgeSaveInstanceState),
    hostAddress(bridgeWithoutArgument<kOnPause>),
    hostAddress(bridgeWithoutArgument<kOnStop>),
    hostAddress(bridgeDestroy),
    hostAddress(bridgeWithArgument<kOnWindowFocusChanged>),
    hostAddress(bridgeWithArgument<kOnNativeWindowCreated>),
    hostAddress(bridgeWithArgument<kOnNativeWindowResized>),
    hostAddress(bridgeWithArgument<kOnNativeWindowRedrawNeeded>),
    hostAddress(bridgeWithArgument<kOnNativeWindowDestroyed>),
    hostAddress(bridgeWithArgument<kOnInputQueueCreated>),
    hostAddress(bridgeWithArgument<kOnInputQueueDestroyed>),
    hostAddress(bridgeWithArgument<kOnContentRectChanged>),
    hostAddress(bridgeWithoutArgument<kOnConfigurationChanged>),
    hostAddress(bridgeWithoutArgument<kOnLowMemory>),
};

void pushActivityRecord(ActivityRecord* record) {
  ListLock lock;
  record->next = ActivityList;
  ActivityList = record;
}

void removeActivityRecord(u32 activity, u32 byHost) {
  if (!activity) return;
  ActivityRecord* found = nullptr;
  {
    ListLock lock;
    ActivityRecord* previous = nullptr;
    for (ActivityRecord* r = ActivityList; r; previous = r, r = r->next) {
      u32 key = (u32)(uptr)(byHost ? r->hostActivity : r->guestActivity);
      if (key != activity) continue;
      if (previous) previous->next = r->next;
      else ActivityList = r->next;
      // Nothing is left pointing at the record: the guest activity's table
      // pointer goes, and the host gets no bridge for a destroyed activity.
      if (r->guestActivity->callbacks == (u32)(uptr)r->callbacks) r->guestActivity->callbacks = 0;
      if (u32* host = hostCallbackTable(r->hostActivity)) rtMemset(host, 0, kActivityCallbackCount * 4);
      found = r;
      break;
    }
  }
  if (found) runtimeFree(found);
}

u32 guestActivityOf(u32 hostActivity) {
  ListLock lock;
  for (ActivityRecord* r = ActivityList; r; r = r->next)
    if ((u32)(uptr)r->hostActivity == hostActivity) return (u32)(uptr)r->guestActivity;
  return 0;
}

u32 hostActivityOf(u32 guestActivity) {
  ListLock lock;
  for (ActivityRecord* r = ActivityList; r; r = r->next)
    if ((u32)(uptr)r->guestActivity == guestActivity) return (u32)(uptr)r->hostActivity;
  return 0;
}

void createNativeActivity(u32 onCreate, u32 hostActivity, u32 guestActivity, u32 savedState,
                          u32 savedStateSize) {
  u32 previous = attachHostThread();
  ThreadBlock* block = currentThreadBlock();
  GuestCpuState* s = &block->cpu;
  GuestCpuState saved;
  rtMemcpy(&saved, s, sizeof saved);
  if (!onCreate || !hostActivity || !guestActivity) fatalStop();

  NativeActivity* host = (NativeActivity*)(uptr)hostActivity;
  NativeActivity* guest = (NativeActivity*)(uptr)guestActivity;
  ActivityRecord* record = (ActivityRecord*)runtimeAlloc(sizeof(ActivityRecord));
  rtMemset(record, 0, sizeof *record);
  record->hostActivity = host;
  record->guestActivity = guest;
  // The guest's table pointer before the record is findable, so that a
  // lookup never meets a half-filled guest activity.
  guest->callbacks = (u32)(uptr)record->callbacks;
  pushActivityRecord(record);

  if (!HostJavaVm) HostJavaVm = host->vm;
  if (!block->rec.hostJniEnv) block->rec.hostJniEnv = host->env;
  u32* hostTable = hostCallbackTable(host);
  rtMemset(hostTable, 0, kActivityCallbackCount * 4);

  guest->env = (u32)(uptr)&block->rec.guestJniEnv;
  guest->vm = (u32)(uptr)GuestJavaVm;
  guest->clazz = host->clazz;
  guest->internalDataPath = host->internalDataPath;
  guest->externalDataPath = host->externalDataPath;
  guest->sdkVersion = host->sdkVersion;
  guest->assetManager = host->assetManager;
  guest->instance = 0;

  s->r[0] = guestActivity;
  s->r[1] = savedState;
  s->r[2] = savedStateSize;
  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = onCreate;
  s->pcSplit = 0;
  runGuest();

  host->instance = guest->instance;
  // Only the callbacks that onCreate set get a bridge; the set is fixed
  // from here on.
  rtMemset(hostTable, 0, kActivityCallbackCount * 4);
  {
    ListLock lock;
    for (u32 i = 0; i < kActivityCallbackCount; i++)
      if (record->callbacks[i]) hostTable[i] = ActivityCallbackBridges[i];
  }

  block->runState = previous;
  signalSelfIfPending(0);
  rtMemcpy(s, &saved, sizeof saved);
}
