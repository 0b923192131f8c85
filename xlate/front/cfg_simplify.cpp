// Branch bias and control-flow simplification. branchBias turns the
// interpreter's recent outcomes of a condition into an edge probability.
// simplifyRegionCfg reshapes the ordered region: a conditional branch whose
// two edges meet is dropped; a block ends after every instruction that can
// set the sticky saturation flag and after a divide-with-remainder call;
// and conditional execution becomes control flow: each run of instructions
// of one condition moves into a block of its own, entered past a guard
// (pseudo opcode 668) that tests the condition, and a run followed by a run
// of the inverse condition becomes an if-then-else.
#include "interp/interp_profile.h"
#include "runtime/log.h"
#include "xlate/front/front_passes.h"
#include "xlate/front/opcode_props.h"

// Entry h: the chance out of 128 that a condition fails when its last eight
// outcomes are h (bit 0 the newest, 1 = passed): 128 - 16 x (set bits of h),
// except the rows listed in kBiasExceptions.
namespace {

struct BiasException {
  u8 history;
  u8 entry;
};
constexpr BiasException kBiasExceptions[] = {
    {0, 124},   {1, 104},   {16, 108},  {36, 86},   {73, 86},   {109, 43},  {127, 25},
    {128, 106}, {146, 86},  {182, 43},  {191, 21},  {219, 43},  {223, 17},  {239, 20},
    {247, 19},  {251, 18},  {253, 24},  {254, 22},  {255, 3},
};

struct BiasTable {
  u8 entries[256];
  constexpr BiasTable() : entries() {
    for (u32 h = 0; h < 256; h++) {
      u32 bits = 0;
      for (u32 v = h; v; v >>= 1) bits += v & 1;
      entries[h] = (u8)(128 - 16 * bits);
    }
    for (const BiasException& e : kBiasExceptions) entries[e.history] = e.entry;
  }
};
constexpr BiasTable kBiasTable;

}  // namespace

const u8 BranchBiasTable[256] = {
#define ROW(i) kBiasTable.entries[i], kBiasTable.entries[i + 1], kBiasTable.entries[i + 2], kBiasTable.entries[i + 3]
#define ROW16(i) ROW(i), ROW(i + 4), ROW(i + 8), ROW(i + 12)
    ROW16(0),   ROW16(16),  ROW16(32),  ROW16(48),  ROW16(64),  ROW16(80),  ROW16(96),  ROW16(112),
    ROW16(128), ROW16(144), ROW16(160), ROW16(176), ROW16(192), ROW16(208), ROW16(224), ROW16(240),
#undef ROW16
#undef ROW
};

u32 conditionHistoryAt(u32 a) {
  const ConditionHistoryEntry& e = ConditionHistoryTable[conditionHistoryIndex(a)];
  return e.tag == conditionHistoryTag(a) ? e.history & 0xFF : 0;
}

u32 branchBias(u32 pc, const GuestInsn* insn, IrBlock* block, u32 side) {
  u32 h = conditionHistoryAt(pc);
  block->bias = (u8)(insn->branchTarget >= pc ? h : ~h);
  u32 f = BranchBiasTable[h];
  return side ? f : 128 - f;
}

namespace {

enum : u32 {
  kOpcodeGuard = 668,
  kClassLibraryCall = 35,
  kSlotUidivmod = 13,
  kSlotIdivmod = 15,
  kMaxChain = 80,
};

// Conditional branches that end a block and stay there.
bool isConditionalBranch(u32 id) { return id == 316 || id == 780 || id == 784 || id == 1117; }

const u8 kConditionFlags[16] = {1, 1, 2, 2, 4, 4, 8, 8, 3, 3, 12, 12, 13, 13, 0, 0};

struct SavedExits {
  u32 count;
  IrBlock* jumpTarget;
  IrBlock* fallTarget;
  u16 jumpProb;
  u16 fallProb;
  u32 jumpBack;
  u32 fallBack;
};
static_assert(sizeof(SavedExits) == 24, "SavedExits fills the state's savedExits bytes");

// One segment of a split block.
struct ConditionalSegment {
  IrBlock* split;
  ConditionalSegment* previous;
  ConditionalSegment* next;
  u32 condition;
  IrBlock* head;
  IrBlock* run;
  IrBlock* exitSide;
  IrBlock* jumpSide;
};

TranslatorThreadState* st() { return currentTranslatorState(); }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }

