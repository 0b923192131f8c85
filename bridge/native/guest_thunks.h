// Guest thunks: host-callable x86 stand-ins for guest (ARM) functions.
// Host code gets one whenever it must call a guest function: a callback
// that ARM code hands to a host library function (the library-call slow
// path), or ARM code that host code jumped into (the signal emulation). A
// thunk is a 32-byte slot of generated code, made once per guest address
// and never freed, that host code calls with the platform's C convention;
// its body runs the guest function to its return on the calling thread and
// gives back r0 (EAX) and r1 (EDX). The interpreter asks whether a pc lies
// in a thunk page and which guest function a thunk wraps, so that a guest
// branch to a thunk continues in the guest function itself.
#pragma once

#include <stddef.h>

#include "runtime/types.h"

enum : u32 {
  kThunkPageSize = 8192,
  kThunkPageHeaderSize = 12,
  kThunkSlotSize = 32,
  kThunkSlotsPerPage = (kThunkPageSize - kThunkPageHeaderSize) / kThunkSlotSize,  // 255
  kPlainThunkSize = 23,
  kMaxThunkArguments = 8,
  kThunkPairGrowth = 512,
};

// One mapping of thunk slots. Pages are only ever added, at the head of
// the list, once their header is complete. Protections: a page is
// readable and executable; it is writable only while the pair-table lock
// holder fills a slot (see guest_thunks.cpp).
struct GuestThunkPage {
  GuestThunkPage* next;  // the page made before this one
  s32 used;              // slots handed out
  s32 capacity;          // kThunkSlotsPerPage
  u8 slots[kThunkSlotsPerPage][kThunkSlotSize];
};
static_assert(offsetof(GuestThunkPage, next) == 0, "next");
static_assert(offsetof(GuestThunkPage, used) == 4, "used");
static_assert(offsetof(GuestThunkPage, capacity) == 8, "capacity");
static_assert(offsetof(GuestThunkPage, slots) == kThunkPageHeaderSize, "slots");
static_assert(sizeof(GuestThunkPage) <= kThunkPageSize, "a page holds its slots");

// The plain thunk's code, byte offsets of its patched words:
//   0  54           push esp   (points at the caller's return address)
//   1  68 <count>   push imm32
//   6  68 <guest>   push imm32
//  11  8D 05 <body> lea eax, [body]
//  17  FF D0        call eax
//  19  83 C4 0C     add esp, 12
//  22  C3           ret        (EDX:EAX as the body left them)
enum : u32 {
  kThunkCountOffset = 2,
  kThunkGuestOffset = 7,
  kThunkBodyOffset = 13,
};

struct ThunkPair {
  u32 guest;
  u32 thunk;
};
static_assert(sizeof(ThunkPair) == 8, "pair");

// The thunks made so far, keyed by guest address alone: one thunk per
// address whatever argument count a later request names. Runtime heap;
// guarded by systemLock(kLockGuestThunks).
struct ThunkPairTable {
  ThunkPair* pairs;
  u32 count;
  u32 capacity;
};
static_assert(offsetof(ThunkPairTable, count) == 4, "count");
static_assert(offsetof(ThunkPairTable, capacity) == 8, "capacity");

extern GuestThunkPage* guestThunkPages;  // newest first; null at start
extern ThunkPairTable thunkPairTable;

// Start-up: a new zeroed array of 512 pairs, none used. Pages stay.
void resetThunkTables();
// A host-callable address for the guest function at target taking
// argumentCount (0 to 8) argument words: target itself when it is 0, host
// code, inside the code-cache area, a thunk or a class-method thunk
// already; else its thunk (the first one made for the address). A count
// above 8 is a fatal stop.
u32 wrapGuestFunction(u32 target, u32 argumentCount);
// 1 when the address lies in a thunk page.
u32 isInThunkPage(u32 address);
// The guest function that the thunk at the address wraps.
u32 thunkGuestTarget(u32 thunk);
// The body of every plain thunk: runs the guest function with the host
// caller's argument words (at hostSp + 4 + 4 * k) laid out by the ARM
// procedure call rules and gives back r0 in the low and r1 in the high
// half. The thread's guest state is the same afterwards.
u64 callGuestFromThunk(u32 function, u32 argumentCount, u32 hostSp);
