// The library-call slow path (ExitReason 14): the conversion of arguments
// and results by SignatureId against host functions that record what they
// receive (register and stack items, pairs and their alignment, narrowed
// stack items, the host JNIEnv, result buffers, wrapped pointers and
// callback records), the return to r14 with the pc-split flag 0 and the
// RunState around the call, the cases of their own (the guest JavaVM
// query, the guest libdl, the measured call, the process-ending ones),
// resolution on first use and its failures, the words that are no trap
// word or whose index lies past the table, and one call made by
// interpreted ARM code.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/native/library_call_slow_path.h"
#include "bridge/native/library_loader.h"
#include "runtime/activity.h"
#include "runtime/bridge_hooks.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kScratch = kLibraryCallCount - 1;  // the entry the tests give a SignatureId
constexpr u32 kUntouched = 0xDEADBEEF;

// Guest register and stack values, and tokens that the tests replace.
constexpr u32 A0 = 0xA0A0A000, A1 = 0xA1A1A101, A2 = 0xA2A2A202, A3 = 0xA3A3A303;
constexpr u32 S0 = 0x5A5A0000, S1 = S0 + 1, S2 = S0 + 2, S3 = S0 + 3, S4 = S0 + 4, S5 = S0 + 5;
constexpr u32 kEnv = 0xE0E0E000;   // the thread's host JNIEnv
constexpr u32 kArea = 0xA4EA0000;  // token: the guest's result area
constexpr u32 kSame = 0x5A3E5A3E;  // token: the register as the guest passed it

// ---------------------------------------------------------------- log capture

void countSharedHostCall() { sharedLog->hostCalls++; }

// ---------------------------------------------------------------- host functions

struct Words4 {
  u32 w[1];
};
struct Words16 {
  u32 w[4];
};
struct Words40 {
  u32 w[10];
};

// Structures come back through a hidden pointer, which the callee removes.
Words4 hostBuffer4(HOST_PARAMS) {
  HOST_NOTE;
  return {{0xB0FFE4}};
}
Words16 hostBuffer16(HOST_PARAMS) {
  HOST_NOTE;
  return {{0x16000000, 0x16000001, 0x16000002, 0x16000003}};
}
Words40 hostBuffer40(HOST_PARAMS) {
  HOST_NOTE;
  Words40 r;
  for (u32 i = 0; i < 10; i++) r.w[i] = 0x40000000 + i;
  return r;
}

template <typename F>
u32 address(F* f) {
  return (u32)(uptr)f;
}

// ---------------------------------------------------------------- signals

jmp_buf signalJump;
u32 seenSignal, seenCode, seenAddress;
void noteGuestSignal(u32 sig, u32 code, u32 address) {
  seenSignal = sig;
  seenCode = code;
  seenAddress = address;
  longjmp(signalJump, 1);
}

// ---------------------------------------------------------------- fixture

