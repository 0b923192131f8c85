// The JNIEnv bridge (ExitReason 15) against a fake host JNIEnv
// whose functions record what they receive: the slot rows against the
// platform's jni.h and the documented class lists, the table and its trap
// words, each slot class with the words the host gets, the variable
// arguments from registers, stack and va_list (mixed I/J/F/D/Z/B/C/S/L, a
// first 64-bit argument, more than 512 bytes of them), the result by
// return type, the special slots (GetJavaVM, RegisterNatives with its rows
// visible to dvm2vlNeeded while the host runs, UnregisterNatives), the
// thread without a host JNIEnv (the host JavaVM's GetEnv and
// AttachCurrentThread, or a fatal message), the indexes that stop the
// process, and ARM code that calls through its JNIEnv pointer; and the
// slow path's JNI wrappers.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <utility>
#include <vector>

// The platform's jni.h (android-libnativehelper-dev), as the stand-in
// runtime uses it.
#include "/usr/include/android/nativehelper/jni.h"

#include "bridge/java/jni_env.h"
#include "bridge/java/native_call.h"
#include "bridge/java/native_methods.h"
#include "bridge/java/runtime_callbacks.h"
#include "bridge/native/library_call_slow_path.h"
#include "bridge/native/library_calls.h"
#include "runtime/activity.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/syscall.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

// Distinct values, so a word the host receives can be traced to the register or stack word it came
// from. A0 stands for the guest's own r0, which the host functions of the table must not see:
// their first argument is the host JNIEnv instead.
constexpr u32 A0 = 0xA0A0A000, A1 = 0xA1A1A101, A2 = 0xA2A2A202, A3 = 0xA3A3A303;
constexpr u32 S0 = 0x5A5A0000, S1 = S0 + 1;
constexpr u32 kLr = 0x30001234;

// ---------------------------------------------------------------- the fake host JNIEnv

// What the last host function received.
struct JniSeen {
  // Reset with got = {} before a call whose count matters. The argument words and the va_list
  // bytes are copied during the host call, because the buffer behind a va_list need not outlive
  // it.
  u32 calls;
  u32 slot;
  u32 args[8];
  u32 runState;
  std::vector<u8> vaList;  // the bytes at its va_list, for the V forms
};
JniSeen got;
// Wider than most results on purpose: a function of a 32-bit type leaves bits in EDX, which must
// not reach r1.
u64 hostResult;     // what the word functions return (EDX:EAX)
float hostFloat;    // ... the float ones
double hostDouble;  // ... the double ones
// How many bytes record() copies from a va_list, read without knowing the real argument length. It
// must stay within what is readable there. SetUp puts it back to 64, which covers the 48 bytes of
// kMixed.
u32 vaListBytes = 64;

JNINativeInterface fakeInterface;
_JNIEnv fakeEnvObject;
u32 fakeEnv() { return (u32)(uptr)&fakeEnvObject; }

// Takes eight words whatever the slot's real parameter count is, so the words after the real
// arguments are just what lies on the caller's stack, and tests must not compare them. The va_list
// is word 3 after env, object or class and method ID, and word 4 for the nonvirtual calls, which
// pass both object and class.
void record(u32 slot, const u32* a) {
  got.calls++;
  got.slot = slot;
  memcpy(got.args, a, sizeof got.args);
  got.runState = currentThreadBlock()->runState;
  const JniSlotRow* row = jniSlotRow(slot);
  got.vaList.clear();
  if (row && (row->slotClass == kJniVaListInR3 || row->slotClass == kJniVaListOnStack)) {
    const u8* p = (const u8*)(uptr)a[row->slotClass == kJniVaListInR3 ? 3 : 4];
    got.vaList.assign(p, p + vaListBytes);
  }
}

// On 32-bit x86 each u32 parameter is one stack word and the caller removes the arguments, so one
// signature can receive any slot's call. A float arrives as its bits, a double or a long as two
// words, low word first.
#define FAKE_PARAMS u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7
#define FAKE_ARGS {a0, a1, a2, a3, a4, a5, a6, a7}
// The slot number is a template argument, so each slot gets a function of its own that knows which
// slot was called. Float and double need separate templates: i386 returns them in the x87 register
// ST0, not in EDX:EAX.
template <u32 N>
u64 fakeWords(FAKE_PARAMS) {
  const u32 a[8] = FAKE_ARGS;
  record(N, a);
  return hostResult;
}
template <u32 N>
float fakeFloat(FAKE_PARAMS) {
  const u32 a[8] = FAKE_ARGS;
  record(N, a);
  return hostFloat;
}
template <u32 N>
double fakeDouble(FAKE_PARAMS) {
  const u32 a[8] = FAKE_ARGS;
  record(N, a);
  return hostDouble;
}

template <u32... I>
void fillFake(std::integer_sequence<u32, I...>) {
  void** fns = (void**)&fakeInterface;
  ((fns[I + kJniEnvFirstSlot] =
        jniSlotRow(I + kJniEnvFirstSlot)->returnType == kJniReturnFloat    ? (void*)&fakeFloat<I + kJniEnvFirstSlot>
        : jniSlotRow(I + kJniEnvFirstSlot)->returnType == kJniReturnDouble ? (void*)&fakeDouble<I + kJniEnvFirstSlot>
                                                                           : (void*)&fakeWords<I + kJniEnvFirstSlot>),
   ...);
}

// The table is filled once for the whole process, so a test that replaces a slot has to put
// fakeWords of that slot back, or later tests would reach the replacement.
void setFakeSlot(u32 slot, void* f) { ((void**)&fakeInterface)[slot] = f; }

// The fake methodShorty: method IDs are indexes into this list.
std::vector<std::string> shorties;
// The returned pointer is into the list, so it is valid only until methodWithShorty adds another
// entry and perhaps moves the strings. An unknown ID gives null.
const char* fakeShorty(u32 methodId) { return methodId < shorties.size() ? shorties[methodId].c_str() : nullptr; }
// The list is not cleared between tests, so an ID stays valid for the rest of the run. The first
// ID is 0, which is an ordinary method here.
u32 methodWithShorty(const std::string& s) {
  shorties.push_back(s);
  return (u32)shorties.size() - 1;
}

// ---------------------------------------------------------------- the fake host JavaVM

