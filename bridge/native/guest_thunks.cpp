#include "bridge/native/guest_thunks.h"

#include <emmintrin.h>

#include "bridge/native/class_bridge.h"
#include "bridge/native/host_ranges.h"
#include "codecache/helper_segment.h"
#include "runtime/heap.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "runtime/runloop.h"
#include "runtime/startup.h"
#include "runtime/syscall.h"
#include "runtime/thread_block.h"
#include "runtime/threads.h"

GuestThunkPage* guestThunkPages;
ThunkPairTable thunkPairTable;

namespace {

// Page protections. A thunk page is never left writable and executable:
// a new page is mapped read-write, gets its header and first slot, and
// becomes read-execute before anything can reach it. A later slot of the
// same page opens a write window over the page while the lock holder fills
// it, and closes it before the thunk is published. The window keeps the
// page executable because other threads may be running the page's earlier
// thunks at that moment; where the system refuses writable and executable
// memory the window is read-write only, and such a caller would fault for
// the few instructions it lasts.
enum : u32 {
  kThunkPageCode = kProtRead | kProtExec,
  kThunkPageWindow = kProtRead | kProtWrite | kProtExec,
  kThunkPageFill = kProtRead | kProtWrite,
  kNoThunkPageCode = 440,  // the page that cannot be mapped
};

const u8 kPlainThunkTemplate[kPlainThunkSize] = {
    0x54,                          // push esp
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push argument count
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push guest function
    0x8D, 0x05, 0x0D, 0xF0, 0xAD, 0xDE,  // lea eax, [callGuestFromThunk]
    0xFF, 0xD0,                    // call eax
    0x83, 0xC4, 0x0C,              // add esp, 12
    0xC3,                          // ret
};

const u8 kValueThunkTemplate[kValueThunkSize] = {
    0x54,                          // push esp
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push slot count
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push slot mask
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push guest function
    0x8D, 0x05, 0x0D, 0xF0, 0xAD, 0xDE,  // lea eax, [callGuestFromThunk64]
    0xFF, 0xD0,                    // call eax
    0x83, 0xC4, 0x10,              // add esp, 16
    0xC3,                          // ret
};

const u8 kConverterThunkTemplate[kConverterThunkSize] = {
    0x54,                          // push esp
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push argument count
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push guest function
    0x68, 0x0D, 0xF0, 0xAD, 0xDE,  // push converter
    0x8D, 0x05, 0x0D, 0xF0, 0xAD, 0xDE,  // lea eax, [callGuestFromConverterThunk]
    0xFF, 0xD0,                    // call eax
    0x83, 0xC4, 0x10,              // add esp, 16
    0xC3,                          // ret
};

// One kind of thunk as a slot gets it: its template and the words patched
// into the copy.
struct ThunkPatch {
  u32 offset;
  u32 value;
};
enum : u32 { kMaxThunkPatches = 4 };
struct ThunkCode {
  const u8* bytes;
  u32 size;
  u32 patchCount;
  ThunkPatch patches[kMaxThunkPatches];
};

VM_INLINE LockWord* thunkLock() { return systemLock(kLockGuestThunks); }

VM_INLINE void putWord(u8* at, u32 v) { rtMemcpy(at, &v, 4); }

VM_INLINE bool inCodeCacheArea(u32 a) { return codeCacheArea.base != 0 && a - codeCacheArea.base < kCodeCacheAreaSize; }

// The pair of a guest address, or 0. The caller holds the lock.
u32 findThunk(u32 guest) {
  for (u32 i = 0; i < thunkPairTable.count; i++)
    if (thunkPairTable.pairs[i].guest == guest) return thunkPairTable.pairs[i].thunk;
  return 0;
}

// Room for one more pair: the array grows by 512 pairs, zeroed, the pairs
// copied over and the old array freed. A table that start-up did not set
// up gets its first array here.
void reservePair() {
  ThunkPairTable& t = thunkPairTable;
  if (t.count < t.capacity) return;
  u32 capacity = t.capacity + kThunkPairGrowth;
  ThunkPair* pairs = (ThunkPair*)runtimeAlloc(capacity * sizeof(ThunkPair));
  if (!pairs) fatalStop();
  rtMemset(pairs, 0, capacity * sizeof(ThunkPair));
  if (t.pairs) {
    rtMemcpy(pairs, t.pairs, t.count * sizeof(ThunkPair));
    runtimeFree(t.pairs);
  }
  t.pairs = pairs;
  t.capacity = capacity;
}

// A new page, read-write until its first slot is filled. Not yet on the
// list.
GuestThunkPage* mapThunkPage() {
  u32 a = sysMmap(0, kThunkPageSize, kThunkPageFill, kMapPrivate | kMapAnonymous, -1, 0);
  if (a == (u32)-1) {
    futexUnlock(thunkLock());
    logPrintf(kFatal001, kNoThunkPageCode);
    fatalStop();
  }
  GuestThunkPage* p = (GuestThunkPage*)(uptr)a;
  p->next = guestThunkPages;
  p->used = 0;
  p->capacity = kThunkSlotsPerPage;
  return p;
}

// Steps 3 and 4 of a wrap under the lock: the next free slot, filled; a
// full or missing newest page gives way to a new one, which goes on the
// list (by one word store) only once it is read-execute.
u32 makeThunk(const ThunkCode& code) {
  GuestThunkPage* p = guestThunkPages;
  bool fresh = !p || p->used >= p->capacity;
  if (fresh) {
    p = mapThunkPage();
  } else if (isSyscallError(sysMprotect((uptr)p, kThunkPageSize, kThunkPageWindow))) {
    sysMprotect((uptr)p, kThunkPageSize, kThunkPageFill);
  }
  u8* slot = p->slots[p->used];
  rtMemcpy(slot, code.bytes, code.size);
  for (u32 i = 0; i < code.patchCount; i++) putWord(slot + code.patches[i].offset, code.patches[i].value);
  p->used++;
  sysMprotect((uptr)p, kThunkPageSize, kThunkPageCode);
  if (fresh) __atomic_store_n(&guestThunkPages, p, __ATOMIC_RELEASE);
  return (u32)(uptr)slot;
}

// What every kind leaves as it is: null, host code and thunks (class-method
// thunks too) are host-callable already; the code-cache area holds
// translated code and the helper segment's copy.
bool hostCallableAlready(u32 target) {
  return target == 0 || isHostCodeAddress(target) || inCodeCacheArea(target) || isInThunkPage(target) ||
         isClassMethodThunk(target);
}

// The thunk of the address: the first one made for it, of whatever kind,
// or a new one from code.
u32 thunkFor(u32 target, const ThunkCode& code) {
  futexLock(thunkLock());
  u32 thunk = findThunk(target);
  if (!thunk) {
    reservePair();
    thunk = makeThunk(code);
    // The thunk is complete before its pair can be found.
    ThunkPair* pair = &thunkPairTable.pairs[thunkPairTable.count];
    pair->guest = target;
    pair->thunk = thunk;
    __atomic_store_n(&thunkPairTable.count, thunkPairTable.count + 1, __ATOMIC_RELEASE);
  }
  futexUnlock(thunkLock());
  return thunk;
}

// What a body keeps of the thread's guest state across the nested run.
// It lives in the body's own (realigned) host frame: a call through a
// thunk allocates nothing, and every level of a recursive host-guest-host
// call has its own.
struct ThunkCallFrame {
  alignas(16) GuestCpuState saved;
  ThreadBlock* block;
  GuestCpuState* s;
  ThreadRuntimeArea* area;
  u32 previousRunState;
  u32 savedSp;
  u32 savedCurrentBlock;
};

// The whole guest state, 16 bytes at a time (the save and the restore run
// around every callback). Both sides are 16-byte aligned in practice (the
// block's state at block byte 0x30, the frame's copy by its alignment);
// the unaligned forms cost nothing more on aligned data.
static_assert(sizeof(GuestCpuState) % 16 == 0, "the state copies in 16-byte units");
VM_INLINE void copyGuestState(GuestCpuState* to, const GuestCpuState* from) {
  __m128i* d = (__m128i*)to;
  const __m128i* s = (const __m128i*)from;
  for (u32 i = 0; i < sizeof(GuestCpuState) / 16; i++) _mm_storeu_si128(d + i, _mm_loadu_si128(s + i));
}

void enterThunkCall(ThunkCallFrame& f) {
  // A host thread that never ran guest code gets its block, guest stack
  // and state here (RunState 3 again afterwards).
  f.previousRunState = attachHostThread();
  f.block = currentThreadBlock();
  f.s = currentGuestState();
  f.area = currentRuntimeArea();
  copyGuestState(&f.saved, f.s);
  f.savedSp = f.s->r[13];
  f.savedCurrentBlock = f.area->currentBlock;
}

// Runs the guest function with the arguments in place, to the return
// trap, and gives the thread its state back with r0 as the result.
u64 runAndLeaveThunkCall(ThunkCallFrame& f, u32 function) {
  GuestCpuState* s = f.s;
  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = function;  // bit 0 selects Thumb
  s->pcSplit = 0;
  runGuest();  // back at the return trap, ExitReason 10: one level

  u64 result = (u64)s->r[0] | ((u64)s->r[1] << 32);
  copyGuestState(s, &f.saved);
  f.area->onHostStack = 1;
  s->r[0] = (u32)result;
  f.area->currentBlock = f.savedCurrentBlock;
  s->r[13] = f.savedSp;
  f.block->runState = f.previousRunState;
  return result;
}

// ARM rules for count plain words: words 0 to 3 in r0 to r3, the rest on
// the guest stack with word 4 at the new r13 (4 bytes each, nothing
// realigned).
void placePlainArguments(GuestCpuState* s, const u32* host, u32 count) {
  for (u32 k = count; k > 4; k--) {
    s->r[13] -= 4;
    *(u32*)(uptr)s->r[13] = host[k - 1];
  }
  for (u32 k = 0; k < count && k < 4; k++) s->r[k] = host[k];
}

VM_INLINE u32 slotPair(u32 mask, u32 slot) { return (mask >> slot) & 3; }

// The stacked slots of a value call (slot 4 on), laid out from byte 0 of
// their area and stored there when area is not null; next is the first
// host word they take. Gives the area's size in bytes. A 64-bit pair goes
// to the next multiple of 8 in the area; a padding slot takes no room,
// since the next 64-bit value's rounding makes whatever gap it needs.
u32 layStackedSlots(const u32* host, u32 next, u32 mask, u32 count, u8* area) {
  u32 at = 0;
  auto put = [&](u32 word) {
    if (area) rtMemcpy(area + at, &word, 4);
    at += 4;
  };
  for (u32 j = 4; j < count;) {
    if (j + 1 == count) {
      put(host[next++]);
      j++;
      continue;
    }
    u32 pair = slotPair(mask, j);
    if (pair == kSlotPairValue) at = (at + 7) & ~7u;
    put(host[next++]);
    if (pair != kSlotPairPadded) put(host[next++]);
    j += 2;
  }
  return at;
}

}  // namespace