void takeEdgeOut(IrEdge* e) {
  removeFromInList(e);
  removeFromOutList(e);
}

IrEdge* newEdge(IrBlock* from, IrBlock* to, u8 flags, u32 prob) {
  IrEdge* e = addIrEdge(from, to);
  e->flags = flags;
  e->probability = (u8)prob;
  return e;
}

void placeAfter(IrBlock* position, IrBlock* b) {
  b->prev = position;
  b->next = position->next;
  position->next->prev = b;
  position->next = b;
}

u32 outEdgeCount(const IrBlock* b) {
  u32 n = 0;
  for (u32 i = b->firstOutEdge; i; i = edgeAt(i)->nextOut) n++;
  return n;
}

}  // namespace

bool isSimpleConditionalMove(const GuestInsn* insn, const GuestInsn* next) {
  if ((insn->condition & 0xF) >= 14 || insn->flagsWritten) return false;
  u32 id = insnOpcodeId(insn);
  auto lowReg = [](const GuestOperand& o) { return (o.flags & kOperandRegister) && o.reg <= 12; };
  if (hasOpcodeProperty(id, kPropMoveRegister)) return lowReg(insn->operands[0]) && lowReg(insn->operands[1]);
  if (hasOpcodeProperty(id, kPropMoveImmediate)) return lowReg(insn->operands[0]);
  // ADD or SUB of an immediate: LEA into a temporary and a CMOV, so that a
  // data-dependent condition costs no branch.
  if (insn->decodeClass == kClassAddSub && hasOpcodeProperty(id, kPropAddSubImmediate) &&
      !hasOpcodeProperty(id, kPropRsbImmediate) && !(DecodeInfoTable[id].attributes & kAttrReadsCarry))
    return lowReg(insn->operands[0]) && lowReg(insn->operands[1]);
  // The forms below take a CMOV and one more instruction each, which costs
  // more than a branch over them where the condition is predictable, or
  // where several follow on one condition; and the logical operations change
  // EFLAGS, so that flags still needed after one would be captured and
  // restored around it. They stay in their block only where the next
  // instruction writes all four flags and reads none, as where a condition
  // that depends on data picks one step of a loop. Their sources may also be
  // r14, an ordinary register here.
  bool flagsDeadAfter = next && (next->flagsWritten & kGuestFlagNzcv) == kGuestFlagNzcv &&
                        !(next->flagsRead & kGuestFlagNzcv) && (next->condition & 0xF) >= 14;
  if (!flagsDeadAfter) return false;
  auto source = [](const GuestOperand& o) { return (o.flags & kOperandRegister) && o.reg <= 14; };
  // AND, EOR, ORR, BIC or ORN of an immediate or an unshifted register: a
  // CMOV picks the operand or the operation's identity (and the first
  // operand or the destination), and the operation runs either way.
  if (insn->decodeClass == kClassLogical && hasOpcodeProperty(id, kPropLogicalImmediate))
    return lowReg(insn->operands[0]) && source(insn->operands[1]);
  if (insn->decodeClass == kClassLogical && hasOpcodeProperty(id, kPropLogicalRegister)) {
    const GuestOperand& sh = insn->operands[3];
    bool unshifted = !(sh.flags & kOperandShift) ||
                     (!(sh.flags & kOperandRegister) && sh.shiftType == kGuestShiftLsl && insn->imm0 == 0);
    return unshifted && lowReg(insn->operands[0]) && source(insn->operands[1]) && source(insn->operands[2]);
  }
  // An unrotated byte or halfword extend: MOVZX or MOVSX into a temporary
  // (neither changes a flag), then a CMOV.
  if (insn->decodeClass == kClassExtend && !hasOpcodeProperty(id, kPropExtendAdd) &&
      !hasOpcodeProperty(id, kPropDualExtend) && insn->imm0 == 0)
    return lowReg(insn->operands[0]) && source(insn->operands[1]);
  return false;
}

