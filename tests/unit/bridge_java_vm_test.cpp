// The JavaVM bridge (ExitReason 13) against a fake host JavaVM whose
// functions record what they receive: the guest table and its trap words,
// attach, attach as daemon, GetEnv on an attached and a detached thread,
// detach and destroy forwarded with the guest JNIEnv handed out and the
// host's JNIEnv kept in the ThreadRecord, two threads with their own guest
// JNIEnv pointers, the trap indexes that stop the process, and one call
// made by interpreted ARM code through the guest table.
#include <android/nativehelper/jni.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include "bridge/java/java_vm.h"
#include "bridge/java/native_call.h"
#include "runtime/runloop.h"
#include "runtime/thread_block.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kLr = 0x30001234;
constexpr u32 kUntouched = 0xDEADBEEF;
constexpr u32 kArgs = 0xA4650000;  // the guest's r2: attach record or version

// ---------------------------------------------------------------- the fake host JavaVM

// What the last host call received, and how the fake answers.
struct HostSeen {
  u32 calls;
  u32 function;  // the JavaVmFunction number
  JavaVM* vm;
  JNIEnv** env;
  u32 argument;
  u32 runState;  // the caller's RunState during the call
};
HostSeen seen;
jint attachResult = JNI_OK;
jint destroyResult = JNI_OK;

// A host JNIEnv per attached thread (a token, never dereferenced here).
thread_local bool attachedToHost;
thread_local u32 hostEnvToken;
u32 nextEnvToken = 0xE0E00000;

void note(u32 function, JavaVM* vm, JNIEnv** env, void* argument) {
  seen.calls++;
  seen.function = function;
  seen.vm = vm;
  seen.env = env;
  seen.argument = (u32)(uptr)argument;
  seen.runState = currentThreadBlock()->runState;
}

jint attachTo(JNIEnv** env) {
  if (attachResult != JNI_OK) return attachResult;
  if (!attachedToHost) {
    attachedToHost = true;
    hostEnvToken = __atomic_add_fetch(&nextEnvToken, 0x10, __ATOMIC_RELAXED);
  }
  *env = (JNIEnv*)(uptr)hostEnvToken;
  return JNI_OK;
}

jint fakeDestroy(JavaVM* vm) {
  note(kJavaVmDestroy, vm, nullptr, nullptr);
  return destroyResult;
}
jint fakeAttach(JavaVM* vm, JNIEnv** env, void* args) {
  note(kJavaVmAttach, vm, env, args);
  return attachTo(env);
}
jint fakeDetach(JavaVM* vm) {
  note(kJavaVmDetach, vm, nullptr, nullptr);
  attachedToHost = false;
  return JNI_OK;
}
// As the platform's: a detached thread gets JNI_EDETACHED and a null env.
jint fakeGetEnv(JavaVM* vm, void** env, jint version) {
  note(kJavaVmGetEnv, vm, (JNIEnv**)env, (void*)(uptr)(u32)version);
  if (!attachedToHost) {
    *env = nullptr;
    return JNI_EDETACHED;
  }
  *env = (void*)(uptr)hostEnvToken;
  return JNI_OK;
}
jint fakeAttachAsDaemon(JavaVM* vm, JNIEnv** env, void* args) {
  note(kJavaVmAttachAsDaemon, vm, env, args);
  return attachTo(env);
}

const JNIInvokeInterface fakeInterface = {nullptr,    nullptr,    nullptr,           fakeDestroy,
                                          fakeAttach, fakeDetach, fakeGetEnv,        fakeAttachAsDaemon};
JavaVM fakeVm = {&fakeInterface};

// ---------------------------------------------------------------- fixture

class JavaVmBridge : public ::testing::Test {
 public:
  void SetUp() override {
    testAttachThread();
    savedHostVm = HostJavaVm;
    savedHostEnv = currentThreadRecord()->hostJniEnv;
    HostJavaVm = (u32)(uptr)&fakeVm;
    initGuestJavaVm();
    seen = {};
    attachResult = JNI_OK;
    destroyResult = JNI_OK;
    attachedToHost = false;
    currentThreadRecord()->hostJniEnv = 0;
    guestEnvVariable = kUntouched;
  }
  void TearDown() override {
    HostJavaVm = savedHostVm;
    currentThreadRecord()->hostJniEnv = savedHostEnv;
  }

