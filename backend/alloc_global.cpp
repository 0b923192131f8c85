// The global register allocator of large units: an interference graph over
// the whole unit with spill costs, simplification, optimistic move-biased
// colouring, spill slots coloured like registers, an exchange of whole
// colours with whole spill slots when the slots carry more cost, and guest
// registers that end up in memory sent to their own GuestCpuState homes.
// Then every block is rewritten.
#include "backend/backend.h"
#include "backend/backend_layout.h"
#include "backend/memory_operand_classes.h"
#include "runtime/log.h"
#include "runtime/rtlibc.h"
#include "x86enc/x86_class_set.h"

struct AllocEdgeCell {
  AllocEdgeCell* next;  // the next half in the same node's list
  u32 other;            // the node at the other end
};

namespace {

enum : u32 {
  kMaxPartners = 9,
  kRemapEntries = 40,
  kSlotEntry = 8,
  kSpillSlots = 32,
  kColoursGpr = (1u << 0) | (1u << 2) | (1u << 3) | (1u << 6) | (1u << 7),  // EAX EDX EBX ESI EDI
  kColoursXmm = 0xFE,                                                      // XMM1-XMM7
};

struct Remap {
  u32 standsFor[kRemapEntries];
  u32 cost[kRemapEntries];
};

struct Graph {
  TranslatorThreadState* s;
  RegisterAssignment** nodes;  // by node number
  u32 count;
  u32 capacity;
  u32* matrix;                 // header of two words, then the bits
  u32* working;
  u32 matrixWords;
  // The live set: a sparse set of node numbers.
  u32* position;
  u32* members;
  u32 liveCount;
  u32 eaxParts;
  Remap remap[3];
};

u32 nodeKind(const RegisterAssignment* r) { return regIdKind(r->virtualReg ? r->virtualReg : r->hostReg); }
bool isHostNode(const RegisterAssignment* r) { return r->virtualReg == 0; }
bool isGuestRegister(const RegisterAssignment* r) {
  u32 id = r->virtualReg;
  return (id >= kRegIdGuestCoreFirst && id <= kRegIdGuestCoreLast) ||
         (id >= kRegIdGuestVectorFirst && id <= kRegIdGuestVectorLast);
}
u32 colourOf(u32 hostReg) { return regIdNumber(hostReg) - (regIdKind(hostReg) == kRegKindVector ? 86 : 34); }
u32 colourRegId(u32 kind, u32 c) { return kind == kRegKindVector ? hostXmm(c) : hostGpr(c); }

// The 32-bit register that a host operand names (AL, AH and AX count as EAX).
u32 normalHost(u32 id) {
  u32 n = regIdNumber(id);
  if (regIdKind(id) == kRegKindGpr) {
    if (n >= 50 && n <= 57) return hostGpr(n - 50);
    if (n >= 66 && n <= 69) return hostGpr(n - 66);
    if (n >= 82 && n <= 85) return hostGpr(n - 82);
  }
  return id;
}

u32 bitIndex(const Graph& g, u32 i, u32 j) {
  if (i > j) {
    u32 t = i;
    i = j;
    j = t;
  }
  return i * (2 * g.count - i + 1) / 2 + (j - i);
}
bool testPair(const u32* m, const Graph& g, u32 i, u32 j) {
  u32 b = bitIndex(g, i, j);
  return (m[2 + (b >> 5)] >> (b & 31)) & 1;
}
void setPair(u32* m, const Graph& g, u32 i, u32 j) {
  u32 b = bitIndex(g, i, j);
  m[2 + (b >> 5)] |= 1u << (b & 31);
}
void clearPair(u32* m, const Graph& g, u32 i, u32 j) {
  u32 b = bitIndex(g, i, j);
  m[2 + (b >> 5)] &= ~(1u << (b & 31));
}

RegisterAssignment* newRecord(Graph& g) {
  TranslatorThreadState* s = g.s;
  RegisterAssignment* r = (RegisterAssignment*)arenaTake(&s->scratchArena, sizeof(RegisterAssignment), 4);
  rtMemset(r, 0, sizeof *r);
  r->spillSlot = kSlotInRegister;
  if (g.count >= g.capacity) fatalInternalError();
  r->node = (u16)g.count;
  g.nodes[g.count++] = r;
  return r;
}

// The record (and graph node) of an operand, made on its first sight.
RegisterAssignment* recordFor(Graph& g, u32 id) {
  TranslatorThreadState* s = g.s;
  if (!isVirtualRegId(id)) id = normalHost(id);
  u32 index = regIdNumber(id);
  if (index >= s->registerIndexLimit) fatalInternalError();
  RegisterAssignment* r = (RegisterAssignment*)s->registerAssignmentTable[index];
  if (r) return r;
  r = newRecord(g);
  if (isVirtualRegId(id)) {
    r->virtualReg = (u16)id;
  } else {
    r->hostReg = (u16)id;
    if (id == RegIdEbp || id == RegIdEcx) r->fixedRegister = 1;
  }
  s->registerAssignmentTable[index] = r;
  return r;
}

bool isRegisterOperand(u32 id) {
  u32 k = regIdKind(id);
  return id && (k == kRegKindGpr || k == kRegKindVector) && (isVirtualRegId(id) || regIdNumber(id) < 102);
}

void buildAllocationNodes(Graph& g, IrBlock* b) {
  u32 L = (u32)b->loopMembers << 24, W = b->weight;
  for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
    IrNode* n = nodeOfLink(l);
    u32 cls = n->x86Class;
    bool mem = n->memDescriptor != 0;
    u32 s0 = n->operands[0], s1 = s0 ? n->operands[1] : 0;
    bool cmov = cls >= X86_CMOVB && cls <= X86_CMOVZ;
    bool firstFoldable = !mem && s0 &&
                         ((regIdKind(s0) == kRegKindGpr && (inX86ClassList<kMemoryFirstGpr>(cls) || cmov)) ||
                          (regIdKind(s0) == kRegKindVector && inX86ClassList<kMemoryFirstXmm>(cls)));
    bool secondFoldable = !mem && s1 &&
                          ((regIdKind(s1) == kRegKindGpr && inX86ClassList<kMemorySecondGpr>(cls)) ||
                           (regIdKind(s1) == kRegKindVector && inX86ClassList<kMemorySecondXmm>(cls)));
    // Every destination gets a node: a register that a node writes (EDX of
    // MUL, EAX and EDX of a helper call) must interfere with what lives
    // across it.
    u32 dests = irDestinationCount(n);
    for (u32 j = 0; j < dests; j++) {
      u32 d = irDestination(n, j);
      if (!isRegisterOperand(d)) continue;
      RegisterAssignment* r = recordFor(g, d);
      if (j == 0 && !isHostNode(r)) r->spillCost = (r->spillCost + (mem ? 2 * W + 2 : W + 1)) | L;
    }
    u32 baseSlot = mem ? memoryBaseSlot(n) : 99;
    for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
      u32 id = n->operands[i];
      if (!isRegisterOperand(id)) continue;
      RegisterAssignment* r = recordFor(g, id);
      if (isHostNode(r)) continue;
      if (i == 0 && firstFoldable)
        r->spillCost += 1;
      else if (i == 0 && !mem && inX86ClassList<kReadModifyWrite>(cls) && s0 != s1)
        r->spillCost = (r->spillCost + W / 2 + 1) | L;
      else if (i == 1 && secondFoldable)
        r->spillCost += W / 4 + 1;
      else if (!mem)
        r->spillCost = (r->spillCost + W + 1) | L;
      else if (i == baseSlot || i == baseSlot + 1)
        r->spillCost = (r->spillCost + 3 * W + 2) | L;
      else
        r->spillCost = (r->spillCost + 2 * W + 2) | L;
    }
  }
}

