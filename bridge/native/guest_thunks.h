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
//
// Two kinds share the slots and the one-per-address table: the plain
// thunk passes a count of 32-bit words, the value thunk a count of ARM
// argument slots with a mask that says which of them hold 64-bit values
// (two host words, an even register pair or an 8-byte aligned stack
// place) or padding.
#pragma once

#include <stddef.h>

#include "runtime/thread_block.h"
#include "runtime/types.h"

enum : u32 {
  kThunkPageSize = 8192,
  kThunkPageHeaderSize = 12,
  kThunkSlotSize = 32,
  kThunkSlotsPerPage = (kThunkPageSize - kThunkPageHeaderSize) / kThunkSlotSize,  // 255
  kPlainThunkSize = 23,
  kValueThunkSize = 28,
  kMaxThunkArguments = 8,
  kMaxThunkSlots = 16,  // a value thunk's mask has one bit per slot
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

// The value thunk's code:
//   0  54           push esp
//   1  68 <count>   push imm32   (argument slots, padding included)
//   6  68 <mask>    push imm32
//  11  68 <guest>   push imm32
//  16  8D 05 <body> lea eax, [callGuestFromThunk64]
//  22  FF D0        call eax
//  24  83 C4 10     add esp, 16
//  27  C3           ret
// A slot holds a value thunk exactly when the word at kValueThunkBodyOffset
// is the address of callGuestFromThunk64.
enum : u32 {
  kValueThunkCountOffset = 2,
  kValueThunkMaskOffset = 7,
  kValueThunkGuestOffset = 12,
  kValueThunkBodyOffset = 18,
};

// The converter thunk's code has the value thunk's shape:
//   0  54           push esp
//   1  68 <count>   push imm32   (argument words)
//   6  68 <guest>   push imm32
//  11  68 <conv>    push imm32   (the converter function)
//  16  8D 05 <body> lea eax, [callGuestFromConverterThunk]
//  22  FF D0        call eax
//  24  83 C4 10     add esp, 16
//  27  C3           ret
enum : u32 {
  kConverterThunkSize = 28,
  kConverterThunkCountOffset = 2,
  kConverterThunkGuestOffset = 7,
  kConverterThunkConverterOffset = 12,
  kConverterThunkBodyOffset = 18,
};
static_assert(kConverterThunkGuestOffset == kThunkGuestOffset, "a converter thunk's guest word is a plain one's");

// A converter rewrites the guest arguments of a call in place, with the
// arguments already in r0 to r3 and on the guest stack.
typedef void (*ThunkArgumentConverter)(GuestCpuState* state);

// The slot mask of a value thunk is read in pairs of bits (2k, 2k + 1),
// bit 2k being the low one, for the slots 2k and 2k + 1. The pair (0, 1)
// has no meaning and is taken as two 32-bit arguments.
enum : u32 {
  kSlotPairWords = 0,   // two 32-bit arguments, one host word each
  kSlotPairPadded = 1,  // a 32-bit argument in slot 2k, padding in 2k + 1
  kSlotPairValue = 3,   // one 64-bit argument, low host word first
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
// The same for a guest function whose argument slots (r0 to r3, then
// stack words; slotCount of them, at most 16, padding included) are
// described by slotMask: host-callable as it stands under the same rules,
// else its thunk, which is the value thunk made here unless the address
// already has a thunk of either kind. A count above 16 is a fatal stop.
u32 wrapGuestFunctionWithValue(u32 target, u32 slotCount, u32 slotMask);
// The same for a guest function whose arguments the converter rewrites
// before each call (argumentCount words, 0 to 8, laid out as for a plain
// thunk): 0 when the guest address or the converter is 0; else its thunk,
// the converter thunk made here unless the address already has one of any
// kind. Neither host code nor the code-cache area is tested for.
u32 wrapGuestFunctionWithConverter(u32 target, u32 converter, u32 argumentCount);
// 1 when the address lies in a thunk page.
u32 isInThunkPage(u32 address);
// The guest function that the thunk at the address wraps, whatever its
// kind.
u32 thunkGuestTarget(u32 thunk);
// The body of every plain thunk: runs the guest function with the host
// caller's argument words (at hostSp + 4 + 4 * k) laid out by the ARM
// procedure call rules and gives back r0 in the low and r1 in the high
// half. The thread's guest state is the same afterwards.
u64 callGuestFromThunk(u32 function, u32 argumentCount, u32 hostSp);
// The body of every value thunk: the host caller's words laid out over the
// guest's argument slots by the mask (see kSlotPair*): registers first,
// then an area below the guest's r13, 8-byte aligned, that becomes r13 for
// the call. A padding register keeps its value. Results and the guest
// state as for callGuestFromThunk.
u64 callGuestFromThunk64(u32 function, u32 slotMask, u32 slotCount, u32 hostSp);
// The body of every converter thunk: the arguments laid out as by
// callGuestFromThunk, then the converter called with the thread's
// GuestCpuState, then the guest function run. A count above 8 is a fatal
// stop.
u64 callGuestFromConverterThunk(u32 converter, u32 function, u32 argumentCount, u32 hostSp);
