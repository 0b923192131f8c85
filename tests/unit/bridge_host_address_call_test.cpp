// Branches into host code (ExitReason 11): the guest's arguments passed by
// the signature class of a known host function (registers, skipped r1,
// stack words, the host JNIEnv, the result buffer, the guest thunk of s0),
// its results of each kind written back by the soft-float EABI, the return
// to lr in either state with the RunState around the call, class 50, and
// the fallback to the guest symbol of the address's name with its
// failures.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "bridge/native/guest_thunks.h"
#include "bridge/native/host_address_call.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 A0 = 0xA0A0A000, A1 = 0xA1A1A101, A2 = 0xA2A2A202, A3 = 0xA3A3A303;
constexpr u32 S0 = 0x5A5A0000;
constexpr u32 kEnv = 0xE0E0E000;   // the thread's host JNIEnv
constexpr u32 kAny = 0xA11A11A1;   // token: an argument the row does not check
constexpr u32 kSame = 0x5A3E5A3E;  // token: the register as the guest passed it
constexpr u32 kUntouched = 0xDEADBEEF;
constexpr u32 kLr = 0x30001234;

u32 S(u32 i) { return S0 + i; }

// ---------------------------------------------------------------- log capture

// ---------------------------------------------------------------- host functions

struct Words32 {
  u32 w[8];
};

// 0x3FF0000000000001: both halves tell.
double hostDoubleBothHalves(HOST_PARAMS) {
  HOST_NOTE;
  return 1.0000000000000002;
}
// The hidden result pointer as a plain first argument: 4 bytes through it.
void hostRec4(HOST_PARAMS) {
  HOST_NOTE;
  *(u32*)(uptr)a0 = 0xB0FFE4;
  // Bytes past the 4 the guest gets.
  ((u32*)(uptr)a0)[1] = 0xBAD00004;
}
// A real x86 record result: the hidden pointer, removed by the callee.
Words32 hostRec32(HOST_PARAMS) {
  HOST_NOTE;
  Words32 r;
  for (u32 i = 0; i < 8; i++) r.w[i] = 0x32000000 + i;
  return r;
}

template <typename F>
u32 address(F* f) {
  return (u32)(uptr)f;
}

// ---------------------------------------------------------------- lookups

// The one known host function of a test, and what the fallback's lookups
// answer.
struct TestLookups {
  u32 function;
  u32 signatureClass;
  bool dladdrKnows;
  bool scanKnows;
  const char* symbolName;  // in the answer of either; null for none
  const char* definedName;  // the one name the loaded libraries define
  u32 definedAt;
  u32 aliasTarget, aliasFrom;
};
TestLookups lookups;

bool testKnownFunctionAt(u32 address, u32* signatureClass) {
  if (!lookups.function || address != lookups.function) return false;
  *signatureClass = lookups.signatureClass;
  return true;
}
bool answer(u32 address, GuestDlInfo* info) {
  *info = {(u32)(uptr) "libhost.so", 0x70000000, (u32)(uptr)lookups.symbolName, address};
  return true;
}
bool testDladdr(u32 address, GuestDlInfo* info) { return lookups.dladdrKnows && answer(address, info); }
u32 testScan(u32 address, GuestDlInfo* info) { return lookups.scanKnows && answer(address, info); }
u32 testLookupGlobal(const char* name) {
  return lookups.definedName && strcmp(name, lookups.definedName) == 0 ? lookups.definedAt : 0;
}
void testAlias(u32 target, u32 alias) {
  lookups.aliasTarget = target;
  lookups.aliasFrom = alias;
}

// ---------------------------------------------------------------- fixture

