// Building a unit's GuestStateMap while emitting: a forward pass over the
// allocated blocks that follows every guest value to its places, and the
// flag points. codecache/guest_state_map.h owns the map's layout and its
// readers.
#include "codecache/guest_state_map.h"

#include <tmmintrin.h>

#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/backend_services.h"
#include "runtime/rtlibc.h"

namespace {

enum : u32 {
  kMaxFlagPoints = 2040,
  kMaxPlaceChanges = 2040,
  kMaxAnalysisRounds = 64,
  // Locations of the pass: general registers 0-7, XMM registers 8-15, the
  // area words, the area slots.
  kLocXmm = 8,
  kLocWord = 16,
  kLocSlot = kLocWord + kGuestPlaceWords,
  kLocations = kLocSlot + kGuestPlaceSlots,
  kNoLocation = 0xFFFFFFFF,
};

// What the pass knows at a point: what each location holds (a general
// register or area word: a mask of the core values and the carry register
// equal to it; an XMM register or area slot: 1 + the vector view it holds,
// 0 none), and which values their homes hold.
struct ValueState {
  u16 content[kLocations];
  u32 home[4];
  u32 dirty[4];  // values whose place may have changed since it was recorded
  u64 areaUsed;   // area words that may hold values (bit k word k)
  u64 slotsUsed;  // area slots that may hold values
};

struct Builder {
  GuestFlagPoint* points;
  u32 pointCount;
  GuestPlaceChange* changes;
  u32 changeCount;
  u32 dropped;
  ValueState* in[kMaxIrBlocks];  // by block id, once reached
  u8 pending[kMaxIrBlocks];      // by block id: its start state changed since the block was last followed
  ValueState now;
  u8 recorded[kGuestValues];
};

Builder* builderOf(TranslatorThreadState* s) { return (Builder*)s->guestStateBuilder; }

bool homeHolds(const ValueState& v, u32 value) { return (v.home[value >> 5] >> (value & 31)) & 1; }
void markDirty(ValueState& v, u32 value) { v.dirty[value >> 5] |= 1u << (value & 31); }
void setHome(ValueState& v, u32 value) {
  v.home[value >> 5] |= 1u << (value & 31);
  markDirty(v, value);
}

bool generalLocation(u32 loc) { return loc < kLocXmm || (loc >= kLocWord && loc < kLocSlot); }
bool coreValue(u32 value) { return value < kGuestValueS0; }
// The mask bit of a core value (r13 is not followed: the carry register
// takes its bit).
u16 bitOf(u32 value) { return (u16)(1u << (value == kGuestValueCarry ? 13 : value)); }

// What a location holds when it holds just this value (0 when the value
// cannot be there).
u16 contentOf(u32 loc, u32 value) {
  if (generalLocation(loc) != coreValue(value)) return 0;
  return generalLocation(loc) ? bitOf(value) : (u16)(value + 1);
}

bool holds(u32 loc, u16 content, u32 value) {
  if (generalLocation(loc) != coreValue(value)) return false;
  return generalLocation(loc) ? (content & bitOf(value)) != 0 : content == value + 1;
}

// A new value: every copy of the old one is stale.
void killValue(ValueState& v, u32 value) {
  v.home[value >> 5] &= ~(1u << (value & 31));
  markDirty(v, value);
  if (coreValue(value)) {
    u16 keep = (u16)~bitOf(value);
    for (u32 i = 0; i < kLocXmm; i++) v.content[i] &= keep;
    for (u64 used = v.areaUsed; used; used &= used - 1) v.content[kLocWord + __builtin_ctzll(used)] &= keep;
  } else {
    for (u32 i = kLocXmm; i < kLocWord; i++)
      if (v.content[i] == value + 1) v.content[i] = 0;
    for (u64 used = v.slotsUsed; used; used &= used - 1) {
      u32 i = kLocSlot + (u32)__builtin_ctzll(used);
      if (v.content[i] == value + 1) v.content[i] = 0;
    }
  }
}

void markContentDirty(ValueState& v, u32 loc, u32 content) {
  if (!content) return;
  if (!generalLocation(loc)) {
    if (content - 1 < kGuestValues) markDirty(v, content - 1);
    return;
  }
  for (u32 b = 0; b < 16; b++)
    if (content & (1u << b)) markDirty(v, b == 13 ? (u32)kGuestValueCarry : b);
}

void setContent(ValueState& v, u32 loc, u16 content) {
  if (v.content[loc] == content) return;
  if (content && loc >= kLocSlot)
    v.slotsUsed |= 1ull << (loc - kLocSlot);
  else if (content && loc >= kLocWord)
    v.areaUsed |= 1ull << (loc - kLocWord);
  markContentDirty(v, loc, v.content[loc]);
  markContentDirty(v, loc, content);
  v.content[loc] = content;
}

void entryState(ValueState& v) {
  rtMemset(v.content, 0, sizeof v.content);
  v.areaUsed = v.slotsUsed = 0;
  v.home[0] = ~(1u << kGuestValueCarry);
  v.home[1] = v.home[2] = v.home[3] = ~0u;
  v.dirty[0] = v.dirty[1] = v.dirty[2] = v.dirty[3] = ~0u;
}

// The location of a host register operand (AL, AH and AX count as EAX).
u32 locationOfRegister(u32 id) {
  if (isVirtualRegId(id)) return kNoLocation;
  u32 n = regIdNumber(id);
  if (regIdKind(id) == kRegKindGpr) {
    if (n >= 34 && n <= 41) return n - 34;
    if (n >= 50 && n <= 57) return n - 50;
    if (n >= 66 && n <= 69) return n - 66;
    if (n >= 82 && n <= 85) return n - 82;
  } else if (regIdKind(id) == kRegKindVector) {
    if (n >= 86 && n <= 93) return kLocXmm + n - 86;
  }
  return kNoLocation;
}

bool isWholeGprMove(const IrNode* n) {
  u32 part = irDestinationSubReg(n, 0);
  return n->x86Class == X86_MOV && n->sizeCode == kSize32 && (part == kSubWhole32 || part == kSubWhole);
}
bool isWholeXmmMove(const IrNode* n) {
  return (n->x86Class == X86_MOVDQA || n->x86Class == X86_MOVDQU) && n->sizeCode == kSize128;
}

u32 accessWidth(const IrNode* n) { return SizeCodeBits[n->accessSize & 7] / 8; }

// What an EBP-relative load brings into a register location.
u16 loadedContent(const ValueState& v, const IrNode* n, u32 loc) {
  u32 d = memoryDisplacement(n), w = accessWidth(n);
  if (loc < kLocXmm) {
    if (!isWholeGprMove(n) || w != 4) return 0;
    if (d >= kGprSpill0 && d < kGprSpill0 + 4 * kGuestPlaceWords && !(d & 3))
      return v.content[kLocWord + (d - kGprSpill0) / 4];
    if (d >= kHomeR0 && d < kHomeR0 + 64 && !(d & 3)) {
      u32 g = (d - kHomeR0) / 4;
      if (g != 13 && g != 15 && homeHolds(v, g)) return bitOf(g);
    }
    return 0;
  }
  if (d >= kXmmSpill0 && d < kXmmSpill0 + 16 * kGuestPlaceSlots && !(d & 15))
    return isWholeXmmMove(n) && w == 16 ? v.content[kLocSlot + (d - kXmmSpill0) / 16] : 0;
  if (d >= kHomeD0 && d < kHomeVectorEnd) {
    // A view loaded from its own home with its own width.
    u32 cls = n->x86Class;
    u32 view = w == 4 ? (d - kHomeD0) / 4 : w == 8 ? 32 + (d - kHomeD0) / 8 : 64 + (d - kHomeD0) / 16;
    u32 hd, hw;
    guestViewHome(view, &hd, &hw);
    bool ownWidth = (w == 4 && cls == X86_MOVD) || (w == 8 && cls == X86_MOVQ) || (w == 16 && isWholeXmmMove(n));
    if (hd == d && hw == w && ownWidth && homeHolds(v, kGuestValueS0 + view)) return (u16)(kGuestValueS0 + view + 1);
  }
  return 0;
}

// A write of [EBP + disp, + width) by node n; value, when not 0, is 1 + the
// guest value that the node defines there.
void writeHomeOrArea(ValueState& v, const IrNode* n, u32 value) {
  u32 d = memoryDisplacement(n), w = accessWidth(n);
  u32 srcLoc = locationOfRegister(n->operands[0]);
  u16 srcContent = srcLoc != kNoLocation ? v.content[srcLoc] : 0;
  bool plainStore = n->x86Class == X86_MOV || n->x86Class == X86_MOVD || n->x86Class == X86_MOVQ ||
                    n->x86Class == X86_MOVDQA || n->x86Class == X86_MOVDQU;
  // A value defined here is here only (a part written into its home keeps
  // the home whole when the home held it before).
  bool definedHeld = value && homeHolds(v, value - 1);
  if (value) killValue(v, value - 1);
  // Core homes.
  u32 gFirst = d > kHomeR0 ? (d - kHomeR0) / 4 : 0;
  u32 gEnd = d + w > kHomeR0 ? (d + w - kHomeR0 + 3) / 4 : 0;
  for (u32 g = gFirst; g < gEnd && g < 16; g++) {
    u32 hd = kHomeR0 + 4 * g;
    if (g == 13 || g == 15 || !(d < hd + 4 && hd < d + w)) continue;
    bool whole = d == hd && w == 4;
    if (!value && whole && plainStore && srcLoc != kNoLocation && holds(srcLoc, srcContent, g)) {
      setHome(v, g);  // a write-back
      continue;
    }
    bool held = value == g + 1 ? definedHeld : homeHolds(v, g);
    killValue(v, g);
    if (whole || held) setHome(v, g);
  }
  // Vector homes.
  if (d < kHomeVectorEnd && kHomeD0 < d + w) {
    // The S, D and Q views over the bytes written.
    u32 lo = (d > kHomeD0 ? d : kHomeD0) - kHomeD0;
    u32 hi = (d + w < kHomeVectorEnd ? d + w : kHomeVectorEnd) - kHomeD0 - 1;
    u32 views[3][2] = {{lo / 4, hi / 4}, {32 + lo / 8, 32 + hi / 8}, {64 + lo / 16, 64 + hi / 16}};
    for (u32 kind = 0; kind < 3; kind++)
    for (u32 view = views[kind][0]; view <= views[kind][1]; view++) {
      if (view >= 80 || (kind == 0 && view >= 32) || (kind == 1 && view >= 64)) continue;
      u32 hd, hw;
      guestViewHome(view, &hd, &hw);
      if (!(d < hd + hw && hd < d + w)) continue;
      u32 value2 = kGuestValueS0 + view;
      bool exact = hd == d && hw == w;
      if (!value && exact && plainStore && srcLoc != kNoLocation && holds(srcLoc, srcContent, value2)) {
        setHome(v, value2);
        continue;
      }
      bool held = value == value2 + 1 ? definedHeld : homeHolds(v, value2);
      killValue(v, value2);
      if (exact || held) setHome(v, value2);
    }
  }
  // Area words and slots: a copy of a whole register, or the value defined.
  if (d < kGprSpill0 + 4 * kGuestPlaceWords && kGprSpill0 < d + w) {
    bool wholeWord = plainStore && w == 4 && !(d & 3) && d >= kGprSpill0 && srcLoc < kLocXmm;
    u32 kFirst = d > kGprSpill0 ? (d - kGprSpill0) / 4 : 0;
    for (u32 k = kFirst; k < kGuestPlaceWords; k++) {
      u32 wd = kGprSpill0 + 4 * k, loc = kLocWord + k;
      if (wd >= d + w) break;
      setContent(v, loc, value ? contentOf(loc, value - 1) : wholeWord ? srcContent : (u16)0);
    }
  }
  if (d < kXmmSpill0 + 16 * kGuestPlaceSlots && kXmmSpill0 < d + w) {
    bool wholeSlot = plainStore && w == 16 && !(d & 15) && d >= kXmmSpill0 && srcLoc >= kLocXmm && srcLoc < kLocWord;
    u32 kFirst = d > kXmmSpill0 ? (d - kXmmSpill0) / 16 : 0;
    for (u32 k = kFirst; k < kGuestPlaceSlots; k++) {
      u32 sd = kXmmSpill0 + 16 * k, loc = kLocSlot + k;
      if (sd >= d + w) break;
      setContent(v, loc, value ? contentOf(loc, value - 1) : wholeSlot ? srcContent : (u16)0);
    }
  }
}

// Definitions that a pass removed: the values of the mask have no place
// (bit 13 the carry register, bit 15 every vector view), the value of the
// copy mark is where it says.
void applyMarks(ValueState& v, const u8* lostBytes, const u8* mark) {
  u32 lost = lostBytes[0] | (u32)lostBytes[1] << 8;
  if (lost) {
    for (u32 g = 0; g < 15; g++)
      if (g != 13 && (lost & (1u << g))) killValue(v, g);
    if (lost & (1u << 13)) killValue(v, kGuestValueCarry);
    if (lost & 0x8000)
      for (u32 value = kGuestValueS0; value < kGuestValues; value++) killValue(v, value);
  }
  if (!mark[0]) return;
  u32 value = mark[0] - 1u;
  if (value >= kGuestValues) return;
  killValue(v, value);
  u32 loc = mark[1] - 1u;
  if (!mark[1] || loc >= kLocWord) return;
  if (generalLocation(loc))
    setContent(v, loc, (u16)(v.content[loc] | contentOf(loc, value)));
  else
    setContent(v, loc, contentOf(loc, value));
}

// Every value loses its place (a block whose last node went with a
// definition in it).
void loseEverything(ValueState& v) {
  rtMemset(v.content, 0, sizeof v.content);
  v.areaUsed = v.slotsUsed = 0;
  v.home[0] = v.home[1] = v.home[2] = v.home[3] = 0;
  v.dirty[0] = v.dirty[1] = v.dirty[2] = v.dirty[3] = ~0u;
}

// The effect of one allocated node on the places of the guest values.
void transferNode(ValueState& v, const IrNode* n) {
  u32 cls = n->x86Class;
  if (X86ClassFlagTable[cls] & kClassCall) {
    // A call into host code may change EAX, ECX, EDX and every XMM register,
    // and the homes it is given: a value its home holds is there alone.
    for (u32 x = 0; x < 3; x++) setContent(v, x, 0);
    for (u32 x = 0; x < 8; x++) setContent(v, kLocXmm + x, 0);
    u16 atHome = 0;
    for (u32 g = 0; g < 16; g++)
      if (g != 13 && g != 15 && homeHolds(v, g)) atHome = (u16)(atHome | bitOf(g));
    for (u32 i = 0; i < kLocations; i++) {
      u16 c = v.content[i];
      if (generalLocation(i))
        setContent(v, i, (u16)(c & ~atHome));
      else if (c && homeHolds(v, c - 1u))
        setContent(v, i, 0);
    }
  }
  // A write through EBP with an index may reach any home or area word.
  if ((n->memAccess & kMemWrites) && n->memDescriptor && !isEbpRelative(n) && memoryBase(n) == RegIdEbp) {
    loseEverything(v);
    return;
  }
  u32 dests = irDestinationCount(n);
  bool memoryWritten = false;
  for (u32 j = 0; j < dests; j++) {
    u32 d = irDestination(n, j);
    u32 value = j < 2 ? n->guestValue[j] : 0;
    if (d == RegIdMemory) {
      if (!memoryWritten && isEbpRelative(n)) writeHomeOrArea(v, n, value);
      memoryWritten = true;
      continue;
    }
    u32 loc = locationOfRegister(d);
    if (loc == kNoLocation) {
      if (value) killValue(v, value - 1);
      continue;
    }
    u16 content = 0;
    u32 srcLoc = j == 0 && !n->memDescriptor ? locationOfRegister(n->operands[0]) : kNoLocation;
    bool move = srcLoc != kNoLocation && (loc < kLocXmm ? isWholeGprMove(n) && srcLoc < kLocXmm
                                                        : isWholeXmmMove(n) && srcLoc >= kLocXmm && srcLoc < kLocWord);
    if (value && move && holds(srcLoc, v.content[srcLoc], value - 1)) {
      // A copy of a register that holds the value already: it is in both.
      setContent(v, loc, v.content[srcLoc]);
      continue;
    }
    if (value) {
      // Loaded from its own home, the value is in both.
      bool fromHome = j == 0 && (n->memAccess & kMemReads) && isEbpRelative(n) && n->operands[0] == RegIdMemory &&
                      holds(loc, loadedContent(v, n, loc), value - 1);
      killValue(v, value - 1);
      if (fromHome) setHome(v, value - 1);
      content = contentOf(loc, value - 1);
    } else if (move) {
      content = v.content[srcLoc];
    } else if (j == 0 && (n->memAccess & kMemReads) && isEbpRelative(n) && n->operands[0] == RegIdMemory) {
      content = loadedContent(v, n, loc);
    }
    setContent(v, loc, content);
  }
  if (!memoryWritten && (n->memAccess & kMemWrites) && isEbpRelative(n)) writeHomeOrArea(v, n, 0);
}

void transfer(ValueState& v, const IrNode* n) {
  applyMarks(v, n->guestLostBefore, n->guestMarkBefore);
  transferNode(v, n);
  applyMarks(v, n->guestLostAfter, n->guestMarkAfter);
}

u8 placeAwayFromHome(const ValueState& v, u32 value);

// The place of a value: a host register that instruction selection's code
// keeps values in, else an area word or slot, else its home while that
// holds it. (A register before the home: the unit goes on with the
// register, and a write-back changes no place.)
u8 placeOf(const ValueState& v, u32 value) {
  u8 place = placeAwayFromHome(v, value);
  if (place != kGuestPlaceUnknown) return place;
  return homeHolds(v, value) ? kGuestPlaceHome : kGuestPlaceUnknown;
}

u8 placeAwayFromHome(const ValueState& v, u32 value) {
  if (coreValue(value)) {
    static const u8 kAllocated[] = {0, 2, 3, 6, 7};  // EAX EDX EBX ESI EDI
    for (u8 x : kAllocated)
      if (holds(x, v.content[x], value)) return (u8)(kGuestPlaceGpr + x);
    for (u64 used = v.areaUsed; used; used &= used - 1) {
      u32 k = (u32)__builtin_ctzll(used);
      if (holds(kLocWord + k, v.content[kLocWord + k], value)) return (u8)(kGuestPlaceWord + k);
    }
  } else {
    for (u32 x = 1; x < 8; x++)
      if (holds(kLocXmm + x, v.content[kLocXmm + x], value)) return (u8)(kGuestPlaceXmm + x);
    for (u64 used = v.slotsUsed; used; used &= used - 1) {
      u32 k = (u32)__builtin_ctzll(used);
      if (holds(kLocSlot + k, v.content[kLocSlot + k], value)) return (u8)(kGuestPlaceSlot + k);
    }
  }
  return kGuestPlaceUnknown;
}

// A block that lost its last node with a guest definition in it.
bool blockLostValues(const TranslatorThreadState* s, const IrBlock* b) {
  return (s->guestLostBlocks[b->id >> 3] >> (b->id & 7)) & 1;
}

bool isRelativeBranchClass(u32 cls) {
  u32 f = X86ClassFlagTable[cls];
  return (f & kClassTransfer) && !(f & (kClassCall | kClassReturn));
}

// The block whose first node a branch inside the unit reaches (an empty
// block passes on to the target of its first out-edge), kMaxIrBlocks none.
u32 targetBlockOf(TranslatorThreadState* s, u32 blockId) {
  for (u32 guard = 0; guard <= kMaxIrBlocks && blockId < kMaxIrBlocks; guard++) {
    IrBlock* b = &s->blocks[blockId];
    if (!blockNodesEmpty(b)) return blockId;
    if (!b->firstOutEdge) break;
    blockId = s->edges[b->firstOutEdge].target;
  }
  return kMaxIrBlocks;
}

bool meetInto(TranslatorThreadState* s, Builder* w, u32 block, const ValueState& from) {
  if (!w->in[block]) {
    w->in[block] = (ValueState*)arenaTake(&s->scratchArena, sizeof(ValueState), 4);
    *w->in[block] = from;
    w->pending[block] = 1;
    return true;
  }
  ValueState& to = *w->in[block];
  to.areaUsed |= from.areaUsed;
  to.slotsUsed |= from.slotsUsed;
  bool changed = false;
  for (u32 i = 0; i < kLocations; i++) {
    u16 kept = generalLocation(i) ? (u16)(to.content[i] & from.content[i])
                                  : to.content[i] == from.content[i] ? to.content[i] : (u16)0;
    if (kept != to.content[i]) {
      to.content[i] = kept;
      changed = true;
    }
  }
  for (u32 i = 0; i < 4; i++)
    if (to.home[i] & ~from.home[i]) {
      to.home[i] &= from.home[i];
      changed = true;
    }
  if (changed) w->pending[block] = 1;
  return changed;
}

// The state at the start of every block: entries start with every value at
// home; a block reached by a branch or by falling through takes what holds
// on every way in, to a fixed point over loops. A block whose start state
// has not changed since it was last followed is passed over: meeting the
// same state into its successors again changes nothing (the meet keeps
// what both sides agree on), so the rounds and the states are the same.
void analyseBlocks(TranslatorThreadState* s, Builder* w) {
  IrBlock* order[kMaxIrBlocks];
  u32 count = 0;
  TraceListHead* traces = &s->traceList;
  for (Trace* t = traces->next; t != asTrace(traces); t = t->next)
    for (IrBlock* b = traceFirstBlock(t); b != traceChainHead(t); b = b->traceNext)
      if (b->kept && count < kMaxIrBlocks) order[count++] = b;
  ValueState start;
  entryState(start);
  for (u32 i = 0; i < count; i++)
    if (order[i]->entryFlags & kBlockEntry) meetInto(s, w, order[i]->id, start);
  for (u32 round = 0;; round++) {
    if (round == kMaxAnalysisRounds) {
      w->dropped = 1;
      return;
    }
    bool changed = false;
    for (u32 i = 0; i < count; i++) {
      IrBlock* b = order[i];
      if (!w->in[b->id] || !w->pending[b->id]) continue;
      w->pending[b->id] = 0;
      ValueState v = *w->in[b->id];
      if (blockLostValues(s, b)) loseEverything(v);
      bool fallsThrough = true;
      for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
        IrNode* n = nodeOfLink(l);
        transfer(v, n);
        u32 cls = n->x86Class;
        fallsThrough = cls != X86_JMP;
        if (!isRelativeBranchClass(cls) || (n->flags & kNodeFixedBranch)) continue;
        u32 target = targetBlockOf(s, n->imm0 & 0x3FFFFFFF);
        if (target >= kMaxIrBlocks) {
          w->dropped = 1;
          return;
        }
        changed |= meetInto(s, w, target, v);
      }
      if (fallsThrough && i + 1 < count) changed |= meetInto(s, w, order[i + 1]->id, v);
    }
    if (!changed) return;
  }
}

