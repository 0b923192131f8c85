// The GuestStateMap of a translated unit: where the unit keeps the guest's
// registers and condition flags at each host offset of its code, so that a
// signal in its code can be shown to the guest with the exact registers
// (and, at a synchronous fault, the state before the faulting instruction,
// from which the guest resumes by interpretation), and so that a handler's
// changes to the registers in its frame reach the unit when it resumes.
//
// Places. Every guest value (r0-r12 and r14, the lazy carry register, each
// vector view) is at each host offset in one of: its home in the
// GuestCpuState, a host register, a word or slot of the ThreadRuntimeArea
// (spill slots, the scratch and call save words), or nowhere known. The
// emitter follows the values through the allocated node list (instruction
// selection's definitions, which operand rewriting marks on each node, then
// loads, stores, moves, spills, reloads and the saves around calls) with a
// forward pass over the unit's blocks, joined at branch targets, and records
// a change wherever a value's place changes: from that host offset on, the
// value is at that place. r13 (ESP or its home) and r15 (the pc map) are
// not in the map.
//
// Flags. Where the flags are changes from instruction to instruction
// (instruction selection keeps them lazily in EFLAGS, AH and AL, or the
// carry register); the map records the flag state of every node that
// touches guest memory (the nodes that can fault), as runs: a point at each
// host offset where the state changes.
//
// The map is made by the emitter into the unit's arena and named by the
// InstallRecord (guestStateMap, guestStateMapSize); installation copies it
// behind the block's code. Layout (little-endian, 4-byte aligned):
//   u16 size          bytes of the whole map
//   u8 flags          bit 1: the unit runs with a fixed MXCSR, the guest's
//                     own is in the image, not in the fault's MXCSR;
//                     bit 2: the places were dropped (too many changes, or a
//                     block the pass could not follow): no place but the
//                     homes is known past the unit's entry;
//                     bit 3: the fixed MXCSR is GuestMxcsr (Advanced SIMD
//                     float), whose exception flags are the guest's raised
//                     since the unit's entry: a fault's join the image
//   u8 reserved
//   u16 pointCount    flag points
//   u16 changeBytes   bytes of the place changes
//   points            {u16 host offset, u8 IrFlagState, u8 reserved}, by offset
//   changes           by offset, each {u8 offset step from the change before
//                     (the first from 0), u8 value, u8 place}, or for a step
//                     above 254 {255, u16 host offset, u8 value, u8 place};
//                     the map ends on a multiple of 4 bytes
// At offset 0 every value is at its home, the carry register nowhere.
#pragma once

#include "runtime/thread_block.h"
#include "runtime/translated_code.h"

// The lazy-flag state of instruction selection where a node was made (an
// IrNode's flagState, a flag point's state), for rebuilding the guest flags at a fault inside the
// node: which guest flags host EFLAGS holds (the others are in their
// captured place: N, Z and the inverted C in AH, V in AL, or C inverted in
// bit 0 of the carry register while a carry is pending).
enum IrFlagState : u8 {
  kFlagStateN = 0x01,         // N is SF
  kFlagStateZ = 0x02,         // Z is ZF
  kFlagStateC = 0x04,         // C is the inverse of CF
  kFlagStateV = 0x08,         // V is OF
  kFlagStateCaptured = 0x10,  // AH and AL hold all four as well
  kFlagStateCarryPending = 0x20,
  kFlagStateKnown = 0x80,     // made while lowering: the bits above hold
};
enum : u8 {
  kGuestStateFixedMxcsr = 0x02,
  kGuestStatePlacesDropped = 0x04,
  kGuestStateUnitFlags = 0x08,
};

// Guest values, numbered as their register indexes from r0's: 0-15 r0-r15
// (r13 and r15 not followed), 29 the carry register, then the vector views
// S0-S31, D0-D31 and Q0-Q15; the numbers between stand for nothing.
enum : u32 {
  kGuestValueCarry = 29,
  kGuestValueS0 = 32,
  kGuestValueD0 = 64,
  kGuestValueQ0 = 96,
  kGuestValues = 112,
};
VM_INLINE constexpr bool isFollowedGuestValue(u32 v) {
  return (v < 16 && v != 13 && v != 15) || v == kGuestValueCarry || (v >= kGuestValueS0 && v < kGuestValues);
}

// Places: its home, a general register (1 + x86 number), an XMM register
// (0x10 + number), a word of the ThreadRuntimeArea from gprSpill on
// (0x40 + index: gprSpill, scratchSave, the register-save words), a 16-byte
// slot from xmmSpill on (0x80 + index: xmmSpill, xmmScratchSave,
// xmmCallSave), or unknown.
enum : u8 {
  kGuestPlaceHome = 0x00,
  kGuestPlaceGpr = 0x01,
  kGuestPlaceXmm = 0x10,
  kGuestPlaceWord = 0x40,
  kGuestPlaceSlot = 0x80,
  kGuestPlaceUnknown = 0xFF,
};
enum : u32 {
  kGuestPlaceWords = 48,   // gprSpill[32], scratchSave[8], the save words: up to xmmSpill
  kGuestPlaceSlots = 40,   // xmmSpill[32], xmmScratchSave, xmmCallSave[7]
};