// A guest code page (the stub function's trap word in its first slot, the
// second page unreadable), a result area and a guest stack; the scratch
// entry takes each test's SignatureId.
class SlowPath : public ::testing::Test {
 public:
  void SetUp() override {
    prepareHostCallTest();
    page = (u8*)mmap(nullptr, 0x3000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    munmap(page + 0x1000, 0x1000);
    data = (u32*)(page + 0x2000);
    savedEntry = LibraryCallTable[kScratch];
    savedJniEnv = currentThreadRecord()->hostJniEnv;
    savedSignal = guestSynchronousSignal;
    savedHooks = nativeBridgeHooks;
    savedActivity = activity;
    savedJavaHooks = javaBridgeHooks;
    guestSynchronousSignal = noteGuestSignal;
    runtimeLogFunction = captureLog;
    sharedLog->used = 0;
    currentThreadRecord()->hostJniEnv = kEnv;
    seen = {};
  }
  void TearDown() override {
    LibraryCallTable[kScratch] = savedEntry;
    currentThreadRecord()->hostJniEnv = savedJniEnv;
    guestSynchronousSignal = savedSignal;
    nativeBridgeHooks = savedHooks;
    activity = savedActivity;
    javaBridgeHooks = savedJavaHooks;
    runtimeLogFunction = nullptr;
    munmap(page, 0x1000);
    munmap(page + 0x2000, 0x1000);
  }

  // The scratch entry as SignatureId sid (markHostCall for a trampoline
  // row, clear for a case of its own) served by host.
  void useEntry(u32 sid, bool ownCase, u32 host) {
    LibraryCallEntry* e = libraryCallEntry(kScratch);
    e->signatureId = (u16)sid;
    e->flags = ownCase ? 0 : kLibraryCallMarkHostCall;
    setLibraryCallHost(e, host);
  }
  u32 trapAddress() const { return (u32)(uptr)page; }
  u32 area() const { return (u32)(uptr)(data + 64); }
  u32* guestStack() { return data; }

  // The guest state as the interpreter leaves it at the SVC: r15 after
  // the trap word, split, ARM state.
  GuestCpuState* atTrap(u32 word = libraryCallTrapWord(kScratch)) {
    *(u32*)page = word;
    GuestCpuState* s = currentGuestState();
    s->r[0] = A0;
    s->r[1] = A1;
    s->r[2] = A2;
    s->r[3] = A3;
    s->r[13] = (u32)(uptr)guestStack();
    s->r[14] = 0x30001234;
    s->r[15] = trapAddress() + 4;
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    currentThreadBlock()->runState = kRunInRuntime;
    for (u32 i = 0; i < 8; i++) guestStack()[i] = S0 + i;
    return s;
  }

  u8* page = nullptr;
  u32* data = nullptr;
  LibraryCallEntry savedEntry;
  u32 savedJniEnv = 0;
  void (*savedSignal)(u32, u32, u32) = nullptr;
  NativeBridgeHooks savedHooks;
  ActivityCounters savedActivity;
  JavaBridgeHooks savedJavaHooks;
};

// ---------------------------------------------------------------- conversion

struct StackWord {
  u32 index, value;
};

struct ConversionCase {
  const char* what;
  u32 sid;
  bool ownCase;
  u32 host;
  std::vector<u32> args;  // the host arguments wanted
  u32 r0, r1;             // wanted after the call
  std::vector<StackWord> stack;
  std::vector<u32> areaWords;  // wanted at the result area
};

TEST_F(SlowPath, ConvertsBySignatureId) {
  // Callback pointers pass through unwrapped here (TearDown restores the
  // hooks); the thunks have tests of their own.
  nativeBridgeHooks.wrapGuestFunction = [](u32, u32) -> u32 { return 0; };
  const ConversionCase rows[] = {
      {"0 v:w, r0 and r1 as they were", 0, false, address(hostVoid), {A0}, kSame, kSame, {}, {}},
      {"5 l:w, both result words", 5, false, address(hostPair), {A0}, 0x55667788, 0x11223344, {}, {}},
      {"6 l:wlw: r0, r2:r3 (r1 skipped), stack 0", 6, false, address(hostPair), {A0, A2, A3, S0}, 0x55667788,
       0x11223344, {}, {}},
      {"402 v:wwwlwww: the pair after three words goes to the stack, r3 unread", 402, false, address(hostVoid),
       {A0, A1, A2, S0, S1, S2, S3, S4}, kSame, kSame, {}, {}},
      {"394 w:wwwwwlww: a pair after one stack word skips offset 4", 394, false, address(hostWord),
       {A0, A1, A2, A3, S0, S2, S3, S4, S5}, 0x600D0001, kSame, {}, {}},
      {"332 b:w, only AL", 332, false, address(hostByte), {A0}, 1, kSame, {}, {}},
      {"17 f:w, 1.5", 17, false, address(hostFloat), {A0}, 0x3FC00000, kSame, {}, {}},
      {"56 d:w, 1.5", 56, false, address(hostDouble), {A0}, 0, 0x3FF80000, {}, {}},
      {"466 v:wwwwh, a stack halfword sign-extended", 466, false, address(hostVoid), {A0, A1, A2, A3, 0xFFFFFFFE},
       kSame, kSame, {{0, 0x1234FFFE}}, {}},
      {"96 w:wwwwbwb, stack bytes zero-extended", 96, false, address(hostWord), {A0, A1, A2, A3, 0x80, S1, 1},
       0x600D0001, kSame, {{0, 0xFFFFFF80}, {2, 0x12345601}}, {}},
      {"48 w:Ew, the host JNIEnv in place of r0", 48, false, address(hostWord), {kEnv, A1}, 0x600D0001, kSame, {},
       {}},
      {"95 w:wEww, the host JNIEnv in place of r1", 95, false, address(hostWord), {A0, kEnv, A2, A3}, 0x600D0001,
       kSame, {}, {}},
      {"156 s:Bww, the host's word at r0, r0 unchanged", 156, false, address(hostBuffer4), {A1, A2}, kArea, kSame, {},
       {0xB0FFE4}},
      {"33 w:w3w, no thunks yet: the pointer passes unchanged", 33, false, address(hostWord), {A0, A1, A2},
       0x600D0001, kSame, {}, {}},
      {"9 callbacks v(www3w)", 9, true, address(hostVoid), {A0, A1, A2, A3, S0}, kSame, kSame, {}, {}},
      {"29 JNIEnv call w(Eww)", 29, true, address(hostWord), {kEnv, A1, A2}, 0x600D0001, kSame, {}, {}},
      {"372 plain v(wwww)", 372, true, address(hostVoid), {A0, A1, A2, A3}, kSame, kSame, {}, {}},
      {"502 plain w(ww)", 502, true, address(hostWord), {A0, A1}, 0x600D0001, kSame, {}, {}},
      {"421 a 16-byte structure of (r1) at r0", 421, true, address(hostBuffer16), {A1}, kArea, kSame, {},
       {0x16000000, 0x16000001, 0x16000002, 0x16000003}},
      {"445 a 40-byte structure at r0", 445, true, address(hostBuffer40), {}, kArea, kSame, {},
       {0x40000000, 0x40000001, 0x40000002, 0x40000003, 0x40000004, 0x40000005, 0x40000006, 0x40000007, 0x40000008,
        0x40000009}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(r.sid, r.ownCase, r.host);
    GuestCpuState* s = atTrap();
    bool buffer = !r.areaWords.empty();
    if (buffer) s->r[0] = area();
    for (const auto& w : r.stack) guestStack()[w.index] = w.value;
    u32* areaWords = (u32*)(uptr)area();
    for (u32 i = 0; i < 12; i++) areaWords[i] = kUntouched;
    u32 r0 = s->r[0], r1 = s->r[1];
    seen = {};
    handleLibraryCall();
    ASSERT_EQ(seen.calls, 1u);
    for (u32 i = 0; i < r.args.size(); i++) EXPECT_EQ(seen.args[i], r.args[i]) << "argument " << i;
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
    EXPECT_EQ(s->r[0], r.r0 == kSame || r.r0 == kArea ? r0 : r.r0);
    EXPECT_EQ(s->r[1], r.r1 == kSame ? r1 : r.r1);
    EXPECT_EQ(s->r[2], A2);
    EXPECT_EQ(s->r[3], A3);
    EXPECT_EQ(s->r[15], s->r[14]);
    EXPECT_EQ(s->pcSplit, 0u);
    for (u32 i = 0; i < r.areaWords.size(); i++) EXPECT_EQ(areaWords[i], r.areaWords[i]) << "result word " << i;
    if (buffer) EXPECT_EQ(areaWords[r.areaWords.size()], kUntouched) << "past the structure";
  }
}

TEST_F(SlowPath, ReturnsToTheLinkRegisterInEitherState) {
  const struct {
    const char* what;
    u32 lr;
    u32 pcSplit;  // as the SVC left the guest: 1 interpreted, 0 from translated code
  } rows[] = {
      {"Thumb caller, interpreted", 0x30001235, 1},
      {"ARM caller, interpreted", 0x30001238, 1},
      {"Thumb caller, translated", 0x30001235, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(1, false, address(hostWord));
    GuestCpuState* s = atTrap();
    s->r[14] = r.lr;
    s->pcSplit = r.pcSplit;
    // Any RunState the run loop had is given back.
    currentThreadBlock()->runState = kRunInterpreting;
    handleLibraryCall();
    EXPECT_EQ(s->r[15], r.lr);
    EXPECT_EQ(s->r[14], r.lr);
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(s->r[0], 0x600D0001u);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInterpreting);
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
  }
}

// A wrapping hook that makes a recognisable "thunk" of each word.
u32 fakeThunk(u32 target, u32 kind) { return target ? 0x7C000000 | (kind << 20) | (target & 0xFFFFF) : 0; }

TEST_F(SlowPath, WrapsPointersWithTheirKinds) {
  nativeBridgeHooks.wrapGuestFunction = fakeThunk;
  // 38 w:w43332433w: r0; r1 kind 4; r2, r3, s0 kind 3; s4 kind 2; s8 kind 4;
  // s12 and s16 kind 3; s20 as it is.
  useEntry(38, false, address(hostWord));
  atTrap();
  handleLibraryCall();
  const u32 want[] = {A0, fakeThunk(A1, 4), fakeThunk(A2, 3), fakeThunk(A3, 3), fakeThunk(S0, 3), fakeThunk(S1, 2),
                      fakeThunk(S2, 4), fakeThunk(S3, 3), fakeThunk(S4, 3), S5};
  for (u32 i = 0; i < 10; i++) EXPECT_EQ(seen.args[i], want[i]) << "argument " << i;
  // 512 w(wwww1): the callback word passes 0 and 0xFFFFFFFF as they are.
  for (u32 v : {0u, 0xFFFFFFFFu, 0x00123450u}) {
    useEntry(512, true, address(hostWord));
    atTrap();
    guestStack()[0] = v;
    handleLibraryCall();
    EXPECT_EQ(seen.args[4], v == 0x00123450u ? fakeThunk(v, 1) : v) << std::hex << v;
  }
}

TEST_F(SlowPath, PatchesCallbackRecords) {
  nativeBridgeHooks.wrapGuestFunction = fakeThunk;
  u32* record = data + 128;
  const u32 inRegion = GuestLibraryRegion.base + 0x1230;
  const u32 outside = GuestLibraryRegion.base + GuestLibraryRegion.size + 0x40;
  // 436 patches the records at r0 and r1; r1 is 0 here and is skipped.
  useEntry(436, false, address(hostWord));
  GuestCpuState* s = atTrap();
  record[8] = inRegion;
  record[9] = outside;
  s->r[0] = (u32)(uptr)record;
  s->r[1] = 0;
  handleLibraryCall();
  EXPECT_EQ(record[8], fakeThunk(inRegion, 3));
  EXPECT_EQ(record[9], fakeThunk(outside, 2)) << "guest code outside the region is wrapped too";
  EXPECT_EQ(seen.args[0], (u32)(uptr)record);
  EXPECT_EQ(seen.args[1], 0u);
  // 451: the word at 36 of the record at r3 is wrapped only inside the region.
  for (u32 v : {inRegion, outside}) {
    useEntry(451, true, address(hostWord));
    s = atTrap();
    record[9] = v;
    s->r[3] = (u32)(uptr)record;
    handleLibraryCall();
    EXPECT_EQ(record[9], v == inRegion ? fakeThunk(v, 3) : v) << std::hex << v;
    EXPECT_EQ(seen.args[3], (u32)(uptr)record);
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
  }
}

// ---------------------------------------------------------------- cases of their own

TEST_F(SlowPath, CreatedJavaVmsHandsOutTheGuestJavaVm) {
  const u32 savedVm = libraryCallGuestJavaVm;
  libraryCallGuestJavaVm = 0x7A7A0000;
  for (u32 length : {0u, 2u}) {
    SCOPED_TRACE(length);
    useEntry(47, true, address(hostWord));
    GuestCpuState* s = atTrap();
    u32* buffer = data + 100;
    u32* count = data + 110;
    buffer[0] = buffer[1] = kUntouched;
    *count = kUntouched;
    s->r[0] = (u32)(uptr)buffer;
    s->r[1] = length;
    s->r[2] = (u32)(uptr)count;
    handleLibraryCall();
    EXPECT_EQ(*count, 1u);
    EXPECT_EQ(buffer[0], length ? 0x7A7A0000u : kUntouched);
    EXPECT_EQ(buffer[1], kUntouched);
    EXPECT_EQ(s->r[0], 0u);
    EXPECT_EQ(seen.calls, 0u) << "no host call";
  }
  // A buffer or count on the unmapped page is the guest's fault.
  for (u32 which : {0u, 2u}) {
    SCOPED_TRACE(which);
    useEntry(47, true, address(hostWord));
    GuestCpuState* s = atTrap();
    s->r[0] = (u32)(uptr)(data + 100);
    s->r[1] = 1;
    s->r[2] = (u32)(uptr)(data + 110);
    s->r[which] = trapAddress() + 0x1000;
    seenSignal = 0;
    if (setjmp(signalJump) == 0) handleLibraryCall();
    EXPECT_EQ(seenSignal, (u32)kSigSegv);
    EXPECT_EQ(seenAddress, trapAddress() + 0x1000);
    EXPECT_EQ(s->r[15], trapAddress());
  }
  libraryCallGuestJavaVm = savedVm;
}

TEST_F(SlowPath, ActivityCallsPassTheHostActivity) {
  // The Java bridge keeps one activity: guest 0x6A000000, host 0x4A000000.
  javaBridgeHooks.hostActivityOf = [](u32 guest) -> u32 { return guest == 0x6A000000 ? 0x4A000000u : 0u; };
  const struct {
    u32 sid;
    u32 guestActivity;
    std::vector<u32> args;
  } rows[] = {
      {18, 0x6A000000, {0x4A000000}},
      {19, 0x6A000000, {0x4A000000, A1}},
      {20, 0x6A000000, {0x4A000000, A1, A2}},
      {18, 0x6B000000, {0}},  // no record: a null host activity
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.sid);
    useEntry(r.sid, true, address(hostVoid));
    GuestCpuState* s = atTrap();
    s->r[0] = r.guestActivity;
    seen = {};
    handleLibraryCall();
    ASSERT_EQ(seen.calls, 1u);
    for (u32 i = 0; i < r.args.size(); i++) EXPECT_EQ(seen.args[i], r.args[i]) << "argument " << i;
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(s->r[0], r.guestActivity) << "no result";
  }
}

TEST_F(SlowPath, GuestLibdlIsServedByTheLoader) {
  static char noSuchLibrary[] = "libno_such_library_here.so";
  static char name[] = "anything";
  const struct {
    const char* what;
    u32 sid;
    u32 r0, r1;
    u32 want;  // kUntouched: not 0
  } rows[] = {
      {"dlerror with nothing pending", 444, 0, 0, 0},
      {"dlsym with a null handle", 447, 0, (u32)(uptr)name, 0},
      {"dlerror tells why", 444, 0, 0, kUntouched},
      {"dlerror again: cleared", 444, 0, 0, 0},
      {"dlopen of a library that does not exist", 446, (u32)(uptr)noSuchLibrary, 0, 0},
      {"dlclose of a null handle", 443, 0, 0, 0},
      {"dl_unwind_find_exidx outside every library", 441, 0x1000, 0, 0},
      {"dladdr outside every library", 442, 0x1000, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(r.sid, true, address(hostWord));
    GuestCpuState* s = atTrap();
    s->r[0] = r.r0;
    s->r[1] = r.r1;
    handleLibraryCall();
    if (r.want == kUntouched)
      EXPECT_NE(s->r[0], 0u);
    else
      EXPECT_EQ(s->r[0], r.want);
    EXPECT_EQ(seen.calls, 0u);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  }
}

TEST_F(SlowPath, MeasuredCallDrivesTheMeasurementOnlyWithBit14) {
  for (u32 r0 : {0x1000u, 0x4000u}) {
    SCOPED_TRACE(r0);
    activity.countedTid = 0;
    activity.nativeCallCount = 0;
    activity.sampledCallCount = 0;
    activity.measuring = 0;
    activity.hintSent = 1;
    useEntry(458, true, address(hostVoid));
    GuestCpuState* s = atTrap();
    s->r[0] = r0;
    handleLibraryCall();
    EXPECT_EQ(activity.countedTid, r0 & 0x4000 ? (u32)gettid() : 0u);
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], r0);
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(s->r[0], r0);
    seen = {};
  }
}

