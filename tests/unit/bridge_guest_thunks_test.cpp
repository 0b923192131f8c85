// Guest thunks: what passes unchanged, one thunk per guest address of
// either kind, the slot's code and the questions about thunk addresses,
// counts past the limit, page protections, the second page and the growth
// of the pair table, and host calls through a thunk that run an ARM
// function (its arguments by the ARM rules, 64-bit ones and padding slots
// for a value thunk, its r0 and r1 back, the guest state kept, a thread
// attached on the way), and a guest branch to a thunk of either kind that
// goes on in the wrapped function.
#include <gtest/gtest.h>
#include <pthread.h>
#include <string.h>

#include <vector>

#include "bridge/native/guest_thunks.h"
#include "bridge/native/host_ranges.h"
#include "codecache/helper_segment.h"
#include "runtime/bridge_hooks.h"
#include "runtime/startup.h"
#include "tests/unit/guest_call_snippets.h"
#include "tests/unit/interp_harness.h"
#include "tests/unit/test_support.h"

namespace {

using namespace interp_harness;

// Guest addresses of no real function, far from anything the tests map.
constexpr u32 kFakeGuest = 0x50000000;

u32 wordAt(u32 address) {
  u32 v;
  memcpy(&v, (const void*)(uptr)address, 4);
  return v;
}

std::vector<GuestThunkPage*> pages() {
  std::vector<GuestThunkPage*> out;
  for (GuestThunkPage* p = guestThunkPages; p; p = p->next) out.push_back(p);
  return out;
}

class GuestThunks : public ::testing::Test {
 public:
  void SetUp() override {
    testAttachThread();
    static bool once;
    if (!once) {
      resetThunkTables();
      once = true;
    }
  }
};

TEST_F(GuestThunks, AddressesThatPassUnchanged) {
  insertHostRange(0x7A000000, 0x7A010000);
  u32 thunk = wrapGuestFunction(kFakeGuest + 0x10, 2);
  struct {
    const char* what;
    u32 address;
  } rows[] = {
      {"null", 0},
      {"host code", 0x7A000100},
      {"the code-cache area's start", codeCacheArea.base},
      {"the code-cache area's last byte", codeCacheArea.base + kCodeCacheAreaSize - 1},
      {"a thunk", thunk},
  };
  u32 countBefore = thunkPairTable.count;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(wrapGuestFunction(r.address, 3), r.address);
    EXPECT_EQ(wrapGuestFunctionWithValue(r.address, 5, 13), r.address) << "value kind";
  }
  EXPECT_EQ(thunkPairTable.count, countBefore) << "no thunk made for them";
  // Just past the code-cache area is guest code again.
  u32 past = codeCacheArea.base + kCodeCacheAreaSize;
  EXPECT_NE(wrapGuestFunction(past, 1), past);
}

TEST_F(GuestThunks, OneThunkPerAddressWhateverTheCount) {
  u32 a = wrapGuestFunction(kFakeGuest + 0x100, 2);
  u32 b = wrapGuestFunction(kFakeGuest + 0x100, 2);
  u32 c = wrapGuestFunction(kFakeGuest + 0x100, 4);
  u32 thumb = wrapGuestFunction(kFakeGuest + 0x101, 2);
  u32 other = wrapGuestFunction(kFakeGuest + 0x200, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c) << "a later count gets the first thunk";
  EXPECT_NE(a, thumb) << "the Thumb address is another function";
  EXPECT_NE(a, other);
  EXPECT_NE(thumb, other);
  // The first request's count is the one in the code.
  EXPECT_EQ(wordAt(a + kThunkCountOffset), 2u);
  // The hook answers the same.
  NativeBridgeHooks saved = nativeBridgeHooks;
  nativeBridgeHooks.wrapGuestFunction = wrapGuestFunction;
  EXPECT_EQ(wrapGuestFunctionHook(kFakeGuest + 0x100, 4), a);
  nativeBridgeHooks = saved;
}