namespace {

bool isConditional(const GuestInsn* insn) { return (insn->condition & 0xF) < 14; }

// A guard before position in block, testing cond.
GuestInsn* makeGuard(IrBlock* block, IrListLink* position, u32 cond, u32 offset) {
  GuestInsn* g = newGuestInsn();
  setInsnOpcode(g, kOpcodeGuard);
  g->condition = (u8)cond;
  g->flagsRead = kConditionFlags[cond & 0xF];
  g->successor = (u16)((g->successor & ~kSuccCodeMask) | kSuccFallThrough | kSuccTarget);
  g->position = 0;
  listInsertBefore(position, &g->link);
  setInsnOffset(g, offset);
  setInsnBlockId(g, block->id);
  return g;
}

// Moves insn to the tail of block with the given offset.
void moveInsnTo(IrBlock* block, GuestInsn* insn, u32 offset) {
  listRemove(&insn->link);
  listInsertBefore(&block->nodes, &insn->link);
  setInsnOffset(insn, offset);
  setInsnBlockId(insn, block->id);
}

IrBlock* blockLikeSplit(IrBlock* b, const GuestInsn* first) {
  u32 off = insnOffset(first);
  IrBlock* n = newBlockLike(b->guestStart + off, b, (s32)off);
  n->loopMembers = b->loopMembers;
  if (b->entryFlags & kBlockLinkedMark) {
    n->entryFlags |= kBlockLinkedMark;
    n->laterByte = b->laterByte;
  }
  return n;
}

// Fills the segment's run from insn: instructions of the segment's
// condition move into the run block, made unconditional; the run stops
// after a flag write. Returns the first instruction left in B.
GuestInsn* fillRun(ConditionalSegment* g, IrBlock* b, GuestInsn* insn) {
  u32 offset = 0;
  IrListLink* l = &insn->link;
  while (l != &b->nodes) {
    GuestInsn* x = insnOfLink(l);
    if ((x->condition & 0xF) != g->condition) break;
    IrListLink* next = l->next;
    if (!g->run) {
      g->run = blockLikeSplit(b, x);
      g->run->splitMark |= 1;
    }
    u32 len = insnLength(x);
    moveInsnTo(g->run, x, offset);
    x->condition = 14;
    offset += len;
    l = next;
    if (x->flagsWritten) break;
  }
  return l == &b->nodes ? nullptr : insnOfLink(l);
}

ConditionalSegment* newSegment(IrBlock* split) {
  ConditionalSegment* g = (ConditionalSegment*)arenaTake(&st()->scratchArena, sizeof(ConditionalSegment), 8);
  g->split = split;
  g->previous = g->next = nullptr;
  g->condition = 14;
  g->head = g->run = g->exitSide = g->jumpSide = nullptr;
  return g;
}

SavedExits* savedExits() { return (SavedExits*)st()->savedExits; }

ConditionalSegment* splitConditionalRuns(IrBlock* b) {
  GuestInsn* c = nullptr;
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
    GuestInsn* x = insnOfLink(l);
    if (isConditional(x) && !isSimpleConditionalMove(x, l->next == &b->nodes ? nullptr : insnOfLink(l->next))) {
      c = x;
      break;
    }
  }
  GuestInsn* last = lastInsn(b);
  if (!c) {
    b->lastInsnAddress = last ? guestInsnAddress(last) : 0;
    return nullptr;
  }
  if (c == last && isConditionalBranch(insnOpcodeId(c))) {
    b->splitMark |= 1;
    b->lastInsnAddress = guestInsnAddress(c);
    return nullptr;
  }
  ConditionalSegment* first = newSegment(b);
  SavedExits* x = savedExits();
  x->count = 0;
  x->jumpTarget = x->fallTarget = nullptr;
  x->jumpProb = x->fallProb = 0;
  x->jumpBack = x->fallBack = 0;
  for (u32 i = b->firstOutEdge; i;) {
    IrEdge* e = edgeAt(i);
    i = e->nextOut;
    x->count++;
    IrBlock* target = irBlockById(e->target);
    if (e->flags & kEdgeJump) {
      x->jumpTarget = target;
      x->jumpProb = e->probability;
      x->jumpBack = (e->flags & kEdgeBack) ? 1 : 0;
    } else {
      x->fallTarget = target;
      x->fallProb = e->probability;
      x->fallBack = (e->flags & kEdgeBack) ? 1 : 0;
    }
    takeEdgeOut(e);
  }
  u32 cond = c->condition & 0xF;
  makeGuard(b, &c->link, cond, insnOffset(c));
  first->head = b;
  first->condition = cond;
  GuestInsn* rest = fillRun(first, b, c);

