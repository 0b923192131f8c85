// The instruction-selection driver: walks the unit's blocks in list order,
// works out the lazy-flag state on entry to each, lowers each GuestInsn by
// its DecodeClass, records the flags each instruction left in EFLAGS and
// the state at each block end, and gives every block without successors
// its exit.
#include "runtime/rtlibc.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

void (*lowerSimdHook)(GuestInsn* insn, IrBlock* block);

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

IrBlock* gCurrentBlock;

void fatalClass(GuestInsn*, IrBlock*) { fatalInternalError(); }
void noNode(GuestInsn*, IrBlock*) {}
void vfpSlot(GuestInsn* insn, IrBlock* block) { lowerVfp(insn, &block); }
void simdSlot(GuestInsn* insn, IrBlock* block) {
  if (!lowerSimdHook) fatalInternalError();
  lowerSimdHook(insn, block);
}
// The parallel arithmetic takes the block by reference: where it leaves
// code continuing becomes the current block.
void parallelSlot(GuestInsn* insn, IrBlock* block) {
  lowerParallelArith(insn, &block);
  setCurrentLoweringBlock(block);
}

bool hasCapturedAndNoCarry(const TranslatorThreadState* s) {
  return (s->lazyFlags & kLazyCaptured) == kLazyCaptured && !s->carryPending;
}

// Whether a block end with first successor S needs no edge block / capture.
bool endNeedsNoCapture(IrBlock* block, IrBlock* succ) {
  TranslatorThreadState* s = st();
  u32 outs = 0;
  for (u32 e = block->firstOutEdge; e; e = s->edges[e].nextOut) outs++;
  if (countInEdges(succ) == 1 && !blockIsEntry(succ)) return true;
  if (!(succ->liveFlags & kGuestFlagNzcv)) return true;
  if (outs == 1 && !blockIsLoopHeader(succ)) return true;
  return hasCapturedAndNoCarry(s);
}

// The r15 checks after an instruction.
void pcCheckNone(GuestInsn*, IrBlock*) {}
void pcCheckDestination(GuestInsn* insn, IrBlock* block) {
  if (insn->operands[0].reg == 15) emitIndirectExit(insn, block);
}
void pcCheckList(GuestInsn* insn, IrBlock* block) {
  if (insn->imm0 & 0x8000) emitIndirectExit(insn, block);
}
void pcCheckPop(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  if (id == 303 || id == 769 || id == 823)
    pcCheckList(insn, block);
  else
    pcCheckDestination(insn, block);
}

// Whether the unit as a whole holds code that keeps guest vector state or
// floating-point flags in the host's registers; the switches to the host
// MXCSR and the XMM saves around calls go by this, not by the lowerings
// seen so far.
bool insnUsesVectorState(const GuestInsn* insn) {
  switch (insn->decodeClass) {
    case kClassVfp:
    case kClassAdvancedSimd:
      return true;
    case kClassPseudoLibCall: {
      u32 slot = insn->kind0 & 0xFFFF;
      return (slot >= 16 && slot <= 53) || slot == 58 || slot == 59;
    }
    default:
      for (u32 i = 0; i < 6; i++)
        if ((insn->operands[i].flags & kOperandRegister) && insn->operands[i].reg >= kRegCodeS0) return true;
      return false;
  }
}

bool isSoftFloatCall(const GuestInsn* insn) {
  u32 slot = insn->kind0 & 0xFFFF;
  return insn->decodeClass == kClassPseudoLibCall && slot >= 16 && slot <= 53;
}