TEST_F(GuestThunks, OneThunkPerAddressWhateverTheKind) {
  // A plain thunk first: a value request gets it unchanged.
  u32 plain = wrapGuestFunction(kFakeGuest + 0x500, 3);
  EXPECT_EQ(wrapGuestFunctionWithValue(kFakeGuest + 0x500, 4, 13), plain);
  EXPECT_EQ(wordAt(plain + kThunkBodyOffset), (u32)(uptr)&callGuestFromThunk);
  // A value thunk first: later value requests with other slots and plain
  // requests get it unchanged.
  u32 value = wrapGuestFunctionWithValue(kFakeGuest + 0x600, 5, 13);
  EXPECT_NE(value, plain);
  EXPECT_EQ(wrapGuestFunctionWithValue(kFakeGuest + 0x600, 5, 13), value);
  EXPECT_EQ(wrapGuestFunctionWithValue(kFakeGuest + 0x600, 9, 61), value);
  EXPECT_EQ(wrapGuestFunction(kFakeGuest + 0x600, 2), value);
  EXPECT_EQ(wordAt(value + kValueThunkCountOffset), 5u);
  EXPECT_EQ(wordAt(value + kValueThunkMaskOffset), 13u);
}

TEST_F(GuestThunks, SlotCodeAndTheQuestions) {
  u32 guest = kFakeGuest + 0x301;
  u32 t = wrapGuestFunction(guest, 6);
  const u8* code = (const u8*)(uptr)t;
  EXPECT_EQ(code[0], 0x54);
  EXPECT_EQ(code[1], 0x68);
  EXPECT_EQ(wordAt(t + kThunkCountOffset), 6u);
  EXPECT_EQ(code[6], 0x68);
  EXPECT_EQ(wordAt(t + kThunkGuestOffset), guest);
  EXPECT_EQ(code[11], 0x8D);
  EXPECT_EQ(code[12], 0x05);
  EXPECT_EQ(wordAt(t + kThunkBodyOffset), (u32)(uptr)&callGuestFromThunk);
  const u8 tail[] = {0xFF, 0xD0, 0x83, 0xC4, 0x0C, 0xC3};
  EXPECT_EQ(memcmp(code + 17, tail, sizeof tail), 0);
  EXPECT_EQ(thunkGuestTarget(t), guest);

  u32 valueGuest = kFakeGuest + 0x341;
  u32 v = wrapGuestFunctionWithValue(valueGuest, 10, 253);
  const u8* value = (const u8*)(uptr)v;
  for (u32 at : {1u, 6u, 11u}) EXPECT_EQ(value[at], 0x68) << "push imm32 at " << at;
  EXPECT_EQ(value[0], 0x54);
  EXPECT_EQ(wordAt(v + kValueThunkCountOffset), 10u);
  EXPECT_EQ(wordAt(v + kValueThunkMaskOffset), 253u);
  EXPECT_EQ(wordAt(v + kValueThunkGuestOffset), valueGuest);
  EXPECT_EQ(value[16], 0x8D);
  EXPECT_EQ(value[17], 0x05);
  EXPECT_EQ(wordAt(v + kValueThunkBodyOffset), (u32)(uptr)&callGuestFromThunk64);
  const u8 valueTail[] = {0xFF, 0xD0, 0x83, 0xC4, 0x10, 0xC3};
  EXPECT_EQ(memcmp(value + 22, valueTail, sizeof valueTail), 0);
  EXPECT_EQ(thunkGuestTarget(v), valueGuest) << "the word at 12, not at 7 (the mask)";
  EXPECT_EQ(isInThunkPage(v), 1u);

  GuestThunkPage* page = guestThunkPages;
  u32 base = (u32)(uptr)page;
  EXPECT_EQ((t - base - kThunkPageHeaderSize) % kThunkSlotSize, 0u) << "slots lie on the 32-byte grid";
  EXPECT_EQ(page->capacity, (s32)kThunkSlotsPerPage);
  struct {
    const char* what;
    u32 address;
    u32 inside;
  } rows[] = {
      {"the slot", t, 1},
      {"the slot's last byte", t + kThunkSlotSize - 1, 1},
      {"the page header", base, 1},
      {"the page's last byte", base + kThunkPageSize - 1, 1},
      {"just below the page", base - 1, 0},
      {"just past the page", base + kThunkPageSize, 0},
      {"null", 0, 0},
      {"the guest function", guest, 0},
      {"the body", (u32)(uptr)&callGuestFromThunk, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(isInThunkPage(r.address), r.inside);
  }
}

int (*const kOverLimit[])() = {
    []() -> int {
      wrapGuestFunction(kFakeGuest + 0x700, kMaxThunkArguments + 1);
      return 1;
    },
    []() -> int {
      wrapGuestFunctionWithValue(kFakeGuest + 0x704, kMaxThunkSlots + 1, 0);
      return 1;
    },
};

TEST_F(GuestThunks, CountsPastTheLimitStop) {
  for (auto fn : kOverLimit) EXPECT_GE(runInChild(fn), 100) << "the wrap came back";
}

TEST_F(GuestThunks, NoPageIsWritable) {
  wrapGuestFunction(kFakeGuest + 0x400, 1);
  wrapGuestFunction(kFakeGuest + 0x404, 1);
  for (GuestThunkPage* p : pages()) {
    u32 base = (u32)(uptr)p;
    for (u32 at : {base, base + 0x1000, base + kThunkPageSize - 1}) {
      SCOPED_TRACE(at);
      EXPECT_EQ(mappingPermissions(at), "r-xp");
    }
  }
}

TEST_F(GuestThunks, ManyThunksSpillToANewPageAndTheTableGrows) {
  u32 pagesBefore = (u32)pages().size();
  // More than two pages' worth and past the first 512 pairs.
  std::vector<u32> thunks;
  for (u32 i = 0; i < 600; i++) thunks.push_back(wrapGuestFunction(kFakeGuest + 0x10000 + 4 * i, 2));
  std::vector<GuestThunkPage*> now = pages();
  ASSERT_GE(now.size(), pagesBefore + 2);
  EXPECT_GE(thunkPairTable.capacity, 1024u);
  for (size_t k = 1; k < now.size(); k++) EXPECT_EQ(now[k]->used, now[k]->capacity) << "older pages are full";
  for (u32 i = 0; i < 600; i++) {
    SCOPED_TRACE(i);
    u32 guest = kFakeGuest + 0x10000 + 4 * i;
    ASSERT_EQ(isInThunkPage(thunks[i]), 1u);
    ASSERT_EQ(thunkGuestTarget(thunks[i]), guest);
    ASSERT_EQ(wrapGuestFunction(guest, 5), thunks[i]);
  }
  for (GuestThunkPage* p : now) EXPECT_EQ(mappingPermissions((u32)(uptr)p), "r-xp");
}

// ---------------------------------------------------------------- host calls


typedef u64 (*SixWords)(u32, u32, u32, u32, u32, u32);
typedef u64 (*TwoWords)(u32, u32);

class ThunkCalls : public GuestThunks {
 public:
  void SetUp() override {
    GuestThunks::SetUp();
    prepareHarness();
    recorded = loadRecorderAndCaller("thunk");
  }
  u32* recorded;
};

TEST_F(ThunkCalls, ArgumentsResultAndStateKept) {
  u32 thunk = wrapGuestFunction(kCodeBase, 6);
  GuestCpuState* s = currentGuestState();
  for (u32 i = 0; i < 13; i++) s->r[i] = 0xC0DE0000 + i;
  s->r[13] = kStackTop - 0x100;
  ThreadBlock* b = currentThreadBlock();
  b->runState = kRunHostCode;
  GuestCpuState before;
  memcpy(&before, s, sizeof before);

  u64 r = ((SixWords)(uptr)thunk)(0x10, 0x20, 0x30, 0x40, 0x50, 0x60);
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ((u32)r, 0x30u) << "r0";
  EXPECT_EQ((u32)(r >> 32), 0x77u) << "r1";
  const u32 want[] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, kStackTop - 0x100 - 8};
  for (u32 i = 0; i < 7; i++) EXPECT_EQ(recorded[i], want[i]) << "word " << i;
  // Everything as before but r0, which holds the result.
  before.r[0] = 0x30;
  EXPECT_EQ(memcmp(&before, s, sizeof before), 0);
  EXPECT_EQ(b->runState, (u32)kRunHostCode);
}