struct VmSeen {
  // The two counts are what the fakes record; getEnvAnswer and envToGive are inputs a test sets
  // beforehand.
  u32 getEnvCalls, attachCalls;
  s32 getEnvAnswer;
  u32 envToGive;
} vmSeen;
// Stores an env only with JNI_OK. With any other answer the caller's variable keeps its old
// content, so the return code has to decide.
jint fakeGetEnv(JavaVM*, void** env, jint version) {
  vmSeen.getEnvCalls++;
  EXPECT_EQ((u32)version, (u32)JNI_VERSION_1_6);
  if (vmSeen.getEnvAnswer == JNI_OK) *env = (void*)(uptr)vmSeen.envToGive;
  return vmSeen.getEnvAnswer;
}
// An envToGive of 0 is the way to make attaching fail: the caller then gets a null env together
// with JNI_ERR.
jint fakeAttach(JavaVM*, JNIEnv** env, void*) {
  vmSeen.attachCalls++;
  *env = (JNIEnv*)(uptr)vmSeen.envToGive;
  return vmSeen.envToGive ? JNI_OK : JNI_ERR;
}
JNIInvokeInterface fakeInvoke;
_JavaVM fakeVm;

// ---------------------------------------------------------------- fixture

class JniEnvBridge : public ::testing::Test {
 public:
  void SetUp() override {
    // The fake interfaces hold nothing that belongs to one test, so they are built in the first
    // SetUp and kept. Everything saved further down is process-wide or per-thread state that
    // TearDown has to put back.
    static bool once;
    prepareHostCallTest();
    if (!once) {
      fillFake(std::make_integer_sequence<u32, kJniEnvStubCount>());
      fakeEnvObject.functions = &fakeInterface;
      fakeInvoke.GetEnv = fakeGetEnv;
      fakeInvoke.AttachCurrentThread = fakeAttach;
      fakeVm.functions = &fakeInvoke;
      once = true;
    }
    // 0x4000 bytes, fresh and zeroed for each test. sp() is 0x800 words, that is 0x2000 bytes,
    // into it, so there is equal room on both sides: the bridge writes just below sp, and the
    // tests place va_list areas above it.
    stack = (u32*)mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(stack, MAP_FAILED);
    rec = currentThreadRecord();
    savedEnv = rec->hostJniEnv;
    savedVm = HostJavaVm;
    savedShorty = methodShortyFunction;
    savedActivity = activity;
    // The normal case, a thread that already has its host JNIEnv. Tests of the other case set this
    // to 0 afterwards.
    rec->hostJniEnv = fakeEnv();
    methodShortyFunction = fakeShorty;
    runtimeLogFunction = captureLog;
    sharedLog->used = 0;
    got = {};
    vaListBytes = 64;
  }
  void TearDown() override {
    rec->hostJniEnv = savedEnv;
    HostJavaVm = savedVm;
    methodShortyFunction = savedShorty;
    activity = savedActivity;
    runtimeLogFunction = nullptr;
    munmap(stack, 0x4000);
  }

  // The guest stack pointer: 8-aligned, room below and above.
  u32 sp() const { return (u32)(uptr)(stack + 0x800); }
  u32* at(u32 address) { return (u32*)(uptr)address; }

  // The guest state as the interpreter leaves it at the SVC of slot's stub.
  GuestCpuState* atStub(u32 slot) {
    GuestCpuState* s = currentGuestState();
    s->r[0] = A0;
    s->r[1] = A1;
    s->r[2] = A2;
    s->r[3] = A3;
    s->r[13] = sp();
    s->r[14] = kLr;
    // A stub is one 4-byte word, and after an SVC the program counter is already past it, hence
    // the + 4. Tests that use a trap word on a page of their own set r15 in the same way.
    s->r[15] = (u32)(uptr)&GuestJniEnvStubs[slot - kJniEnvFirstSlot] + 4;
    // Nonzero beforehand, because the tests expect the handler to leave 0 here when it returns to
    // r14.
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    at(sp())[0] = S0;
    at(sp())[1] = S1;
    // The state a handler is entered in. The fakes expect to see kRunHostCode during the host
    // call, and this value must be back afterwards.
    currentThreadBlock()->runState = kRunInRuntime;
    return s;
  }

  u32* stack = nullptr;
  ThreadRecord* rec = nullptr;
  u32 savedEnv = 0, savedVm = 0;
  MethodShortyFunction savedShorty = nullptr;
  ActivityCounters savedActivity;
};

// ---------------------------------------------------------------- the rows and the table

TEST(JniEnvRows, EverySlotIsTheFunctionOfJniH) {
  struct Row {
    u32 slot, jniSlot;
    const char* name;
  };
// Turns each row of the .def file into its declared slot next to the position jni.h gives that
// name. Function pointers are 4 bytes here, so offset 24 of FindClass gives slot 6. A name that
// jni.h lacks does not compile.
#define JNI_SLOT(slot, name, slotClass, returnType) {slot, (u32)(offsetof(JNINativeInterface, name) / 4), #name},
  const Row rows[] = {
#include "bridge/java/jni_env_slots.def"
  };
#undef JNI_SLOT
  ASSERT_EQ(sizeof rows / sizeof rows[0], (size_t)kJniEnvStubCount);
  EXPECT_EQ(sizeof(JNINativeInterface) / 4, (size_t)kJniEnvTableWords);
  for (const Row& r : rows) {
    EXPECT_EQ(r.slot, r.jniSlot) << r.name;
    ASSERT_NE(jniSlotRow(r.slot), nullptr);
    EXPECT_STREQ(jniSlotRow(r.slot)->name, r.name);
  }
  // The rows cover slots 4 to 232; the neighbours on both sides have none.
  EXPECT_EQ(jniSlotRow(3), nullptr);
  EXPECT_EQ(jniSlotRow(233), nullptr);
}

// How many slots each class has, and a few members of each, as the
// calling conventions of the JNI functions give them.
TEST(JniEnvRows, ClassesAsTheCallingConventionsGiveThem) {
  u32 counts[kJniSlotClassCount] = {};
  for (u32 slot = kJniEnvFirstSlot; slot <= kJniEnvLastSlot; slot++) counts[jniSlotRow(slot)->slotClass]++;
  // In the order of the slot class values. The numbers add up to 229, one for each slot from 4 to
  // 232, so moving a slot to another class changes two of them.
  const u32 want[kJniSlotClassCount] = {5, 34, 39, 51, 29, 2, 4, 21, 10, 21, 10, 1, 1, 1};
  for (u32 c = 0; c < kJniSlotClassCount; c++) EXPECT_EQ(counts[c], want[c]) << "class " << c;
  // The classes count argument words after the env, not C parameters: NewDirectByteBuffer has an
  // address and a 64-bit capacity, which makes three words. The nonvirtual calls use r1 to r3 for
  // object, class and method ID, so their variable arguments start on the stack.
  const std::pair<const char*, u32> members[] = {
      {"ExceptionCheck", kJniNoParameter},      {"GetDirectBufferCapacity", kJniOneParameter},
      {"GetStringCritical", kJniTwoParameters}, {"NewDirectByteBuffer", kJniThreeParameters},
      {"SetIntField", kJniThreeParameters},     {"GetStringUTFRegion", kJniFourthOnStack},
      {"SetStaticFloatField", kJniFloatValue},  {"SetStaticDoubleField", kJniWideValue},
      {"NewObject", kJniVarargsRegisters},      {"CallNonvirtualVoidMethod", kJniVarargsStack},
      {"NewObjectV", kJniVaListInR3},           {"CallNonvirtualIntMethodV", kJniVaListOnStack},
      {"RegisterNatives", kJniRegisterNatives}, {"GetJavaVM", kJniGetJavaVM},
  };
  for (const auto& m : members) {
    // Stays null if no slot has the name, so a misspelt entry stops at the assertion below instead
    // of being passed over.
    const JniSlotRow* row = nullptr;
    for (u32 slot = kJniEnvFirstSlot; slot <= kJniEnvLastSlot; slot++)
      if (strcmp(jniSlotRow(slot)->name, m.first) == 0) row = jniSlotRow(slot);
    ASSERT_NE(row, nullptr) << m.first;
    EXPECT_EQ(row->slotClass, m.second) << m.first;
  }
}