  u32 savedHostVm = 0;
  u32 savedHostEnv = 0;
  u32 guestEnvVariable = kUntouched;
};

// The guest state as the interpreter leaves it at the SVC of function n:
// r15 after the stub's trap word, split, ARM state; r1 the guest's JNIEnv
// variable.
GuestCpuState* atStub(u32 n, u32* guestEnv) {
  GuestCpuState* s = currentGuestState();
  s->r[0] = (u32)(uptr)GuestJavaVm;
  s->r[1] = (u32)(uptr)guestEnv;
  s->r[2] = kArgs;
  s->r[14] = kLr;
  s->r[15] = (u32)(uptr)&GuestJavaVmStubs[n] + 4;
  s->pcSplit = 1;
  s->isaState = kIsaArm;
  currentThreadBlock()->runState = kRunInRuntime;
  return s;
}

u32 guestEnvOfThisThread() { return (u32)(uptr)&currentThreadRecord()->guestJniEnv; }

// ---------------------------------------------------------------- the table

TEST_F(JavaVmBridge, GuestTableHoldsTheTrapWordStubs) {
  EXPECT_EQ(GuestJavaVm[0], (u32)(uptr)GuestJavaVmTable) << "the guest JavaVM's first word";
  EXPECT_EQ(GuestJavaVmPointer, (u32)(uptr)GuestJavaVm);
  for (u32 i = 0; i < kJavaVmReservedSlots; i++) EXPECT_EQ(GuestJavaVmTable[i], 0u) << "reserved word " << i;
  const u32 words[kJavaVmFunctionCount] = {0xEF00004D, 0xEF00005D, 0xEF00006D, 0xEF00007D, 0xEF00008D};
  for (u32 n = 0; n < kJavaVmFunctionCount; n++) {
    SCOPED_TRACE(n);
    EXPECT_EQ(GuestJavaVmTable[kJavaVmReservedSlots + n], (u32)(uptr)&GuestJavaVmStubs[n]);
    EXPECT_EQ(GuestJavaVmStubs[n], words[n]);
    EXPECT_EQ(javaVmTrapWord(n), words[n]);
  }
  // The JNIInvokeInterface slots by name.
  EXPECT_EQ(offsetof(JNIInvokeInterface, DestroyJavaVM), 4u * (kJavaVmReservedSlots + kJavaVmDestroy));
  EXPECT_EQ(offsetof(JNIInvokeInterface, AttachCurrentThread), 4u * (kJavaVmReservedSlots + kJavaVmAttach));
  EXPECT_EQ(offsetof(JNIInvokeInterface, DetachCurrentThread), 4u * (kJavaVmReservedSlots + kJavaVmDetach));
  EXPECT_EQ(offsetof(JNIInvokeInterface, GetEnv), 4u * (kJavaVmReservedSlots + kJavaVmGetEnv));
  EXPECT_EQ(offsetof(JNIInvokeInterface, AttachCurrentThreadAsDaemon),
            4u * (kJavaVmReservedSlots + kJavaVmAttachAsDaemon));
}

// ---------------------------------------------------------------- the calls

TEST_F(JavaVmBridge, AttachHandsOutTheGuestJniEnvAndKeepsTheHosts) {
  for (u32 n : {(u32)kJavaVmAttach, (u32)kJavaVmAttachAsDaemon}) {
    SCOPED_TRACE(n);
    attachedToHost = false;
    currentThreadRecord()->hostJniEnv = 0;
    guestEnvVariable = kUntouched;
    seen = {};
    GuestCpuState* s = atStub(n, &guestEnvVariable);
    handleJavaVmCall();
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.function, n);
    EXPECT_EQ(seen.vm, &fakeVm) << "the host JavaVM, whatever the guest's r0";
    EXPECT_EQ((u32)(uptr)seen.env, (u32)(uptr)&currentThreadRecord()->hostJniEnv);
    EXPECT_EQ(seen.argument, kArgs) << "r2 unchanged";
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadRecord()->hostJniEnv, hostEnvToken) << "the host's JNIEnv kept";
    EXPECT_EQ(guestEnvVariable, guestEnvOfThisThread()) << "the guest's JNIEnv handed out";
    EXPECT_EQ(s->r[0], (u32)JNI_OK);
    EXPECT_EQ(s->r[15], kLr);
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  }
}

