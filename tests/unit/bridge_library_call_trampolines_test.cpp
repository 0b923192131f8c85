// The library-call trampolines of the helper segment, called the way
// translated code calls them (EBP the ThreadBlock, the LibraryCallTable
// index pushed): for every SignatureId with a trampoline the host function
// receives the same argument words as through the slow path and r0, r1 and
// the guest's result area end up the same, with ESP 16-byte aligned at the
// host call and the x87 stack as it was; the argument-placement edge cases
// by value; the leaves for the run loop (an unresolved entry, a stop of the
// world that may move code, translations changed during the call) and the
// stop modes that return; the argument guard of SignatureId 451 and the
// callback records of the patching SignatureIds.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "bridge/native/library_call_slow_path.h"
#include "bridge/native/library_calls.h"
#include "codecache/helper_segment.h"
#include "runtime/bridge_hooks.h"
#include "runtime/runloop.h"
#include "runtime/signals.h"
#include "runtime/stop_world.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 kScratch = kLibraryCallCount - 1;
constexpr u32 kUntouched = 0xDEADBEEF;
constexpr u32 A0 = 0xA0A0A000, A1 = 0xA1A1A101, A2 = 0xA2A2A202, A3 = 0xA3A3A303;
constexpr u32 kEnv = 0xE0E0E000;
constexpr u32 kReturn = 0x30001234;
constexpr u32 kStackWords = 16;
// Guest stack word k: its low byte 0x80 + k under high bits that are all
// set, so that narrowing shows.
constexpr u32 stackToken(u32 k) { return 0xFFFF5A80u + k; }

// ---------------------------------------------------------------- host functions

struct Word4 {
  u32 w;
};
// The structure comes back through a hidden first argument, before a0.
Word4 hostBuffer(HOST_PARAMS) {
  HOST_ENTRY(a0, 1);
  return {0xB0FFE4};
}

template <typename F>
u32 address(F* f) {
  return (u32)(uptr)f;
}

// A wrapping hook that makes a recognisable "thunk" of each word.
u32 fakeThunk(u32 target, u32 kind) { return target ? 0x7C000000 | (kind << 20) | (target & 0xFFFFF) : 0; }

// ---------------------------------------------------------------- the signature table

struct SignatureRow {
  u32 sid;
  std::string result;
  const char* items;
};
// Every row of the table the slow path is generated from; the test takes
// those that have a trampoline.
const SignatureRow kSignatures[] = {
#define CALL_SIGNATURE(id, slowCase, result, bytes, mask, items, code) {id, #result, items},
#include "bridge/native/stubs/call_signatures.inc"
#undef CALL_SIGNATURE
};

u32 hostFor(const std::string& result) {
  if (result == "None") return address(hostVoid);
  if (result == "Word") return address(hostWord);
  if (result == "Pair") return address(hostPair);
  if (result == "Byte") return address(hostByte);
  if (result == "Float") return address(hostFloat);
  if (result == "Double") return address(hostDouble);
  return address(hostBuffer);
}

u32 hostWordCount(const char* items) {
  u32 n = 0;
  for (const char* p = items; *p; p++) n += *p == 'l' ? 2 : 1;
  return n;
}

// ---------------------------------------------------------------- calling a trampoline

u32 x87Top() {
  u16 status;
  __asm__ volatile("fnstsw %0" : "=m"(status));
  return (status >> 11) & 7;
}

// As translated code calls it: EBP the ThreadBlock, the index pushed, ESP
// anywhere (here deliberately 4 bytes off a 16-byte boundary at the CALL).
__attribute__((noinline)) void callAsTranslatedCode(u32 trampoline, u32 index, u32 block) {
  __asm__ volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, %%eax\n\t"
      "andl $-16, %%esp\n\t"
      "subl $4, %%esp\n\t"
      "pushl %%eax\n\t"
      "movl %2, %%ebp\n\t"
      "pushl %1\n\t"
      "call *%0\n\t"
      "addl $4, %%esp\n\t"
      "popl %%esp\n\t"
      "popl %%ebp\n\t"
      :
      : "b"(trampoline), "S"(index), "D"(block)
      : "eax", "ecx", "edx", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
}

struct Outcome {
  bool left;  // through leaveTranslatedCode
  u32 reason;
};

volatile u32 trampolineEntered;