TEST(JniEnvRows, TableAndTrapWords) {
  for (u32 w = 0; w < kJniEnvFirstSlot; w++) EXPECT_EQ(GuestJniEnvTable[w], 0u);
  for (u32 slot = kJniEnvFirstSlot; slot <= kJniEnvLastSlot; slot++) {
    u32 stub = GuestJniEnvTable[slot];
    EXPECT_EQ(stub, (u32)(uptr)&GuestJniEnvStubs[slot - kJniEnvFirstSlot]);
    // ARM code reaches the stub with BLX, where a set bit 0 would switch to Thumb state and
    // misread the word.
    EXPECT_EQ(stub & 3, 0u);
    EXPECT_EQ(*(const u32*)(uptr)stub, jniEnvTrapWord(slot));
  }
  // An unconditional SVC whose number is (slot + 1) * 16 + 15. Slot 4 gives 5 and so 0x5F; slot
  // 232 gives 233 = 0xE9 and so 0xE9F.
  EXPECT_EQ(jniEnvTrapWord(4), 0xEF00005Fu);
  EXPECT_EQ(jniEnvTrapWord(232), 0xEF000E9Fu);
  // Read-only text and data.
  EXPECT_EQ(mappingPermissions((u32)(uptr)GuestJniEnvStubs).substr(0, 3), "r-x");
  // Guest code holds a pointer to this table, so a stray write has to fault rather than change a
  // slot.
  EXPECT_EQ(mappingPermissions((u32)(uptr)GuestJniEnvTable)[1], '-');
}

// ---------------------------------------------------------------- the slot classes

TEST_F(JniEnvBridge, EachClassGivesTheHostItsWords) {
  // The ARM convention puts a 64-bit value in an even-odd register pair or at an 8-aligned stack
  // address. The capacity of NewDirectByteBuffer therefore fits r2:r3, while the value of
  // SetLongField would have to start at r3 and goes to the stack instead.
  struct Case {
    const char* name;
    u32 slot;
    std::vector<u32> args;  // after the host JNIEnv
  } rows[] = {
      {"GetVersion: none", 4, {}},
      {"FindClass: r1", 6, {A1}},
      {"IsSameObject: r1, r2", 24, {A1, A2}},
      {"GetMethodID: r1..r3", 33, {A1, A2, A3}},
      {"NewDirectByteBuffer: capacity r2:r3", 229, {A1, A2, A3}},
      {"CallStaticIntMethodA: the jvalue array as it is", 131, {A1, A2, A3}},
      {"DefineClass: stack word 0", 5, {A1, A2, A3, S0}},
      {"CallNonvirtualIntMethodA: stack word 0", 81, {A1, A2, A3, S0}},
      {"GetIntArrayRegion: stack word 0", 203, {A1, A2, A3, S0}},
      {"SetFloatField: r3's bits as the float", 111, {A1, A2, A3}},
      {"SetLongField: stack words 0 and 1, r3 skipped", 110, {A1, A2, S0, S1}},
      {"SetStaticDoubleField", 162, {A1, A2, S0, S1}},
      {"UnregisterNatives: r1", 216, {A1}},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    got = {};
    GuestCpuState* s = atStub(c.slot);
    handleJniEnvCall();
    EXPECT_EQ(got.calls, 1u);
    EXPECT_EQ(got.slot, c.slot);
    EXPECT_EQ(got.args[0], fakeEnv());
    // Checks just the words the slot really has; the fake also records words beyond them, which
    // mean nothing.
    for (u32 i = 0; i < c.args.size(); i++) EXPECT_EQ(got.args[1 + i], c.args[i]) << "word " << 1 + i;
    EXPECT_EQ(got.runState, (u32)kRunHostCode);
    // The stub has no return instruction of its own, so the handler must do the return by moving
    // r14 to r15.
    EXPECT_EQ(s->r[15], kLr);
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  }
}

TEST_F(JniEnvBridge, ResultsByReturnType) {
  // A marker for a register the call must leave alone. Only 64-bit results may touch r1, and void
  // functions touch neither register.
  constexpr u32 kSame = 0x5A3E5A3E;
  struct Case {
    const char* name;
    u32 slot;
    // Carries junk above the narrow results, since an x86 function returning a byte or a short
    // defines just the low part of EAX. The bridge has to extend by type: 0x123456FF as a jbyte
    // becomes 0xFFFFFFFF, and 0x1234FFFF as a jchar becomes 0xFFFF.
    u64 word;
    float f;
    // Goes back to the guest as bits in core registers, low word in r0: 1.5 is 0x3FF8000000000000,
    // so r0 is 0 and r1 is 0x3FF80000.
    double d;
    u32 r0, r1;
  } rows[] = {
      {"GetByteField -1", 97, 0x123456FF, 0, 0, 0xFFFFFFFF, kSame},
      {"GetCharField 0xFFFF", 98, 0x1234FFFF, 0, 0, 0xFFFF, kSame},
      {"GetBooleanField true", 96, 0xABCDEF01, 0, 0, 1, kSame},
      {"GetShortField -32768", 99, 0x00018000, 0, 0, 0xFFFF8000, kSame},
      {"GetIntField", 100, 0x9876543210ull, 0, 0, 0x76543210, kSame},
      {"GetObjectField", 95, 0x0B1EC700, 0, 0, 0x0B1EC700, kSame},
      {"GetLongField", 101, 0x1122334455667788ull, 0, 0, 0x55667788, 0x11223344},
      {"GetFloatField", 102, 0, 1.5f, 0, 0x3FC00000, kSame},
      {"GetDoubleField", 103, 0, 0, 1.5, 0, 0x3FF80000},
      {"GetDirectBufferCapacity", 231, 0x100000000ull, 0, 0, 0, 1},
      {"ExceptionClear leaves r0 and r1", 17, 0x77777777, 0, 0, kSame, kSame},
      {"SetIntField leaves r0 and r1", 109, 0x77777777, 0, 0, kSame, kSame},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    GuestCpuState* s = atStub(c.slot);
    s->r[0] = kSame;
    // SetIntField gets its object in r1, so that row keeps A1, and the check after the call
    // expects A1 instead of the row's r1.
    s->r[1] = c.slot == 109 ? A1 : kSame;
    // All three sources are set for each row; the fake installed for the slot's return type uses
    // one of them.
    hostResult = c.word;
    hostFloat = c.f;
    hostDouble = c.d;
    handleJniEnvCall();
    EXPECT_EQ(s->r[0], c.r0);
    EXPECT_EQ(s->r[1], c.slot == 109 ? A1 : c.r1);
  }
}