// A guest core register that a loop only steps by a constant (LEA r <-
// [r+k], ADD or SUB r <- r, #k) is an induction register: its recurrence
// round the loop is one instruction, and the addresses it forms are known
// early. Kept in its home, its store and reload lengthen that short
// recurrence only; a value the loop computes by a longer chain (a sum, a
// product) kept in memory puts the store-to-load latency on the loop's
// critical path every pass. So under pressure the induction register goes
// to memory first: its spill cost is a sixteenth of what its uses add up to (the
// loop mark stays).
bool stepsByConstant(const IrNode* n, u32 d) {
  if (n->x86Class == X86_LEA)
    return n->memDescriptor && memoryBase(n) == d && !isRegisterOperand(memoryIndex(n));
  if (n->x86Class != X86_ADD && n->x86Class != X86_SUB) return false;
  return !n->memDescriptor && n->operands[0] == d && n->operands[1] == RegIdImmediate;
}

void discountInductionRegisters(Graph& g) {
  TranslatorThreadState* s = g.s;
  // Per node number: 1 stepped by a constant in a loop, 2 written otherwise there.
  u8* mark = (u8*)arenaTake(&s->scratchArena, g.count + 4, 4);
  rtMemset(mark, 0, g.count + 4);
  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->next; b != head; b = b->next) {
    if (!b->loopMembers) continue;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      IrNode* n = nodeOfLink(l);
      u32 dests = irDestinationCount(n);
      for (u32 j = 0; j < dests; j++) {
        u32 d = irDestination(n, j);
        if (!isRegisterOperand(d)) continue;
        RegisterAssignment* r = recordFor(g, d);
        if (!isGuestRegister(r) || nodeKind(r) != kRegKindGpr) continue;
        mark[r->node] |= (j == 0 && stepsByConstant(n, d)) ? 1 : 2;
      }
    }
  }
  for (u32 i = 0; i < g.count; i++) {
    if (mark[i] != 1) continue;
    RegisterAssignment* r = g.nodes[i];
    r->spillCost = (r->spillCost & 0xFF000000u) | ((r->spillCost & 0xFFFFFFu) >> 4);
  }
}

