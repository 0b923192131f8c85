// The native activity bridge: an interpreted ARM ANativeActivity_onCreate
// that fills the callback table from a list in guest data, so that each
// case says which callbacks it sets. Covered: only the callbacks onCreate
// set get host entries, the guest activity's fields and the instance copied
// back, the guest state and RunState kept, the bridges running the ARM
// callbacks (r0 the guest activity, r1 the second argument),
// onSaveInstanceState's result and size, onDestroy freeing the record with
// nothing left pointing at it, two activities destroyed in either order,
// the lookups, HostJavaVm from the first activity, the fatal stop for a
// zero argument, and the list changed on several threads at once.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include "bridge/java/native_activity.h"
#include "bridge/java/native_call.h"
#include "runtime/heap.h"
#include "runtime/runloop.h"
#include "runtime/thread_block.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

using namespace interp_harness;

// The ARM code (tests/unit: assembled from the listing beside it).
// onCreate at kCodeBase: data+0 = r1 (saved state), +4 = r2 (size), +8 =
// the guest activity's vm, +12 its env; instance = the word at data+0x240;
// the 16 callbacks = the words at data+0x200.
const u32 kOnCreate[] = {
    0xE5903000,  // ldr r3, [r0]           callbacks
    0xE300C200,  // movw r12, #0x200
    0xE343C010,  // movt r12, #0x3010      kDataBase + 0x200
    0xE50C1200,  // str r1, [r12, #-512]
    0xE50C21FC,  // str r2, [r12, #-508]
    0xE59C1040,  // ldr r1, [r12, #0x40]
    0xE580101C,  // str r1, [r0, #28]      instance
    0xE5901004,  // ldr r1, [r0, #4]       vm
    0xE50C11F8,  // str r1, [r12, #-504]
    0xE5901008,  // ldr r1, [r0, #8]       env
    0xE50C11F4,  // str r1, [r12, #-500]
    0xE3A02000,  // mov r2, #0
    0xE79C1002,  // 1: ldr r1, [r12, r2]
    0xE7831002,  // str r1, [r3, r2]
    0xE2822004,  // add r2, r2, #4
    0xE3520040,  // cmp r2, #64
    0x1AFFFFFA,  // bne 1b
    0xE12FFF1E,  // bx lr
};
// A callback at kCodeBase + 0x100: data+0x300 = r0, +0x304 = r1, +0x308
// counts the calls.
const u32 kRecorder[] = {
    0xE300C300,  // movw r12, #0x300
    0xE343C010,  // movt r12, #0x3010
    0xE58C0000,  // str r0, [r12]
    0xE58C1004,  // str r1, [r12, #4]
    0xE59C3008,  // ldr r3, [r12, #8]
    0xE2833001,  // add r3, r3, #1
    0xE58C3008,  // str r3, [r12, #8]
    0xE12FFF1E,  // bx lr
};
// onSaveInstanceState at kCodeBase + 0x140: *r1 = 24, returns data+0x400.
const u32 kSave[] = {
    0xE3A03018,  // mov r3, #24
    0xE5813000,  // str r3, [r1]
    0xE3000400,  // movw r0, #0x400
    0xE3430010,  // movt r0, #0x3010
    0xE12FFF1E,  // bx lr
};
constexpr u32 kRecorderAt = kCodeBase + 0x100;
constexpr u32 kSaveAt = kCodeBase + 0x140;
constexpr u32 kSavedState = 0x5A5E0000;
constexpr u32 kInstance = 0x12345678;
constexpr u32 kJunk = 0xDEADBEEF;

u32* data(u32 offset) { return (u32*)(uptr)(kDataBase + offset); }

// One activity as the runtime hands it over: the host record with its
// callback table, and the guest record.
struct Activity {
  NativeActivity host;
  u32 hostCallbacks[kActivityCallbackCount];
  NativeActivity guest;
  u32 hostAddress() { return (u32)(uptr)&host; }
  u32 guestAddress() { return (u32)(uptr)&guest; }
  template <typename F>
  F bridge(u32 slot) {
    return (F)(uptr)hostCallbacks[slot];
  }
};