// A unit whose only floating point is inline soft-float routines (no guest
// VFP or Advanced SIMD instruction, nothing that reads or writes FPSCR)
// runs with SoftFloatMxcsr from its entries to its exits: the routines'
// SSE code needs round to nearest without flushing and must leave the
// guest's cumulative flags alone, which switching MXCSR around each call
// did at the cost of two LDMXCSR a call.
void markUnitVectorUse(TranslatorThreadState* s) {
  IrBlock* head = asBlock(&s->blockList);
  bool softFloat = false, guestVector = false;
  for (IrBlock* b = head->next; b != head; b = b->next) {
    if (!(b->stateFlags & kBlockPendingLowering)) continue;
    for (IrListLink* l = b->nodes.next; l != &b->nodes; l = l->next) {
      const GuestInsn* insn = insnOfLink(l);
      if (!insnUsesVectorState(insn)) continue;
      s->unitFlags |= kUnitFpUsed;
      if (isSoftFloatCall(insn))
        softFloat = true;
      else if (insn->decodeClass != kClassPseudoLibCall)
        guestVector = true;
    }
  }
  if (softFloat && !guestVector && !(s->unitFlags & (kUnitVfpFloat | kUnitFixedSimdMxcsr)))
    s->unitFlags |= kUnitFixedSoftFloatMxcsr;
}

}  // namespace

const LoweringRoutine LoweringDispatchTable[39] = {
    noNode,                     // 1 hints
    lowerAddSub,                // 2
    lowerLogical,               // 3
    lowerMoveShift,             // 4
    lowerCompare,               // 5
    lowerTest,                  // 6
    lowerExtend,                // 7
    lowerLoad,                  // 8
    lowerStore,                 // 9
    lowerLoadMultiple,          // 10
    lowerStoreMultiple,         // 11
    lowerPush,                  // 12
    lowerPop,                   // 13
    lowerBranch,                // 14
    lowerUnsignedLongMultiply,  // 15
    lowerMultiply,              // 16
    lowerSignedMultiply,        // 17
    lowerDualMultiply,          // 18
    parallelSlot,               // 19 saturating, unsigned and selection parallel arithmetic (lowerParallelArith)
    parallelSlot,               // 20 signed parallel add and subtract (lowerParallelArith)
    lowerBitfield,              // 21
    lowerReverse,               // 22
    lowerStatusRegister,        // 23
    lowerLoadExclusive,         // 24
    lowerStoreExclusive,        // 25
    lowerSaturate,              // 26
    lowerAdr,                   // 27
    lowerMiscellaneous,         // 28
    lowerCoprocessorTransfer,   // 29
    vfpSlot,                    // 30 (lowerVfp: returns the last GuestInsn consumed)
    fatalClass,                 // 31 unsupported system instruction
    simdSlot,                   // 32 Advanced SIMD (lowerSimdHook)
    fatalClass,                 // 33 no decode row has it
    lowerConditionalBlockEnd,   // 34
    lowerCallDispatch,          // 35
    lowerKuserCmpxchg,          // 36
    lowerTrampolineCall,        // 37
    lowerMemoryCompareBranch,   // 38
    lowerSwitchTest,            // 39
};

const LoweringRoutine PcWriteCheckTable[26] = {
    pcCheckDestination,  // 2 add and subtract
    pcCheckDestination,  // 3 logical
    pcCheckDestination,  // 4 move and shift
    pcCheckNone,         // 5
    pcCheckNone,         // 6
    pcCheckNone,         // 7
    pcCheckDestination,  // 8 load
    pcCheckNone,         // 9
    pcCheckList,         // 10 load multiple
    pcCheckNone,         // 11
    pcCheckNone,         // 12
    pcCheckPop,          // 13 pop: the list forms by their list, the single form by its destination
    pcCheckNone,         // 14
    pcCheckNone,         // 15
    pcCheckNone,         // 16
    pcCheckNone,         // 17
    pcCheckNone,         // 18
    pcCheckNone,         // 19
    pcCheckNone,         // 20
    pcCheckNone,         // 21
    pcCheckNone,         // 22
    pcCheckNone,         // 23
    pcCheckNone,         // 24
    pcCheckNone,         // 25
    pcCheckNone,         // 26
    pcCheckDestination,  // 27 ADR
};

void lowerCallDispatch(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  lowerCall(insn, block, (s->unitFlags & kUnitFpUsed) ? 1 : 0, s);
}

IrBlock* currentLoweringBlock() { return gCurrentBlock; }
void setCurrentLoweringBlock(IrBlock* block) { gCurrentBlock = block; }

