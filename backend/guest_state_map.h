// The GuestStateMap of a translated unit: where the unit keeps the guest's
// registers and condition flags, so that a synchronous fault in its code
// can be shown to the guest with the state before the faulting instruction,
// and the guest can resume exactly there by interpretation from its
// GuestCpuState.
//
// A unit allocated by the local allocator gives every guest core register
// and vector view one place for the whole unit: its home in the
// GuestCpuState, or a host register that, from the unit's entry loads on,
// always holds its current value. That table is per unit. Where the flags
// are changes from instruction to instruction (instruction selection keeps
// them lazily in EFLAGS, AH and AL, or the carry register); the map records
// the flag state of every node that touches guest memory (the nodes that
// can fault), as runs: a point at each host offset where the state changes.
//
// The map is made by the emitter into the unit's arena and named by the
// InstallRecord (guestStateMap, guestStateMapSize); installation copies it
// into the block. Layout (little-endian, 4-byte aligned):
//   u16 size          bytes of the whole map
//   u8 flags          bit 0: precise (every guest register's place is known);
//                     bit 1: the unit runs with a fixed MXCSR, the guest's
//                     own is in the image, not in the fault's MXCSR
//   u8 carryPlace     the carry register: 0 none, 1 + x86 number, 0x40 + gprSpill slot
//   u8 corePlace[16]  r0-r15: 0 its home, 1 + x86 number of the host register
//   u8 vectorPlace[8] XMM0-XMM7: 0 none, 1 + the view it holds (S0-S31 0-31,
//                     D0-D31 32-63, Q0-Q15 64-79)
//   u16 pointCount
//   u16 preciseEnd    host offset of the unit's first helper call, 0xFFFF for
//                     none: a call may change host registers whose restores
//                     the clean-up dropped as dead, so past it the places of
//                     host registers no longer hold (a unit with a loop and
//                     a call is not precise anywhere)
//   points            {u16 host offset, u8 IrFlagState, u8 reserved}, by offset
#pragma once

#include "runtime/thread_block.h"

enum : u8 {
  kGuestStatePrecise = 0x01,
  kGuestStateFixedMxcsr = 0x02,
  kGuestPlaceSpill = 0x40,
};

struct GuestFlagPoint {
  u16 hostOffset;
  u8 flagState;
  u8 reserved;
};

struct GuestStateMap {
  u16 size;
  u8 flags;
  u8 carryPlace;
  u8 corePlace[16];
  u8 vectorPlace[8];
  u16 pointCount;
  u16 preciseEnd;
  GuestFlagPoint points[1];
};
static_assert(sizeof(GuestFlagPoint) == 4, "GuestFlagPoint size");
static_assert(offsetof(GuestStateMap, corePlace) == 4, "GuestStateMap.corePlace");
static_assert(offsetof(GuestStateMap, vectorPlace) == 20, "GuestStateMap.vectorPlace");
static_assert(offsetof(GuestStateMap, pointCount) == 28, "GuestStateMap.pointCount");
static_assert(offsetof(GuestStateMap, points) == 32, "GuestStateMap.points");

enum : u32 { kGuestStateMapHeader = 32 };

// The host registers of a fault: EAX..EDI by x86 number, EFLAGS, and the
// XMM registers (8 x 16 bytes) and MXCSR, or null when their values are not
// at hand.
struct HostRegisterState {
  u32 gpr[8];
  u32 eflags;
  const u8* xmm;
  const u32* mxcsr;
};

// Rebuilds the guest state at a fault at host offset (from the start of the
// unit's code): the guest registers held in host registers go to the
// GuestCpuState, and the flag word is made from EFLAGS, AH, AL and the carry
// register as the flag state of the faulting node says; the fault's MXCSR
// becomes the guest's image unless the unit runs with a fixed MXCSR. Returns 1 when the
// map is precise at that offset, 0 when some guest registers may stay stale
// (past the first helper call no host register is read).
u32 rebuildGuestState(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host, ThreadBlock* block);

// The guest flag word (N bit 15, Z bit 14, inverse of C bit 8, V bit 0) that
// a flag state gives with these EFLAGS, EAX and carry register.
u32 guestFlagWordOf(u32 flagState, u32 eflags, u32 eax, u32 carry);