  ConditionalSegment* prev = first;
  while (rest) {
    ConditionalSegment* g = newSegment(b);
    g->previous = prev;
    prev->next = g;
    IrBlock* h = blockLikeSplit(b, rest);
    h->weight = b->weight;
    placeAfter(prev->head, h);
    g->head = h;
    u32 offset = 0;
    GuestInsn* y = rest;
    rest = nullptr;
    while (y) {
      IrListLink* next = y->link.next;
      GuestInsn* following = next == &b->nodes ? nullptr : insnOfLink(next);
      if (!isConditional(y) || isSimpleConditionalMove(y, following)) {
        u32 len = insnLength(y);
        moveInsnTo(h, y, offset);
        offset += len;
        y = following;
        continue;
      }
      g->condition = y->condition & 0xF;
      if (isConditionalBranch(insnOpcodeId(y))) {
        moveInsnTo(h, y, offset);
        h->splitMark |= 1;
      } else {
        makeGuard(h, &h->nodes, g->condition, offset);
        rest = fillRun(g, b, y);
      }
      break;
    }
    prev = g;
  }
  return first;
}

bool isTailSegment(const ConditionalSegment* g) { return g->condition == 14; }
bool isBranchSegment(const ConditionalSegment* g) {
  GuestInsn* l = lastInsn(g->head);
  return !g->run && l && isConditionalBranch(insnOpcodeId(l)) && g->condition < 14;
}
bool startsWithGuard(IrBlock* b) {
  GuestInsn* f = firstInsn(b);
  return f && insnOpcodeId(f) == kOpcodeGuard;
}

u32 historyOfStart(const IrBlock* b) { return conditionHistoryAt(b->guestStart); }

// A last instruction that leaves by itself: a return, or a call or transfer
// without a direct target.
bool leavesByItself(const GuestInsn* l) {
  u32 c = insnSuccessorCode(l);
  return (c & kSuccKindMask) == kSuccReturn || ((c & 4) && !(c & kSuccTarget));
}