namespace {

// A lowering that left its block ending in a conditional jump over a piece
// of conditional code (a split without a join block) is followed by more
// instructions: they continue in a join block that both the jump's
// fall-through and the conditional code reach, so that the conditional
// code does not skip them.
IrBlock* joinAfterOpenSplit(IrBlock* cur, GuestInsn* next) {
  TranslatorThreadState* s = st();
  IrNode* last = lastNode(cur);
  if (!last || !(X86ClassFlagTable[last->x86Class] & kClassConditional)) return cur;
  u32 jump = 0, fall = 0;
  for (u32 e = cur->firstOutEdge; e; e = s->edges[e].nextOut) {
    if ((s->edges[e].flags & kEdgeJump) && !jump)
      jump = e;
    else if (!fall)
      fall = e;
  }
  if (!jump || !fall) return cur;
  IrBlock* c = &s->blocks[s->edges[jump].target];
  IrBlock* succ = &s->blocks[s->edges[fall].target];
  // A split in a block with two successors already gave the rest of the
  // block a continuation of its own, which both ways reach: go on there.
  if ((succ->entryFlags & kBlockSelectionTime) && blockNodesEmpty(succ) && succ->firstOutEdge &&
      s->edges[succ->firstOutEdge].nextOut)
    return succ;
  IrBlock* d = newBlockAtPc(guestInsnAddress(next));
  d->stateFlags &= (u8)~kBlockPendingLowering;
  d->entryFlags |= kBlockSelectionTime;
  listInit(&d->nodes);
  rtMemcpy(d->dominators, cur->dominators, sizeof d->dominators);
  setIdBit(d->dominators, d->id);
  rtMemcpy(blockLoopMembers(d), blockLoopMembers(cur), 16);
  setIdBit(blockLoopMembers(d), d->id);
  d->loopByte = (u8)((d->loopByte & ~kLoopLevelMask) | (cur->loopByte & kLoopLevelMask));
  d->weight = cur->weight;
  d->liveFlags = s->liveFlags;
  u8 probability = s->edges[fall].probability;
  retargetIrEdge(&s->edges[fall], d);
  for (u32 e = c->firstOutEdge; e; e = s->edges[e].nextOut)
    if (s->edges[e].target == succ->id) {
      retargetIrEdge(&s->edges[e], d);
      break;
    }
  IrEdge* ds = addIrEdge(d, succ);
  ds->flags = kEdgeJump;
  ds->probability = probability ? probability : 128;
  d->next = succ;
  d->prev = succ->prev;
  succ->prev->next = d;
  succ->prev = d;
  return d;
}

// A split in a block without successors gave it a continuation block for
// its rejoining code; when the code after the split left the unit itself
// (its last node an unconditional exit jump), the continuation is not
// reached: its edge goes and, without other in-edges, the block leaves the
// list before the walk would give it an exit of its own.
void pruneUnusedContinuation(IrBlock* cur) {
  TranslatorThreadState* s = st();
  IrNode* last = lastNode(cur);
  if (!last || last->x86Class != X86_JMP || !(last->flags & kNodeFixedBranch)) return;
  for (u32 e = cur->firstOutEdge; e;) {
    u32 next = s->edges[e].nextOut;
    IrBlock* t = &s->blocks[s->edges[e].target];
    if (t->finalState & kBlockContinuation) {
      removeFromOutList(&s->edges[e]);
      removeFromInList(&s->edges[e]);
      if (!t->firstInEdge) {
        t->stateFlags &= (u8)~kBlockPendingLowering;
        t->prev->next = t->next;
        t->next->prev = t->prev;
        t->next = t->prev = t;
      }
    }
    e = next;
  }
}

// An edge block goes into the block list right after the block its edge
// leaves, with that block's linked mark.
void placeEdgeBlockAfter(IrBlock* nb, IrBlock* block) {
  if (block->entryFlags & kBlockLinkedMark) {
    nb->entryFlags |= kBlockLinkedMark;
    nb->linkedBlock = block->linkedBlock;
  }
  nb->next = block->next;
  nb->prev = block;
  block->next->prev = nb;
  block->next = nb;
}

// The leave check of a loop. A thread that loops inside one unit passes no
// exit, so unlinking its block cannot make it leave; the stops that wait for
// every thread to leave translated code set its leaveRequested byte instead.
// Every back edge S -> H goes through a check block C: CMP byte
// [EBP + leaveRequested], 0; JNZ to H's leave block L, else on to H. L
// clears the byte and leaves through an exit to H's guest pc. The guest
// state there is H's entry state: the register mapping puts the registers
// in their homes at L's exit as at any other, and the flags that H reads
// are captured in EAX on every way into it (H finds none in EFLAGS, so the
// compare may change them). Cleared by L itself, the byte cannot send the
// thread round a leave exit that was linked back into the loop after the
// stop. One L serves all back edges of a header; a unit without room for
// its exit is given up as for any other exit.
IrBlock* loopLeaveBlock(IrBlock* header) {
  TranslatorThreadState* s = st();
  IrBlock* l = newBlockAtPc(header->guestStart);
  l->stateFlags &= (u8)~kBlockPendingLowering;
  l->loopByte = (u8)(l->loopByte & ~kLoopLevelMask);
  l->loopMembers = (u8)(header->loopMembers & ~(1u << (header->loopByte & kLoopLevelMask)));
  l->liveFlags = header->liveFlags;
  l->weight = 1;
  l->next = asBlock(&s->blockList);
  l->prev = s->blockList.prev;
  s->blockList.prev->next = l;
  s->blockList.prev = l;
  s->lazyFlags = kLazyCaptured;
  s->carryPending = 0;
  irSI(l, X86_MOV, kSize8, RegIdEbp, 0, 0, kTbLeaveRequested, RegIdSegDs, 0);
  // The exit stores EAX as the flag word. With no flag live at the header,
  // EAX holds none: the word's own value goes back, and EAX need not be
  // kept through the loop for this exit.
  if (!(header->liveFlags & kGuestFlagNzcv)) loadFromThreadBlock(l, RegIdEax, kTbFlags);
  emitExitSlotJump(l, header->guestStart | (isThumbUnit() ? 1 : 0));
  return l;
}

// Puts the check block on one back edge; returns the check block.
IrBlock* addLeaveCheck(IrEdge* edge, IrBlock* header, IrBlock** leave) {
  TranslatorThreadState* s = st();
  IrBlock* latch = &s->blocks[edge->source];
  IrBlock* c = newBlockAtPc(header->guestStart);
  c->stateFlags &= (u8)~kBlockPendingLowering;
  rtMemcpy(c->dominators, latch->dominators, sizeof c->dominators);
  setIdBit(c->dominators, c->id);
  c->loopByte = (u8)((c->loopByte & ~kLoopLevelMask) | (latch->loopByte & kLoopLevelMask));
  c->loopMembers = header->loopMembers;
  c->liveFlags = header->liveFlags;
  c->weight = latch->weight;
  placeEdgeBlockAfter(c, latch);

  u8 probability = edge->probability;
  retargetIrEdge(edge, c);
  edge->flags &= (u8)~kEdgeBack;
  IrNode* cmp = irMI(c, X86_CMP, kSize8, RegIdEbp, 0, 0, kTbLeaveRequested, RegIdSegDs, 0);
  cmp->flags |= kNodeFlagsUsed;
  emitJcc(c, X86_JNZ);
  IrEdge* back = addIrEdge(c, header);
  back->flags = kEdgeBack;
  back->probability = probability ? probability : 128;
  if (!*leave) *leave = loopLeaveBlock(header);
  IrEdge* out = addIrEdge(c, *leave);
  out->flags = kEdgeJump;
  out->probability = 0;
  s->lazyFlags = kLazyCaptured;
  s->carryPending = 0;
  recordBlockEndState(c);
  closeBlock(c);
  return c;
}

void addLoopLeaveChecks() {
  TranslatorThreadState* s = st();
  // The back edges still in their target's in-list.
  u32 backEdges[kIrEdgeSlots];
  u32 count = 0;
  for (u32 e = 1; e < s->edgeCount; e++) {
    if (!(s->edges[e].flags & kEdgeBack)) continue;
    for (u32 i = s->blocks[s->edges[e].target].firstInEdge; i; i = s->edges[i].nextIn)
      if (i == e) backEdges[count++] = e;
  }
  for (u32 k = 0; k < count; k++) {
    IrEdge* first = &s->edges[backEdges[k]];
    // A check already put on it took the edge's back mark.
    if (!(first->flags & kEdgeBack)) continue;
    IrBlock* header = &s->blocks[first->target];
    s->nodeGuestAddress = header->guestStart;
    IrBlock* leave = nullptr;
    u32 dominators[4] = {~0u, ~0u, ~0u, ~0u};
    for (u32 j = k; j < count; j++) {
      IrEdge* e = &s->edges[backEdges[j]];
      if (!(e->flags & kEdgeBack) || e->target != header->id) continue;
      IrBlock* c = addLeaveCheck(e, header, &leave);
      for (u32 w = 0; w < 4; w++) dominators[w] &= c->dominators[w];
    }
    rtMemcpy(leave->dominators, dominators, sizeof dominators);
    setIdBit(leave->dominators, leave->id);
  }
}

}  // namespace

