// The callback wrappers of the slow path, against host functions that
// record what they receive: the argument lists of the callback-taking
// SignatureIds with their thunk counts and the 0 / 0xFFFFFFFF markers,
// record patching (once, only inside the guest library region, null and
// unreadable records, a read-only page that keeps its protection), the
// table of callbacks patched with plain and value thunks (and the same
// null, unreadable and read-only cases), the option call's copied tables
// and its unsupported codes, and a missing host function.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "bridge/native/callback_wrappers.h"
#include "bridge/native/guest_thunks.h"
#include "runtime/bridge_hooks.h"
#include "runtime/log.h"
#include "runtime/signals.h"
#include "runtime/thread_block.h"
#include "tests/unit/host_call_recorder.h"
#include "tests/unit/test_support.h"

namespace {

constexpr u32 A0 = 0xA0A0A000, A1 = 0xA1A1A101, A2 = 0xA2A2A202, A3 = 0xA3A3A303;
constexpr u32 S0 = 0x5A5A0000, S1 = S0 + 1;
constexpr u32 kUntouched = 0xDEADBEEF;
constexpr u32 kHostResult = 0x600D0001;

struct CallbackSeen {
  u32 calls;
  u32 args[8];
  u32 runState;
  u32 block[12];  // the words at args[1], for the option tables
};
CallbackSeen callbackSeen;


u32 hostWord(u32 a0, u32 a1, u32 a2, u32 a3, u32 a4, u32 a5, u32 a6, u32 a7) {
  callbackSeen.calls++;
  const u32 a[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
  for (u32 i = 0; i < 8; i++) callbackSeen.args[i] = a[i];
  callbackSeen.runState = currentThreadBlock()->runState;
  return kHostResult;
}
u32 hostOption(u32 a0, u32 a1, u32 a2, u32 a3) {
  hostWord(a0, a1, a2, a3, 0, 0, 0, 0);
  if (a0 == 4 || a0 == 10 || a0 == 14)
    for (u32 i = 0; i < 12 && a1; i++) callbackSeen.block[i] = ((const u32*)(uptr)a1)[i];
  return kHostResult;
}

// A recognisable "thunk" of a word with its argument count; 0 stays 0.
u32 fakeThunk(u32 target, u32 count) { return target ? 0x7C000000 | (count << 20) | (target & 0xFFFFF) : 0; }
u32 W(u32 count, u32 v) { return fakeThunk(v, count); }

class CallbackWrappers : public ::testing::Test {
 public:
  void SetUp() override {
    prepareHostCallTest();
    savedHooks = nativeBridgeHooks;
    nativeBridgeHooks.wrapGuestFunction = fakeThunk;
    runtimeLogFunction = captureLog;
    sharedLog->used = 0;
    callbackSeen = {};
    entry = {};
  }
  void TearDown() override {
    nativeBridgeHooks = savedHooks;
    runtimeLogFunction = nullptr;
  }

  GuestCpuState* guest(u32 sid, u32 host) {
    entry.signatureId = (u16)sid;
    setLibraryCallHost(&entry, host);
    GuestCpuState* s = currentGuestState();
    s->r[0] = A0;
    s->r[1] = A1;
    s->r[2] = A2;
    s->r[3] = A3;
    for (u32 i = 0; i < 4; i++) stack[i] = S0 + i;
    s->r[13] = (u32)(uptr)stack;
    currentThreadBlock()->runState = kRunInRuntime;
    return s;
  }
  std::string logged() { return std::string(sharedLog->text, sharedLog->used); }

  LibraryCallEntry entry;
  u32 stack[8];
  NativeBridgeHooks savedHooks;
};

u32 address(void* f) { return (u32)(uptr)f; }

struct ArgumentCase {
  u32 sid;
  u32 s0;                 // the first stack word
  std::vector<u32> args;  // the host arguments wanted
  bool writesResult;
};

TEST_F(CallbackWrappers, PassesTheArgumentListsWithTheirThunks) {
  const ArgumentCase rows[] = {
      {9, S0, {A0, A1, A2, W(3, A3), S0}, false},
      {11, S0, {A0, A1, A2, A3, W(3, S0), S1}, true},
      {24, S0, {A0, A1, A2, W(3, A3), S0}, true},
      {25, S0, {A0, A1, A2, W(3, A3), S0}, false},
      {26, S0, {A0, A1, A2, W(3, A3), S0}, false},
      {428, S0, {W(1, A0), A1, A2}, true},
      {429, S0, {A0, W(1, A1), A2}, true},
      {430, S0, {W(2, A0), A1}, true},
      {431, S0, {W(2, A0), A1}, true},
      {454, S0, {A0, W(3, A1), W(3, A2), W(3, A3), W(1, S0)}, true},
      {503, S0, {A0, W(1, A1)}, true},
      {504, S0, {A0, W(0, A1)}, true},  // pthread_once: a routine without arguments
      {557, S0, {W(3, A0), A1}, true},
      // The atfork-style calls: a guest handler gets a one-word thunk, the
      // markers 0 and 0xFFFFFFFF pass as they are.
      {512, S0, {A0, A1, A2, A3, W(1, S0)}, true},
      {512, 0xFFFFFFFFu, {A0, A1, A2, A3, 0xFFFFFFFFu}, true},
      {513, 0, {A0, A1, A2, A3, 0}, true},
      {514, 0xFFFFFFFFu, {A0, A1, A2, A3, 0xFFFFFFFFu}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "SignatureId " << r.sid << " s0 " << std::hex << r.s0);
    GuestCpuState* s = guest(r.sid, address((void*)hostWord));
    stack[0] = r.s0;
    callbackSeen = {};
    hostCallWithCallbacks(&entry);
    ASSERT_EQ(callbackSeen.calls, 1u);
    for (u32 i = 0; i < r.args.size(); i++) EXPECT_EQ(callbackSeen.args[i], r.args[i]) << "argument " << i;
    EXPECT_EQ(callbackSeen.runState, (u32)kRunHostCode) << "the call is marked";
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
    EXPECT_EQ(s->r[0], r.writesResult ? kHostResult : A0);
    EXPECT_EQ(s->r[1], A1) << "the guest's words are not changed";
  }
}

TEST_F(CallbackWrappers, AMissingHostFunctionGivesMinusOne) {
  for (u32 sid : {504u, 453u, 544u}) {
    SCOPED_TRACE(sid);
    GuestCpuState* s = guest(sid, 0);
    s->r[0] = 0;  // no record to patch for 453
    if (sid == 504) hostCallWithCallbacks(&entry);
    else if (sid == 453) hostCallPatchRecord(&entry);
    else hostCallPatchFunctionTable(&entry);
    EXPECT_EQ(callbackSeen.calls, 0u);
    EXPECT_EQ(s->r[0], 0xFFFFFFFFu);
    EXPECT_NE(logged().find("has no host function"), std::string::npos) << logged();
  }
}

struct RecordCase {
  u32 sid;
  u32 reg;     // the register that holds the record
  u32 offset;  // the callback word's byte offset
  u32 hostWords;
};

TEST_F(CallbackWrappers, PatchesTheRecordWordOnceInsideTheRegion) {
  const RecordCase rows[] = {{451, 3, 36, 4}, {453, 0, 40, 3}, {455, 3, 44, 4}};
  const u32 inRegion = GuestLibraryRegion.base + 0x1230;
  const u32 outside = GuestLibraryRegion.base + GuestLibraryRegion.size + 0x40;
  u32 record[16];
  for (const auto& r : rows) {
    for (u32 v : {inRegion, outside, 0u}) {
      SCOPED_TRACE(testing::Message() << "SignatureId " << r.sid << " word " << std::hex << v);
      for (u32& w : record) w = kUntouched;
      record[r.offset / 4] = v;
      u32 want = v == inRegion ? W(3, v) : v;
      for (u32 call = 0; call < 2; call++) {
        GuestCpuState* s = guest(r.sid, address((void*)hostWord));
        s->r[r.reg] = (u32)(uptr)record;
        callbackSeen = {};
        hostCallPatchRecord(&entry);
        ASSERT_EQ(callbackSeen.calls, 1u);
        EXPECT_EQ(record[r.offset / 4], want) << "call " << call;
        const u32 regs[4] = {A0, A1, A2, A3};
        for (u32 i = 0; i < r.hostWords; i++)
          EXPECT_EQ(callbackSeen.args[i], i == r.reg ? (u32)(uptr)record : regs[i]) << "argument " << i;
        EXPECT_EQ(callbackSeen.runState, (u32)kRunHostCode);
        EXPECT_EQ(s->r[0], kHostResult);
      }
      for (u32 i = 0; i < 16; i++)
        if (i != r.offset / 4) EXPECT_EQ(record[i], kUntouched) << "word " << i;
    }
  }
}

TEST_F(CallbackWrappers, NullAndUnreadableRecordsReachTheHostAsTheyAre) {
  u8* page = (u8*)mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  for (u32 record : {0u, (u32)(uptr)page}) {
    SCOPED_TRACE(record);
    GuestCpuState* s = guest(455, address((void*)hostWord));
    s->r[3] = record;
    hostCallPatchRecord(&entry);
    ASSERT_EQ(callbackSeen.calls, 1u);
    EXPECT_EQ(callbackSeen.args[3], record);
    EXPECT_EQ(s->r[0], kHostResult);
    callbackSeen = {};
  }
  munmap(page, 0x1000);
}

TEST_F(CallbackWrappers, APatchedReadOnlyPageKeepsItsProtection) {
  for (int prot : {PROT_READ, PROT_READ | PROT_WRITE}) {
    SCOPED_TRACE(prot);
    u32* record = (u32*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(record, MAP_FAILED);
    const u32 fn = GuestLibraryRegion.base + 0x2468;
    record[10] = fn;
    mprotect(record, 0x1000, prot);
    std::string before = mappingPermissions((u32)(uptr)record);
    GuestCpuState* s = guest(453, address((void*)hostWord));
    s->r[0] = (u32)(uptr)record;
    hostCallPatchRecord(&entry);
    EXPECT_EQ(record[10], W(3, fn));
    EXPECT_EQ(mappingPermissions((u32)(uptr)record), before);
    munmap(record, 0x1000);
  }
  u32 protection = 0;
  EXPECT_EQ(findMappingProtection(0, &protection), 0u) << "page 0 is not mapped";
}

// SignatureId 544: the record at r1 names the table by its word at byte
// 52. Each callback word of the table, by byte offset: a plain thunk of
// `count` words, or (mask set) a value thunk of `count` slots.
struct TableWordCase {
  u32 offset;
  u32 count;
  u32 mask;
};
const TableWordCase kTableWords[] = {
    {16, 4, 0}, {20, 1, 0}, {24, 5, 13}, {28, 9, 61}, {32, 9, 61}, {36, 10, 253}, {40, 1, 0}, {44, 4, 13}, {48, 1, 0},
};
constexpr u32 kTableBytes = 64;

// A record and its table in one page of their own: record at 0, table at
// 0x100. Every callback word of the table holds a guest function of the
// region, distinct per call of this (value thunks are made once per
// address), except the one at byte outsideAt (when not 0), which lies past
// the region; the other words hold kUntouched.
struct PatchedTable {
  u8* page;
  u32 first;      // the first function
  u32 outsideAt;  // 0 or the byte offset of the word outside the region
  u32 record() const { return (u32)(uptr)page; }
  u32* table() const { return (u32*)(page + 0x100); }
};
u32 outsideRegion() { return GuestLibraryRegion.base + GuestLibraryRegion.size + 0x40; }
PatchedTable makeTable(u32 firstFunction, u32 outsideAt = 0) {
  PatchedTable p = {nullptr, firstFunction, outsideAt};
  p.page = (u8*)mmap(nullptr, 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p.page == MAP_FAILED) return p;
  u32* record = (u32*)p.page;
  for (u32 i = 0; i < 16; i++) record[i] = kUntouched;
  record[13] = (u32)(uptr)p.table();
  for (u32 i = 0; i < kTableBytes / 4; i++) p.table()[i] = kUntouched;
  for (u32 i = 0; i < sizeof kTableWords / sizeof kTableWords[0]; i++) {
    u32 offset = kTableWords[i].offset;
    p.table()[offset / 4] = offset == outsideAt ? outsideRegion() : firstFunction + 0x10 * i;
  }
  return p;
}

// Whether the table holds the thunks of the functions makeTable put there.
void expectPatched(const PatchedTable& p) {
  for (u32 i = 0; i < sizeof kTableWords / sizeof kTableWords[0]; i++) {
    const TableWordCase& w = kTableWords[i];
    SCOPED_TRACE(testing::Message() << "table byte " << w.offset);
    u32 fn = p.first + 0x10 * i;
    u32 got = p.table()[w.offset / 4];
    if (w.offset == p.outsideAt) {
      EXPECT_EQ(got, outsideRegion()) << "a word outside the region stays";
      continue;
    }
    if (!w.mask) {
      EXPECT_EQ(got, W(w.count, fn));
      continue;
    }
    ASSERT_EQ(isInThunkPage(got), 1u) << std::hex << got;
    EXPECT_EQ(thunkGuestTarget(got), fn);
    EXPECT_EQ(*(const u32*)(uptr)(got + kValueThunkBodyOffset), (u32)(uptr)&callGuestFromThunk64);
    EXPECT_EQ(*(const u32*)(uptr)(got + kValueThunkCountOffset), w.count);
    EXPECT_EQ(*(const u32*)(uptr)(got + kValueThunkMaskOffset), w.mask);
  }
  for (u32 i = 0; i < kTableBytes / 4; i++)
    if (i < 4 || i >= 13) EXPECT_EQ(p.table()[i], kUntouched) << "table word " << i;
}

TEST_F(CallbackWrappers, PatchesTheFunctionTableOnce) {
  PatchedTable p = makeTable(GuestLibraryRegion.base + 0x40000, 48);
  ASSERT_NE(p.page, MAP_FAILED);
  std::vector<u32> firstThunks;
  for (u32 call = 0; call < 2; call++) {
    SCOPED_TRACE(call);
    GuestCpuState* s = guest(544, address((void*)hostWord));
    s->r[1] = p.record();
    callbackSeen = {};
    hostCallPatchFunctionTable(&entry);
    ASSERT_EQ(callbackSeen.calls, 1u);
    const u32 want[3] = {A0, p.record(), A2};
    for (u32 i = 0; i < 3; i++) EXPECT_EQ(callbackSeen.args[i], want[i]) << "argument " << i;
    EXPECT_EQ(callbackSeen.runState, (u32)kRunHostCode) << "the call is marked";
    EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunInRuntime);
    EXPECT_EQ(s->r[0], A0) << "no result is written";
    expectPatched(p);
    // The second call finds thunks and leaves them.
    std::vector<u32> now(p.table(), p.table() + kTableBytes / 4);
    if (call == 0) firstThunks = now;
    else EXPECT_EQ(now, firstThunks);
  }
  for (u32 i = 0; i < 16; i++)
    if (i != 13) EXPECT_EQ(((u32*)p.page)[i], kUntouched) << "record word " << i;
  munmap(p.page, 0x1000);
}

TEST_F(CallbackWrappers, FunctionTableWithoutARecordOrTable) {
  u8* none = (u8*)mmap(nullptr, 0x1000, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(none, MAP_FAILED);
  u32 record[16];
  for (u32& w : record) w = kUntouched;
  struct {
    const char* what;
    u32 r1;
    u32 tableWord;  // the record's word at 52 when r1 is the record above
  } rows[] = {
      {"a null record", 0, 0},
      {"an unreadable record", (u32)(uptr)none, 0},
      {"a null table", (u32)(uptr)record, 0},
      {"an unreadable table", (u32)(uptr)record, (u32)(uptr)none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    record[13] = r.tableWord;
    GuestCpuState* s = guest(544, address((void*)hostWord));
    s->r[1] = r.r1;
    callbackSeen = {};
    hostCallPatchFunctionTable(&entry);
    ASSERT_EQ(callbackSeen.calls, 1u) << "the host function gets the call as it is";
    EXPECT_EQ(callbackSeen.args[1], r.r1);
    EXPECT_EQ(callbackSeen.runState, (u32)kRunHostCode);
    EXPECT_EQ(s->r[0], A0);
    EXPECT_EQ(record[13], r.tableWord);
  }
  munmap(none, 0x1000);
}

TEST_F(CallbackWrappers, APatchedReadOnlyTableKeepsItsProtection) {
  u32 first = GuestLibraryRegion.base + 0x50000;
  for (int prot : {PROT_READ, PROT_READ | PROT_WRITE}) {
    SCOPED_TRACE(prot);
    PatchedTable p = makeTable(first);
    ASSERT_NE(p.page, MAP_FAILED);
    mprotect(p.page, 0x1000, prot);
    std::string before = mappingPermissions(p.record());
    GuestCpuState* s = guest(544, address((void*)hostWord));
    s->r[1] = p.record();
    hostCallPatchFunctionTable(&entry);
    expectPatched(p);
    EXPECT_EQ(mappingPermissions(p.record()), before);
    munmap(p.page, 0x1000);
    first += 0x1000;
  }
}

struct OptionCase {
  u32 code;
  u32 hostWords;
  std::vector<u32> block;  // wanted at the second argument; empty: r1 as it is
};

TEST_F(CallbackWrappers, SetOptionPassesItsWordsAndWrapsTheTables) {
  u32 table[11];
  for (u32 i = 0; i < 11; i++) table[i] = 0x00100000 + i * 0x10;
  auto t = [&](u32 i) { return table[i]; };
  const OptionCase rows[] = {
      {1, 1, {}},
      {5, 2, {}},
      {8, 4, {}},
      {13, 3, {}},
      {16, 3, {}},
      {4, 2, {W(1, t(0)), W(1, t(1)), W(2, t(2)), W(1, t(3)), W(1, t(4)), W(1, t(5)), W(1, t(6)), t(7)}},
      {10, 2, {W(0, t(0)), W(0, t(1)), W(1, t(2)), W(1, t(3)), W(1, t(4)), W(1, t(5)), W(1, t(6)), W(1, t(7)),
               W(1, t(8))}},
      {14, 2, {t(0), W(1, t(1)), W(1, t(2)), W(2, t(3)), W(2, t(4)), W(1, t(5)), W(3, t(6)), W(3, t(7)),
               W(4, t(8)), W(2, t(9)), W(1, t(10))}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    GuestCpuState* s = guest(516, address((void*)hostOption));
    s->r[0] = r.code;
    s->r[1] = (u32)(uptr)table;
    hostCallSetOption(&entry);
    ASSERT_EQ(callbackSeen.calls, 1u);
    EXPECT_EQ(callbackSeen.args[0], r.code);
    EXPECT_EQ(callbackSeen.runState, (u32)kRunInRuntime) << "the option call is not marked";
    EXPECT_EQ(s->r[0], kHostResult);
    if (r.block.empty()) {
      const u32 want[4] = {r.code, (u32)(uptr)table, A2, A3};
      for (u32 i = 1; i < r.hostWords; i++) EXPECT_EQ(callbackSeen.args[i], want[i]) << "argument " << i;
    } else {
      EXPECT_NE(callbackSeen.args[1], (u32)(uptr)table) << "a copy, not the guest table";
      for (u32 i = 0; i < r.block.size(); i++) EXPECT_EQ(callbackSeen.block[i], r.block[i]) << "block word " << i;
      EXPECT_EQ(table[1], 0x00100010u) << "the guest table stays";
    }
    callbackSeen = {};
  }
  // A table option without a table: the host gets the 0.
  GuestCpuState* s = guest(516, address((void*)hostOption));
  s->r[0] = 14;
  s->r[1] = 0;
  hostCallSetOption(&entry);
  ASSERT_EQ(callbackSeen.calls, 1u);
  EXPECT_EQ(callbackSeen.args[1], 0u);
}

u32 endingCode;
CallbackWrappers* endingFixture;

TEST_F(CallbackWrappers, UnsupportedOptionsStopWithMessage548) {
  for (u32 code : {0u, 12u, 17u}) {
    SCOPED_TRACE(code);
    sharedLog->used = 0;
    endingCode = code;
    endingFixture = this;
    int status = runInChild([]() -> int {
      GuestCpuState* s = endingFixture->guest(516, address((void*)hostOption));
      s->r[0] = endingCode;
      hostCallSetOption(&endingFixture->entry);
      return 1;
    });
    EXPECT_GE(status, 100) << "the wrapper came back";
    EXPECT_NE(logged().find("Unsupported feature (ID:0x10300224).\n"), std::string::npos) << logged();
  }
}

}  // namespace