struct GuestFlagPoint {
  u16 hostOffset;
  u8 flagState;
  u8 reserved;
};

struct GuestPlaceChange {
  u16 hostOffset;
  u8 value;
  u8 place;
};

struct GuestStateMap {
  u16 size;
  u8 flags;
  u8 reserved;
  u16 pointCount;
  u16 changeBytes;
  GuestFlagPoint points[1];
};
static_assert(sizeof(GuestFlagPoint) == 4, "GuestFlagPoint size");
static_assert(sizeof(GuestPlaceChange) == 4, "GuestPlaceChange size");
static_assert(offsetof(GuestStateMap, flags) == 2, "GuestStateMap.flags");
static_assert(offsetof(GuestStateMap, pointCount) == 4, "GuestStateMap.pointCount");
static_assert(offsetof(GuestStateMap, changeBytes) == 6, "GuestStateMap.changeBytes");
static_assert(offsetof(GuestStateMap, points) == 8, "GuestStateMap.points");
static_assert(AREA_OFF(scratchSave) == AREA_OFF(gprSpill) + 32 * 4, "place words: scratchSave follows gprSpill");
static_assert(AREA_OFF(xmmSpill) == AREA_OFF(gprSpill) + kGuestPlaceWords * 4, "place words end at xmmSpill");
static_assert(AREA_OFF(xmmScratchSave) == AREA_OFF(xmmSpill) + 32 * 16, "place slots: xmmScratchSave follows");
static_assert(AREA_OFF(xmmCallSave) == AREA_OFF(xmmSpill) + 33 * 16, "place slots: xmmCallSave follows");
static_assert(33 + 7 == kGuestPlaceSlots, "place slots end with xmmCallSave");

enum : u32 { kGuestStateMapHeader = 8 };

VM_INLINE const u8* guestPlaceChanges(const GuestStateMap* m) { return (const u8*)(m->points + m->pointCount); }

// Writes a change after one at previousOffset: returns its bytes (3 or 5).
u32 encodeGuestPlaceChange(u8* out, u32 previousOffset, const GuestPlaceChange& change);
// Reads the change at *at (after one at previousOffset) into change and
// moves *at past it; false at the end of the map's changes.
bool nextGuestPlaceChange(const GuestStateMap* map, u32* at, u32 previousOffset, GuestPlaceChange* change);


// The place of every guest value at a host offset.
// Every value at its home, the carry register nowhere: the places at a
// unit's entry.
void initialGuestPlaces(u8 places[kGuestValues]);
// The home of vector view (0-79: S0-S31, D0-D31, Q0-Q15): its offset in the
// ThreadBlock and its width.
void guestViewHome(u32 view, u32* disp, u32* width);

void guestPlacesAt(const GuestStateMap* map, u32 hostOffset, u8 places[kGuestValues]);

// Rebuilds the guest state at a synchronous fault at host offset (from the
// start of the unit's code): the guest registers and vector views go from
// their places to the GuestCpuState, and the flag word is made from EFLAGS,
// AH, AL and the carry register as the flag state of the faulting node
// says; the fault's MXCSR becomes the guest's image unless the unit runs
// with a fixed MXCSR, and with GuestMxcsr its exception flags join the
// image's (the unit leaves by no exit that folds them). Returns 1 when
// every value's place is known there (the GuestCpuState is then the exact
// guest state), 0 when some stay stale.
u32 rebuildGuestState(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host, ThreadBlock* block);

// The same for an asynchronous signal: the registers and vector views only
// (the flag points hold at the nodes that touch guest memory).
u32 rebuildGuestRegisters(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host,
                          ThreadBlock* block);

// Puts r0-r12 and r14 (values[n], as a handler left them in its frame) into
// their places at host offset before the unit resumes there: a host
// register into gpr, an area word into the block's ThreadRuntimeArea, and
// the home in its GuestCpuState in every case. Returns the mask of the
// registers that had a known place (the others keep what the unit holds).
u32 applyGuestRegisters(const GuestStateMap* map, u32 hostOffset, const u32 values[16], u32 gpr[8],
                        ThreadBlock* block);

// The guest flag word (N bit 15, Z bit 14, inverse of C bit 8, V bit 0) that
// a flag state gives with these EFLAGS, EAX and carry register.
u32 guestFlagWordOf(u32 flagState, u32 eflags, u32 eax, u32 carry);