u32 insnRegionEndKind(const IrBlock* block, const GuestInsn* insn) {
  (void)insn;
  return block->exitKind & 0xFF;
}

GuestInsn* lowerGuestInsn(IrBlock* block, GuestInsn* insn, TranslatorThreadState* s) {
  resetLoweringTemporaries(s);
  u32 cls = insn->decodeClass;
  if (cls == 0 || cls > 39) fatalInternalError();
  gCurrentBlock = block;
  if (cls == kClassVfp) {
    IrBlock* ref = block;
    insn = lowerVfp(insn, &ref);
    gCurrentBlock = ref;
  } else {
    LoweringDispatchTable[cls - 1](insn, block);
  }
  // The steps after the lowering work on the block it left current.
  block = gCurrentBlock;

  u32 id = insnOpcodeId(insn);
  if ((insn->liveAfter & insn->flagsWritten & 0xFF) && !hasOpcodeProperty(id, kPropMsr))
    recordWrittenFlags(block, insn, s->complementCarry, s->carrySource);
  s->liveFlags = (u8)insn->liveAfter;

  bool last = &insn->link == &s->loweredLast->link || insn == s->loweredLast;
  // Lowerings that end the block themselves (branches, exits, block-end
  // pseudo-instructions) have closed it and recorded its end state; the
  // others end here.
  if (last && !blockIsClosed(block) && block->firstOutEdge) {
    IrEdge* e = &s->edges[block->firstOutEdge];
    IrBlock* succ = &s->blocks[e->target];
    // The capture of an edge block is that block's; the end state of this
    // block, which its other successors meet, is the state before it.
    u32 lazy = s->lazyFlags, pending = s->carryPending;
    if (!endNeedsNoCapture(block, succ)) materializeFlagsOnEdge(block, succ, e, insn);
    s->lazyFlags = lazy;
    s->carryPending = pending;
    recordBlockEndState(block);
    closeBlock(block);
  }

  if (cls >= 2 && cls <= 27) PcWriteCheckTable[cls - 2](insn, block);
  if (!last) gCurrentBlock = joinAfterOpenSplit(block, insnOfLink(insn->link.next));
  return insn;
}