TEST_F(JniEnvBridge, GuestR0IsNotRead) {
  // A JNIEnv pointer from another thread (or garbage) in r0: the call still
  // goes to this thread's host JNIEnv.
  GuestCpuState* s = atStub(6);
  s->r[0] = 0xBAD0BAD0;
  handleJniEnvCall();
  EXPECT_EQ(got.args[0], fakeEnv());
}

TEST_F(JniEnvBridge, CountsOnlyTheVoidMethodCallsVAndA) {
  // Names the calling thread as the one whose calls are counted. The fixture saves and restores
  // the whole activity block.
  activity.countedTid = sysGettid();
  u32 before = activity.nativeCallCount;
  u32 mid = methodWithShorty("V");
  for (u32 slot : {62u, 63u}) {
    GuestCpuState* s = atStub(slot);
    s->r[2] = mid;
    s->r[3] = sp();
    handleJniEnvCall();
  }
  EXPECT_EQ(activity.nativeCallCount, before + 2);
  // Slot 61, CallVoidMethod, is not counted although it also reaches the host as slot 62: the slot
  // the guest called decides. Slot 50 is a V form with a result, and slot 4 calls no method.
  for (u32 slot : {61u, 50u, 4u}) {
    GuestCpuState* s = atStub(slot);
    s->r[2] = mid;
    s->r[3] = sp();
    handleJniEnvCall();
  }
  EXPECT_EQ(activity.nativeCallCount, before + 2);
}

// ---------------------------------------------------------------- variable arguments

// One variable argument: its letter and its bits (a float as the double it
// is promoted to).
struct Arg {
  char letter;
  u64 bits;
};
u64 doubleBits(double d) {
  u64 b;
  memcpy(&b, &d, 8);
  return b;
}
// An int before a long makes the two layouts differ. Placed from an 8-aligned address, the ARM
// form leaves a 4-byte gap after the int and ends at 52 bytes; the packed x86 form takes 4 + 3 * 8
// + 5 * 4 = 48. The B and S values are negative, already sign-extended to a word.
const std::vector<Arg> kMixed = {
    {'I', 0x11111111},         {'J', 0x2222222233333333ull}, {'F', doubleBits(1.5f)}, {'D', doubleBits(-2.25)},
    {'Z', 1},                  {'B', 0xFFFFFF80},            {'C', 0xFFFF},           {'S', 0xFFFF8000},
    {'L', 0x0B1EC700},
};
// The return type comes first, as in ART's shorties: 'V' with an int and a long gives "VIJ".
std::string shortyOf(char ret, const std::vector<Arg>& args) {
  std::string s(1, ret);
  for (const Arg& a : args) s += a.letter;
  return s;
}
// F counts as wide because C promotes a float passed through an ellipsis to double, so it fills 8
// bytes in both layouts.
bool wide(char c) { return c == 'J' || c == 'D' || c == 'F'; }

// The ARM caller's placement (AAPCS): a word each, a 64-bit value at the
// next 8-aligned address. Returns the end.
u32 placeArm(const std::vector<Arg>& args, u32 address) {
  for (const Arg& a : args) {
    if (wide(a.letter)) {
      // Rounds up, and leaves an aligned address as it is. For an int stored at sp - 4 the next
      // address is sp, so a following long has no gap; for an int stored at sp the next is sp + 4,
      // and the long moves to sp + 8.
      address = (address + 7) & ~7u;
      memcpy((void*)(uptr)address, &a.bits, 8);
      address += 8;
    } else {
      *(u32*)(uptr)address = (u32)a.bits;
      address += 4;
    }
  }
  return address;
}
// The x86 va_list: packed.
std::vector<u8> packed(const std::vector<Arg>& args) {
  std::vector<u8> out;
  for (const Arg& a : args) {
    const u8* p = (const u8*)&a.bits;
    // The low word of bits comes first in memory on a little-endian machine, so copying 4 bytes
    // takes exactly the word value.
    out.insert(out.end(), p, p + (wide(a.letter) ? 8 : 4));
  }
  return out;
}

TEST_F(JniEnvBridge, CallIntMethodOfIntAndLongFromRegisters) {
  // CallIntMethod(1, 2L): r3 = 1 stored at r13 - 4, the long read at r13.
  u32 mid = methodWithShorty("IIJ");
  GuestCpuState* s = atStub(49);  // CallIntMethod
  s->r[2] = mid;
  s->r[3] = 1;
  at(sp())[0] = 2;
  at(sp())[1] = 0;
  // A wrong value in the word below the stack pointer. The handler has to store r3 here, which
  // joins the register argument and the stack arguments into one continuous run; without that the
  // int would read as 0xDEAD.
  at(sp() - 4)[0] = 0xDEAD;
  hostResult = 42;
  handleJniEnvCall();
  EXPECT_EQ(got.slot, 50u) << "the host's CallIntMethodV";
  EXPECT_EQ(got.args[1], A1);
  EXPECT_EQ(got.args[2], mid);
  EXPECT_EQ(at(sp() - 4)[0], 1u);
  // Packed for x86: the int is word 0 and the long follows at once as words 1 and 2, low word
  // first.
  const u32* buffer = (const u32*)got.vaList.data();
  EXPECT_EQ(buffer[0], 1u);
  EXPECT_EQ(buffer[1], 2u);
  EXPECT_EQ(buffer[2], 0u);
  EXPECT_EQ(s->r[0], 42u);
}

TEST_F(JniEnvBridge, FirstVariableDoubleIsReadAtTheStackPointer) {
  u32 mid = methodWithShorty("VD");
  GuestCpuState* s = atStub(61);  // CallVoidMethod
  s->r[2] = mid;
  // The run starts at sp - 4, which is not 8-aligned, so reading a double first rounds up to sp
  // and passes over the word that came from r3.
  s->r[3] = 0x12345678;  // ignored
  u64 d = doubleBits(3.5);
  memcpy(at(sp()), &d, 8);
  handleJniEnvCall();
  EXPECT_EQ(got.slot, 62u);
  u64 seenBits;
  memcpy(&seenBits, got.vaList.data(), 8);
  EXPECT_EQ(seenBits, d);
}