void wire(ConditionalSegment* first, IrBlock* b) {
  SavedExits* x = savedExits();
  u32 n = x->count;
  // Pass A.
  for (ConditionalSegment* g = first; g; g = g->next) {
    IrBlock* h = g->head;
    if (isTailSegment(g)) {
      GuestInsn* l = lastInsn(h);
      g->exitSide = h;
      g->jumpSide = l && hasOpcodeProperty(insnOpcodeId(l), kPropCompareAndBranch) ? h : nullptr;
      h->lastInsnAddress = l ? guestInsnAddress(l) : 0;
    } else if (isBranchSegment(g)) {
      g->exitSide = h;
      g->jumpSide = h;
      h->lastInsnAddress = guestInsnAddress(lastInsn(h));
    } else {
      IrBlock* r = g->run;
      u32 t = BranchBiasTable[historyOfStart(r)];
      newEdge(h, r, 0, (t + 100) % 256);
      r->weight = t + 100;
      g->exitSide = r;
      g->jumpSide = h;
      placeAfter(h, r);
      h->lastInsnAddress = 0;
      GuestInsn* l = lastInsn(r);
      r->lastInsnAddress = guestInsnAddress(l);
      if (n == 1 && leavesByItself(l)) g->exitSide = nullptr;
    }
  }
  // Pass B.
  for (ConditionalSegment* g = first; g && g->next; g = g->next) {
    IrBlock* h1 = g->next->head;
    if (IrBlock* e = g->exitSide) {
      u32 t = BranchBiasTable[historyOfStart(e)];
      newEdge(e, h1, kEdgeJump, (t + 100) % 256);
      e->weight = t;
    }
    if (IrBlock* j = g->jumpSide) {
      u32 t = BranchBiasTable[historyOfStart(j)];
      newEdge(j, h1, kEdgeJump, t);
      j->weight = t;
    }
  }
  // Pass C.
  ConditionalSegment* z = first;
  while (z->next) z = z->next;
  IrBlock* e = z->exitSide;
  IrBlock* j = z->jumpSide;
  auto back = [](u32 set) { return set ? (u8)kEdgeBack : (u8)0; };
  if (n == 0) {
    if (z->run) {
      GuestInsn* l = lastInsn(z->run);
      IrBlock* xb = newBlockLike(guestInsnEndAddress(l), b, 0);
      placeAfter(z->head, xb);
      newEdge(z->head, xb, kEdgeJump, 0);
    }
  } else if (n == 1) {
    if (e && x->jumpTarget) {
      newEdge(e, x->jumpTarget, (u8)(kEdgeJump | back(x->jumpBack)), x->jumpProb);
      e->weight = x->jumpProb;
    }
    if (j) {
      if (x->fallTarget) newEdge(j, x->fallTarget, (u8)(kEdgeJump | back(x->fallBack)), x->fallProb);
      if (x->jumpTarget) newEdge(j, x->jumpTarget, (u8)(kEdgeJump | back(x->jumpBack)), x->jumpProb);
      j->weight = b->weight;
    }
  } else {
    // Two old exits come only from a conditional transfer or CBZ/CBNZ, so
    // the last segment has both sides.
    if (!e || !j || !x->jumpTarget || !x->fallTarget) fatalInternalError();
    newEdge(e, x->jumpTarget, (u8)(kEdgeJump | back(x->jumpBack)), x->jumpProb);
    e->weight = x->jumpProb;
    newEdge(j, x->fallTarget, (u8)((j != e ? kEdgeJump : 0) | back(x->fallBack)), x->fallProb);
    j->weight = b->weight;
  }
  // Pass D.
  for (ConditionalSegment* g = first; g && g->next && g->next->next; g = g->next) {
    ConditionalSegment* g1 = g->next;
    if (g1->condition != g->condition || !startsWithGuard(g1->head)) continue;
    ConditionalSegment* t = g1->next;
    while (t->next && t->condition == g->condition && startsWithGuard(t->head)) t = t->next;
    IrEdge* jump = nullptr;
    for (u32 i = g->head->firstOutEdge; i; i = edgeAt(i)->nextOut)
      if (edgeAt(i)->flags & kEdgeJump) jump = edgeAt(i);
    if (!jump) continue;
    u32 p = jump->probability;
    takeEdgeOut(jump);
    newEdge(g->head, t->head, kEdgeJump, p);
  }
}

bool writesNoFlags(IrBlock* b) {
  for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next)
    if (insnOfLink(l)->flagsWritten) return false;
  return true;
}

IrEdge* firstOutEdgeOf(IrBlock* b) { return b->firstOutEdge ? edgeAt(b->firstOutEdge) : nullptr; }

void mergeComplementarySegments(ConditionalSegment* first) {
  for (ConditionalSegment* g = first; g && g->next; g = g->next) {
    ConditionalSegment* e = g->next;
    ConditionalSegment* f = e->next;
    if (outEdgeCount(g->head) != 2 || !g->run || !g->run->firstOutEdge) continue;
    if (!e->head || countInEdges(e->head) > 2) continue;
    if (g->condition >= 14 || e->condition != (g->condition ^ 1)) continue;
    if (!f || !startsWithGuard(e->head)) continue;
    if (!e->run || blockNodesEmpty(g->run) || blockNodesEmpty(e->run)) continue;
    if (!writesNoFlags(g->run) || !writesNoFlags(e->run)) continue;
    IrEdge* jump = nullptr;
    for (u32 i = g->head->firstOutEdge; i; i = edgeAt(i)->nextOut)
      if (edgeAt(i)->flags & kEdgeJump) jump = edgeAt(i);
    if (!jump) continue;
    u32 p = jump->probability;
    takeEdgeOut(jump);
    newEdge(g->head, e->run, kEdgeJump, p);
    IrEdge* runOut = firstOutEdgeOf(g->run);
    u32 q = runOut->probability;
    takeEdgeOut(runOut);
    newEdge(g->run, f->head, kEdgeJump, q);
    while (IrEdge* o = firstOutEdgeOf(e->head)) takeEdgeOut(o);
    e->head->stateFlags &= (u8)~kBlockLinked;
    e->head->prev->next = e->head->next;
    e->head->next->prev = e->head->prev;
    e->head->next = e->head->prev = nullptr;
  }
}