void materializeFlagsOnEdge(IrBlock* block, IrBlock* succ, IrEdge* edge, GuestInsn* insn) {
  TranslatorThreadState* s = st();
  IrBlock* nb = newBlockAtPc(guestInsnAddress(insn));
  nb->stateFlags &= (u8)~kBlockPendingLowering;
  listInit(&nb->nodes);
  rtMemcpy(nb->dominators, block->dominators, sizeof nb->dominators);
  setIdBit(nb->dominators, nb->id);
  rtMemcpy(blockLoopMembers(nb), blockLoopMembers(succ), 16);
  setIdBit(blockLoopMembers(nb), nb->id);
  nb->loopByte = (u8)((nb->loopByte & ~kLoopLevelMask) | (block->loopByte & kLoopLevelMask));
  nb->weight = succ->weight;
  placeEdgeBlockAfter(nb, block);

  u8 oldFlags = edge->flags;
  u8 probability = edge->probability;
  retargetIrEdge(edge, nb);
  IrEdge* ne = addIrEdge(nb, succ);
  ne->flags = (u8)(kEdgeJump | (oldFlags & kEdgeBack));
  ne->probability = probability;
  edge->flags &= (u8)~kEdgeBack;

  if (blockIsLoopHeader(succ)) materializeFlags(nb, s->lazyFlags, insn->liveAfter & kGuestFlagNzcv, 0, 1);
  recordBlockEndState(nb);
  closeBlock(nb);
}