// The places away from home of every value at once, as placeAwayFromHome
// finds them one by one: the first location in its order that holds the
// value (the allocated general registers, then the area words; XMM1-XMM7,
// then the area slots).
void placesAwayFromHome(const ValueState& v, u8 places[kGuestValues]) {
  rtMemset(places, kGuestPlaceUnknown, kGuestValues);
  static const u8 kAllocated[] = {0, 2, 3, 6, 7};  // EAX EDX EBX ESI EDI
  auto takeMask = [&](u32 loc, u8 place) {
    for (u32 bits = v.content[loc]; bits; bits &= bits - 1) {
      u32 b = (u32)__builtin_ctz(bits);
      u32 value = b == 13 ? (u32)kGuestValueCarry : b;
      if (places[value] == kGuestPlaceUnknown) places[value] = place;
    }
  };
  for (u8 x : kAllocated) takeMask(x, (u8)(kGuestPlaceGpr + x));
  for (u64 used = v.areaUsed; used; used &= used - 1) {
    u32 k = (u32)__builtin_ctzll(used);
    takeMask(kLocWord + k, (u8)(kGuestPlaceWord + k));
  }
  auto takeView = [&](u32 loc, u8 place) {
    u32 c = v.content[loc];
    if (!c || c - 1 >= kGuestValues || coreValue(c - 1)) return;
    if (places[c - 1] == kGuestPlaceUnknown) places[c - 1] = place;
  };
  for (u32 x = 1; x < 8; x++) takeView(kLocXmm + x, (u8)(kGuestPlaceXmm + x));
  for (u64 used = v.slotsUsed; used; used &= used - 1) {
    u32 k = (u32)__builtin_ctzll(used);
    takeView(kLocSlot + k, (u8)(kGuestPlaceSlot + k));
  }
}