void interfere(Graph& g, RegisterAssignment* a, RegisterAssignment* b) {
  if (a == b || testPair(g.matrix, g, a->node, b->node)) return;
  setPair(g.matrix, g, a->node, b->node);
  a->degree++;
  b->degree++;
  AllocEdgeCell* cell = (AllocEdgeCell*)arenaTake(&g.s->scratchArena, 2 * sizeof(AllocEdgeCell), 4);
  cell[0].next = a->neighbours;
  cell[0].other = b->node;
  a->neighbours = &cell[0];
  cell[1].next = b->neighbours;
  cell[1].other = a->node;
  b->neighbours = &cell[1];
}

bool live(const Graph& g, u32 node) {
  u32 p = g.position[node];
  return p < g.liveCount && g.members[p] == node;
}
void joinLive(Graph& g, u32 node) {
  if (live(g, node)) return;
  g.position[node] = g.liveCount;
  g.members[g.liveCount++] = node;
}
void leaveLive(Graph& g, u32 node) {
  if (!live(g, node)) return;
  u32 p = g.position[node], last = g.members[--g.liveCount];
  g.members[p] = last;
  g.position[last] = p;
}

void addPartner(Graph& g, RegisterAssignment* a, u32 other) {
  if (!a->partners) {
    a->partners = (u16*)arenaTake(&g.s->scratchArena, 2 * (kMaxPartners + 1), 2);
    a->partners[0] = 1;
  }
  u32 count = a->partners[0];
  for (u32 i = 1; i < count; i++)
    if (a->partners[i] == other) return;
  if (count - 1 >= kMaxPartners) return;
  a->partners[count] = (u16)other;
  a->partners[0] = (u16)(count + 1);
}

// A copy of one register into another: the pair is coloured alike where it
// can be, and the copy then goes. The XMM moves count too: a float result
// made in a temporary and then moved into the guest register's value is
// such a pair.
bool isRegisterCopy(const IrNode* n) {
  if (n->memDescriptor) return false;
  u32 cls = n->x86Class;
  return cls == X86_MOV || cls == X86_MOVD || cls == X86_MOVQ || cls == X86_MOVDQA;
}