// ---------------------------------------------------------------- words that are no library call

TEST_F(SlowPath, AnythingButATrapWordOfTheTableIsAnUndefinedInstruction) {
  const struct {
    const char* what;
    u32 word;        // 0: the word lies on the unreadable page
    u32 pcSplit;
    u32 r15Offset;   // r15 minus the page
    u32 isa;
    u32 at;          // the reported instruction, minus the page
  } rows[] = {
      {"index one past the table", libraryCallTrapWord(kLibraryCallCount), 1, 4, kIsaArm, 0},
      {"largest index field", 0xEFFFFFFE, 1, 4, kIsaArm, 0},
      {"SVC #14 under EQ", libraryCallTrapWord(kScratch) & 0x0FFFFFFF, 1, 4, kIsaArm, 0},
      {"not a supervisor call", 0xE1A00000, 1, 4, kIsaArm, 0},
      {"from translated code", 0xE1A00000, 0, 4, kIsaArm, 0},
      {"an unreadable word", 0, 1, 0x1004, kIsaArm, 0x1000},
      {"a Thumb SVC #14", 0xDF0EDF0E, 1, 2, kIsaThumb, 0},
      {"a Thumb SVC #14 from translated code", 0xDF0EDF0E, 0, 3, kIsaThumb, 0},
  };
  useEntry(1, false, address(hostWord));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    GuestCpuState* s = atTrap(r.word);
    s->pcSplit = r.pcSplit;
    s->isaState = r.pcSplit ? r.isa : kIsaArm;
    s->r[15] = trapAddress() + r.r15Offset;
    seenSignal = 0;
    if (setjmp(signalJump) == 0) handleLibraryCall();
    EXPECT_EQ(seenSignal, (u32)kSigIll);
    EXPECT_EQ(seenAddress, trapAddress() + r.at);
    EXPECT_EQ(s->r[15], trapAddress() + r.at);
    EXPECT_EQ(s->pcSplit, 1u);
    EXPECT_EQ(s->isaState, r.isa);
    EXPECT_EQ(s->r[0], A0);
    EXPECT_EQ(s->r[14], 0x30001234u);
    EXPECT_EQ(seen.calls, 0u);
  }
}