// The followed values as a mask per word of 32 values.
constexpr u32 followedWord(u32 word) {
  u32 mask = 0;
  for (u32 b = 0; b < 32; b++)
    if (isFollowedGuestValue(32 * word + b)) mask |= 1u << b;
  return mask;
}
constexpr u32 kFollowedMask[4] = {followedWord(0), followedWord(1), followedWord(2), followedWord(3)};

// Records the value's new place at position; false when the map is full
// (it is then dropped).
bool addPlaceChange(Builder* w, u32 position, u32 value, u8 place) {
  if (w->changeCount >= kMaxPlaceChanges) {
    w->dropped = 1;
    return false;
  }
  GuestPlaceChange& c = w->changes[w->changeCount++];
  c.hostOffset = (u16)position;
  c.value = (u8)value;
  c.place = place;
  w->recorded[value] = place;
  return true;
}

// recordPlaces with most values dirty (a block's start): every value's
// place from one sweep over the locations, compared with the recorded
// places without a branch per value, so that only the values that moved
// are looked at one by one.
void recordAllPlaces(Builder* w, u32 position) {
  u8 places[kGuestValues];
  placesAwayFromHome(w->now, places);
  // Sixteen values at a time: a value with no place away from home is at
  // home (kGuestPlaceHome, 0) where its home bit is set, else unknown
  // (0xFF), so place = away & ~(at home & away unknown); then one bit per
  // value whose place differs from the recorded one.
  static_assert(kGuestPlaceHome == 0 && kGuestPlaceUnknown == 0xFF, "place codes the masks rely on");
  static_assert(kGuestValues % 16 == 0, "whole groups of sixteen values");
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1);
  const __m128i bitOfByte = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  const __m128i unknown = _mm_set1_epi8((char)kGuestPlaceUnknown);
  u32 differWords[4] = {0, 0, 0, 0};
  for (u32 group = 0; group < kGuestValues / 16; group++) {
    u32 homeBits = (w->now.home[group / 2] >> (16 * (group & 1))) & 0xFFFF;
    __m128i atHome = _mm_shuffle_epi8(_mm_cvtsi32_si128((int)homeBits), spread);
    atHome = _mm_cmpeq_epi8(_mm_and_si128(atHome, bitOfByte), bitOfByte);
    __m128i away = _mm_loadu_si128((const __m128i*)(places + 16 * group));
    __m128i place = _mm_andnot_si128(_mm_and_si128(atHome, _mm_cmpeq_epi8(away, unknown)), away);
    _mm_storeu_si128((__m128i*)(places + 16 * group), place);
    __m128i same = _mm_cmpeq_epi8(place, _mm_loadu_si128((const __m128i*)(w->recorded + 16 * group)));
    differWords[group / 2] |= (~(u32)_mm_movemask_epi8(same) & 0xFFFF) << (16 * (group & 1));
  }
  for (u32 word = 0; word < 4; word++) {
    u32 bits = w->now.dirty[word] & kFollowedMask[word];
    w->now.dirty[word] = 0;
    u32 differ = differWords[word];
    for (bits &= differ; bits; bits &= bits - 1) {
      u32 value = 32 * word + (u32)__builtin_ctz(bits);
      if (!addPlaceChange(w, position, value, places[value])) return;
    }
  }
}