TEST_F(JniEnvBridge, MixedArgumentsInEachForm) {
  const std::vector<u8> want = packed(kMixed);
  ASSERT_EQ(want.size(), 48u);  // a float takes 8 bytes
  struct Form {
    const char* name;
    u32 slot, hostSlot;
  } forms[] = {
      {"registers: CallStaticVoidMethod", 141, 142},
      {"stack: CallNonvirtualVoidMethod", 91, 92},
      {"va_list in r3: CallStaticVoidMethodV", 142, 142},
      {"va_list on the stack: CallNonvirtualVoidMethodV", 92, 92},
      {"registers: NewObject", 28, 29},
  };
  u32 mid = methodWithShorty(shortyOf('V', kMixed));
  // Far enough above sp that the 52 bytes of kMixed placed there and the stack word holding a
  // va_list do not overlap it.
  u32 vaArea = sp() + 0x400;
  for (const Form& f : forms) {
    SCOPED_TRACE(f.name);
    GuestCpuState* s = atStub(f.slot);
    const JniSlotRow* row = jniSlotRow(f.slot);
    // The nonvirtual calls carry the class in r2, which moves the method ID to r3. A shorty looked
    // up from the wrong register would give another argument list.
    bool methodInR3 = row->slotClass == kJniVarargsStack || row->slotClass == kJniVaListOnStack;
    if (methodInR3) s->r[3] = mid;
    else s->r[2] = mid;
    switch (row->slotClass) {
      case kJniVarargsRegisters: {
        // The caller's r3 is the first word of the run that goes on at r13.
        placeArm(kMixed, sp() - 4);
        // placeArm has written the whole run to memory, so its first word is moved into r3 and
        // then spoiled in memory. Otherwise the test would pass even if the handler never stored
        // r3.
        s->r[3] = at(sp() - 4)[0];
        at(sp() - 4)[0] = 0xDEAD;
        break;
      }
      case kJniVarargsStack: placeArm(kMixed, sp()); break;
      case kJniVaListInR3:
        // The ARM va_list is a structure holding a single pointer, so it is passed as one word,
        // here in r3.
        placeArm(kMixed, vaArea);
        s->r[3] = vaArea;
        break;
      default:
        // For the nonvirtual V form r3 is taken by the method ID, so the va_list pointer itself is
        // stack word 0.
        placeArm(kMixed, vaArea);
        at(sp())[0] = vaArea;
        break;
    }
    got = {};
    handleJniEnvCall();
    EXPECT_EQ(got.slot, f.hostSlot);
    EXPECT_EQ(got.args[1], A1);
    EXPECT_EQ(got.args[2], methodInR3 ? A2 : mid);
    if (methodInR3) EXPECT_EQ(got.args[3], mid);
    ASSERT_GE(got.vaList.size(), want.size());
    // record() copied 64 bytes, of which the first 48 are arguments; the rest is whatever the
    // buffer held.
    EXPECT_EQ(std::vector<u8>(got.vaList.begin(), got.vaList.begin() + want.size()), want);
  }
}

TEST_F(JniEnvBridge, ArgumentsPastFiveHundredTwelveBytesAllArrive) {
  // 70 longs: 560 bytes, more than the 512-byte buffer; nothing is cut.
  std::vector<Arg> many;
  // Each value differs in both halves, the high byte counting from 1 and the low word from 0, so a
  // lost, repeated or shifted word shows.
  for (u32 i = 0; i < 70; i++) many.push_back({'J', 0x0100000000000000ull * (i + 1) + i});
  many.push_back({'I', 0x7A11});
  u32 mid = methodWithShorty(shortyOf('I', many));
  u32 area = sp() + 0x200;
  placeArm(many, area);
  // Exactly 70 * 8 + 4, so the comparison below can cover the whole copy. The longs come first
  // from an 8-aligned address, so the ARM layout has no gaps here and the int after them shows
  // that the tail arrives too.
  vaListBytes = 564;
  GuestCpuState* s = atStub(130);  // CallStaticIntMethodV
  s->r[2] = mid;
  s->r[3] = area;
  handleJniEnvCall();
  EXPECT_EQ(got.calls, 1u);
  EXPECT_EQ(got.vaList, packed(many));
}

TEST_F(JniEnvBridge, TypeStringsOfTheBuffer) {
  u32 n;
  EXPECT_EQ(jniArgumentBytes("V", &n), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(jniArgumentBytes("", &n), 0u);
  // The first letter is the return type and is not counted: of ten letters nine are arguments,
  // taking 48 bytes.
  EXPECT_EQ(jniArgumentBytes("IIJFDZBCSL", &n), 4u + 8 + 8 + 8 + 4 * 5);
  EXPECT_EQ(n, 9u);
}

TEST_F(JniEnvBridge, UnreadableVariableArgumentsAreTheGuestsFault) {
  // Static because the replacement handler must be a plain function pointer and so cannot capture
  // locals.
  static jmp_buf jump;
  static u32 seenSig, seenAddr;
  void (*saved)(u32, u32, u32) = guestSynchronousSignal;
  // Leaves by longjmp, since returning would let the bridge carry on with arguments it could not
  // read.
  guestSynchronousSignal = [](u32 sig, u32, u32 address) {
    seenSig = sig;
    seenAddr = address;
    longjmp(jump, 1);
  };
  u32 mid = methodWithShorty("VII");
  GuestCpuState* s = atStub(142);
  s->r[2] = mid;
  // The shorty asks for two ints, so the copy touches this address in the unmapped first page at
  // once. Signal 11 with this same address must be reported.
  s->r[3] = 0x10;  // an ARM va_list pointing nowhere
  if (!setjmp(jump)) {
    handleJniEnvCall();
    ADD_FAILURE() << "the handler came back";
  }
  guestSynchronousSignal = saved;
  EXPECT_EQ(seenSig, 11u);
  EXPECT_EQ(seenAddr, 0x10u);
  // The arguments are copied before the host is entered, so a bad pointer must not lead to a host
  // call.
  EXPECT_EQ(got.calls, 0u);
  // r15 is expected back on the stub word itself, 4 less than atStub set, so that the fault
  // belongs to the instruction that made the call.
  EXPECT_EQ(s->r[15], (u32)(uptr)&GuestJniEnvStubs[142 - kJniEnvFirstSlot]);
}

// ---------------------------------------------------------------- the special slots

TEST_F(JniEnvBridge, GetJavaVmHandsOutTheGuestJavaVm) {
  constexpr u32 kHostVm = 0x7A7A0000;
  // The host is given the address of HostJavaVm rather than the guest's pointer in r1. The guest's
  // variable then gets GuestJavaVm, so the host's own pointer does not reach ARM code. The plus
  // sign turns the lambda into a function pointer, which can be cast.
  setFakeSlot(219, (void*)+[](JNIEnv* env, JavaVM** vm) -> jint {
    EXPECT_EQ((u32)(uptr)env, fakeEnv());
    EXPECT_EQ((u32)(uptr)vm, (u32)(uptr)&HostJavaVm);
    *vm = (JavaVM*)(uptr)kHostVm;
    return 0;
  });
  HostJavaVm = 0;
  GuestCpuState* s = atStub(219);
  u32 variable = 0;
  s->r[1] = (u32)(uptr)&variable;
  handleJniEnvCall();
  EXPECT_EQ(HostJavaVm, kHostVm);
  EXPECT_EQ(variable, (u32)(uptr)GuestJavaVm);
  EXPECT_EQ(s->r[0], 0u);
  setFakeSlot(219, (void*)&fakeWords<219>);
}

struct RegisterSeen {
  // Sampled from inside the host function, because the pending rows exist just for the duration of
  // that call.
  u32 calls, rows, count, pending, pendingCount;
  u32 answers[3];
  u32 outside;
} registerSeen;
jint fakeRegisterNatives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
  RegisterSeen& r = registerSeen;
  r.calls++;
  r.rows = (u32)(uptr)methods;
  r.count = (u32)count;
  r.pending = currentThreadRecord()->pendingNatives;
  r.pendingCount = currentThreadRecord()->pendingNativeCount;
  // Asks about each function as a runtime may do while it registers them. The limit of 3 is the
  // size of answers; a negative count or a null array asks nothing.
  for (jint i = 0; methods && i < count && i < 3; i++) r.answers[i] = isGuestNativeMethod((u32)(uptr)methods[i].fnPtr);
  // An address in none of the rows must still be answered with 0, so pending rows do not make
  // everything a guest method.
  r.outside = isGuestNativeMethod(0x0BAD0000);
  return count;
}