void lowerAllBlocks() {
  TranslatorThreadState* s = st();
  markUnitVectorUse(s);
  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->next; b != head; b = b->next) {
    if (!(b->stateFlags & kBlockPendingLowering)) continue;
    // 1. Dominators.
    rtMemset(b->dominators, 0, sizeof b->dominators);
    if (!b->firstInEdge) {
      b->finalState |= kBlockNoPredecessor;
    } else {
      bool first = true;
      for (u32 e = b->firstInEdge; e; e = s->edges[e].nextIn) {
        if (s->edges[e].flags & kEdgeBack) continue;
        IrBlock* p = &s->blocks[s->edges[e].source];
        for (u32 k = 0; k < 4; k++) b->dominators[k] = first ? p->dominators[k] : (b->dominators[k] & p->dominators[k]);
        first = false;
      }
    }
    setIdBit(b->dominators, b->id);
    // 2. Detach the instructions.
    if (blockNodesEmpty(b)) {
      s->loweredFirst = s->loweredLast = nullptr;
    } else {
      s->loweredFirst = insnOfLink(b->nodes.next);
      s->loweredLast = insnOfLink(b->nodes.prev);
      s->loweredLast->link.next = nullptr;  // the detached list ends at its last instruction
      s->loweredFirst->link.prev = nullptr;
    }
    listInit(&b->nodes);
    b->stateFlags &= (u8)~kBlockPendingLowering;
    // 3. Entry state of the lazy flags.
    resetLoweringTemporaries(s);
    s->softFloatCursor = nullptr;
    s->softFloatNextKept = 0;
    // The unit is also entered at an entry block from outside, with every
    // flag captured: its in-edges (a loop's back edge) cannot decide.
    if (countInEdges(b) == 1 && !blockIsEntry(b)) {
      IrBlock* p = &s->blocks[s->edges[b->firstInEdge].source];
      s->lazyFlags = p->endFlags;
      s->carryPending = p->endCarryPending;
    } else if (blockIsEntry(b) || blockIsLoopHeader(b)) {
      s->lazyFlags = kLazyCaptured;
      s->carryPending = 0;
    } else {
      meetPredecessorFlags(b);
    }
    // 4.
    s->liveFlags = b->liveFlags;
    // 5.
    if (blockIsEntry(b) && fixedUnitMxcsr()) {
      s->nodeGuestAddress = b->guestStart;
      irDM(b, X86_LDMXCSR, kSize32, RegIdMxcsr, 0, 0, 0, fixedUnitMxcsr(), RegIdSegDs);
    }
    // 6.
    GuestInsn* lastLowered = nullptr;
    IrBlock* cur = b;
    for (GuestInsn* insn = s->loweredFirst; insn;) {
      s->nodeGuestAddress = guestInsnAddress(insn);
      GuestInsn* done = lowerGuestInsn(cur, insn, s);
      cur = gCurrentBlock;
      lastLowered = done;
      insn = done == s->loweredLast ? nullptr : insnOfLink(done->link.next);
    }
    pruneUnusedContinuation(cur);
    // 7. A block without instructions records its end state directly.
    if (!s->loweredFirst) {
      if (b->firstOutEdge) {
        IrBlock* succ = &s->blocks[s->edges[b->firstOutEdge].target];
        if (!endNeedsNoCapture(b, succ)) materializeFlags(b, s->lazyFlags, succ->liveFlags & kGuestFlagNzcv, 0, 1);
      }
      recordBlockEndState(b);
    }
    // 8. The exit of a block without successors.
    if (!cur->firstOutEdge && !blockIsClosed(cur)) {
      s->nodeGuestAddress = 0xEEEEEEEE;
      emitBlockExit(cur, lastLowered, s);
    }
  }
  addLoopLeaveChecks();
  s->nodeGuestAddress = 0;
}