// A change for every value whose place differs from the one last recorded
// (only values the node touched can differ). With many values to look at
// (a block's start), their places come from one sweep over the locations.
void recordPlaces(Builder* w, u32 position) {
  if (w->dropped) return;
  // A sweep when two of the four words have their low halves all dirty (a
  // block start or a mark that loses every vector view; a node dirties a
  // few values).
  u32 wordsMostlyDirty = 0;
  for (u32 word = 0; word < 4; word++) wordsMostlyDirty += (w->now.dirty[word] & 0xFFFF) == 0xFFFF;
  if (wordsMostlyDirty >= 2) {
    recordAllPlaces(w, position);
    return;
  }
  for (u32 word = 0; word < 4; word++) {
    u32 bits = w->now.dirty[word] & kFollowedMask[word];
    w->now.dirty[word] = 0;
    while (bits) {
      u32 value = 32 * word + (u32)__builtin_ctz(bits);
      bits &= bits - 1;
      u8 place = placeOf(w->now, value);
      if (place != w->recorded[value] && !addPlaceChange(w, position, value, place)) return;
    }
  }
}

}  // namespace

namespace {

// The marks at one side of a node: a mask of values without a place, one
// copy (or lost vector view).
struct MarkSet {
  u32 lost;
  u8 copy[2];
};

void markLost(MarkSet& m, u32 value) {
  m.lost |= coreValue(value) ? bitOf(value) : 0x8000u;
  if (m.copy[0] == value + 1) m.copy[0] = m.copy[1] = 0;
}

// A copy of value into location loc - 1 (0: nowhere). Two different copies
// at one side, or a copy of a value lost there, leave the values without a
// place.
void markCopy(MarkSet& m, u32 value, u32 loc) {
  if (!loc && coreValue(value)) {
    markLost(m, value);
    return;
  }
  if (coreValue(value) && (m.lost & bitOf(value))) return;
  if (!m.copy[0]) {
    m.copy[0] = (u8)(value + 1);
    m.copy[1] = (u8)loc;
    return;
  }
  if (m.copy[0] == value + 1 && m.copy[1] == loc) return;
  u32 other = m.copy[0] - 1u;
  m.copy[0] = m.copy[1] = 0;
  markLost(m, other);
  markLost(m, value);
}

void addMarks(MarkSet& m, const u8* lostBytes, const u8* copy) {
  m.lost |= lostBytes[0] | (u32)lostBytes[1] << 8;
  if (copy[0] && copy[0] - 1u < kGuestValues) markCopy(m, copy[0] - 1u, copy[1]);
}

}  // namespace

