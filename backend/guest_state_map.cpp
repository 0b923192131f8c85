// Building a unit's GuestStateMap (the places after allocation, the flag
// points during emission) and rebuilding the guest state from it at a
// fault.
#include "backend/guest_state_map.h"

#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "runtime/rtlibc.h"

namespace {

enum : u32 {
  kEflagsCf = 1u << 0,
  kEflagsZf = 1u << 6,
  kEflagsSf = 1u << 7,
  kEflagsOf = 1u << 11,
  // Bounds the final map as well as the point array: header plus points must fit in one arena
  // chunk's usable bytes, with 16 to spare.
  kMaxFlagPoints = (kArenaChunkUsable - kGuestStateMapHeader - 16) / sizeof(GuestFlagPoint),
  // guestPlaces: [0] flags, [1] carry, [2..17] core, [18..25] vector, then
  // the first helper call's host offset.
  kPlaceCallLow = 26,
};

// Shifts the general register numbers 34 to 41 to places 1 to 8, so that 0 stays free to mean "not
// in a host register". Number 36 gives 3, which the rebuild reads as gpr[2].
u32 placeOfHost(u32 hostReg) {
  u32 n = regIdNumber(hostReg);
  if (regIdKind(hostReg) == kRegKindGpr && n >= 34 && n <= 41) return 1 + (n - 34);
  return 0;
}

}  // namespace

// Must run before initGuestFlagPoints: the clearing covers bytes 26 and 27 too, and a call offset
// left at zero would make the rebuild distrust host registers at every offset.
void recordGuestPlaces(TranslatorThreadState* s, bool precise) {
  u8* places = s->guestPlaces;
  rtMemset(places, 0, 32);
  // places[0] flags, [1] carry, [2..17] core, [18..25] vector: the map's
  // header from its flags byte on.
  places[0] = precise ? kGuestStatePrecise : 0;
  void** table = s->registerAssignmentTable;
  for (u32 i = s->firstTrackedRegister; i < s->registerIndexLimit; i++) {
    const RegisterAssignment* r = (const RegisterAssignment*)table[i];
    if (!r || !r->virtualReg) continue;
    u32 id = r->virtualReg;
    // Handled ahead of the precise test, because the flag word needs the carry even in an
    // imprecise unit. A host register wins over a spill slot; slot 3 is stored as 0x43.
    if (id == RegIdCarry) {
      if (r->hostReg)
        places[1] = (u8)placeOfHost(r->hostReg);
      else if (r->spillSlot >= 0)
        places[1] = (u8)(kGuestPlaceSpill + r->spillSlot);
    }
    if (!precise || !r->hostReg || !r->spillCost) continue;
    if (isGuestCoreRegId(id)) {
      // The pc of a fault comes from the pc map, never from a register.
      u32 rn = regIdNumber(id) - kIndexGuestR0;
      if (rn != 15) places[2 + rn] = (u8)placeOfHost(r->hostReg);
    } else if (isGuestVectorRegId(id)) {
      // Indexed by host register, unlike the core places. The subtraction is unsigned, so a number
      // below kIndexXmm0 wraps to a large value and fails the range test.
      u32 x = regIdNumber(r->hostReg) - kIndexXmm0;
      if (x < 8) places[18 + x] = (u8)(1 + regIdNumber(id) - kIndexGuestS0);
    }
  }
}

void initGuestFlagPoints(TranslatorThreadState* s) {
  s->guestFlagPoints = (GuestFlagPoint*)arenaTake(&s->scratchArena, kMaxFlagPoints * sizeof(GuestFlagPoint), 4);
  s->guestFlagPointCount = 0;
  s->guestPlaces[kPlaceCallLow] = 0xFF;
  s->guestPlaces[kPlaceCallLow + 1] = 0xFF;
}

void noteGuestHelperCall(TranslatorThreadState* s, u32 position) {
  u8* p = s->guestPlaces;
  if (p[kPlaceCallLow] == 0xFF && p[kPlaceCallLow + 1] == 0xFF) {
    p[kPlaceCallLow] = (u8)position;
    p[kPlaceCallLow + 1] = (u8)(position >> 8);
  }
  // In a loop, code at a lower offset can run after the call, so comparing offsets no longer
  // proves that the places hold.
  if (s->unitFlags & kUnitHasLoop) p[0] &= (u8)~kGuestStatePrecise;
}

// Calls must come in ascending position, since the rebuild stops at the first point beyond the
// fault.
void noteGuestFlagPoint(TranslatorThreadState* s, const IrNode* node, u32 position) {
  GuestFlagPoint* p = (GuestFlagPoint*)s->guestFlagPoints;
  u32 count = s->guestFlagPointCount;
  if (count && p[count - 1].flagState == node->flagState) return;
  // With the array full, later states are lost and the last recorded one would cover them, so the
  // whole unit gives up precision.
  if (count >= kMaxFlagPoints) {
    s->guestPlaces[0] &= (u8)~kGuestStatePrecise;
    return;
  }
  p[count].hostOffset = (u16)position;
  p[count].flagState = node->flagState;
  p[count].reserved = 0;
  s->guestFlagPointCount = count + 1;
}