void buildInterferenceGraph(Graph& g, IrBlock* b) {
  TranslatorThreadState* s = g.s;
  const u32* liveOut = (const u32*)b->liveOutSet;
  g.liveCount = 0;
  for (u32 i = 0; i < g.count; i++) {
    RegisterAssignment* r = g.nodes[i];
    u32 index = regIdNumber(r->virtualReg ? r->virtualReg : r->hostReg);
    if ((liveOut[2 + (index >> 5)] >> (index & 31)) & 1) joinLive(g, i);
  }
  g.eaxParts = ((liveOut[2 + (kIndexEax >> 5)] >> (kIndexEax & 31)) & 1) ? 3 : 0;
  for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
    IrNode* n = nodeOfLink(l);
    if (isXmmCallSaveMove(n)) continue;
    u32 dests = irDestinationCount(n);
    u32 d0 = irDestination(n, 0);
    for (u32 j = 0; j < dests; j++) {
      u32 d = irDestination(n, j);
      if (!isRegisterOperand(d)) continue;
      RegisterAssignment* r = recordFor(g, d);
      if (r->fixedRegister) continue;
      u32 kind = nodeKind(r);
      for (u32 k = 0; k < g.liveCount; k++) {
        RegisterAssignment* o = g.nodes[g.members[k]];
        if (o != r && !o->fixedRegister && nodeKind(o) == kind) interfere(g, r, o);
      }
      u32 code = irDestinationSubReg(n, j);
      if (normalHost(d) == RegIdEax && !isVirtualRegId(d)) {
        u32 written = d == RegIdAh ? (u32)kSubAh : d == RegIdAl ? (u32)kSubAl : code;
        g.eaxParts &= ~written;
        if (!(g.eaxParts & 3)) leaveLive(g, r->node);
      } else if ((n->flags & kNodePartialDefinition) || d0 == RegIdAh || d0 == RegIdAl) {
        // The rest of the register stays live.
      } else if (kind == kRegKindVector) {
        leaveLive(g, r->node);
      } else if (code == kSubWhole32) {
        leaveLive(g, r->node);
      }
    }
    for (u32 i = 0; i < kIrOperandSlots && n->operands[i]; i++) {
      u32 id = n->operands[i];
      if (!isRegisterOperand(id)) continue;
      RegisterAssignment* r = recordFor(g, id);
      if (r->fixedRegister) continue;
      joinLive(g, r->node);
      if (normalHost(id) == RegIdEax && !isVirtualRegId(id)) {
        u32 code = i < kIrMaxSources ? n->subRegs[i] : (u32)kSubWhole32;
        g.eaxParts |= (id == RegIdAh ? 2 : id == RegIdAl ? 1 : code) & 3;
      }
    }
    if (isRegisterCopy(n)) {
      u32 a = irDestination(n, 0), c = n->operands[0];
      if (isRegisterOperand(a) && isRegisterOperand(c) && a != c && regIdKind(a) == regIdKind(c)) {
        RegisterAssignment* ra = recordFor(g, a);
        RegisterAssignment* rc = recordFor(g, c);
        if (ra != rc) {
          addPartner(g, ra, rc->node);
          addPartner(g, rc, ra->node);
        }
      }
    }
  }
  if (b->entryFlags & kBlockEntry) {
    for (u32 x = 0; x < g.liveCount; x++)
      for (u32 y = x + 1; y < g.liveCount; y++) {
        RegisterAssignment* a = g.nodes[g.members[x]];
        RegisterAssignment* c = g.nodes[g.members[y]];
        if (nodeKind(a) == nodeKind(c) && !a->fixedRegister && !c->fixedRegister) interfere(g, a, c);
      }
  }
  (void)s;
}

u32* newMatrix(Graph& g) {
  TranslatorThreadState* s = g.s;
  u32 bits = (g.count * (g.count + 1) / 2 + 127) & ~127u;
  u32 bytes = 8 + bits / 8;
  checkLimit(bytes > kArenaChunkUsable, s->options0, s->options1, kAbandonSpillSlots);
  u32* m = (u32*)arenaTake(&s->scratchArena, bytes, 16);
  rtMemset(m, 0, bytes);
  m[0] = bits;
  g.matrixWords = bits / 32;
  return m;
}