bool hasGuestMarks(const IrNode* n) {
  return n->guestValue[0] || n->guestValue[1] || n->guestMarkBefore[0] || n->guestMarkAfter[0] ||
         n->guestLostBefore[0] || n->guestLostBefore[1] || n->guestLostAfter[0] || n->guestLostAfter[1];
}

void clearGuestMarks(IrNode* n) {
  n->guestValue[0] = n->guestValue[1] = 0;
  n->guestMarkBefore[0] = n->guestMarkBefore[1] = n->guestMarkAfter[0] = n->guestMarkAfter[1] = 0;
  n->guestLostBefore[0] = n->guestLostBefore[1] = n->guestLostAfter[0] = n->guestLostAfter[1] = 0;
}

void passGuestMarks(IrNode* into, bool before, const IrNode* from) {
  u8* lostBytes = before ? into->guestLostBefore : into->guestLostAfter;
  u8* copy = before ? into->guestMarkBefore : into->guestMarkAfter;
  MarkSet m = {0, {0, 0}};
  addMarks(m, lostBytes, copy);
  addMarks(m, from->guestLostBefore, from->guestMarkBefore);
  for (u32 j = 0; j < 2; j++) {
    u32 value = from->guestValue[j];
    if (!value || value - 1u >= kGuestValues) continue;
    // A whole copy between host registers that is not made: the value is in
    // its source.
    u32 cls = from->x86Class;
    bool wholeCopy = j == 0 && !from->memDescriptor &&
                     ((cls == X86_MOV && from->sizeCode == kSize32) ||
                      ((cls == X86_MOVDQA || cls == X86_MOVDQU) && from->sizeCode == kSize128));
    u32 loc = 0;
    if (wholeCopy && regIdKind(from->operands[0]) == regIdKind(irDestination(from, 0))) {
      u32 at = guestMarkLocation(from->operands[0]);
      if (at != 0xFF) loc = 1 + at;
    }
    markCopy(m, value - 1u, loc);
  }
  addMarks(m, from->guestLostAfter, from->guestMarkAfter);
  lostBytes[0] = (u8)m.lost;
  lostBytes[1] = (u8)(m.lost >> 8);
  copy[0] = m.copy[0];
  copy[1] = m.copy[1];
}