TEST_F(JniEnvBridge, RegisterNativesShowsItsRowsWhileTheHostRuns) {
  setFakeSlot(215, (void*)&fakeRegisterNatives);
  // Functions outside the guest library region, as ARM code may register.
  static const char sig[] = "()V";
  // The addresses are compared and never called. The last is odd, as a Thumb function pointer is,
  // and has to match with that bit set.
  JniNativeMethodRow rows[3] = {{(u32)(uptr) "a", (u32)(uptr)sig, 0x0C000010},
                                {(u32)(uptr) "b", (u32)(uptr)sig, 0x0C000020},
                                {(u32)(uptr) "c", (u32)(uptr)sig, 0x0C000031}};
  registerSeen = {};
  GuestCpuState* s = atStub(215);
  s->r[2] = (u32)(uptr)rows;
  s->r[3] = 3;
  handleJniEnvCall();
  EXPECT_EQ(registerSeen.calls, 1u);
  EXPECT_EQ(registerSeen.rows, (u32)(uptr)rows);
  EXPECT_EQ(registerSeen.pending, (u32)(uptr)rows);
  EXPECT_EQ(registerSeen.pendingCount, 3u);
  for (u32 i = 0; i < 3; i++) EXPECT_EQ(registerSeen.answers[i], 1u) << i;
  EXPECT_EQ(registerSeen.outside, 0u);
  EXPECT_EQ(s->r[0], 3u);
  EXPECT_EQ(rec->pendingNatives, 0u);
  EXPECT_EQ(rec->pendingNativeCount, 0u);
  EXPECT_EQ(isGuestNativeMethod(0x0C000010), 0u) << "only while registering";

  // A null array or a count of 0: forwarded, nothing pending.
  for (auto args : {std::pair<u32, u32>{0, 3}, {(u32)(uptr)rows, 0}, {(u32)(uptr)rows, 0xFFFFFFFF}}) {
    // In each of the three cases the host must still be called, since judging bad arguments is
    // left to it. The count 0xFFFFFFFF is -1 as a jint and must not be taken for a huge number of
    // rows.
    registerSeen = {};
    s = atStub(215);
    s->r[2] = args.first;
    s->r[3] = args.second;
    handleJniEnvCall();
    EXPECT_EQ(registerSeen.calls, 1u);
    EXPECT_EQ(registerSeen.pending, 0u);
    EXPECT_EQ(registerSeen.pendingCount, 0u);
    EXPECT_EQ(rec->pendingNatives, 0u);
  }
  setFakeSlot(215, (void*)&fakeWords<215>);
}

// ---------------------------------------------------------------- a thread without a host JNIEnv

TEST_F(JniEnvBridge, AThreadWithoutHostJniEnvGetsOneFromTheHostJavaVm) {
  struct Case {
    const char* name;
    s32 getEnvAnswer;
    u32 getEnvCalls, attachCalls;
  } rows[] = {
      {"attached already: GetEnv", JNI_OK, 1, 0},
      {"not attached: GetEnv, then AttachCurrentThread", JNI_EDETACHED, 1, 1},
  };
  for (const Case& c : rows) {
    SCOPED_TRACE(c.name);
    // Both counters start at 0 and are not reset before the second call, so unchanged numbers
    // there show that the env was kept in the thread record.
    vmSeen = {0, 0, c.getEnvAnswer, fakeEnv()};
    HostJavaVm = (u32)(uptr)&fakeVm;
    rec->hostJniEnv = 0;
    got = {};
    atStub(6);
    handleJniEnvCall();
    EXPECT_EQ(vmSeen.getEnvCalls, c.getEnvCalls);
    EXPECT_EQ(vmSeen.attachCalls, c.attachCalls);
    EXPECT_EQ(got.calls, 1u);
    EXPECT_EQ(got.args[0], fakeEnv());
    EXPECT_EQ(rec->hostJniEnv, fakeEnv());
    // Kept: the next call asks nobody.
    atStub(6);
    handleJniEnvCall();
    EXPECT_EQ(vmSeen.getEnvCalls, c.getEnvCalls);
  }
}

// ---------------------------------------------------------------- calls that end the process

struct EndingCase {
  const char* name;
  u32 word;        // the trap word run (0: the stub of slot)
  u32 slot;
  u32 hostVm;      // HostJavaVm for a thread without a host JNIEnv
  bool noEnv;
  const char* message;  // nullptr: none at all
};
// Globals, because the function run in the child captures nothing. They are set before the child
// starts, which then sees its own copy of them.
const EndingCase* ending;
JniEnvBridge* endingFixture;
u8* endingPage;