TEST_F(ThunkCalls, ArgumentCounts) {
  // The same function behind thunks of other counts: each takes only its
  // own words, the rest of r0-r3 keep the caller's values.
  const u32 counts[] = {0, 2, 4, 5, 8};
  for (u32 count : counts) {
    SCOPED_TRACE(count);
    // A function address of its own per count: a copy of the recorder.
    u32 at = kCodeBase + 0x800 + 0x100 * count;
    memcpy((void*)(uptr)at, kRecorder, sizeof kRecorder);
    invalidateCodeRange(at, at + sizeof kRecorder);
    u32 thunk = wrapGuestFunction(at, count);
    GuestCpuState* s = currentGuestState();
    for (u32 i = 0; i < 4; i++) s->r[i] = 0xAA00 + i;
    s->r[13] = kStackTop - 0x200;
    u32 sp = s->r[13];
    memset(recorded, 0, 32);
    typedef u64 (*EightWords)(u32, u32, u32, u32, u32, u32, u32, u32);
    ((EightWords)(uptr)thunk)(1, 2, 3, 4, 5, 6, 7, 8);
    u32 stacked = count > 4 ? count - 4 : 0;
    for (u32 i = 0; i < 4; i++) EXPECT_EQ(recorded[i], i < count ? i + 1 : 0xAA00 + i) << "r" << i;
    EXPECT_EQ(recorded[6], sp - 4 * stacked) << "r13";
    if (stacked) EXPECT_EQ(recorded[4], 5u);
    if (stacked > 1) EXPECT_EQ(recorded[5], 6u);
    EXPECT_EQ(currentGuestState()->r[13], sp);
  }
}