class NativeActivities : public ::testing::Test {
 public:
  void SetUp() override {
    savedEntry = runLoopEntry;
    prepareHarness();
    SnippetCase c;
    c.name = "native_activity";
    c.isa = "arm";
    c.code.resize(0x200);
    memcpy(c.code.data(), kOnCreate, sizeof kOnCreate);
    memcpy(c.code.data() + 0x100, kRecorder, sizeof kRecorder);
    memcpy(c.code.data() + 0x140, kSave, sizeof kSave);
    loadCase(c);
    currentThreadBlock()->runState = kRunInRuntime;
    savedVm = HostJavaVm;
    savedEnv = currentThreadRecord()->hostJniEnv;
    HostJavaVm = 0;
    currentThreadRecord()->hostJniEnv = 0;
    memset(data(0), 0, 0x500);
  }
  void TearDown() override {
    HostJavaVm = savedVm;
    currentThreadRecord()->hostJniEnv = savedEnv;
    runLoopEntry = savedEntry;
  }

  // The callbacks that the next onCreate sets.
  void sets(std::initializer_list<std::pair<u32, u32>> slots) {
    memset(data(0x200), 0, 64);
    for (auto& s : slots) *data(0x200 + 4 * s.first) = s.second;
  }
  void start(Activity& a, u32 vm = 0x7E0000, u32 env = 0xE0E0E000) {
    memset(&a, 0, sizeof a);
    a.host.callbacks = (u32)(uptr)a.hostCallbacks;
    a.host.vm = vm;
    a.host.env = env;
    a.host.clazz = 0xC1A55;
    a.host.internalDataPath = 0x1D1D;
    a.host.externalDataPath = 0xEDED;
    a.host.sdkVersion = 19;
    a.host.instance = kJunk;
    a.host.assetManager = 0xA55E7;
    a.host.obbPath = 0x0BB;
    for (u32& w : a.hostCallbacks) w = kJunk;
    a.guest.obbPath = kJunk;
    a.guest.instance = kJunk;
    *data(0x240) = kInstance;
    createNativeActivity(kCodeBase, a.hostAddress(), a.guestAddress(), kSavedState, 0x40);
  }
  u32 recorderCalls() { return *data(0x308); }

  void (*savedEntry)() = nullptr;
  u32 savedVm = 0, savedEnv = 0;
};

// ---------------------------------------------------------------- onCreate

TEST_F(NativeActivities, OnlyTheCallbacksOnCreateSetGetBridges) {
  sets({{kOnStart, kRecorderAt}, {kOnDestroy, kRecorderAt}});
  GuestCpuState* s = currentGuestState();
  for (u32 i = 0; i < 13; i++) s->r[i] = 0x0C0C0000 + i;
  GuestCpuState before;
  memcpy(&before, s, sizeof before);
  currentThreadBlock()->runState = kRunInterpreting;
  Activity a;
  start(a);
  EXPECT_EQ(caughtSignal, 0);
  for (u32 i = 0; i < kActivityCallbackCount; i++) {
    SCOPED_TRACE(i);
    u32 want = (i == kOnStart || i == kOnDestroy) ? ActivityCallbackBridges[i] : 0;
    EXPECT_EQ(a.hostCallbacks[i], want);
  }
  EXPECT_EQ(a.host.instance, kInstance) << "the instance copied back";
  // The guest activity as onCreate saw it.
  EXPECT_EQ(*data(0), kSavedState);
  EXPECT_EQ(*data(4), 0x40u);
  EXPECT_EQ(*data(8), (u32)(uptr)GuestJavaVm);
  EXPECT_EQ(*data(12), (u32)(uptr)&currentThreadRecord()->guestJniEnv);
  EXPECT_EQ(a.guest.clazz, 0xC1A55u);
  EXPECT_EQ(a.guest.internalDataPath, 0x1D1Du);
  EXPECT_EQ(a.guest.externalDataPath, 0xEDEDu);
  EXPECT_EQ(a.guest.sdkVersion, 19u);
  EXPECT_EQ(a.guest.assetManager, 0xA55E7u);
  EXPECT_EQ(a.guest.obbPath, kJunk) << "obbPath is not written";
  EXPECT_EQ(guestActivityOf(a.hostAddress()), a.guestAddress());
  EXPECT_EQ(hostActivityOf(a.guestAddress()), a.hostAddress());
  const ActivityRecord* r = ActivityList;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(a.guest.callbacks, (u32)(uptr)r->callbacks);
  // The thread as it was.
  EXPECT_EQ(memcmp(&before, s, sizeof before), 0) << "the guest registers kept";
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInterpreting);
  EXPECT_EQ(HostJavaVm, 0x7E0000u) << "from the first activity";
  EXPECT_EQ(currentThreadRecord()->hostJniEnv, 0xE0E0E000u);
  // onDestroy through its bridge removes the record.
  a.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&a.host);
  EXPECT_EQ(guestActivityOf(a.hostAddress()), 0u);
}