TEST_F(JavaVmBridge, FailedAttachLeavesTheGuestVariable) {
  attachResult = JNI_ERR;
  for (u32 n : {(u32)kJavaVmAttach, (u32)kJavaVmAttachAsDaemon}) {
    SCOPED_TRACE(n);
    guestEnvVariable = kUntouched;
    GuestCpuState* s = atStub(n, &guestEnvVariable);
    handleJavaVmCall();
    EXPECT_EQ(guestEnvVariable, kUntouched);
    EXPECT_EQ(s->r[0], (u32)JNI_ERR) << "the host's error";
    EXPECT_EQ(s->r[15], kLr);
  }
}

TEST_F(JavaVmBridge, GetEnvOnAttachedAndDetachedThread) {
  // Not attached: the host's JNI_EDETACHED, the guest's variable 0.
  GuestCpuState* s = atStub(kJavaVmGetEnv, &guestEnvVariable);
  s->r[2] = JNI_VERSION_1_6;
  handleJavaVmCall();
  EXPECT_EQ(seen.function, (u32)kJavaVmGetEnv);
  EXPECT_EQ(seen.argument, (u32)JNI_VERSION_1_6) << "the version unchanged";
  EXPECT_EQ((u32)(uptr)seen.env, (u32)(uptr)&currentThreadRecord()->hostJniEnv);
  EXPECT_EQ(s->r[0], (u32)JNI_EDETACHED);
  EXPECT_EQ(guestEnvVariable, 0u);
  EXPECT_EQ(s->r[15], kLr);

  // Attached: the guest JNIEnv, the host's in the record.
  atStub(kJavaVmAttach, &guestEnvVariable);
  handleJavaVmCall();
  currentThreadRecord()->hostJniEnv = 0;
  guestEnvVariable = kUntouched;
  s = atStub(kJavaVmGetEnv, &guestEnvVariable);
  handleJavaVmCall();
  EXPECT_EQ(s->r[0], (u32)JNI_OK);
  EXPECT_EQ(guestEnvVariable, guestEnvOfThisThread());
  EXPECT_EQ(currentThreadRecord()->hostJniEnv, hostEnvToken);
}

TEST_F(JavaVmBridge, DetachAndDestroyForwardTheVm) {
  atStub(kJavaVmAttach, &guestEnvVariable);
  handleJavaVmCall();
  u32 hostEnv = currentThreadRecord()->hostJniEnv;
  ASSERT_NE(hostEnv, 0u);

  guestEnvVariable = kUntouched;
  GuestCpuState* s = atStub(kJavaVmDetach, &guestEnvVariable);
  handleJavaVmCall();
  EXPECT_EQ(seen.function, (u32)kJavaVmDetach);
  EXPECT_EQ(seen.vm, &fakeVm);
  EXPECT_EQ(seen.runState, (u32)kRunHostCode);
  EXPECT_EQ(s->r[0], (u32)JNI_OK);
  EXPECT_EQ(s->r[15], kLr);
  EXPECT_EQ(currentThreadRecord()->hostJniEnv, hostEnv) << "detach leaves the field as it was";
  EXPECT_EQ(guestEnvVariable, kUntouched) << "r1 is not written";

  destroyResult = JNI_ERR;
  s = atStub(kJavaVmDestroy, &guestEnvVariable);
  handleJavaVmCall();
  EXPECT_EQ(seen.function, (u32)kJavaVmDestroy);
  EXPECT_EQ(seen.vm, &fakeVm);
  EXPECT_EQ(s->r[0], (u32)JNI_ERR) << "the host's result";
  EXPECT_EQ(guestEnvVariable, kUntouched);
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
}

