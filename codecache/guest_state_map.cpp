// Reading a unit's GuestStateMap at a signal: the places of the guest
// values at a host offset, the guest flags from the flag points, and the
// guest registers rebuilt from (or written back to) their places.
#include "codecache/guest_state_map.h"

#include "runtime/fpscr.h"
#include "runtime/rtlibc.h"

namespace {

enum : u32 {
  kEflagsCf = 1u << 0,
  kEflagsZf = 1u << 6,
  kEflagsSf = 1u << 7,
  kEflagsOf = 1u << 11,
  kGuestHomeD0 = CPU_OFF(d),
};

}  // namespace

// The home of a vector view: its displacement and width.
void guestViewHome(u32 view, u32* disp, u32* width) {
  if (view < 32)
    *disp = kGuestHomeD0 + 4 * view, *width = 4;
  else if (view < 64)
    *disp = kGuestHomeD0 + 8 * (view - 32), *width = 8;
  else
    *disp = kGuestHomeD0 + 16 * (view - 64), *width = 16;
}

void initialGuestPlaces(u8 places[kGuestValues]) {
  rtMemset(places, kGuestPlaceHome, kGuestValues);
  places[kGuestValueCarry] = kGuestPlaceUnknown;
}

void guestPlacesAt(const GuestStateMap* map, u32 hostOffset, u8 places[kGuestValues]) {
  initialGuestPlaces(places);
  if (map->flags & kGuestStatePlacesDropped) {
    // Past the entry nothing but the homes is known; at offset 0 the
    // entry's places hold.
    if (hostOffset) rtMemset(places, kGuestPlaceUnknown, kGuestValues);
    return;
  }
  u32 at = 0, previous = 0;
  GuestPlaceChange c;
  while (nextGuestPlaceChange(map, &at, previous, &c) && c.hostOffset <= hostOffset) {
    if (isFollowedGuestValue(c.value)) places[c.value] = c.place;
    previous = c.hostOffset;
  }
}

u32 encodeGuestPlaceChange(u8* out, u32 previousOffset, const GuestPlaceChange& change) {
  u32 step = change.hostOffset - previousOffset;
  if (step <= 254) {
    out[0] = (u8)step;
    out[1] = change.value;
    out[2] = change.place;
    return 3;
  }
  out[0] = 255;
  out[1] = (u8)change.hostOffset;
  out[2] = (u8)(change.hostOffset >> 8);
  out[3] = change.value;
  out[4] = change.place;
  return 5;
}

bool nextGuestPlaceChange(const GuestStateMap* map, u32* at, u32 previousOffset, GuestPlaceChange* change) {
  const u8* p = guestPlaceChanges(map) + *at;
  u32 left = map->changeBytes - *at;
  if (*at >= map->changeBytes || left < 3) return false;
  if (p[0] != 255) {
    change->hostOffset = (u16)(previousOffset + p[0]);
    change->value = p[1];
    change->place = p[2];
    *at += 3;
    return true;
  }
  if (left < 5) return false;
  change->hostOffset = (u16)(p[1] | p[2] << 8);
  change->value = p[3];
  change->place = p[4];
  *at += 5;
  return true;
}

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