TEST_F(SlowPath, StackArgumentsOutsideTheGuestStackAreTheGuestsFault) {
  // The page after the code page is unmapped. 12 w:wwww reads no stack
  // word; 27 w:wwwwww reads two, at r13 and r13 + 4.
  const struct {
    const char* what;
    u32 sid;
    u32 sp;           // offset from the page
    u32 faultAt;      // 0: the call goes through
  } rows[] = {
      {"register arguments only, any r13", 12, 0x1000, 0},
      {"stack words on the unmapped page", 27, 0x1000, 0x1000},
      {"the second stack word past the end", 27, 0x0FFC, 0x1000},
      {"stack words readable", 27, 0x0F00, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(r.sid, false, address(hostWord));
    GuestCpuState* s = atTrap();
    s->r[13] = trapAddress() + r.sp;
    seen = {};
    seenSignal = 0;
    if (setjmp(signalJump) == 0) handleLibraryCall();
    if (r.faultAt) {
      EXPECT_EQ(seenSignal, (u32)kSigSegv);
      EXPECT_EQ(seenAddress, trapAddress() + r.faultAt);
      EXPECT_EQ(s->r[15], trapAddress()) << "the call is the faulting instruction";
      EXPECT_EQ(s->pcSplit, 1u);
      EXPECT_EQ(seen.calls, 0u);
    } else {
      EXPECT_EQ(seenSignal, 0u);
      EXPECT_EQ(seen.calls, 1u);
      EXPECT_EQ(s->r[15], s->r[14]);
    }
  }
}

TEST_F(SlowPath, FormattedArgumentsOutsideGuestMemoryAreTheGuestsFault) {
  // printf (index 236) takes its variable arguments from r1 on, vprintf
  // (index 242) from the va_list in r1; the page after the code page is
  // unmapped.
  char* format = (char*)(data + 200);
  strcpy(format, "%d %d %d %d %d");
  const struct {
    const char* what;
    u32 index;
    u32 sp;       // offset from the page
    u32 vaList;   // offset from the page
    u32 faultAt;  // 0: the call goes through
  } rows[] = {
      {"printf, the stack words readable", 236, 0x0F00, 0, 0},
      {"printf, the fifth argument past the stack's end", 236, 0x0FFC, 0, 0x1000},
      {"vprintf, the va_list readable", 242, 0x0F00, 0x0F00, 0},
      {"vprintf, the va_list on the unmapped page", 242, 0x0F00, 0x1000, 0x1000},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    LibraryCallEntry saved = LibraryCallTable[r.index];
    setLibraryCallHost(&LibraryCallTable[r.index], address(hostWord));
    GuestCpuState* s = atTrap(libraryCallTrapWord(r.index));
    s->r[0] = (u32)(uptr)format;
    if (r.vaList) s->r[1] = trapAddress() + r.vaList;
    s->r[13] = trapAddress() + r.sp;
    seen = {};
    seenSignal = 0;
    if (setjmp(signalJump) == 0) handleLibraryCall();
    LibraryCallTable[r.index] = saved;
    if (r.faultAt) {
      EXPECT_EQ(seenSignal, (u32)kSigSegv);
      EXPECT_EQ(seenAddress, trapAddress() + r.faultAt);
      EXPECT_EQ(s->r[15], trapAddress());
      EXPECT_EQ(seen.calls, 0u);
      EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime) << "the RunState given back";
    } else {
      EXPECT_EQ(seenSignal, 0u);
      EXPECT_EQ(seen.calls, 1u);
      EXPECT_EQ(seen.args[0], (u32)(uptr)format);
    }
  }
}