TEST_F(JniEnvBridge, CallsThatEndTheProcess) {
  endingPage = (u8*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(endingPage, MAP_FAILED);
  // The index is slot + 1, so index 4 means slot 3 and index 234 means slot 233, the first ones
  // outside the rows on each side, and index 0 belongs to no slot. These must end the process
  // without any log text; a missing JNIEnv must name the function and the thread.
  const EndingCase rows[] = {
      {"index 4", 0xEF00004F, 0, 0, false, nullptr},
      {"index 234", 0xEF000EAF, 0, 0, false, nullptr},
      {"index 0", 0xEF00000F, 0, 0, false, nullptr},
      {"no host JNIEnv, no host JavaVM", 0, 6, 0, true,
       "JNI FindClass on thread %u: the thread has no host JNIEnv and there is no host JavaVM to attach it\n"},
      {"no host JNIEnv, the JavaVM cannot attach", 0, 6, 1, true,
       "JNI FindClass on thread %u: the host JavaVM gave no JNIEnv (GetEnv -2, AttachCurrentThread -1)\n"},
  };
  for (const EndingCase& r : rows) {
    SCOPED_TRACE(r.name);
    sharedLog->used = 0;
    ending = &r;
    endingFixture = this;
    int status = runInChild([]() -> int {
      sharedLog->hostCalls = 0;
      // Slot 0 has no stub, so the rows with a trap word of their own borrow slot 4 for the
      // registers and then point r15 behind that word.
      GuestCpuState* s = endingFixture->atStub(ending->slot ? ending->slot : 4);
      if (ending->word) {
        *(u32*)endingPage = ending->word;
        s->r[15] = (u32)(uptr)endingPage + 4;
      }
      if (ending->noEnv) {
        currentThreadRecord()->hostJniEnv = 0;
        // GetEnv answers JNI_EDETACHED, which is -2, and an env of 0 makes fakeAttach return
        // JNI_ERR, which is -1: the two numbers in the expected message.
        vmSeen = {0, 0, JNI_EDETACHED, 0};
        // hostVm is just a yes or no here; any nonzero value selects the fake JavaVM.
        HostJavaVm = ending->hostVm ? (u32)(uptr)&fakeVm : 0;
      }
      handleJniEnvCall();
      // Reached only if the handler returned. The parent treats 1 as that failure, and 0 as one
      // too, since the process must not end normally.
      return 1;
    });
    EXPECT_NE(status, 0);
    EXPECT_NE(status, 1) << "the handler came back";
    if (r.message) {
      // The thread id is the child's: compare the text around it.
      std::string text = logged();
      std::string head = std::string(r.message).substr(0, std::string(r.message).find("%u"));
      std::string tail = std::string(r.message).substr(std::string(r.message).find("%u") + 2);
      EXPECT_NE(text.find(head), std::string::npos) << text;
      EXPECT_NE(text.find(tail), std::string::npos) << text;
    } else {
      EXPECT_EQ(logged(), "");
    }
  }
  munmap(endingPage, 0x1000);
}

// ---------------------------------------------------------------- from interpreted ARM code

// ARM code loads GetIntField from its JNIEnv's table and calls it: the stub
// word is interpreted, leaves with ExitReason 15, and the guest goes on
// after the call with the host's result.
TEST_F(JniEnvBridge, InterpretedCodeCallsThroughItsJniEnv) {
  using namespace interp_harness;
  // The handler table and the run loop entry are process-wide, so both are kept here and put back
  // at the end for the tests that follow.
  ExitReasonHandler saved15 = exitReasonHandlers[kExitJniEnv];
  void (*savedEntry)() = runLoopEntry;
  prepareHarness();
  exitReasonHandlers[kExitJniEnv] = handleJniEnvCall;
  rec->guestJniEnv = (u32)(uptr)GuestJniEnvTable;
  SnippetCase c;
  c.name = "jni_env_call";
  c.isa = "arm";
  // BLX overwrites lr, so the code saves it first and returns with it through pop. The offset 400
  // is slot 100 times 4 bytes. The mov after the call proves that execution went on behind it, and
  // leaves r0 alone.
  const u32 words[] = {
      0xE52DE004,  // push {lr}
      0xE590C000,  // ldr r12, [r0]          the table
      0xE59CC190,  // ldr r12, [r12, #400]   slot 100: GetIntField
      0xE12FFF3C,  // blx r12
      0xE3A02007,  // mov r2, #7
      0xE49DF004,  // pop {pc}
  };
  c.code.resize(sizeof words);
  memcpy(c.code.data(), words, sizeof words);
  // A JNIEnv pointer is the address of a word that holds the table's address, so r0 points at the
  // thread record's field and the code needs two loads to reach the stub.
  c.init[0] = (u32)(uptr)&rec->guestJniEnv;
  c.init[1] = 0x0B1EC700;
  c.init[2] = 0xF1E1D000;
  loadCase(c);
  hostResult = 0xFFFFFFFE;
  got = {};
  currentThreadBlock()->runState = kRunInRuntime;
  runGuest();
  GuestCpuState* s = currentGuestState();
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ(got.calls, 1u);
  EXPECT_EQ(got.slot, 100u);
  EXPECT_EQ(got.args[0], fakeEnv());
  EXPECT_EQ(got.args[1], 0x0B1EC700u);
  EXPECT_EQ(got.args[2], 0xF1E1D000u);
  EXPECT_EQ(s->r[0], 0xFFFFFFFEu);
  EXPECT_EQ(s->r[2], 7u);
  exitReasonHandlers[kExitJniEnv] = saved15;
  runLoopEntry = savedEntry;
}

// ---------------------------------------------------------------- the slow path's JNI wrappers

struct WrapperSeen {
  u32 calls, count, args[4], runState, pending, pendingCount, answer;
} wrapperSeen;
u32 wrapperResult;
u32 wrapperStore;  // what the out-pointer host function stores
// Behaves like a host function that returns a JNIEnv through a pointer: it stores wrapperStore if
// there is somewhere to store it, and its own result is independent of that.
u32 hostOut(u32 a, u32 b, u32 out) {
  wrapperSeen.calls++;
  wrapperSeen.args[0] = a;
  wrapperSeen.args[1] = b;
  wrapperSeen.args[2] = out;
  wrapperSeen.runState = currentThreadBlock()->runState;
  if (out) *(u32*)(uptr)out = wrapperStore;
  return wrapperResult;
}
u32 hostGetEnv(u32 a) {
  wrapperSeen.calls++;
  wrapperSeen.args[0] = a;
  wrapperSeen.runState = currentThreadBlock()->runState;
  return wrapperResult;
}
u32 hostRegister(u32 env, u32 cls, u32 rows, u32 count) {
  wrapperSeen.calls++;
  wrapperSeen.args[0] = env;
  wrapperSeen.args[1] = cls;
  wrapperSeen.args[2] = rows;
  wrapperSeen.args[3] = count;
  wrapperSeen.runState = currentThreadBlock()->runState;
  wrapperSeen.pending = currentThreadRecord()->pendingNatives;
  wrapperSeen.pendingCount = currentThreadRecord()->pendingNativeCount;
  // Asked while the call is running, and only if there is a first row to ask about.
  wrapperSeen.answer = rows && count ? isGuestNativeMethod(((const JniNativeMethodRow*)(uptr)rows)->fnPtr) : 0;
  return count;
}

class JniWrappers : public JniEnvBridge {
 public:
  // The last entry of the library call table is borrowed for these tests, so its old content must
  // be saved before call() changes it and restored in TearDown.
  static constexpr u32 kScratch = kLibraryCallCount - 1;
  void SetUp() override {
    JniEnvBridge::SetUp();
    saved = LibraryCallTable[kScratch];
    page = (u32*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    wrapperSeen = {};
  }
  void TearDown() override {
    LibraryCallTable[kScratch] = saved;
    munmap(page, 0x1000);
    JniEnvBridge::TearDown();
  }
  // The scratch entry as SignatureId sid (a case of its own) served by
  // host, and the guest at its trap word.
  GuestCpuState* call(u32 sid, u32 host) {
    // Rewrites the whole route of the borrowed entry: the signature ID selects the wrapper under
    // test and the host address selects the fake it calls. atStub supplies registers, stack and
    // run state; its r15 is then replaced, so the slot number passed to it has no effect.
    LibraryCallEntry* e = libraryCallEntry(kScratch);
    e->signatureId = (u16)sid;
    e->flags = 0;
    setLibraryCallHost(e, host);
    page[0] = libraryCallTrapWord(kScratch);
    GuestCpuState* s = atStub(4);
    s->r[15] = (u32)(uptr)page + 4;
    return s;
  }
  // What ARM code must get as its JNIEnv: the address of the field in the thread record, not the
  // field's content.
  u32 guestEnvPointer() const { return (u32)(uptr)&rec->guestJniEnv; }
  LibraryCallEntry saved;
  u32* page = nullptr;
};

TEST_F(JniWrappers, JnienvOutCorrectsTheStoredPointer) {
  u32 word = 0x1111;
  for (u32 store : {0x7E57E000u, 0u}) {
    SCOPED_TRACE(store);
    wrapperSeen = {};
    wrapperStore = store;
    wrapperResult = 0x600D;
    GuestCpuState* s = call(326, (u32)(uptr)&hostOut);
    s->r[2] = (u32)(uptr)&word;
    handleLibraryCall();
    EXPECT_EQ(wrapperSeen.calls, 1u);
    EXPECT_EQ(wrapperSeen.args[0], A0);
    EXPECT_EQ(wrapperSeen.args[1], A1);
    EXPECT_EQ(wrapperSeen.runState, (u32)kRunHostCode);
    // The host has stored its own JNIEnv, which ARM code could not call through, so the wrapper
    // must replace it with the guest's. A stored 0 means there is none and has to stay 0, not
    // become a valid pointer.
    EXPECT_EQ(word, store ? guestEnvPointer() : 0u);
    EXPECT_EQ(s->r[0], 0x600Du);
    EXPECT_EQ(s->r[15], kLr);
  }
  // A null out-pointer is not read.
  GuestCpuState* s = call(326, (u32)(uptr)&hostOut);
  s->r[2] = 0;
  handleLibraryCall();
  EXPECT_EQ(s->r[0], 0x600Du);
}

TEST_F(JniWrappers, GetJnienvKeepsTheHostsAnswer) {
  for (u32 sid : {327u, 354u}) {
    SCOPED_TRACE(sid);
    wrapperResult = 0xE2E2E000;
    GuestCpuState* s = call(sid, (u32)(uptr)&hostGetEnv);
    handleLibraryCall();
    // The host's answer is split: the real pointer is kept in the thread record for later calls,
    // and the guest gets its own pointer in r0.
    EXPECT_EQ(rec->hostJniEnv, 0xE2E2E000u);
    EXPECT_EQ(s->r[0], guestEnvPointer());
    EXPECT_EQ(wrapperSeen.runState, (u32)kRunHostCode);
    // The fake reads one argument word for both signatures, but only 354 is expected to pass the
    // guest's r0 on, so the word is not checked for 327.
    if (sid == 354) EXPECT_EQ(wrapperSeen.args[0], A0);
    // The host has none: r0 = 0 and the thread's host JNIEnv is 0.
    wrapperResult = 0;
    s = call(sid, (u32)(uptr)&hostGetEnv);
    handleLibraryCall();
    EXPECT_EQ(rec->hostJniEnv, 0u);
    EXPECT_EQ(s->r[0], 0u);
  }
}

TEST_F(JniWrappers, RegisterNativesWithItsRowsPending) {
  JniNativeMethodRow rows[2] = {{(u32)(uptr) "a", (u32)(uptr) "()V", 0x0C000040},
                                {(u32)(uptr) "b", (u32)(uptr) "()V", 0x0C000050}};
  // Here r0 holds A0, which is no JNIEnv at all; the wrapper must take the thread's host JNIEnv
  // instead and pass r1 to r3 on as they are.
  GuestCpuState* s = call(494, (u32)(uptr)&hostRegister);
  s->r[2] = (u32)(uptr)rows;
  s->r[3] = 2;
  handleLibraryCall();
  EXPECT_EQ(wrapperSeen.args[0], fakeEnv()) << "the host JNIEnv in place of r0";
  EXPECT_EQ(wrapperSeen.args[1], A1);
  EXPECT_EQ(wrapperSeen.pending, (u32)(uptr)rows);
  EXPECT_EQ(wrapperSeen.pendingCount, 2u);
  EXPECT_EQ(wrapperSeen.answer, 1u);
  EXPECT_EQ(wrapperSeen.runState, (u32)kRunHostCode);
  EXPECT_EQ(s->r[0], 2u);
  // The rows must be withdrawn once the host returns: they are the caller's memory and may be gone
  // later.
  EXPECT_EQ(rec->pendingNatives, 0u);
  EXPECT_EQ(rec->pendingNativeCount, 0u);
  // A count of 0: the host gets 0, nothing pending.
  wrapperSeen = {};
  s = call(494, (u32)(uptr)&hostRegister);
  s->r[2] = (u32)(uptr)rows;
  s->r[3] = 0;
  handleLibraryCall();
  EXPECT_EQ(wrapperSeen.calls, 1u);
  EXPECT_EQ(wrapperSeen.args[3], 0u);
  EXPECT_EQ(wrapperSeen.pending, 0u);
  EXPECT_EQ(rec->pendingNatives, 0u);
}

}  // namespace