void resetThunkTables() {
  ThunkPair* pairs = (ThunkPair*)runtimeAlloc(kThunkPairGrowth * sizeof(ThunkPair));
  if (pairs) rtMemset(pairs, 0, kThunkPairGrowth * sizeof(ThunkPair));
  thunkPairTable.pairs = pairs;
  thunkPairTable.count = 0;
  thunkPairTable.capacity = pairs ? (u32)kThunkPairGrowth : 0u;
}

u32 wrapGuestFunction(u32 target, u32 argumentCount) {
  if (argumentCount > kMaxThunkArguments) fatalStop();
  if (hostCallableAlready(target)) return target;
  const ThunkCode code = {kPlainThunkTemplate,
                          kPlainThunkSize,
                          3,
                          {{kThunkCountOffset, argumentCount},
                           {kThunkGuestOffset, target},
                           {kThunkBodyOffset, (u32)(uptr)&callGuestFromThunk}}};
  return thunkFor(target, code);
}

u32 wrapGuestFunctionWithValue(u32 target, u32 slotCount, u32 slotMask) {
  if (slotCount > kMaxThunkSlots) fatalStop();
  if (hostCallableAlready(target)) return target;
  const ThunkCode code = {kValueThunkTemplate,
                          kValueThunkSize,
                          4,
                          {{kValueThunkCountOffset, slotCount},
                           {kValueThunkMaskOffset, slotMask},
                           {kValueThunkGuestOffset, target},
                           {kValueThunkBodyOffset, (u32)(uptr)&callGuestFromThunk64}}};
  return thunkFor(target, code);
}