void finishSelection() {
  TranslatorThreadState* s = st();
  IrBlock* head = asBlock(&s->blockList);
  for (IrBlock* b = head->next; b != head; b = b->next) {
    b->stateFlags |= kBlockSelected;
    // The selection fields after the guest start, up to the node list,
    // become the back end's.
    u8* from = (u8*)&b->regionWord;
    rtMemset(from, 0, (u32)((u8*)&b->nodes - from));
  }
}

void selectBlocks() {
  lowerAllBlocks();
  finishSelection();
}

// DecodeClass 37: a direct call of a resolved library-call trampoline. The
// trampoline reads and writes the guest registers in the GuestCpuState, so
// every guest register goes to its home before the CALL and comes back
// after it; the CALL names as written every host register that may hold a
// value across it.
void lowerTrampolineCall(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 address = guestInsnAddress(insn);
  bool thumbCall = id == 673 || id == 675;
  bool tail = id == 674 || id == 675;
  u32 need = neededFlags(insn);
  materializeFlags(block, s->lazyFlags, need, 1, 1);
  storeToThreadBlock(block, kTbFlags, RegIdEax);
  if (!tail) {
    u32 ret = address + insnLength(insn);
    emitMovImm(block, guestRegId(14), thumbCall ? (ret | 1) : ret);
  }
  for (u32 r = 0; r < 15; r++)
    if (r != 13) storeToThreadBlock(block, tbGuestReg(r), guestRegId(r));
  if (s->unitFlags & kUnitFpUsed)
    for (u32 d = 0; d < 8; d++)
      irSR(block, X86_MOVQ, kSize64, RegIdEbp, 0, 0, kTbD0 + 8 * d, RegIdSegDs, guestRegId(kRegCodeD0 + d));
  storeToThreadBlock(block, tbGuestReg(13), guestRegId(13));
  storeImmToThreadBlock(block, kTbGuestSpSaved, 1);
  emitSwitchToHostMxcsr(block);
  loadFromThreadBlock(block, RegIdEsp, kTbHostStack);
  storeImmToThreadBlock(block, kTbOnHostStack, 1);
  IrNode* push = irI(block, X86_PUSH, insn->imm0);
  appendIrSource(push, RegIdEsp, kSize32);
  setIrDestination(push, 0, RegIdEsp);
  storeImmToThreadBlock(block, tbGuestReg(15), thumbCall ? (address | 1) : address);
  IrNode* call = irI(block, X86_CALL_NEAR, insn->kind0);
  call->flags |= kNodeRelocate;
  appendIrSource(call, RegIdEsp, kSize32);
  setIrDestination(call, 0, RegIdEdx);
  setIrDestination(call, 1, RegIdEsp);
  setIrDestination(call, 2, RegIdEax);
  for (u32 x = 1; x < 8; x++) setIrDestination(call, 2 + x, hostXmm(x));
  storeImmToThreadBlock(block, kTbOnHostStack, 0);
  for (u32 r = 0; r < 13; r++) loadFromThreadBlock(block, guestRegId(r), tbGuestReg(r));
  loadFromThreadBlock(block, guestRegId(14), tbGuestReg(14));
  if (s->unitFlags & kUnitFpUsed)
    for (u32 d = 0; d < 8; d++)
      irDM(block, X86_MOVQ, kSize64, guestRegId(kRegCodeD0 + d), RegIdEbp, 0, 0, kTbD0 + 8 * d, RegIdSegDs);
  loadFromThreadBlock(block, guestRegId(15), tbGuestReg(14));
  loadFromThreadBlock(block, guestRegId(13), tbGuestReg(13));
  storeImmToThreadBlock(block, kTbGuestSpSaved, 0);
  loadFromThreadBlock(block, RegIdEax, kTbFlags);
  s->lazyFlags = kLazyCaptured;
  s->carryPending = 0;
  if (tail) {
    emitSwitchToGuestMxcsr(block);
    emitLookupJump(block);
    recordBlockEndState(block);
  } else {
    emitSwitchToGuestMxcsr(block);
  }
}
