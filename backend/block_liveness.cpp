// Block liveness for the global allocator: a backward analysis over the
// unit's blocks by register index that also follows which parts of a
// register are live, so that a write of part of a register does not end its
// life. It leaves the registers live out of every block and marks the nodes
// that write only part of a live register.
#include "backend/backend.h"
#include "runtime/rtlibc.h"

#include <emmintrin.h>

namespace {

enum : u32 {
  kWorklistSize = 74,
};

u32 bitSetWords(u32 limit) {
  u32 words = ((limit + 127) / 32) & ~3u;
  if (words * 32 < limit) words = (limit + 31) / 32;
  return words;
}

u32* newBitSet(TranslatorThreadState* s, u32 limit) {
  u32 words = bitSetWords(limit);
  u32* set = (u32*)arenaTake(&s->nodeArena, 8 + 4 * words, 16);
  rtMemset(set, 0, 8 + 4 * words);
  set[0] = words * 32;
  return set;
}

void setBit(u32* set, u32 i) { set[2 + (i >> 5)] |= 1u << (i & 31); }
void clearBit(u32* set, u32 i) { set[2 + (i >> 5)] &= ~(1u << (i & 31)); }

struct Liveness {
  TranslatorThreadState* s;
  u32 first, limit;
  IrBlock** ring;
  u8 queued[kMaxIrBlocks];
};

void enqueue(Liveness& v, IrBlock* b) {
  if (v.queued[b->id]) return;
  v.queued[b->id] = 1;
  v.ring[v.s->worklistTail] = b;
  v.s->worklistTail = (u8)((v.s->worklistTail + 1) % kWorklistSize);
}

IrBlock* dequeue(Liveness& v) {
  if (v.s->worklistHead == v.s->worklistTail) return nullptr;
  IrBlock* b = v.ring[v.s->worklistHead];
  v.s->worklistHead = (u8)((v.s->worklistHead + 1) % kWorklistSize);
  v.queued[b->id] = 0;
  return b;
}

bool blockEndsUnit(const IrBlock* b) {
  if (!b->firstOutEdge) return true;
  IrNode* last = lastNode((IrBlock*)b);
  return last && (last->flags & kNodeFixedBranch);
}

u32 trackedIndex(Liveness& v, u32 id) {
  u32 i = regIdNumber(id);
  return (i >= v.first && i < v.limit) ? i : 0;
}

// The part code of an operand as the analysis counts it.
u32 partOf(const IrNode* n, u32 id, u32 code, bool destination, u32 slot) {
  if (id == RegIdEax && code == kSubWhole32) return 3;
  if (id == RegIdAh) return kSubAh;
  if (id == RegIdAl) return kSubAl;
  if (destination && regIdKind(id) == kRegKindVector) return kSubWhole;
  if (!destination && slot == 0 && n->x86Class == X86_PSHUFD) {
    u32 sel = immediateValue(n, RegIdImmediate);
    for (u32 i = 1; i < kIrOperandSlots && n->operands[i]; i++)
      if (n->operands[i] == RegIdImmediate || n->operands[i] == RegIdImmediate2) sel = immediateValue(n, n->operands[i]);
    if (!(sel & 0xAA)) return kSubLow16;
  }
  return code;
}

// A successor's live parts joined into a block's, four registers a step.
// A block has few nodes but the unit many registers, so this join is a
// large share of the analysis.
void joinParts(u32* parts, const u32* succ, u32 first, u32 limit) {
  u32 i = first;
  for (; i + 4 <= limit; i += 4) {
    __m128i mine = _mm_loadu_si128((const __m128i*)(parts + i));
    __m128i theirs = _mm_loadu_si128((const __m128i*)(succ + i));
    _mm_storeu_si128((__m128i*)(parts + i), _mm_or_si128(mine, theirs));
  }
  for (; i < limit; i++) parts[i] |= succ[i];
}

void processBlock(Liveness& v, IrBlock* b) {
  TranslatorThreadState* s = v.s;
  u32* liveIn = (u32*)b->liveInSet;
  const u32* liveOut = (const u32*)b->liveOutSet;
  u32* parts = (u32*)b->liveParts;
  u32 words = bitSetWords(v.limit);
  for (u32 i = 0; i < words; i++) liveIn[2 + i] = liveOut[2 + i];
  // The successors' live parts, over forward edges.
  for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) {
    const IrEdge& edge = s->edges[e];
    if (edge.flags & kEdgeBack) continue;
    joinParts(parts, (const u32*)s->blocks[edge.target].liveParts, v.first, v.limit);
  }
  parts[kIndexEax] = 3;
  for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
    IrNode* n = nodeOfLink(l);
    if (isXmmCallSaveMove(n)) continue;
    u32 dests = irDestinationCount(n);
    for (u32 j = 0; j < dests; j++) {
      u32 d = irDestination(n, j);
      u32 kind = regIdKind(d);
      if (kind != kRegKindGpr && kind != kRegKindVector) continue;
      u32 i = trackedIndex(v, d);
      if (!i || (n->flags & kNodePartialDefinition)) continue;
      parts[i] &= ~partOf(n, d, irDestinationSubReg(n, j), true, 0);
      if (parts[i])
        n->flags |= kNodePartialDefinition;
      else
        clearBit(liveIn, i);
    }
    for (u32 k = 0; k < kIrOperandSlots && n->operands[k]; k++) {
      u32 id = n->operands[k];
      u32 kind = regIdKind(id);
      if (kind != kRegKindGpr && kind != kRegKindVector && kind != 6 && kind != 7) continue;
      u32 i = trackedIndex(v, id);
      if (!i) continue;
      u32 code = k < kIrMaxSources ? n->subRegs[k] : (u32)kSubWhole32;
      parts[i] |= partOf(n, id, code, false, k);
      if (kind == kRegKindGpr || kind == kRegKindVector) setBit(liveIn, i);
    }
  }
  for (u32 e = b->firstInEdge; e; e = s->edges[e].nextIn) {
    IrBlock* p = &s->blocks[s->edges[e].source];
    u32* pOut = (u32*)p->liveOutSet;
    bool changed = false;
    for (u32 i = 0; i < words; i++) {
      u32 merged = pOut[2 + i] | liveIn[2 + i];
      if (merged != pOut[2 + i]) changed = true;
      pOut[2 + i] = merged;
    }
    if (changed) enqueue(v, p);
  }
}

}  // namespace