u32 wrapGuestFunctionWithConverter(u32 target, u32 converter, u32 argumentCount) {
  if (!target || !converter) return 0;
  const ThunkCode code = {kConverterThunkTemplate,
                          kConverterThunkSize,
                          4,
                          {{kConverterThunkCountOffset, argumentCount},
                           {kConverterThunkGuestOffset, target},
                           {kConverterThunkConverterOffset, converter},
                           {kConverterThunkBodyOffset, (u32)(uptr)&callGuestFromConverterThunk}}};
  return thunkFor(target, code);
}

// No lock: pages are only added at the head, complete, by one store.
u32 isInThunkPage(u32 address) {
  for (GuestThunkPage* p = __atomic_load_n(&guestThunkPages, __ATOMIC_ACQUIRE); p; p = p->next)
    if (address - (u32)(uptr)p < kThunkPageSize) return 1;
  return 0;
}

u32 thunkGuestTarget(u32 thunk) {
  u32 body, v;
  rtMemcpy(&body, (const void*)(uptr)(thunk + kValueThunkBodyOffset), 4);
  u32 at = body == (u32)(uptr)&callGuestFromThunk64 ? kValueThunkGuestOffset : kThunkGuestOffset;
  rtMemcpy(&v, (const void*)(uptr)(thunk + at), 4);
  return v;
}