// At kCodeBase + 0x1800: stores r0-r3, the six words at sp and sp itself
// in the data area and returns 0x55.
const u32 kStackRecorder[] = {
    0xE300C000,  // movw r12, #0
    0xE343C010,  // movt r12, #0x3010
    0xE88C000F,  // stm r12, {r0-r3}
    0xE28CC010,  // add r12, r12, #16
    0xE89D000F,  // ldm sp, {r0-r3}
    0xE88C000F,  // stm r12, {r0-r3}
    0xE59D0010,  // ldr r0, [sp, #16]
    0xE59D1014,  // ldr r1, [sp, #20]
    0xE58C0010,  // str r0, [r12, #16]
    0xE58C1014,  // str r1, [r12, #20]
    0xE58CD018,  // str sp, [r12, #24]
    0xE3A00055,  // mov r0, #0x55
    0xE12FFF1E,  // bx lr
};
constexpr u32 kKept = 0xAA00;     // r(i) that keeps its value holds kKept + i
constexpr u32 kAnyWord = 0xFFFFFFFF;  // a stack gap whose contents do not matter
constexpr u32 kAboveSp = 0x5EED0000;  // the caller's stack words at and above r13

struct ValueCallCase {
  const char* what;
  u32 count;
  u32 mask;
  u32 regs[4];               // host word index, or kKept for a padding register
  std::vector<u32> stacked;  // host word indexes from the new r13 up, or kAnyWord
  u32 below;                 // bytes the stacked area takes below the caller's r13
};

// A copy of the stack recorder at its own address (one thunk per address),
// wrapped as a value thunk.
u32 valueRecorder(u32 index, u32 count, u32 mask) {
  u32 at = kCodeBase + 0x1800 + 0x100 * index;
  memcpy((void*)(uptr)at, kStackRecorder, sizeof kStackRecorder);
  invalidateCodeRange(at, at + sizeof kStackRecorder);
  return wrapGuestFunctionWithValue(at, count, mask);
}

// Host word k of the calls below.
constexpr u32 host(u32 k) { return 0x1000 + 0x111 * k; }