void computeBlockLiveness() {
  TranslatorThreadState* s = currentTranslatorState();
  Liveness v;
  v.s = s;
  v.first = s->firstTrackedRegister;
  v.limit = s->registerIndexLimit;
  v.ring = (IrBlock**)arenaTake(&s->nodeArena, kWorklistSize * sizeof(IrBlock*), 8);
  s->worklist = v.ring;
  s->worklistHead = s->worklistTail = 0;
  for (u32 i = 0; i < kMaxIrBlocks; i++) v.queued[i] = 0;
  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->prev; b != head; b = b->prev) {
    enqueue(v, b);
    b->liveOutSet = newBitSet(s, v.limit);
    b->liveInSet = newBitSet(s, v.limit);
    u32* parts = (u32*)arenaTake(&s->nodeArena, 4 * v.limit, 8);
    rtMemset(parts + v.first, 0, 4 * (v.limit - v.first));
    b->liveParts = parts;
    if (blockEndsUnit(b)) {
      // What every exit hands over: the guest flags in EAX, r13 in ESP.
      setBit((u32*)b->liveOutSet, kIndexEax);
      setBit((u32*)b->liveOutSet, kIndexGuestR13);
      parts[kIndexEax] = 3;
      parts[kIndexGuestR13] = kSubWhole32;
    }
  }
  // A unit without loops settles in one backward pass (every block is queued
  // once, last first); a loop runs the worklist to a fixed point.
  while (IrBlock* b = dequeue(v)) processBlock(v, b);
}