void simplify(Graph& g, u32* stack, u32* depth) {
  u32 remaining = g.count;
  while (remaining) {
    bool removed = false;
    for (u32 i = 0; i < g.count; i++) {
      RegisterAssignment* r = g.nodes[i];
      if (r->removed) continue;
      u32 kind = nodeKind(r);
      if (!((kind == kRegKindGpr && r->degree < 6) || (kind == kRegKindVector && r->degree < 7))) continue;
      stack[(*depth)++] = i;
      for (AllocEdgeCell* c = r->neighbours; c; c = c->next)
        if (testPair(g.working, g, i, c->other)) {
          clearPair(g.working, g, i, c->other);
          g.nodes[c->other]->degree--;
        }
      r->degree = 0;
      r->removed = 1;
      remaining--;
      removed = true;
    }
    if (removed || !remaining) continue;
    // Nothing could be removed: the cheapest node goes (a spill candidate).
    u32 best = g.count;
    for (u32 i = 0; i < g.count; i++) {
      RegisterAssignment* r = g.nodes[i];
      if (r->removed) continue;
      if (best == g.count || r->spillCost < g.nodes[best]->spillCost) best = i;
    }
    RegisterAssignment* r = g.nodes[best];
    stack[(*depth)++] = best;
    for (AllocEdgeCell* c = r->neighbours; c; c = c->next)
      if (testPair(g.working, g, best, c->other)) {
        clearPair(g.working, g, best, c->other);
        g.nodes[c->other]->degree--;
      }
    r->degree = 0;
    r->removed = 1;
    remaining--;
  }
}

u32 allowedColours(u32 kind) { return kind == kRegKindVector ? kColoursXmm : kColoursGpr; }

void addCost(Remap& m, u32 entry, u32 cost) {
  u32 low = (m.cost[entry] & 0xFFFFFF) + (cost & 0xFFFFFF);
  if (low > 0xFFFFFF) low = 0xFFFFFF;
  m.cost[entry] = ((m.cost[entry] | cost) & 0xFF000000) | low;
}

// Slots held by the final neighbours of a node (and of its partners).
u32 heldByFinalNeighbours(Graph& g, const RegisterAssignment* r) {
  u32 held = 0;
  for (AllocEdgeCell* c = r->neighbours; c; c = c->next) {
    RegisterAssignment* o = g.nodes[c->other];
    if (o->removed && !o->hostReg && o->spillSlot >= 0) held |= 1u << o->spillSlot;
  }
  return held;
}

u32 chooseSpillSlot(Graph& g, RegisterAssignment* r) {
  TranslatorThreadState* s = g.s;
  u32 own = heldByFinalNeighbours(g, r);
  u32 partnersHeld = own;
  if (r->partners)
    for (u32 i = 1; i < r->partners[0]; i++) partnersHeld |= heldByFinalNeighbours(g, g.nodes[r->partners[i]]);
  u32 slot;
  if (partnersHeld != 0xFFFFFFFF) {
    slot = (u32)__builtin_ctz(~partnersHeld);
  } else {
    checkLimit(own == 0xFFFFFFFF, s->options0, s->options1, kAbandonSpillSlots);
    slot = (u32)__builtin_ctz(~own);
  }
  u32 k = nodeKind(r) - 1;
  if (slot + 1 > s->spillSlotCount[k]) s->spillSlotCount[k] = (u16)(slot + 1);
  return slot;
}

u32 slotRule(Graph& g, RegisterAssignment* r) {
  u32 own = heldByFinalNeighbours(g, r);
  if (r->partners) {
    for (u32 i = 1; i < r->partners[0]; i++) {
      RegisterAssignment* p = g.nodes[r->partners[i]];
      if (testPair(g.matrix, g, r->node, p->node) || isGuestRegister(p) || !p->removed || p->hostReg ||
          p->spillSlot < 0)
        continue;
      if (own & (1u << p->spillSlot)) continue;
      return (u32)p->spillSlot;
    }
  }
  return chooseSpillSlot(g, r);
}

void toMemory(Graph& g, RegisterAssignment* r) {
  r->hostReg = 0;
  r->spillSlot = isGuestRegister(r) ? kSlotGuestHome : (s32)slotRule(g, r);
}