// Entered from a thunk with whatever stack its host caller had: the frame
// is realigned for the saved state.
__attribute__((force_align_arg_pointer)) u64 callGuestFromThunk(u32 function, u32 argumentCount, u32 hostSp) {
  if (argumentCount > kMaxThunkArguments) fatalStop();
  ThunkCallFrame f;
  enterThunkCall(f);
  placePlainArguments(f.s, (const u32*)(uptr)(hostSp + 4), argumentCount);
  return runAndLeaveThunkCall(f, function);
}

__attribute__((force_align_arg_pointer)) u64 callGuestFromConverterThunk(u32 converter, u32 function,
                                                                         u32 argumentCount, u32 hostSp) {
  if (argumentCount > kMaxThunkArguments) fatalStop();
  ThunkCallFrame f;
  enterThunkCall(f);
  placePlainArguments(f.s, (const u32*)(uptr)(hostSp + 4), argumentCount);
  ((ThunkArgumentConverter)(uptr)converter)(f.s);
  return runAndLeaveThunkCall(f, function);
}

// The ARM procedure call rules for 64-bit arguments, which the host's
// stack convention does not have: a 64-bit value takes an even register
// pair (r0:r1 or r2:r3) or an 8-byte aligned stack place, and the register
// or slot skipped to get there is padding the caller never fills. The mask
// says where those are, so the host words (packed, 4 bytes each) can be
// spread over the slots.
__attribute__((force_align_arg_pointer)) u64 callGuestFromThunk64(u32 function, u32 slotMask, u32 slotCount,
                                                                  u32 hostSp) {
  if (slotCount > kMaxThunkSlots) fatalStop();
  ThunkCallFrame f;
  enterThunkCall(f);
  GuestCpuState* s = f.s;
  const u32* host = (const u32*)(uptr)(hostSp + 4);

  // Registers: each pair of slots takes two host words, or one when it is
  // a 32-bit argument with padding (the padding register keeps its value)
  // or when it is the last slot.
  u32 registers = slotCount < 4 ? slotCount : 4;
  u32 next = 0;
  for (u32 j = 0; j < registers;) {
    s->r[j] = host[next++];
    if (j + 1 < registers && slotPair(slotMask, j) != kSlotPairPadded) s->r[j + 1] = host[next++];
    j += 2;
  }
  // The rest below the guest's r13, from an 8-byte aligned start, so that
  // nothing at or above the caller's r13 is written.
  if (slotCount > 4) {
    u32 size = layStackedSlots(host, next, slotMask, slotCount, nullptr);
    s->r[13] = (s->r[13] - size) & ~7u;
    layStackedSlots(host, next, slotMask, slotCount, (u8*)(uptr)s->r[13]);
  }
  return runAndLeaveThunkCall(f, function);
}