// ---------------------------------------------------------------- two threads

struct ThreadOutcome {
  u32 attachResult, attachEnv, getEnvResult, getEnvEnv, ownGuestEnv, hostEnv, hostToken, tableWord;
};

void* attachAndGetEnvOnThread(void* out) {
  ThreadOutcome* o = (ThreadOutcome*)out;
  testAttachThread();
  u32 variable = kUntouched;
  GuestCpuState* s = atStub(kJavaVmAttach, &variable);
  handleJavaVmCall();
  o->attachResult = s->r[0];
  o->attachEnv = variable;
  variable = kUntouched;
  s = atStub(kJavaVmGetEnv, &variable);
  handleJavaVmCall();
  o->getEnvResult = s->r[0];
  o->getEnvEnv = variable;
  o->ownGuestEnv = guestEnvOfThisThread();
  o->hostEnv = currentThreadRecord()->hostJniEnv;
  o->hostToken = hostEnvToken;
  o->tableWord = *(const u32*)(uptr)variable;
  return nullptr;
}

TEST_F(JavaVmBridge, TwoThreadsGetTheirOwnGuestJniEnv) {
  // The guest JNIEnv's first word, as the JNIEnv bridge sets it for every
  // new thread.
  u32 savedTable = guestJniEnvTableAddress;
  guestJniEnvTableAddress = 0x7AB1E000;
  ThreadOutcome a = {}, b = {};
  pthread_t ta, tb;
  ASSERT_EQ(pthread_create(&ta, nullptr, attachAndGetEnvOnThread, &a), 0);
  pthread_join(ta, nullptr);
  ASSERT_EQ(pthread_create(&tb, nullptr, attachAndGetEnvOnThread, &b), 0);
  pthread_join(tb, nullptr);
  guestJniEnvTableAddress = savedTable;
  for (const ThreadOutcome* o : {&a, &b}) {
    EXPECT_EQ(o->attachResult, (u32)JNI_OK);
    EXPECT_EQ(o->getEnvResult, (u32)JNI_OK);
    EXPECT_EQ(o->attachEnv, o->ownGuestEnv);
    EXPECT_EQ(o->getEnvEnv, o->ownGuestEnv);
    EXPECT_EQ(o->hostEnv, o->hostToken) << "each thread's own host JNIEnv";
    EXPECT_EQ(o->tableWord, 0x7AB1E000u) << "both lead to the one guest JNIEnv table";
  }
  EXPECT_NE(a.ownGuestEnv, b.ownGuestEnv);
  EXPECT_NE(a.hostEnv, b.hostEnv);
}

// ---------------------------------------------------------------- bad indexes

u32 badWord;
u32 badWordSpace[2];