u32 guestMarkLocation(u32 hostReg) {
  if (isVirtualRegId(hostReg)) return 0xFF;
  u32 loc = locationOfRegister(hostReg);
  return loc < kLocWord ? loc : 0xFF;
}

u32 guestValueOfRegister(u32 id) {
  if (id != RegIdCarry && !isGuestCoreRegId(id) && !isGuestVectorRegId(id)) return 0;
  u32 value = regIdNumber(id) - kIndexGuestR0;
  return isFollowedGuestValue(value) ? 1 + value : 0;
}

void initGuestStateMap(TranslatorThreadState* s) {
  Builder* w = (Builder*)arenaTake(&s->scratchArena, sizeof(Builder), 8);
  rtMemset(w, 0, sizeof *w);
  s->guestStateBuilder = w;
  w->points = (GuestFlagPoint*)arenaTake(&s->scratchArena, kMaxFlagPoints * sizeof(GuestFlagPoint), 4);
  w->changes = (GuestPlaceChange*)arenaTake(&s->scratchArena, kMaxPlaceChanges * sizeof(GuestPlaceChange), 4);
  initialGuestPlaces(w->recorded);
  analyseBlocks(s, w);
}

void noteGuestBlockStart(TranslatorThreadState* s, const IrBlock* block, u32 position) {
  Builder* w = builderOf(s);
  if (w->in[block->id])
    w->now = *w->in[block->id];
  else
    entryState(w->now);  // never reached: nothing runs there
  w->now.dirty[0] = w->now.dirty[1] = w->now.dirty[2] = w->now.dirty[3] = ~0u;
  if (blockLostValues(s, block)) loseEverything(w->now);
  recordPlaces(w, position);
}