// Phase 1: a conditional branch whose two edges lead to the same block.
void dropBranchesToFallThrough(IrBlock* b) {
  if (blockNodesEmpty(b) || outEdgeCount(b) != 2) return;
  IrEdge* e1 = edgeAt(b->firstOutEdge);
  IrEdge* e2 = edgeAt(e1->nextOut);
  if (e1->target != e2->target) return;
  GuestInsn* last = lastInsn(b);
  if (!isConditional(last) || (insnSuccessorCode(last) & kSuccKindMask) == kSuccCall) return;
  if (!(insnSuccessorCode(last) & kSuccTarget)) fatalInternalError();
  IrEdge* keep = (e1->flags & kEdgeJump) ? e1 : e2;
  if (!(keep->flags & kEdgeJump)) fatalInternalError();
  keep->probability = 128;
  takeEdgeOut(keep == e1 ? e2 : e1);
  listRemove(&last->link);
}

bool qualifiesForBlockEnd(const GuestInsn* insn) {
  if (hasOpcodeProperty(insnOpcodeId(insn), kPropSetsSaturation)) return true;
  u32 slot = insn->kind0 & 0xFFFF;
  return insn->decodeClass == kClassLibraryCall && (slot == kSlotUidivmod || slot == kSlotIdivmod);
}

bool isLibraryDivide(const GuestInsn* insn) {
  u32 slot = insn->kind0 & 0xFFFF;
  return insn->decodeClass == kClassLibraryCall && (slot == kSlotUidivmod || slot == kSlotIdivmod);
}

// Phase 2: block ends after saturating instructions and divide calls.
void splitAfterSaturation(IrBlock* b) {
  bool splitBefore = false;
  IrBlock* cur = b;
  for (IrListLink* l = cur->nodes.next; l != &cur->nodes;) {
    GuestInsn* insn = insnOfLink(l);
    IrListLink* next = l->next;
    if (!qualifiesForBlockEnd(insn)) {
      l = next;
      continue;
    }
    if (next != &cur->nodes) {
      IrBlock* tail = splitBlockAt(cur, insnOfLink(next));
      newEdge(cur, tail, kEdgeJump, 128);
      tail->weight = cur->weight;
      placeAfter(cur, tail);
      splitBefore = true;
      cur = tail;
      l = cur->nodes.next;
      continue;
    }
    if (isLibraryDivide(insn) && !splitBefore && outEdgeCount(cur) == 1) {
      IrEdge* e = edgeAt(cur->firstOutEdge);
      if (e->flags & kEdgeBack) {
        e->flags &= (u8)~kEdgeBack;
        IrBlock* oldTarget = irBlockById(e->target);
        IrBlock* after = newBlockAtPc(guestInsnEndAddress(insn));
        retargetIrEdge(e, after);
        newEdge(after, oldTarget, kEdgeJump | kEdgeBack, 128);
        after->weight = cur->weight;
        placeAfter(cur, after);
      }
    }
    l = next;
  }
}

}  // namespace

void simplifyRegionCfg() {
  TranslatorThreadState* s = st();
  IrBlock* head = blockListHead();
  if (head->next == head) return;
  IrBlock* visited[kMaxIrBlocks];
  u32 count = 0;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    visited[count++] = b;
    dropBranchesToFallThrough(b);
  }
  for (u32 i = 0; i < count; i++) splitAfterSaturation(visited[i]);
  count = 0;
  for (IrBlock* b = head->next; b != head; b = b->next) visited[count++] = b;
  for (u32 i = 0; i < count; i++) {
    ConditionalSegment* first = splitConditionalRuns(visited[i]);
    if (!first) continue;
    wire(first, visited[i]);
    mergeComplementarySegments(first);
  }
  (void)s;
}