TEST_F(ThunkCalls, ValueThunksSpreadHostWordsOverTheSlots) {
  const ValueCallCase rows[] = {
      {"no slots", 0, 0, {kKept, kKept, kKept, kKept}, {}, 0},
      {"a 64-bit argument in r0:r1", 2, 3, {0, 1, kKept, kKept}, {}, 0},
      {"a word, padding, a 64-bit argument in r2:r3", 4, 13, {0, kKept, 1, 2}, {}, 0},
      {"the same and a word on the stack", 5, 13, {0, kKept, 1, 2}, {3}, 8},
      {"two 64-bit arguments, two words, one word", 9, 61, {0, kKept, 1, 2}, {3, 4, 5, 6, 7}, 24},
      {"three 64-bit arguments, two words", 10, 253, {0, kKept, 1, 2}, {3, 4, 5, 6, 7, 8}, 24},
      {"32-bit words only", 6, 0, {0, 1, 2, 3}, {4, 5}, 8},
      {"a stacked word with padding, then a 64-bit one 8-aligned", 8, 0xD0, {0, 1, 2, 3}, {4, kAnyWord, 5, 6},
       16},
  };
  typedef u64 (*TenWords)(u32, u32, u32, u32, u32, u32, u32, u32, u32, u32);
  for (u32 i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    const ValueCallCase& r = rows[i];
    SCOPED_TRACE(r.what);
    u32 thunk = valueRecorder(i, r.count, r.mask);
    GuestCpuState* s = currentGuestState();
    for (u32 k = 0; k < 4; k++) s->r[k] = kKept + k;
    s->r[13] = kStackTop - 0x200;
    u32 sp = s->r[13];
    u32* above = (u32*)(uptr)sp;
    for (u32 k = 0; k < 8; k++) above[k] = kAboveSp + k;
    GuestCpuState before;
    memcpy(&before, s, sizeof before);
    memset(recorded, 0, 44);

    u64 result = ((TenWords)(uptr)thunk)(host(0), host(1), host(2), host(3), host(4), host(5), host(6), host(7),
                                         host(8), host(9));
    EXPECT_EQ(caughtSignal, 0);
    EXPECT_EQ((u32)result, 0x55u);
    for (u32 k = 0; k < 4; k++)
      EXPECT_EQ(recorded[k], r.regs[k] == kKept ? kKept + k : host(r.regs[k])) << "r" << k;
    EXPECT_EQ(recorded[10], sp - r.below) << "r13";
    EXPECT_EQ(recorded[10] % 8, 0u) << "the area starts 8-aligned";
    for (u32 k = 0; k < r.stacked.size(); k++)
      if (r.stacked[k] != kAnyWord) EXPECT_EQ(recorded[4 + k], host(r.stacked[k])) << "stack word " << k;
    for (u32 k = 0; k < 8; k++) EXPECT_EQ(above[k], kAboveSp + k) << "caller's stack word " << k;
    before.r[0] = 0x55;
    EXPECT_EQ(memcmp(&before, s, sizeof before), 0) << "the guest state is kept";
  }
}

// The host compiler's own layout of a 64-bit argument (two words, low
// first, no padding) reaches the guest as the ARM rules want it.
TEST_F(ThunkCalls, ValueThunkWithA64BitHostArgument) {
  typedef u64 (*WordAndValue)(u32, u64, u32);
  const u64 x = 0x0123456789ABCDEFull;
  for (u32 count : {4u, 5u}) {
    SCOPED_TRACE(count);
    u32 thunk = valueRecorder(0x10 + count, count, 13);
    GuestCpuState* s = currentGuestState();
    for (u32 k = 0; k < 4; k++) s->r[k] = kKept + k;
    s->r[13] = kStackTop - 0x200;
    memset(recorded, 0, 44);
    ((WordAndValue)(uptr)thunk)(0x7000, x, 0x4444);
    EXPECT_EQ(recorded[0], 0x7000u) << "r0 = p";
    EXPECT_EQ(recorded[1], kKept + 1) << "r1 is padding";
    EXPECT_EQ(recorded[2], (u32)x) << "r2 = low half";
    EXPECT_EQ(recorded[3], (u32)(x >> 32)) << "r3 = high half";
    if (count == 5) EXPECT_EQ(recorded[4], 0x4444u) << "the fourth host word at r13";
    else EXPECT_EQ(recorded[10], kStackTop - 0x200) << "nothing stacked";
  }
}

u64 threadResult;
u32 threadRunState;
void* callOnNewThread(void* thunk) {
  threadResult = ((TwoWords)(uptr)thunk)(0x1000, 0x234);
  threadRunState = currentThreadBlock()->runState;
  return nullptr;
}