void selectRegisters(Graph& g, u32* stack, u32 depth) {
  TranslatorThreadState* s = g.s;
  for (u32 k = 0; k < 3; k++)
    for (u32 i = 0; i < kRemapEntries; i++) g.remap[k].standsFor[i] = i, g.remap[k].cost[i] = 0;
  while (depth) {
    RegisterAssignment* r = g.nodes[stack[--depth]];
    r->removed = 0;
    if (isHostNode(r) || r->hostReg) continue;
    u32 kind = nodeKind(r);
    u32 forbidden = ~allowedColours(kind) & 0xFF;
    u32 takenSlots = 0;
    for (AllocEdgeCell* c = r->neighbours; c; c = c->next) {
      RegisterAssignment* o = g.nodes[c->other];
      if (o->hostReg)
        forbidden |= 1u << colourOf(o->hostReg);
      else if (o->spillSlot >= 0)
        takenSlots |= 1u << o->spillSlot;
    }
    u32 free = ~forbidden & 0xFF;
    Remap& m = g.remap[kind];
    if (free) {
      u32 colour = (u32)__builtin_ctz(free);
      if (r->partners)
        for (u32 i = 1; i < r->partners[0]; i++) {
          RegisterAssignment* p = g.nodes[r->partners[i]];
          if (p->hostReg && nodeKind(p) == kind && (free & (1u << colourOf(p->hostReg)))) {
            colour = colourOf(p->hostReg);
            break;
          }
        }
      r->hostReg = (u16)colourRegId(kind, colour);
      r->spillSlot = kSlotInRegister;
      addCost(m, colour, r->spillCost);
    } else {
      checkLimit(takenSlots == 0xFFFFFFFF, s->options0, s->options1, kAbandonSpillSlots);
      u32 slot = (u32)__builtin_ctz(~takenSlots);
      r->spillSlot = (s32)slot;
      addCost(m, kSlotEntry + slot, r->spillCost);
      if (slot + 1 > s->spillSlotCount[kind - 1]) s->spillSlotCount[kind - 1] = (u16)(slot + 1);
    }
  }
  // Exchange whole colours with whole spill slots that carry more cost.
  static const u8 kGprCandidates[] = {2, 3, 6, 7};
  static const u8 kXmmCandidates[] = {1, 2, 3, 4, 5, 6, 7};
  for (u32 kind = kRegKindGpr; kind <= kRegKindVector; kind++) {
    Remap& m = g.remap[kind];
    const u8* cand = kind == kRegKindGpr ? kGprCandidates : kXmmCandidates;
    u32 candCount = kind == kRegKindGpr ? 4 : 7;
    for (u32 k = 0; k < s->spillSlotCount[kind - 1]; k++) {
      u32 best = kRemapEntries;
      for (u32 i = 0; i < candCount; i++) {
        u32 c = cand[i];
        if (m.standsFor[c] != c || m.cost[c] == 0xFFFFFFFF) continue;
        if (best == kRemapEntries || m.cost[c] < m.cost[best]) best = c;
      }
      if (best == kRemapEntries || !(m.cost[best] < m.cost[kSlotEntry + k])) continue;
      u32 t = m.standsFor[best];
      m.standsFor[best] = m.standsFor[kSlotEntry + k];
      m.standsFor[kSlotEntry + k] = t;
    }
  }
  // Final pass: each virtual node settles in a register or in memory.
  for (u32 i = 0; i < g.count; i++) {
    RegisterAssignment* r = g.nodes[i];
    if (isHostNode(r)) continue;
    u32 kind = nodeKind(r);
    Remap& m = g.remap[kind];
    if (r->hostReg) {
      if (r->hostReg != RegIdEsp) {
        u32 c = colourOf(r->hostReg);
        if (m.standsFor[c] != c) toMemory(g, r);
      }
    } else if (r->spillSlot >= 0) {
      u32 e = kSlotEntry + (u32)r->spillSlot;
      if (m.standsFor[e] == e) {
        toMemory(g, r);
      } else {
        u32 c = m.standsFor[e];
        RegisterAssignment* host = (RegisterAssignment*)s->registerAssignmentTable[regIdNumber(colourRegId(kind, c))];
        if (host && isHostNode(host) && testPair(g.matrix, g, r->node, host->node)) {
          r->hostReg = 0;
          r->spillSlot = isGuestRegister(r) ? kSlotGuestHome : (s32)chooseSpillSlot(g, r);
        } else {
          r->hostReg = (u16)colourRegId(kind, c);
          r->spillSlot = kSlotInRegister;
        }
      }
    }
    r->removed = 1;
  }
}