void noteGuestNode(TranslatorThreadState* s, const IrNode* node, u32 start, u32 end) {
  Builder* w = builderOf(s);
  // A node that touches guest memory can fault: its flag state goes to the
  // map at the start of its instruction (only exit jumps get padding in
  // front, and they touch no memory).
  if ((node->memAccess & (kMemReads | kMemWrites)) && !isEbpRelative(node)) {
    u32 count = w->pointCount;
    if (!count || w->points[count - 1].flagState != node->flagState) {
      if (count >= kMaxFlagPoints) {
        // Past the last point the flags are not known either: the map
        // gives no exact state past it.
        w->dropped = 1;
        return;
      }
      w->points[count].hostOffset = (u16)start;
      w->points[count].flagState = node->flagState;
      w->points[count].reserved = 0;
      w->pointCount = count + 1;
    }
  }
  // A removed definition just before the node takes effect where the node
  // starts.
  if (node->guestMarkBefore[0] || node->guestLostBefore[0] || node->guestLostBefore[1]) {
    applyMarks(w->now, node->guestLostBefore, node->guestMarkBefore);
    recordPlaces(w, start);
  }
  transferNode(w->now, node);
  applyMarks(w->now, node->guestLostAfter, node->guestMarkAfter);
  recordPlaces(w, end);
}