TEST_F(ThunkCalls, HostThreadWithoutBlockIsAttached) {
  u32 thunk = wrapGuestFunction(kCodeBase, 6);
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, callOnNewThread, (void*)(uptr)thunk), 0);
  pthread_join(t, nullptr);
  EXPECT_EQ(threadResult, 0x1234u | (0x77ull << 32));
  EXPECT_EQ(recorded[0], 0x1000u);
  EXPECT_EQ(recorded[1], 0x234u);
  EXPECT_EQ(threadRunState, (u32)kRunHostCode);
}

// A converter that swaps r0 and r1 and rewrites the first stacked word.
void swapAndMark(GuestCpuState* s) {
  u32 t = s->r[0];
  s->r[0] = s->r[1];
  s->r[1] = t;
  *(u32*)(uptr)s->r[13] = 0xC0C0;
}

TEST_F(ThunkCalls, ConverterRewritesTheArgumentsBeforeTheCall) {
  EXPECT_EQ(wrapGuestFunctionWithConverter(0, (u32)(uptr)&swapAndMark, 6), 0u) << "no guest function";
  EXPECT_EQ(wrapGuestFunctionWithConverter(kCodeBase + 0x3800, 0, 6), 0u) << "no converter";
  u32 at = kCodeBase + 0x3800;
  memcpy((void*)(uptr)at, kRecorder, sizeof kRecorder);
  invalidateCodeRange(at, at + sizeof kRecorder);
  u32 thunk = wrapGuestFunctionWithConverter(at, (u32)(uptr)&swapAndMark, 6);
  ASSERT_NE(thunk, 0u);
  EXPECT_EQ(thunkGuestTarget(thunk), at);
  EXPECT_EQ(wrapGuestFunction(at, 2), thunk) << "one thunk per address";
  EXPECT_EQ(wordAt(thunk + kConverterThunkConverterOffset), (u32)(uptr)&swapAndMark);
  GuestCpuState* s = currentGuestState();
  s->r[13] = kStackTop - 0x100;
  currentThreadBlock()->runState = kRunHostCode;
  u32 sp = s->r[13];
  u64 r = ((SixWords)(uptr)thunk)(0x10, 0x20, 0x30, 0x40, 0x50, 0x60);
  EXPECT_EQ(caughtSignal, 0);
  EXPECT_EQ((u32)r, 0x30u) << "r0 + r1 of the converted arguments";
  const u32 want[] = {0x20, 0x10, 0x30, 0x40, 0xC0C0, 0x60};
  for (u32 i = 0; i < 6; i++) EXPECT_EQ(recorded[i], want[i]) << "word " << i;
  EXPECT_EQ(s->r[13], sp);
  EXPECT_EQ(currentThreadBlock()->runState, (u32)kRunHostCode);
}

TEST_F(ThunkCalls, GuestBranchToAThunkGoesOnInTheFunction) {
  NativeBridgeHooks saved = nativeBridgeHooks;
  nativeBridgeHooks.isInThunkPage = isInThunkPage;
  nativeBridgeHooks.thunkGuestTarget = thunkGuestTarget;
  // Copies of the recorder behind a value thunk (its guest address at
  // another offset of the slot) and a converter thunk.
  u32 valueTarget = kCodeBase + 0x3000, converterTarget = kCodeBase + 0x3800;
  for (u32 at : {valueTarget, converterTarget}) {
    memcpy((void*)(uptr)at, kRecorder, sizeof kRecorder);
    invalidateCodeRange(at, at + sizeof kRecorder);
  }
  struct {
    const char* what;
    u32 thunk;
  } rows[] = {
      {"plain", wrapGuestFunction(kCodeBase, 6)},
      {"value", wrapGuestFunctionWithValue(valueTarget, 4, 13)},
      {"converter", wrapGuestFunctionWithConverter(converterTarget, (u32)(uptr)&swapAndMark, 2)},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    memset(recorded, 0, 32);
    runCallerWith(r.thunk);
    GuestCpuState* s = currentGuestState();
    EXPECT_EQ(caughtSignal, 0);
    EXPECT_EQ(s->r[0], 12u) << "5 + 6, then 1 after the return";
    EXPECT_EQ(recorded[0], 5u);
    EXPECT_EQ(recorded[1], 6u);
  }
  nativeBridgeHooks = saved;
}

}  // namespace