void finishGuestStateMap(TranslatorThreadState* s) {
  u32 count = s->guestFlagPointCount;
  u32 size = kGuestStateMapHeader + count * sizeof(GuestFlagPoint);
  GuestStateMap* m = (GuestStateMap*)arenaTake(&s->scratchArena, size, 4);
  // Only the header needs clearing; the copy below fills all the points.
  rtMemset(m, 0, kGuestStateMapHeader);
  m->size = (u16)size;
  m->flags = (u8)(s->guestPlaces[0] | (unitHasFixedMxcsr(s->unitFlags) ? kGuestStateFixedMxcsr : 0));
  m->carryPlace = s->guestPlaces[1];
  rtMemcpy(m->corePlace, s->guestPlaces + 2, 16);
  rtMemcpy(m->vectorPlace, s->guestPlaces + 18, 8);
  m->pointCount = (u16)count;
  m->preciseEnd = (u16)(s->guestPlaces[kPlaceCallLow] | s->guestPlaces[kPlaceCallLow + 1] << 8);
  rtMemcpy(m->points, s->guestFlagPoints, count * sizeof(GuestFlagPoint));
  s->installRecord.guestStateMap = (u32)(uptr)m;
  s->installRecord.guestStateMapSize = size;
}

// Each flag is chosen on its own: from EFLAGS if the state marks it as live there, otherwise from
// AH (sign, zero, carry at bits 7, 6, 0) or AL bit 0 for overflow. With state 0 the result is
// simply eax & 0xC101, so EAX 0x4101 gives Z, inverse C and V set.
u32 guestFlagWordOf(u32 state, u32 eflags, u32 eax, u32 carry) {
  u32 ah = (eax >> 8) & 0xFF, al = eax & 0xFF;
  bool known = (state & kFlagStateKnown) != 0;
  u32 n = known && (state & kFlagStateN) ? (eflags & kEflagsSf) != 0 : (ah >> 7) & 1;
  u32 z = known && (state & kFlagStateZ) ? (eflags & kEflagsZf) != 0 : (ah >> 6) & 1;
  u32 notC;  // the inverse of the guest C, as the flag word keeps it
  if (known && (state & kFlagStateC))
    notC = (eflags & kEflagsCf) != 0;
  else if (known && (state & kFlagStateCarryPending))
    notC = carry & 1;
  else
    notC = ah & 1;
  u32 v = known && (state & kFlagStateV) ? (eflags & kEflagsOf) != 0 : al & 1;
  return n << 15 | z << 14 | notC << 8 | v;
}

u32 rebuildGuestState(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host, ThreadBlock* block) {
  GuestCpuState* cpu = &block->cpu;
  if (host->mxcsr && !(map->flags & kGuestStateFixedMxcsr)) cpu->mxcsrImage = *host->mxcsr;
  // Strictly below: at the call's own offset the host registers already count as lost. They are
  // then skipped, and the values in GuestCpuState stay as they were.
  bool placesHold = hostOffset < map->preciseEnd;
  for (u32 r = 0; r < 16 && placesHold; r++) {
    u32 p = map->corePlace[r];
    if (p >= 1 && p <= 8) cpu->r[r] = host->gpr[p - 1];
  }
  if (host->xmm && placesHold) {
    u8* homes = (u8*)cpu->d;
    for (u32 x = 0; x < 8; x++) {
      u32 v = map->vectorPlace[x];
      if (!v) continue;
      v -= 1;
      const u8* reg = host->xmm + 16 * x;
      // The S, D and Q views overlay the same storage, so each range scales by its own width. A
      // stored 36 becomes 35, which is D3 at byte 24.
      if (v < 32)
        rtMemcpy(homes + 4 * v, reg, 4);
      else if (v < 64)
        rtMemcpy(homes + 8 * (v - 32), reg, 8);
      else if (v < 80)
        rtMemcpy(homes + 16 * (v - 64), reg, 16);
    }
  }
  // The flag state of the last point at or before the offset.
  u32 state = 0;
  // A fault before the first point keeps state 0, which takes the flags from AH and AL.
  for (u32 i = 0; i < map->pointCount && map->points[i].hostOffset <= hostOffset; i++) state = map->points[i].flagState;
  u32 carry = 0;
  // A carry in a host register is subject to the call limit, but a spilled one is read from the
  // thread block at any offset. If neither applies, carry stays 0.
  if (map->carryPlace >= 1 && map->carryPlace <= 8 && placesHold)
    carry = host->gpr[map->carryPlace - 1];
  else if (map->carryPlace >= kGuestPlaceSpill && map->carryPlace < kGuestPlaceSpill + 32)
    carry = block->area.gprSpill[map->carryPlace - kGuestPlaceSpill];
  u32 word = guestFlagWordOf(state, host->eflags, host->gpr[0], carry);
  // The mask clears just bits 15, 14, 8 and 0, preserving the rest of the guest's flag word.
  cpu->flags = (cpu->flags & ~0xC101u) | word;
  return placesHold && (map->flags & kGuestStatePrecise) != 0;
}