void finishGuestStateMap(TranslatorThreadState* s, u32 codeSize) {
  Builder* w = builderOf(s);
  // The map goes behind the code in one allocation: without room for the
  // places, only the flag points are kept.
  u32 changes = w->dropped ? 0 : w->changeCount;
  u32 changeBytes = 0;
  for (u32 i = 0, previous = 0; i < changes; previous = w->changes[i++].hostOffset)
    changeBytes += w->changes[i].hostOffset - previous > 254 ? 5 : 3;
  u32 pointBytes = kGuestStateMapHeader + w->pointCount * 4;
  u32 size = (pointBytes + changeBytes + 3) & ~3u;
  if (changes && !fitsInChunk(codeSize + size + 4, 8)) {
    w->dropped = 1;
    changes = changeBytes = 0;
    size = pointBytes;
  }
  GuestStateMap* m = (GuestStateMap*)arenaTake(&s->scratchArena, size, 4);
  rtMemset(m, 0, size);
  m->size = (u16)size;
  m->flags = (u8)((unitHasFixedMxcsr(s->unitFlags) ? kGuestStateFixedMxcsr : 0) |
                  ((s->unitFlags & kUnitSimdFloat) ? kGuestStateUnitFlags : 0) |
                  (w->dropped ? kGuestStatePlacesDropped : 0));
  m->pointCount = (u16)w->pointCount;
  m->changeBytes = (u16)changeBytes;
  rtMemcpy(m->points, w->points, w->pointCount * sizeof(GuestFlagPoint));
  u8* out = (u8*)guestPlaceChanges(m);
  for (u32 i = 0, previous = 0; i < changes; previous = w->changes[i++].hostOffset)
    out += encodeGuestPlaceChange(out, previous, w->changes[i]);
  s->installRecord.guestStateMap = (u32)(uptr)m;
  s->installRecord.guestStateMapSize = size;
}