// ---------------------------------------------------------------- resolution

// One ARM stub library over the code page: its one symbol is the function
// whose first word is the trap word.
struct StubLibrary {
  LibraryRecord record;
  Elf32Sym symbols[2];
  char strings[32];
};

TEST_F(SlowPath, FindsTheStubFunctionOfATrapWord) {
  static StubLibrary stub;
  memset(&stub, 0, sizeof stub);
  strcpy(stub.record.name, "libslowpath_stub.so");
  strcpy(stub.strings + 1, "slowPathStub");
  stub.record.base = trapAddress();
  stub.record.size = 0x1000;
  stub.record.flags = kLibraryLinked;
  stub.record.strtab = (u32)(uptr)stub.strings;
  stub.record.symtab = (u32)(uptr)stub.symbols;
  stub.record.symbolCount = 2;
  stub.symbols[1] = {1, 0x10, 4, 0x12, 0, 1};
  LibraryRecord* savedHead = ArmLibraryList.head;
  stub.record.next = savedHead;
  ArmLibraryList.head = &stub.record;

  const struct {
    const char* what;
    u32 offset;
    u32 found;
    bool symbol;
  } rows[] = {
      {"the stub function", 0x10, 1, true},
      {"inside the library, no symbol", 0x20, 1, false},
      {"past the library", 0x1000, 0, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    GuestDlInfo info = {kUntouched, kUntouched, kUntouched, kUntouched};
    EXPECT_EQ(findSymbolForLibraryCall(trapAddress() + r.offset, &info), r.found);
    if (!r.found) continue;
    EXPECT_EQ(info.fileName, (u32)(uptr)stub.record.name);
    EXPECT_EQ(info.fileBase, trapAddress());
    EXPECT_EQ(info.symbolName, r.symbol ? (u32)(uptr)(stub.strings + 1) : 0u);
    EXPECT_EQ(info.symbolAddress, r.symbol ? trapAddress() + 0x10 : 0u);
  }

  // An unresolved entry whose stub library has no host library behind it
  // on this machine: resolved on first use without result, so the guest
  // gets -1 and the host is not called.
  useEntry(1, false, 0);
  stub.symbols[1].st_value = 0;
  GuestCpuState* s = atTrap();
  handleLibraryCall();
  EXPECT_EQ(libraryCallEntry(kScratch)->hostFunction, 0u);
  EXPECT_EQ(s->r[0], 0xFFFFFFFFu);
  EXPECT_EQ(s->r[15], s->r[14]);
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  EXPECT_NE(logged().find("Library call slowPathStub of libslowpath_stub.so has no host function"), std::string::npos)
      << logged();
  ArmLibraryList.head = savedHead;
}

TEST_F(SlowPath, LaterCallsOfAResolvedIndexCallItsHostFunction) {
  useEntry(1, false, address(hostWord));
  for (u32 call = 0; call < 2; call++) {
    GuestCpuState* s = atTrap();
    handleLibraryCall();
    EXPECT_EQ(s->r[0], 0x600D0001u);
  }
  EXPECT_EQ(seen.calls, 2u);
  EXPECT_EQ(libraryCallEntry(kScratch)->hostFunction, address(hostWord));
}

// ---------------------------------------------------------------- calls that end the process

struct EndingCase {
  const char* what;
  u32 sid;
  bool ownCase;
  u32 host;
  const char* message;  // "%x": the trap word's address
};
const EndingCase* endingCase;
SlowPath* endingFixture;

TEST_F(SlowPath, CallsThatEndTheProcess) {
  const EndingCase rows[] = {
      {"unsupported 179", 179, true, address(hostWord), "Unsupported feature (ID:0x10300047).\n"},
      {"unsupported 533", 533, true, address(hostWord), "Unsupported feature (ID:0x10300086).\n"},
      {"no ARM library holds an unresolved trap word", 1, false, 0, "Can not find symbol for address %x\n"},
      {"exit returned", 501, true, address(hostVoid), nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    sharedLog->used = 0;
    sharedLog->hostCalls = 0;
    endingCase = &r;
    endingFixture = this;
    int status = runInChild([]() -> int {
      endingFixture->useEntry(endingCase->sid, endingCase->ownCase, endingCase->host);
      endingFixture->atTrap();
      handleLibraryCall();
      return 1;
    });
    EXPECT_GE(status, 100) << "the handler came back";
    if (r.message) {
      char want[96];
      snprintf(want, sizeof want, r.message, trapAddress());
      EXPECT_NE(logged().find(want), std::string::npos) << logged();
    } else {
      EXPECT_EQ(logged(), "");
      EXPECT_EQ(sharedLog->hostCalls, 1u) << "the host function ran first";
    }
  }
}

// ---------------------------------------------------------------- from interpreted code

// ARM code that calls a stub function with BL: the interpreter leaves with
// ExitReason 14 at the trap word, the slow path calls the host and the
// guest goes on after the BL.
TEST_F(SlowPath, InterpretedCallGoesOnAfterTheCall) {
  using namespace interp_harness;
  ExitReasonHandler saved14 = exitReasonHandlers[kExitLibraryCall];
  void (*savedEntry)() = runLoopEntry;
  prepareHarness();
  exitReasonHandlers[kExitLibraryCall] = handleLibraryCall;
  runLoopEntry = harnessLoopEntry;
  useEntry(1, false, address(hostWord));
  SnippetCase c;
  c.name = "library_call";
  c.isa = "arm";
  const u32 words[] = {
      0xE52DE004,  // push {lr}
      0xEB00003D,  // bl 0x100
      0xE3A01001,  // mov r1, #1
      0xE49DF004,  // pop {pc}
  };
  c.code.resize(0x104);
  memcpy(c.code.data(), words, sizeof words);
  u32 trap = libraryCallTrapWord(kScratch);
  memcpy(c.code.data() + 0x100, &trap, 4);
  c.init[0] = 0x2A;
  loadCase(c);
  currentThreadBlock()->runState = kRunInRuntime;
  runGuest();
  GuestCpuState* s = currentGuestState();
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ(seen.calls, 1u);
  EXPECT_EQ(seen.args[0], 0x2Au);
  EXPECT_EQ(s->r[0], 0x600D0001u);
  EXPECT_EQ(s->r[1], 1u);
  exitReasonHandlers[kExitLibraryCall] = saved14;
  runLoopEntry = savedEntry;
}

}  // namespace