TEST_F(NativeActivities, BridgesRunTheArmCallbacks) {
  sets({{kOnStart, kRecorderAt},
        {kOnWindowFocusChanged, kRecorderAt},
        {kOnNativeWindowCreated, kRecorderAt},
        {kOnSaveInstanceState, kSaveAt},
        {kOnDestroy, kRecorderAt}});
  Activity a;
  start(a);
  currentThreadBlock()->runState = kRunInRuntime;
  GuestCpuState* s = currentGuestState();
  s->r[1] = 0x0B1B1B1;
  a.bridge<void (*)(NativeActivity*)>(kOnStart)(&a.host);
  EXPECT_EQ(recorderCalls(), 1u);
  EXPECT_EQ(*data(0x300), a.guestAddress()) << "r0 the guest activity";
  EXPECT_EQ(*data(0x304), 0x0B1B1B1u) << "no second argument: r1 as it was";

  a.bridge<void (*)(NativeActivity*, int)>(kOnWindowFocusChanged)(&a.host, 1);
  EXPECT_EQ(recorderCalls(), 2u);
  EXPECT_EQ(*data(0x304), 1u) << "the focus flag";
  a.bridge<void (*)(NativeActivity*, void*)>(kOnNativeWindowCreated)(&a.host, (void*)0x3140DE);
  EXPECT_EQ(*data(0x304), 0x3140DEu) << "the host window";
  EXPECT_EQ(recorderCalls(), 3u);

  size_t size = 0;
  void* state = a.bridge<void* (*)(NativeActivity*, size_t*)>(kOnSaveInstanceState)(&a.host, &size);
  EXPECT_EQ((u32)(uptr)state, kDataBase + 0x400) << "the guest's r0 as it is";
  EXPECT_EQ(size, 24u) << "the size the ARM code stored";
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  EXPECT_EQ(s->r[1], 0x0B1B1B1u) << "the guest registers kept";

  // A pointer the ARM code changed after onCreate is the one called.
  // (onStart passes no r1: the store goes where the guest's r1 points.)
  ((u32*)(uptr)a.guest.callbacks)[kOnStart] = kSaveAt;
  s->r[1] = kDataBase + 0x480;
  a.bridge<void (*)(NativeActivity*)>(kOnStart)(&a.host);
  EXPECT_EQ(*data(0x480), 24u);
  EXPECT_EQ(recorderCalls(), 3u);

  a.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&a.host);
  EXPECT_EQ(recorderCalls(), 4u);
  EXPECT_EQ(guestActivityOf(a.hostAddress()), 0u) << "the record removed";
  EXPECT_EQ(hostActivityOf(a.guestAddress()), 0u);
  EXPECT_EQ(a.guest.callbacks, 0u) << "nothing points at the freed record";
  for (u32 i = 0; i < kActivityCallbackCount; i++) EXPECT_EQ(a.hostCallbacks[i], 0u) << i;
  // A bridge called after onDestroy runs nothing.
  ((void (*)(NativeActivity*))(uptr)ActivityCallbackBridges[kOnStart])(&a.host);
  size = 7;
  EXPECT_EQ(((void* (*)(NativeActivity*, size_t*))(uptr)ActivityCallbackBridges[kOnSaveInstanceState])(&a.host, &size),
            nullptr);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(recorderCalls(), 4u);
}

TEST_F(NativeActivities, TwoActivitiesDestroyedInEitherOrder) {
  sets({{kOnDestroy, kRecorderAt}});
  for (bool newerFirst : {true, false}) {
    SCOPED_TRACE(newerFirst ? "B first" : "A first");
    Activity a, b;
    start(a);
    start(b);
    Activity& gone = newerFirst ? b : a;
    Activity& kept = newerFirst ? a : b;
    gone.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&gone.host);
    EXPECT_EQ(guestActivityOf(gone.hostAddress()), 0u);
    EXPECT_EQ(guestActivityOf(kept.hostAddress()), kept.guestAddress());
    EXPECT_EQ(hostActivityOf(kept.guestAddress()), kept.hostAddress());
    kept.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&kept.host);
    EXPECT_EQ(ActivityList, nullptr);
  }
}