// A guest core register live into an entry block in a host register holds,
// on entry, what its home holds: load it there, as the local allocator's
// entry loads do (r13 arrives in ESP).
void loadLiveInGuestRegisters(TranslatorThreadState* s, IrBlock* b) {
  const u32* liveIn = (const u32*)b->liveInSet;
  IrListLink* first = b->nodes.next;
  u32 pc = first != &b->nodes ? nodeOfLink(first)->guestAddress : b->guestStart;
  for (u32 rn = 0; rn < 16; rn++) {
    u32 index = kIndexGuestR0 + rn;
    if (rn == 13 || !((liveIn[2 + (index >> 5)] >> (index & 31)) & 1)) continue;
    RegisterAssignment* r = (RegisterAssignment*)s->registerAssignmentTable[index];
    if (!r || !r->hostReg) continue;
    IrNode* load = irDM(nullptr, X86_MOV, kSize32, r->hostReg, RegIdEbp, 0, 0, kHomeR0 + 4 * rn, RegIdSegDs);
    load->blockId = b->id;
    load->guestAddress = pc;
    listInsertBefore(first, &load->link);
  }
}

}  // namespace

void allocateRegistersGlobal(TranslatorThreadState* s) {
  u32 vrc = s->virtualRegCount;
  for (u32 i = 0; i < vrc + 103u && i < s->registerIndexLimit; i++) s->registerAssignmentTable[i] = nullptr;
  s->registerIndexLimit = (u16)(vrc + 102);
  s->firstTrackedRegister = kIndexEax;
  s->spillSlotCount[0] = s->spillSlotCount[1] = 0;

  Graph g;
  rtMemset(&g, 0, sizeof g);
  g.s = s;
  g.capacity = 2 * (vrc + 102);
  g.nodes = (RegisterAssignment**)arenaTake(&s->scratchArena, 4 * g.capacity, 4);
  RegisterAssignment* eax = newRecord(g);
  eax->hostReg = RegIdEax;
  s->registerAssignmentTable[kIndexEax] = eax;
  RegisterAssignment* r13 = newRecord(g);
  r13->virtualReg = kRegIdGuestR13;
  r13->hostReg = RegIdEsp;
  s->registerAssignmentTable[kIndexGuestR13] = r13;

  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->prev; b != head; b = b->prev) buildAllocationNodes(g, b);
  discountInductionRegisters(g);
  g.matrix = newMatrix(g);
  u32 members = (g.count + 3) / 4 * 4;
  g.position = (u32*)arenaTake(&s->scratchArena, 4 * members, 4);
  g.members = (u32*)arenaTake(&s->scratchArena, 4 * members, 4);
  rtMemset(g.position, 0, 4 * members);
  for (IrBlock* b = head->prev; b != head; b = b->prev) buildInterferenceGraph(g, b);
  g.working = newMatrix(g);
  rtMemcpy(g.working, g.matrix, 8 + 4 * g.matrixWords);

  u32* stack = (u32*)arenaTake(&s->scratchArena, 4 * g.count, 4);
  u32 depth = 0;
  simplify(g, stack, &depth);
  selectRegisters(g, stack, depth);
  checkLimit(s->spillSlotCount[0] > 32 || s->spillSlotCount[1] > 32, s->options0, s->options1, kAbandonSpillSlots);
  for (IrBlock* b = head->prev; b != head; b = b->prev) {
    rewriteOperands(b, s);
    if (b->entryFlags & kBlockEntry) loadLiveInGuestRegisters(s, b);
  }
}