TEST_F(JavaVmBridge, TrapIndexOutsideFourToEightStops) {
  const struct {
    const char* what;
    u32 word;
    bool stops;
  } rows[] = {{"index 3", 0xEF00003D, true},
              {"index 9", 0xEF00009D, true},
              {"index 0", 0xEF00000D, true},
              {"index 4, the same child comes back", 0xEF00004D, false},
              {"index 8, the same child comes back", 0xEF00008D, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    badWord = r.word;
    int status = runInChild([]() -> int {
      testAttachThread();
      HostJavaVm = (u32)(uptr)&fakeVm;
      badWordSpace[0] = badWord;
      static u32 variable;
      GuestCpuState* s = atStub(0, &variable);
      s->r[15] = (u32)(uptr)&badWordSpace[1];
      handleJavaVmCall();
      return 1;
    });
    if (r.stops) EXPECT_GE(status, 100) << "the handler came back";
    else EXPECT_EQ(status, 1);
  }
}

TEST_F(JavaVmBridge, NoHostJavaVmYetGivesJniErr) {
  HostJavaVm = 0;
  GuestCpuState* s = atStub(kJavaVmGetEnv, &guestEnvVariable);
  handleJavaVmCall();
  EXPECT_EQ(s->r[0], (u32)JNI_ERR);
  EXPECT_EQ(guestEnvVariable, 0u);
  EXPECT_EQ(s->r[15], kLr);
  guestEnvVariable = kUntouched;
  s = atStub(kJavaVmAttach, &guestEnvVariable);
  handleJavaVmCall();
  EXPECT_EQ(s->r[0], (u32)JNI_ERR);
  EXPECT_EQ(guestEnvVariable, kUntouched);
  EXPECT_EQ(seen.calls, 0u);
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
}

// ---------------------------------------------------------------- from interpreted code

// ARM code that calls (*vm)->GetEnv(vm, &env, version) through the guest
// table: the interpreter runs the stub word in the library's text, leaves
// with ExitReason 13, and the code goes on after its BLX with the guest
// JNIEnv in the variable.
TEST_F(JavaVmBridge, InterpretedGetEnvThroughTheGuestTable) {
  using namespace interp_harness;
  ExitReasonHandler saved13 = exitReasonHandlers[kExitJavaVm];
  void (*savedEntry)() = runLoopEntry;
  prepareHarness();
  exitReasonHandlers[kExitJavaVm] = handleJavaVmCall;
  attachedToHost = true;
  hostEnvToken = 0xE0E0F000;
  SnippetCase c;
  c.name = "java_vm_get_env";
  c.isa = "arm";
  const u32 words[] = {
      0xE92D4010,  // push {r4, lr}
      0xE1A04001,  // mov r4, r1
      0xE5903000,  // ldr r3, [r0]
      0xE5933018,  // ldr r3, [r3, #24]   GetEnv
      0xE12FFF33,  // blx r3
      0xE5941000,  // ldr r1, [r4]
      0xE8BD8010,  // pop {r4, pc}
  };
  c.code.assign((const u8*)words, (const u8*)words + sizeof words);
  c.init[0] = (u32)(uptr)GuestJavaVm;
  c.init[1] = kDataBase + 0x100;
  c.init[2] = JNI_VERSION_1_4;
  loadCase(c);
  currentThreadBlock()->runState = kRunInRuntime;
  runGuest();
  GuestCpuState* s = currentGuestState();
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ(seen.calls, 1u);
  EXPECT_EQ(seen.argument, (u32)JNI_VERSION_1_4);
  EXPECT_EQ(s->r[0], (u32)JNI_OK);
  EXPECT_EQ(s->r[1], guestEnvOfThisThread());
  EXPECT_EQ(currentThreadRecord()->hostJniEnv, 0xE0E0F000u);
  exitReasonHandlers[kExitJavaVm] = saved13;
  runLoopEntry = savedEntry;
}

// The Android runtime's static JavaVM variable, as the host lookup finds
// it: ARM code gets the guest JavaVM's pointer word, and the host's JavaVM
// is kept.
TEST(RuntimeJavaVmVariable, BindsTheGuestJavaVmAndKeepsTheHosts) {
  testAttachThread();
  initGuestJavaVm();
  const u32 saved = HostJavaVm;
  u32 hostVariable = 0x4A7A0000;
  u32 bound = bindRuntimeJavaVm((u32)(uptr)&hostVariable);
  EXPECT_EQ(bound, (u32)(uptr)&GuestJavaVmPointer);
  EXPECT_EQ(*(u32*)(uptr)bound, (u32)(uptr)GuestJavaVm) << "ARM code reads the guest JavaVM";
  EXPECT_EQ(HostJavaVm, 0x4A7A0000u);
  // A variable still 0 keeps the JavaVM already known.
  hostVariable = 0;
  EXPECT_EQ(bindRuntimeJavaVm((u32)(uptr)&hostVariable), (u32)(uptr)&GuestJavaVmPointer);
  EXPECT_EQ(HostJavaVm, 0x4A7A0000u);
  HostJavaVm = saved;
}

}  // namespace