// Calls the trampoline of sid for the scratch entry inside a run-loop frame
// of its own, so that a leave lands here.
__attribute__((noinline)) Outcome runTrampoline(u32 sid) {
  // The long jump back arrives with ESI and EDI clobbered.
  __asm__ volatile("" ::: "esi", "edi");
  ThreadRecord* rec = currentThreadRecord();
  RunFrame frame;
  frame.previous = rec->runFrame;
  rec->runFrame = &frame;
  trampolineEntered = 0;
  u32 reason = runLoopSetjmp(&frame);
  if (!trampolineEntered) {
    trampolineEntered = 1;
    // The stub's own address; helperAddress when the copy is in use.
    callAsTranslatedCode(LibraryCallTrampolineOfSignature[sid], kScratch, (u32)(uptr)currentThreadBlock());
    currentThreadRecord()->runFrame = frame.previous;
    return {false, 0};
  }
  currentThreadRecord()->runFrame = frame.previous;
  return {true, reason};
}

// ---------------------------------------------------------------- fixture

class Trampolines : public ::testing::Test {
 public:
  void SetUp() override {
    prepareHostCallTest();
    installLibraryCallTrampolines();
    page = (u8*)mmap(nullptr, 0x2000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    data = (u32*)(page + 0x1000);
    savedEntry = LibraryCallTable[kScratch];
    savedJniEnv = currentThreadRecord()->hostJniEnv;
    savedHooks = nativeBridgeHooks;
    savedRegion = GuestLibraryRegion;
    nativeBridgeHooks.wrapGuestFunction = fakeThunk;
    nativeBridgeHooks.patchCallbackRecords = patchCallbackRecords;
    GuestLibraryRegion = {0x50000000, 0x14000000};
    currentThreadRecord()->hostJniEnv = kEnv;
    sharedLog->used = 0;
    seen = {};
    duringCall = nullptr;
  }
  void TearDown() override {
    LibraryCallTable[kScratch] = savedEntry;
    currentThreadRecord()->hostJniEnv = savedJniEnv;
    nativeBridgeHooks = savedHooks;
    GuestLibraryRegion = savedRegion;
    duringCall = nullptr;
    *(volatile u32*)&GlobalStopLock = 0;
    munmap(page, 0x2000);
  }

  void useEntry(u32 sid, u32 host) {
    LibraryCallEntry* e = libraryCallEntry(kScratch);
    e->signatureId = (u16)sid;
    e->flags = kLibraryCallMarkHostCall;
    setLibraryCallHost(e, host);
  }
  u32 trapAddress() const { return (u32)(uptr)page; }
  u32* guestStack() { return data; }
  u32 area() { return (u32)(uptr)(data + 64); }
  u32* record() { return data + 128; }

  // The guest state as translated code leaves it at the call: the
  // registers at home, r15 the calling instruction, r14 the return.
  GuestCpuState* atCall(bool translated) {
    *(u32*)page = libraryCallTrapWord(kScratch);
    GuestCpuState* s = currentGuestState();
    s->r[0] = A0;
    s->r[1] = A1;
    s->r[2] = A2;
    s->r[3] = A3;
    s->r[13] = (u32)(uptr)guestStack();
    s->r[14] = kReturn;
    s->r[15] = translated ? trapAddress() : trapAddress() + 4;
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    currentThreadBlock()->runState = translated ? kRunTranslated : kRunInRuntime;
    currentRuntimeArea()->forceInterpret = 0;
    for (u32 i = 0; i < kStackWords; i++) guestStack()[i] = stackToken(i);
    for (u32 i = 0; i < 4; i++) ((u32*)(uptr)area())[i] = kUntouched;
    record()[8] = 0;
    record()[9] = 0;
    seen = {};
    alignedAtCall = 0;
    return s;
  }

  u8* page = nullptr;
  u32* data = nullptr;
  LibraryCallEntry savedEntry;
  u32 savedJniEnv = 0;
  NativeBridgeHooks savedHooks;
  GuestLibraryRegionWord savedRegion;
};

// What one call left: the host's argument words and the guest's results.
struct CallTrace {
  u32 calls;
  std::vector<u32> args;
  u32 r0, r1, areaWord, runStateInCall;
};

CallTrace traceOf(const GuestCpuState* s, u32 words, u32 area) {
  return {seen.calls, std::vector<u32>(seen.args, seen.args + words), s->r[0], s->r[1], *(u32*)(uptr)area,
          seen.runState};
}

// ---------------------------------------------------------------- equivalence

TEST_F(Trampolines, EverySignatureAgreesWithTheSlowPath) {
  u32 compared = 0;
  for (const SignatureRow& row : kSignatures) {
    u32 trampoline = LibraryCallTrampolineOfSignature[row.sid];
    if (!trampoline) continue;
    SCOPED_TRACE("SignatureId " + std::to_string(row.sid) + " " + row.items);
    // A buffer result's item B is the hidden pointer, before what the
    // host function records.
    u32 words = hostWordCount(row.items) - (row.result == "Buffer");
    ASSERT_LE(words, 16u);
    auto prepare = [&](bool translated) {
      GuestCpuState* s = atCall(translated);
      if (row.result == "Buffer") s->r[0] = area();  // a buffer result: r0 is the guest's area
      if (row.sid == 451) s->r[3] = (u32)(uptr)record();                // the guard reads the record at r3
      return s;
    };
    useEntry(row.sid, hostFor(row.result));

    GuestCpuState* s = prepare(false);
    handleLibraryCall();
    CallTrace slow = traceOf(s, words, area());

    s = prepare(true);
    u32 top = x87Top();
    Outcome o = runTrampoline(row.sid);
    CallTrace fast = traceOf(s, words, area());

    EXPECT_FALSE(o.left);
    EXPECT_EQ(fast.calls, 1u);
    EXPECT_EQ(slow.calls, 1u);
    EXPECT_EQ(fast.args, slow.args);
    EXPECT_EQ(fast.r0, slow.r0);
    EXPECT_EQ(fast.r1, slow.r1);
    EXPECT_EQ(fast.areaWord, slow.areaWord);
    EXPECT_EQ(fast.runStateInCall, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunTranslated);
    EXPECT_EQ(alignedAtCall, 1u) << "ESP 16-byte aligned at the host call";
    EXPECT_EQ(x87Top(), top) << "x87 stack as it was";
    EXPECT_EQ(s->r[15], trapAddress()) << "r15 untouched on return";
    EXPECT_EQ(s->r[2], A2);
    compared++;
  }
  EXPECT_GT(compared, 0u);
}

// The placement rules by value: the words the host receives and the
// results in r0 and r1 (kSame: the register as the guest passed it).
constexpr u32 kSame = 0x5A3E5A3E;
TEST_F(Trampolines, PlacesArgumentsAndResultsByTheRules) {
  const struct {
    const char* what;
    u32 sid;
    u32 host;
    std::vector<u32> args;
    u32 r0, r1;
  } rows[] = {
      {"6 l:wlw: r0, r2:r3, stack 0 (r1 unread)", 6, address(hostPair), {A0, A2, A3, stackToken(0)}, 0x55667788,
       0x11223344},
      {"402 v:wwwlwww: r3 unread, the pair at stack 0 and 4", 402, address(hostVoid),
       {A0, A1, A2, stackToken(0), stackToken(1), stackToken(2), stackToken(3), stackToken(4)}, kSame, kSame},
      {"394 w:wwwwwlww: stack offset 4 skipped", 394, address(hostWord),
       {A0, A1, A2, A3, stackToken(0), stackToken(2), stackToken(3), stackToken(4), stackToken(5)}, 0x600D0001,
       kSame},
      {"96 w:wwwwbwb: stack bytes zero-extended", 96, address(hostWord),
       {A0, A1, A2, A3, 0x80, stackToken(1), 0x82}, 0x600D0001, kSame},
      {"466 v:wwwwh: a stack halfword sign-extended", 466, address(hostVoid), {A0, A1, A2, A3, 0xFFFF5A80}, kSame,
       kSame},
      {"332 b:w: only AL, zero-extended", 332, address(hostByte), {A0}, 1, kSame},
      {"17 f:w: 1.5 as single-precision bits", 17, address(hostFloat), {A0}, 0x3FC00000, kSame},
      {"56 d:w: 1.5 as double-precision bits", 56, address(hostDouble), {A0}, 0, 0x3FF80000},
      {"48 w:Ew: the host JNIEnv in place of r0", 48, address(hostWord), {kEnv, A1}, 0x600D0001, kSame},
      {"95 w:wEww: the host JNIEnv in place of r1", 95, address(hostWord), {A0, kEnv, A2, A3}, 0x600D0001, kSame},
      {"0 v:w: r0 and r1 kept", 0, address(hostVoid), {A0}, kSame, kSame},
      {"38 w:w43332433w: pointers wrapped with their kinds", 38, address(hostWord),
       {A0, fakeThunk(A1, 4), fakeThunk(A2, 3), fakeThunk(A3, 3), fakeThunk(stackToken(0), 3),
        fakeThunk(stackToken(1), 2), fakeThunk(stackToken(2), 4), fakeThunk(stackToken(3), 3),
        fakeThunk(stackToken(4), 3), stackToken(5)},
       0x600D0001, kSame},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(r.sid, r.host);
    GuestCpuState* s = atCall(true);
    // The halfword case: low 16 bits -2, high half 0.
    if (r.sid == 466) guestStack()[0] = 0x0000FFFE;
    u32 r0 = s->r[0], r1 = s->r[1];
    EXPECT_FALSE(runTrampoline(r.sid).left);
    ASSERT_EQ(seen.calls, 1u);
    std::vector<u32> want = r.args;
    if (r.sid == 466) want[4] = 0xFFFFFFFE;
    EXPECT_EQ(std::vector<u32>(seen.args, seen.args + want.size()), want);
    EXPECT_EQ(s->r[0], r.r0 == kSame ? r0 : r.r0);
    EXPECT_EQ(s->r[1], r.r1 == kSame ? r1 : r.r1);
  }
  // 156 s:Bww: the host's word at the guest's area, r0 unchanged.
  useEntry(156, address(hostBuffer));
  GuestCpuState* s = atCall(true);
  s->r[0] = area();
  EXPECT_FALSE(runTrampoline(156).left);
  EXPECT_EQ(seen.args[0], A1) << "after the hidden result pointer";
  EXPECT_EQ(seen.args[1], A2);
  EXPECT_EQ(*(u32*)(uptr)area(), 0xB0FFE4u);
  EXPECT_EQ(((u32*)(uptr)area())[1], kUntouched);
  EXPECT_EQ(s->r[0], area());
}

// ---------------------------------------------------------------- leaving for the run loop

TEST_F(Trampolines, UnresolvedEntryLeavesForTheSlowPath) {
  useEntry(1, 0);
  GuestCpuState* s = atCall(true);
  Outcome o = runTrampoline(1);
  EXPECT_TRUE(o.left);
  EXPECT_EQ(o.reason, (u32)kExitContinue);
  EXPECT_EQ(seen.calls, 0u);
  EXPECT_EQ(s->r[0], A0);
  EXPECT_EQ(s->r[1], A1);
  EXPECT_EQ(s->r[15], trapAddress()) << "the calling instruction runs once more, interpreted";
  EXPECT_EQ(s->pcSplit, 0u);
  EXPECT_EQ(currentRuntimeArea()->forceInterpret, 1);
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
  // Resolved, the next call goes through.
  useEntry(1, address(hostWord));
  atCall(true);
  EXPECT_FALSE(runTrampoline(1).left);
  EXPECT_EQ(s->r[0], 0x600D0001u);
}

u32 stopModeDuringCall;
void setStopMode() { *(volatile u32*)&GlobalStopLock = stopModeDuringCall; }
void bumpCounter() { bumpCodeChangeCounter(); }

TEST_F(Trampolines, LeavesAfterTheCallOnlyWhenCodeMayHaveMoved) {
  const struct {
    const char* what;
    u32 mode;
    void (*during)();
    bool leaves;
  } rows[] = {
      {"no stop", 0, nullptr, false},
      {"StopMode 1", 1, setStopMode, false},
      {"StopMode 5", 5, setStopMode, false},
      {"StopMode 7", 7, setStopMode, false},
      {"StopMode 2", 2, setStopMode, true},
      {"StopMode 3", 3, setStopMode, true},
      {"StopMode 4", 4, setStopMode, true},
      {"StopMode 6", 6, setStopMode, true},
      {"translations changed during the call", 0, bumpCounter, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(1, address(hostWord));
    GuestCpuState* s = atCall(true);
    stopModeDuringCall = r.mode;
    duringCall = r.during;
    Outcome o = runTrampoline(1);
    duringCall = nullptr;
    *(volatile u32*)&GlobalStopLock = 0;
    EXPECT_EQ(o.left, r.leaves);
    EXPECT_EQ(seen.calls, 1u);
    EXPECT_EQ(s->r[0], 0x600D0001u) << "the result is stored either way";
    if (r.leaves) {
      EXPECT_EQ(o.reason, (u32)kExitContinue);
      EXPECT_EQ(s->r[15], kReturn) << "the guest goes on at r14 through the run loop";
      EXPECT_EQ(s->pcSplit, 0u);
      EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
      EXPECT_EQ(currentRuntimeArea()->forceInterpret, 0);
    } else {
      EXPECT_EQ(s->r[15], trapAddress());
      EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunTranslated);
    }
  }
}

// ---------------------------------------------------------------- guard and records

TEST_F(Trampolines, GuardSendsACallbackInTheGuestLibrariesToTheSlowPath) {
  const struct {
    const char* what;
    u32 word;  // at byte 36 of the record at r3
    bool viaSlowPath;
  } rows[] = {
      {"a callback inside the guest library region", GuestLibraryRegion.base + 0x2000, true},
      {"0", 0, false},
      {"a thunk or host address outside the region", 0x7C300000, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    useEntry(451, address(hostWord));
    GuestCpuState* s = atCall(true);
    record()[9] = r.word;
    s->r[3] = (u32)(uptr)record();
    Outcome o = runTrampoline(451);
    EXPECT_EQ(o.left, r.viaSlowPath);
    EXPECT_EQ(seen.calls, r.viaSlowPath ? 0u : 1u);
    EXPECT_EQ(currentRuntimeArea()->forceInterpret, r.viaSlowPath ? 1 : 0);
    EXPECT_EQ(s->r[15], trapAddress());
  }
  // No record at r3: the common path.
  useEntry(451, address(hostWord));
  GuestCpuState* s = atCall(true);
  s->r[3] = 0;
  EXPECT_FALSE(runTrampoline(451).left);
  EXPECT_EQ(seen.calls, 1u);
}

TEST_F(Trampolines, PatchesCallbackRecordsKeepingTheirProtection) {
  const u32 inRegion = GuestLibraryRegion.base + 0x1230;
  const u32 heap = 0x0A001000;  // guest code outside the region
  GuestCpuState* s = atCall(true);
  // 436 patches the records at r0 and r1; here r1 is 0 and is skipped.
  useEntry(436, address(hostWord));
  record()[8] = inRegion;
  record()[9] = heap;
  s->r[0] = (u32)(uptr)record();
  s->r[1] = 0;
  ASSERT_EQ(mprotect(page + 0x1000, 0x1000, PROT_READ), 0);
  EXPECT_FALSE(runTrampoline(436).left);
  EXPECT_EQ(record()[8], fakeThunk(inRegion, 3));
  EXPECT_EQ(record()[9], fakeThunk(heap, 2));
  EXPECT_EQ(seen.args[0], (u32)(uptr)record());
  // The page is read-only again: a write faults in a child.
  EXPECT_EXIT({ record()[0] = 1; _exit(0); }, ::testing::KilledBySignal(SIGSEGV), "");
  ASSERT_EQ(mprotect(page + 0x1000, 0x1000, PROT_READ | PROT_WRITE), 0);
  // A second call finds thunks (outside the region) and changes nothing;
  // 0 and host code stay as they are.
  nativeBridgeHooks.isInThunkPage = [](u32 a) -> u32 { return (a >> 24) == 0x7C; };
  const u32 thunk8 = record()[8], thunk9 = record()[9];
  s = atCall(true);
  record()[8] = thunk8;
  record()[9] = thunk9;
  s->r[0] = (u32)(uptr)record();
  s->r[1] = 0;
  EXPECT_FALSE(runTrampoline(436).left);
  EXPECT_EQ(record()[8], thunk8);
  EXPECT_EQ(record()[9], thunk9);
  // Patching comes before the entry is looked at: an unresolved entry
  // patches too.
  useEntry(435, 0);
  s = atCall(true);
  record()[8] = inRegion;
  record()[9] = 0;
  s->r[0] = (u32)(uptr)record();
  EXPECT_TRUE(runTrampoline(435).left);
  EXPECT_EQ(record()[8], fakeThunk(inRegion, 3));
  EXPECT_EQ(record()[9], 0u);
}

}  // namespace