TEST_F(NativeActivities, LookupsOfUnknownActivities) {
  Activity a;
  sets({});
  start(a);
  EXPECT_EQ(hostActivityOf(a.hostAddress()), 0u) << "a host activity is no guest activity";
  EXPECT_EQ(hostActivityOf(0x12340000), 0u);
  EXPECT_EQ(guestActivityOf(a.guestAddress()), 0u);
  for (u32 w : a.hostCallbacks) EXPECT_EQ(w, 0u) << "no callback set, no bridge";
  removeActivityRecord(0, 1);
  removeActivityRecord(0x12340000, 0);
  EXPECT_EQ(hostActivityOf(a.guestAddress()), a.hostAddress()) << "no match removes nothing";
  removeActivityRecord(a.guestAddress(), 0);
  EXPECT_EQ(hostActivityOf(a.guestAddress()), 0u) << "removed by its guest activity";
}

TEST_F(NativeActivities, HostJavaVmFromTheFirstActivityOnly) {
  sets({{kOnDestroy, kRecorderAt}});
  Activity a, b;
  start(a, 0x7E1000, 0xE1);
  start(b, 0x7E2000, 0xE2);
  EXPECT_EQ(HostJavaVm, 0x7E1000u);
  EXPECT_EQ(currentThreadRecord()->hostJniEnv, 0xE1u);
  a.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&a.host);
  b.bridge<void (*)(NativeActivity*)>(kOnDestroy)(&b.host);
}

TEST_F(NativeActivities, ZeroArgumentsStop) {
  static Activity a;
  for (u32 which = 0; which < 3; which++) {
    SCOPED_TRACE(which);
    static u32 w;
    w = which;
    int status = runInChild([]() -> int {
      testAttachThread();
      a.host.callbacks = (u32)(uptr)a.hostCallbacks;
      createNativeActivity(w == 0 ? 0 : kCodeBase, w == 1 ? 0 : a.hostAddress(), w == 2 ? 0 : a.guestAddress(), 0,
                           0);
      return 1;
    });
    EXPECT_GE(status, 100) << "came back";
  }
}

// ---------------------------------------------------------------- several threads

constexpr u32 kThreads = 4, kRounds = 2000;
struct ListWorker {
  u32 index;
  u32 lost;
};
void* changeTheList(void* arg) {
  ListWorker* w = (ListWorker*)arg;
  testAttachThread();
  NativeActivity hosts[4], guests[4];
  for (u32 round = 0; round < kRounds; round++) {
    for (u32 k = 0; k < 4; k++) {
      ActivityRecord* r = (ActivityRecord*)runtimeAlloc(sizeof(ActivityRecord));
      memset(r, 0, sizeof *r);
      r->hostActivity = &hosts[k];
      r->guestActivity = &guests[k];
      guests[k].callbacks = (u32)(uptr)r->callbacks;
      hosts[k].callbacks = 0;
      pushActivityRecord(r);
    }
    for (u32 k = 0; k < 4; k++) {
      if (guestActivityOf((u32)(uptr)&hosts[k]) != (u32)(uptr)&guests[k]) w->lost++;
      removeActivityRecord(k & 1 ? (u32)(uptr)&hosts[k] : (u32)(uptr)&guests[k], k & 1);
      if (hostActivityOf((u32)(uptr)&guests[k]) != 0) w->lost++;
    }
  }
  return nullptr;
}

TEST_F(NativeActivities, TheListChangedOnSeveralThreads) {
  ListWorker workers[kThreads];
  pthread_t t[kThreads];
  for (u32 i = 0; i < kThreads; i++) {
    workers[i] = {i, 0};
    ASSERT_EQ(pthread_create(&t[i], nullptr, changeTheList, &workers[i]), 0);
  }
  for (u32 i = 0; i < kThreads; i++) pthread_join(t[i], nullptr);
  for (const ListWorker& w : workers) EXPECT_EQ(w.lost, 0u) << "thread " << w.index;
  EXPECT_EQ(ActivityList, nullptr);
}

}  // namespace