namespace {

const u8* areaWord(const ThreadBlock* block, u32 k) { return (const u8*)block->area.gprSpill + 4 * k; }
const u8* areaSlot(const ThreadBlock* block, u32 k) { return (const u8*)block->area.xmmSpill + 16 * k; }

// A 32-bit value from its place; false when the place is unknown.
bool wordFromPlace(u8 place, const HostRegisterState* host, const ThreadBlock* block, u32* out) {
  if (place >= kGuestPlaceGpr && place < kGuestPlaceGpr + 8) {
    *out = host->gpr[place - kGuestPlaceGpr];
    return true;
  }
  if (place >= kGuestPlaceWord && place < kGuestPlaceWord + kGuestPlaceWords) {
    rtMemcpy(out, areaWord(block, place - kGuestPlaceWord), 4);
    return true;
  }
  return false;
}

// The registers and vector views from their places; true when every one
// has a known place.
bool rebuildValues(const u8* places, const HostRegisterState* host, ThreadBlock* block) {
  GuestCpuState* cpu = &block->cpu;
  bool exact = true;
  for (u32 g = 0; g < 15; g++) {
    if (g == 13 || places[g] == kGuestPlaceHome) continue;
    if (!wordFromPlace(places[g], host, block, &cpu->r[g])) exact = false;
  }
  u8* homes = (u8*)cpu->d;
  for (u32 view = 0; view < 80; view++) {
    u8 place = places[kGuestValueS0 + view];
    if (place == kGuestPlaceHome) continue;
    u32 hd, hw;
    guestViewHome(view, &hd, &hw);
    const u8* from = nullptr;
    if (place >= kGuestPlaceXmm && place < kGuestPlaceXmm + 8 && host->xmm)
      from = host->xmm + 16 * (place - kGuestPlaceXmm);
    else if (place >= kGuestPlaceSlot && place < kGuestPlaceSlot + kGuestPlaceSlots)
      from = areaSlot(block, place - kGuestPlaceSlot);
    if (!from) {
      exact = false;
      continue;
    }
    rtMemcpy(homes + (hd - kGuestHomeD0), from, hw);
    // Two overlapping views away from their homes: which bytes are current
    // is not known.
    for (u32 other = 0; other < view; other++) {
      u32 od, ow;
      guestViewHome(other, &od, &ow);
      if (places[kGuestValueS0 + other] != kGuestPlaceHome && od < hd + hw && hd < od + ow) exact = false;
    }
  }
  return exact;
}

}  // namespace

u32 rebuildGuestState(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host, ThreadBlock* block) {
  GuestCpuState* cpu = &block->cpu;
  if (host->mxcsr && !(map->flags & kGuestStateFixedMxcsr))
    cpu->mxcsrImage = *host->mxcsr;
  else if (host->mxcsr && (map->flags & kGuestStateUnitFlags))
    cpu->mxcsrImage |= *host->mxcsr & kMxFlagBits;
  u8 places[kGuestValues];
  guestPlacesAt(map, hostOffset, places);
  bool exact = rebuildValues(places, host, block);
  // The flag state of the last point at or before the offset.
  u32 state = 0;
  for (u32 i = 0; i < map->pointCount && map->points[i].hostOffset <= hostOffset; i++) state = map->points[i].flagState;
  u32 carry = 0;
  bool carryNeeded = (state & kFlagStateKnown) && (state & kFlagStateCarryPending) && !(state & kFlagStateC);
  if (!wordFromPlace(places[kGuestValueCarry], host, block, &carry) && carryNeeded) exact = false;
  u32 word = guestFlagWordOf(state, host->eflags, host->gpr[0], carry);
  cpu->flags = (cpu->flags & ~0xC101u) | word;
  return exact ? 1 : 0;
}

u32 rebuildGuestRegisters(const GuestStateMap* map, u32 hostOffset, const HostRegisterState* host,
                          ThreadBlock* block) {
  u8 places[kGuestValues];
  guestPlacesAt(map, hostOffset, places);
  return rebuildValues(places, host, block) ? 1 : 0;
}

u32 applyGuestRegisters(const GuestStateMap* map, u32 hostOffset, const u32 values[16], u32 gpr[8],
                        ThreadBlock* block) {
  u8 places[kGuestValues];
  guestPlacesAt(map, hostOffset, places);
  u32 applied = 0;
  for (u32 g = 0; g < 15; g++) {
    u8 place = places[g];
    if (g == 13 || place == kGuestPlaceUnknown) continue;
    // The home too: it may hold the value as well, and where it does not it
    // is stale, written before the unit reads it again.
    block->cpu.r[g] = values[g];
    if (place >= kGuestPlaceGpr && place < kGuestPlaceGpr + 8)
      gpr[place - kGuestPlaceGpr] = values[g];
    else if (place >= kGuestPlaceWord && place < kGuestPlaceWord + kGuestPlaceWords)
      rtMemcpy((u8*)areaWord(block, place - kGuestPlaceWord), &values[g], 4);
    applied |= 1u << g;
  }
  return applied;
}
