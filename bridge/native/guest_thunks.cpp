#include "bridge/native/guest_thunks.h"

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

void fillPlainThunk(u8* slot, u32 guest, u32 argumentCount) {
  rtMemcpy(slot, kPlainThunkTemplate, kPlainThunkSize);
  putWord(slot + kThunkCountOffset, argumentCount);
  putWord(slot + kThunkGuestOffset, guest);
  putWord(slot + kThunkBodyOffset, (u32)(uptr)&callGuestFromThunk);
}

// Steps 3 and 4 of a wrap under the lock: the next free slot, filled; a
// full or missing newest page gives way to a new one, which goes on the
// list (by one word store) only once it is read-execute.
u32 makePlainThunk(u32 guest, u32 argumentCount) {
  GuestThunkPage* p = guestThunkPages;
  bool fresh = !p || p->used >= p->capacity;
  if (fresh) {
    p = mapThunkPage();
  } else if (isSyscallError(sysMprotect((uptr)p, kThunkPageSize, kThunkPageWindow))) {
    sysMprotect((uptr)p, kThunkPageSize, kThunkPageFill);
  }
  u8* slot = p->slots[p->used];
  fillPlainThunk(slot, guest, argumentCount);
  p->used++;
  sysMprotect((uptr)p, kThunkPageSize, kThunkPageCode);
  if (fresh) __atomic_store_n(&guestThunkPages, p, __ATOMIC_RELEASE);
  return (u32)(uptr)slot;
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
  // Host code and thunks (class-method thunks too) are host-callable as
  // they stand; the code-cache area holds translated code and the helper
  // segment's copy.
  if (target == 0 || isHostCodeAddress(target) || inCodeCacheArea(target) || isInThunkPage(target) ||
      isClassMethodThunk(target))
    return target;
  futexLock(thunkLock());
  u32 thunk = findThunk(target);
  if (!thunk) {
    reservePair();
    thunk = makePlainThunk(target, argumentCount);
    // The thunk is complete before its pair can be found.
    ThunkPair* pair = &thunkPairTable.pairs[thunkPairTable.count];
    pair->guest = target;
    pair->thunk = thunk;
    __atomic_store_n(&thunkPairTable.count, thunkPairTable.count + 1, __ATOMIC_RELEASE);
  }
  futexUnlock(thunkLock());
  return thunk;
}

// No lock: pages are only added at the head, complete, by one store.
u32 isInThunkPage(u32 address) {
  for (GuestThunkPage* p = __atomic_load_n(&guestThunkPages, __ATOMIC_ACQUIRE); p; p = p->next)
    if (address - (u32)(uptr)p < kThunkPageSize) return 1;
  return 0;
}

u32 thunkGuestTarget(u32 thunk) {
  u32 v;
  rtMemcpy(&v, (const void*)(uptr)(thunk + kThunkGuestOffset), 4);
  return v;
}

// Entered from a thunk with whatever stack its host caller had: the frame
// is realigned for the saved state.
__attribute__((force_align_arg_pointer)) u64 callGuestFromThunk(u32 function, u32 argumentCount, u32 hostSp) {
  if (argumentCount > kMaxThunkArguments) fatalStop();
  // A host thread that never ran guest code gets its block, guest stack
  // and state here (RunState 3 again afterwards).
  u32 previous = attachHostThread();
  ThreadBlock* block = currentThreadBlock();
  GuestCpuState* s = currentGuestState();
  ThreadRuntimeArea* area = currentRuntimeArea();
  // Every level of a recursive host-guest-host call saves the whole state
  // on its own host frame; nothing is allocated.
  alignas(16) GuestCpuState saved;
  rtMemcpy(&saved, s, sizeof saved);
  u32 savedSp = s->r[13];
  u32 savedCurrentBlock = area->currentBlock;

  // ARM rules: words 0 to 3 in r0 to r3, the rest on the guest stack with
  // word 4 at the new r13 (4 bytes each, nothing realigned).
  const u32* host = (const u32*)(uptr)(hostSp + 4);
  for (u32 k = argumentCount; k > 4; k--) {
    s->r[13] -= 4;
    *(u32*)(uptr)s->r[13] = host[k - 1];
  }
  for (u32 k = 0; k < argumentCount && k < 4; k++) s->r[k] = host[k];

  s->r[14] = helperAddressOf(&GuestReturnTrap);
  s->r[15] = function;  // bit 0 selects Thumb
  s->pcSplit = 0;
  runGuest();  // back at the return trap, ExitReason 10: one level

  u64 result = (u64)s->r[0] | ((u64)s->r[1] << 32);
  rtMemcpy(s, &saved, sizeof saved);
  area->onHostStack = 1;
  s->r[0] = (u32)result;
  area->currentBlock = savedCurrentBlock;
  s->r[13] = savedSp;
  block->runState = previous;
  return result;
}