class HostAddressCall : public ::testing::Test {
 public:
  void SetUp() override {
    static bool once;
    testRuntimeInit();
    testAttachThread();
    if (!once) {
      mapSharedLog();
      if (!thunkPairTable.pairs) resetThunkTables();
      once = true;
    }
    data = (u32*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(data, MAP_FAILED);
    savedJniEnv = currentThreadRecord()->hostJniEnv;
    currentThreadRecord()->hostJniEnv = kEnv;
    runtimeLogFunction = captureLog;
    sharedLog->used = 0;
    sharedLog->hostCalls = 0;
    hostAddressLookups = {testKnownFunctionAt, testDladdr, testScan, testLookupGlobal, testAlias};
    lookups = {};
    seen = {};
  }
  void TearDown() override {
    hostAddressLookups = kDefaultHostAddressLookups;
    currentThreadRecord()->hostJniEnv = savedJniEnv;
    runtimeLogFunction = nullptr;
    munmap(data, 0x1000);
  }

  u32* guestStack() { return data; }
  u32 area() { return (u32)(uptr)(data + 64); }

  // The guest state as the interpreter leaves it at a branch to the host
  // address: the exit value, pc split at the target.
  GuestCpuState* atBranch(u32 target) {
    GuestCpuState* s = currentGuestState();
    s->r[0] = A0;
    s->r[1] = A1;
    s->r[2] = A2;
    s->r[3] = A3;
    s->r[13] = (u32)(uptr)guestStack();
    s->r[14] = kLr;
    s->r[15] = target;
    s->exitValue = target;
    s->pcSplit = 1;
    s->isaState = kIsaArm;
    currentThreadBlock()->runState = kRunInterpreting;
    for (u32 i = 0; i < 16; i++) guestStack()[i] = S(i);
    return s;
  }

  u32* data = nullptr;
  u32 savedJniEnv = 0;
};

// ---------------------------------------------------------------- known functions

struct ClassCase {
  const char* what;
  u32 signatureClass;
  u32 host;
  std::vector<u32> args;  // the host arguments wanted
  u32 r0, r1;             // wanted after the call
  std::vector<u32> areaWords;  // wanted at guest r0 (r0 then points at the area)
};

TEST_F(HostAddressCall, PassesArgumentsAndResultsBySignatureClass) {
  const ClassCase rows[] = {
      {"2 a destructor: r0 only, registers kept", 2, address(hostVoid), {A0}, kSame, kSame, {}},
      {"0 r0-r3", 0, address(hostVoid), {A0, A1, A2, A3}, kSame, kSame, {}},
      {"9 r0 r1", 9, address(hostVoid), {A0, A1}, kSame, kSame, {}},
      {"3 r0-r3 into r0", 3, address(hostWord), {A0, A1, A2, A3}, 0x600D0001, kSame, {}},
      {"8 r0 into r0", 8, address(hostWord), {A0}, 0x600D0001, kSame, {}},
      {"4 r0-r3 s0", 4, address(hostVoid), {A0, A1, A2, A3, S(0)}, kSame, kSame, {}},
      {"13 r0-r3 s0-s6", 13, address(hostVoid), {A0, A1, A2, A3, S(0), S(1), S(2), S(3), S(4), S(5), S(6)}, kSame,
       kSame, {}},
      {"54 r0-r3 s0-s6 into r0", 54, address(hostWord),
       {A0, A1, A2, A3, S(0), S(1), S(2), S(3), S(4), S(5), S(6)}, 0x600D0001, kSame, {}},
      {"27 r1 skipped: r0 r2 r3 s0 s1", 27, address(hostVoid), {A0, A2, A3, S(0), S(1)}, kSame, kSame, {}},
      {"83 r1 skipped: r0 r2 r3 s0-s3 into r0", 83, address(hostWord), {A0, A2, A3, S(0), S(1), S(2), S(3)},
       0x600D0001, kSame, {}},
      {"57 r3 is the pair's padding: r0-r2 s0-s4", 57, address(hostWord), {A0, A1, A2, S(0), S(1), S(2), S(3), S(4)},
       0x600D0001, kSame, {}},
      {"45 the host JNIEnv in place of r1", 45, address(hostVoid), {A0, kEnv}, kSame, kSame, {}},
      {"53 r0, the host JNIEnv, r2, r3", 53, address(hostVoid), {A0, kEnv, A2, A3}, kSame, kSame, {}},
      {"72 a 64-bit result in r0:r1", 72, address(hostPair), {A0, A1}, 0x55667788, 0x11223344, {}},
      {"28 a float's bits in r0", 28, address(hostFloat), {A0}, 0x3FC00000, kSame, {}},
      {"84 r0-r2, a float", 84, address(hostFloat), {A0, A1, A2}, 0x3FC00000, kSame, {}},
      {"69 r0-r2, a double low word in r0", 69, address(hostDoubleBothHalves), {A0, A1, A2}, 1, 0x3FF00000, {}},
      {"78 r0, a double", 78, address(hostDoubleBothHalves), {A0}, 1, 0x3FF00000, {}},
      {"23 (buffer, r1): 4 bytes at r0", 23, address(hostRec4), {kAny, A1}, kSame, kSame, {0xB0FFE4}},
      {"47 buffer, r1-r3, s0-s10: 4 bytes", 47, address(hostRec4),
       {kAny, A1, A2, A3, S(0), S(1), S(2), S(3), S(4), S(5), S(6), S(7), S(8), S(9), S(10)}, kSame, kSame,
       {0xB0FFE4}},
      {"30 a 32-byte record of (r1, r2, r3)", 30, address(hostRec32), {A1, A2, A3}, kSame, kSame,
       {0x32000000, 0x32000001, 0x32000002, 0x32000003, 0x32000004, 0x32000005, 0x32000006, 0x32000007}},
      {"73 a 32-byte record of (r1, r2)", 73, address(hostRec32), {A1, A2}, kSame, kSame,
       {0x32000000, 0x32000001, 0x32000002, 0x32000003, 0x32000004, 0x32000005, 0x32000006, 0x32000007}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    lookups.function = r.host;
    lookups.signatureClass = r.signatureClass;
    GuestCpuState* s = atBranch(r.host);
    bool record = !r.areaWords.empty();
    if (record) s->r[0] = area();
    u32* areaWords = (u32*)(uptr)area();
    for (u32 i = 0; i < 9; i++) areaWords[i] = kUntouched;
    u32 r0 = s->r[0], r1 = s->r[1];
    seen = {};
    handleHostAddressCall();
    ASSERT_EQ(seen.calls, 1u);
    for (u32 i = 0; i < r.args.size(); i++)
      if (r.args[i] != kAny) EXPECT_EQ(seen.args[i], r.args[i]) << "argument " << i;
    if (record && r.args[0] == kAny) EXPECT_NE(seen.args[0], area()) << "the buffer is the handler's own";
    EXPECT_EQ(seen.runState, (u32)kRunHostCode);
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInterpreting);
    EXPECT_EQ(s->r[0], r.r0 == kSame ? r0 : r.r0);
    EXPECT_EQ(s->r[1], r.r1 == kSame ? r1 : r.r1);
    EXPECT_EQ(s->r[2], A2);
    EXPECT_EQ(s->r[3], A3);
    EXPECT_EQ(s->r[14], kLr);
    EXPECT_EQ(s->r[15], kLr);
    EXPECT_EQ(s->pcSplit, 0u);
    for (u32 i = 0; i < r.areaWords.size(); i++) EXPECT_EQ(areaWords[i], r.areaWords[i]) << "record word " << i;
    if (record) EXPECT_EQ(areaWords[r.areaWords.size()], kUntouched) << "past the record";
  }
}

// Class 62: the guest function pointer in s0 reaches the host as the one
// thunk of that pointer, on every call.
TEST_F(HostAddressCall, WrapsTheGuestFunctionPointerOfClass62) {
  constexpr u32 kGuestCallback = 0x40001000;
  u32 thunks[2];
  for (u32 call = 0; call < 2; call++) {
    lookups.function = address(hostVoid);
    lookups.signatureClass = 62;
    atBranch(lookups.function);
    guestStack()[0] = kGuestCallback;
    seen = {};
    handleHostAddressCall();
    ASSERT_EQ(seen.calls, 1u);
    EXPECT_EQ(seen.args[0], A0);
    EXPECT_EQ(seen.args[3], A3);
    thunks[call] = seen.args[4];
    EXPECT_TRUE(isInThunkPage(thunks[call]));
    EXPECT_EQ(thunkGuestTarget(thunks[call]), kGuestCallback);
  }
  EXPECT_EQ(thunks[0], thunks[1]);
}

TEST_F(HostAddressCall, ReturnsToTheLinkRegisterInEitherState) {
  const struct {
    const char* what;
    u32 lr;
  } rows[] = {
      {"Thumb caller", 0x30001235},
      {"ARM caller", 0x30001238},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    lookups.function = address(hostWord);
    lookups.signatureClass = 8;
    GuestCpuState* s = atBranch(lookups.function);
    s->r[14] = r.lr;
    handleHostAddressCall();
    EXPECT_EQ(s->r[15], r.lr) << "bit 0 selects Thumb";
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(s->r[14], r.lr);
  }
}

// ---------------------------------------------------------------- fallback

struct FallbackCase {
  const char* what;
  bool dladdrKnows, scanKnows;
  const char* symbolName;
  const char* definedName;
};

TEST_F(HostAddressCall, SendsOtherHostAddressesToTheGuestSymbol) {
  constexpr u32 kHostAddress = 0x71234560;
  constexpr u32 kStub = 0x30005001;  // a Thumb stub
  const FallbackCase rows[] = {
      {"the platform's dladdr names it", true, false, "_ZN7android6Parcel5writeEPKvj", "_ZN7android6Parcel5writeEPKvj"},
      {"the host record's symbols name it", false, true, "inflateReset", "inflateReset"},
      {"the x86 va_list name under its ARM name", true, false, "_ZN8SkString7appendfEPKcPc",
       "_ZN8SkString7appendfEPKcSt9__va_list"},
      {"a known host function that is not bound yet", true, false, "inflate", "inflate"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    lookups = {};
    lookups.dladdrKnows = r.dladdrKnows;
    lookups.scanKnows = r.scanKnows;
    lookups.symbolName = r.symbolName;
    lookups.definedName = r.definedName;
    lookups.definedAt = kStub;
    GuestCpuState* s = atBranch(kHostAddress);
    handleHostAddressCall();
    EXPECT_EQ(sharedLog->hostCalls, 0u);
    EXPECT_EQ(s->r[15], kStub);
    EXPECT_EQ(s->pcSplit, 0u);
    EXPECT_EQ(s->r[14], kLr) << "the stub returns to the caller";
    EXPECT_EQ(s->r[0], A0);
    EXPECT_EQ(s->r[1], A1);
    EXPECT_EQ(s->r[13], (u32)(uptr)guestStack());
    EXPECT_EQ(lookups.aliasTarget, kStub);
    EXPECT_EQ(lookups.aliasFrom, kHostAddress);
    EXPECT_EQ(logged(), "");
  }
}

// ---------------------------------------------------------------- fatal stops

struct EndingCase {
  const char* what;
  u32 signatureClass;  // of the known function at the address; 0xFF for none
  bool dladdrKnows, scanKnows;
  const char* symbolName;
  const char* definedName;
  u32 definedAt;
  const char* message;  // wanted in the log; null for none at all
};
const EndingCase* endingCase;
HostAddressCall* endingFixture;
constexpr u32 kEndingAddress = 0x71230000;

TEST_F(HostAddressCall, StopsTheProcessWhereNothingCanBeCalled) {
  const EndingCase rows[] = {
      {"class 50", 50, false, false, nullptr, nullptr, 0, "Unsupported feature (ID:0x10300071).\n"},
      {"no lookup places the address", 0xFF, false, false, nullptr, nullptr, 0, nullptr},
      {"the answer has no symbol name", 0xFF, true, false, nullptr, nullptr, 0,
       "Unsupported feature (ID:0x10404ac3).\n"},
      {"no loaded library defines the name", 0xFF, true, false, "_ZN7android6Parcel5writeEPKvj", "other", 0x30005000,
       nullptr},
      {"the va_list row must match the whole name", 0xFF, true, false, "_ZN8SkString7appendfEPKcP",
       "_ZN8SkString7appendfEPKcSt9__va_list", 0x30005000, nullptr},
      {"the name resolves to the host address itself", 0xFF, false, true, "inflate", "inflate", kEndingAddress,
       nullptr},
  };
  endingFixture = this;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    endingCase = &r;
    sharedLog->used = 0;
    sharedLog->hostCalls = 0;
    int status = runInChild([]() -> int {
      const EndingCase& c = *endingCase;
      lookups = {};
      if (c.signatureClass != 0xFF) {
        lookups.function = kEndingAddress;
        lookups.signatureClass = c.signatureClass;
      }
      lookups.dladdrKnows = c.dladdrKnows;
      lookups.scanKnows = c.scanKnows;
      lookups.symbolName = c.symbolName;
      lookups.definedName = c.definedName;
      lookups.definedAt = c.definedAt;
      endingFixture->atBranch(kEndingAddress);
      handleHostAddressCall();
      return 1;
    });
    EXPECT_GE(status, 100) << "the handler came back";
    EXPECT_EQ(sharedLog->hostCalls, 0u);
    if (r.message) EXPECT_NE(logged().find(r.message), std::string::npos) << logged();
    else EXPECT_EQ(logged(), "");
  }
}

// ---------------------------------------------------------------- the build's lookups

TEST_F(HostAddressCall, BuildLookupsFindNothingWhileNothingIsBound) {
  u32 signatureClass = 0;
  EXPECT_FALSE(kDefaultHostAddressLookups.knownFunctionAt(0, &signatureClass));
  EXPECT_FALSE(kDefaultHostAddressLookups.knownFunctionAt(address(hostVoid), &signatureClass));
  GuestDlInfo info;
  EXPECT_EQ(kDefaultHostAddressLookups.findSymbolForHostAddressCall(address(hostVoid), &info), 0u);
  EXPECT_EQ(armNameOfHostFunction("_ZN7android7String87formatVEPKcPc"),
            std::string("_ZN7android7String87formatVEPKcSt9__va_list"));
  EXPECT_EQ(armNameOfHostFunction("_ZN7android7String87formatVEPKcSt9__va_list"), nullptr);
}

}  // namespace
