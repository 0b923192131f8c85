// Branch lowering and unit exits: direct, indirect, conditional, table and
// compare-and-branch transfers, the blocks that region formation ended with
// a pseudo-instruction, the exits of blocks without successors, and the
// split of a block around a piece of conditional code.
#include "runtime/rtlibc.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

// The flags an exit after the instruction must capture: those it keeps and
// reads, and those it wrote that are live after it (the r15 check runs
// after the driver has moved liveFlags past the instruction).
u32 exitNeed(const GuestInsn* insn) {
  return neededFlags(insn) | (insn->liveAfter & insn->flagsWritten & kGuestFlagNzcv);
}

void captureAndDrop(IrBlock* block, u32 need) {
  TranslatorThreadState* s = st();
  materializeFlags(block, s->lazyFlags, need, 1, 1);
}

u32 outEdgeCount(const IrBlock* b) {
  TranslatorThreadState* s = st();
  u32 n = 0;
  for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) n++;
  return n;
}

// The jump edge (flag 0x80) and the other out-edge of a block.
void jumpAndFallEdges(IrBlock* b, u32* jump, u32* fall) {
  TranslatorThreadState* s = st();
  *jump = *fall = 0;
  for (u32 e = b->firstOutEdge; e; e = s->edges[e].nextOut) {
    if ((s->edges[e].flags & kEdgeJump) && !*jump)
      *jump = e;
    else if (!*fall)
      *fall = e;
  }
}

// The return address of a call with link.
u32 returnAddress(const GuestInsn* insn) {
  u32 a = guestInsnAddress(insn);
  if (!isThumbUnit()) return a + 4;
  u32 id = insnOpcodeId(insn);
  if (id == 1138 || id == 1139) return (a + 4) | 1;
  return (a + 2) | 1;
}

// The successors of a block's own branch: none when its only out-edge goes
// to the continuation that a split gave a block without successors. That
// continuation stands for the fall-through exit after the block; a branch
// that ends the block leaves the unit for its own target.
bool hasBranchSuccessors(const IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 e = block->firstOutEdge;
  if (!e) return false;
  return s->edges[e].nextOut || !(s->blocks[s->edges[e].target].finalState & kBlockContinuation);
}

bool predictedTarget(const IrBlock* block, const GuestInsn* insn) {
  u32 kind = insnRegionEndKind(block, insn);
  return hasBranchSuccessors(block) && (((kind & 6) == 4) || ((kind & 12) == 8));
}

// The edge-block rule on one out-edge.
void edgeBlockRule(IrBlock* block, u32 edgeIndex, GuestInsn* insn) {
  TranslatorThreadState* s = st();
  if (!edgeIndex) return;
  IrEdge* e = &s->edges[edgeIndex];
  IrBlock* succ = &s->blocks[e->target];
  // An entry block is also entered from outside the unit, with every flag
  // captured, as if through one more in-edge.
  u32 ins = countInEdges(succ) + (blockIsEntry(succ) ? 1 : 0);
  if (ins == 1) return;
  if (!(succ->liveFlags & kGuestFlagNzcv)) return;
  if (!(outEdgeCount(block) == 2 || blockIsLoopHeader(succ))) return;
  if ((s->lazyFlags & kLazyCaptured) == kLazyCaptured && !s->carryPending) return;
  materializeFlagsOnEdge(block, succ, e, insn);
}

// Capture-before-condition, then the condition prepared in EFLAGS.
void prepareBranchCondition(IrBlock* block, GuestInsn* insn, u32 cond, u32 jump, u32 fall) {
  TranslatorThreadState* s = st();
  u32 r = insn->flagsRead & kGuestFlagNzcv;
  u32 e = s->lazyFlags & kLazyEflagsMask;
  bool capture = (e == 0xC100 && (r & kGuestFlagV)) || (e == 0xC000 && (r & (kGuestFlagC | kGuestFlagV)));
  if (s->blockCount > 72) capture = true;
  if (jump && fall && (s->blocks[s->edges[jump].target].liveFlags & kGuestFlagNzcv) &&
      (s->blocks[s->edges[fall].target].liveFlags & kGuestFlagNzcv))
    capture = true;
  if (capture) materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
  prepareConditionFlags(block, cond);
}

void copyIdSet(u32* dst, const u32* src) { rtMemcpy(dst, src, 16); }

void placeAfter(IrBlock* nb, IrBlock* pos) {
  nb->next = pos->next;
  nb->prev = pos;
  pos->next->prev = nb;
  pos->next = nb;
}

void placeBefore(IrBlock* nb, IrBlock* pos) { placeAfter(nb, pos->prev); }

void unplace(IrBlock* b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
  b->next = b->prev = b;
}

// A block made during selection, with the model's nesting level and linked mark.
IrBlock* selectionBlock(u32 pc, IrBlock* model) {
  IrBlock* nb = newBlockAtPc(pc);
  nb->stateFlags &= (u8)~kBlockPendingLowering;
  nb->entryFlags |= kBlockSelectionTime;
  listInit(&nb->nodes);
  nb->loopByte = (u8)((nb->loopByte & ~kLoopLevelMask) | (model->loopByte & kLoopLevelMask));
  if (model->entryFlags & kBlockLinkedMark) {
    nb->entryFlags |= kBlockLinkedMark;
    nb->linkedBlock = model->linkedBlock;
  }
  return nb;
}

}  // namespace

void emitConditionalLinkMove(IrBlock* block, u32 value, u32 cond) {
  IrNode* n = irDRR(block, cmovOfCondition(cond), kSize32, guestRegId(14), value, guestRegId(14));
  n->flags |= kNodeReadsFlags | kNodeKeepsDestination;
}

void lowerBranch(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 attrs = DecodeInfoTable[id].attributes;
  bool cbz = hasOpcodeProperty(id, kPropCompareAndBranch);
  if ((attrs & kAttrDirectBranch) && !cbz) {
    lowerDirectBranch(insn, block);
  } else if (hasOpcodeProperty(id, kPropTableBranch)) {
    u32 n = sourceReg(block, insn, 0);
    u32 m = operandReg(insn, 1);
    captureAndDrop(block, s->liveFlags);
    u32 a = takeGprTemp();
    u32 b = takeGprTemp();
    bool half = (insn->word >> 4) & 1;
    if (half) {
      irDRI(block, X86_SHL, kSize32, a, m, 1);
      irDRR(block, X86_ADD, kSize32, a, a, n);
    } else {
      irDRR(block, X86_ADD, kSize32, a, n, m);
    }
    irDMExtend(block, X86_MOVZX, kSize32, b, half ? kSize16 : kSize8, a, 0, 0, 0, RegIdSegDs);
    irDRI(block, X86_SHL, kSize32, b, b, 1);
    irDRI(block, X86_ADD, kSize32, b, b, pcValueOf(insn));
    irDRI(block, X86_OR, kSize32, b, b, 1);
    emitMovReg(block, guestRegId(15), b);
    emitLookupJump(block);
  } else if ((attrs & kAttrIndirectBranch) && !cbz) {
    lowerIndirectBranch(insn, block);
  } else if (cbz) {
    u32 r = operandReg(insn, 0);
    captureAndDrop(block, s->liveFlags);
    irRI(block, X86_CMP, kSize32, r, 0)->flags |= kNodeFlagsUsed;
    emitJcc(block, id == 765 ? X86_JNZ : X86_JZ);
    recordBlockEndState(block);
    block->lastInsnAddress = guestInsnAddress(insn);
  } else {
    fatalInternalError();
  }
  closeBlock(block);
}

void lowerDirectBranch(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool link = (DecodeInfoTable[id].attributes & kAttrWritesLink) != 0;
  u32 cond = insn->condition & 0xF;
  u32 jump, fall;
  jumpAndFallEdges(block, &jump, &fall);
  if (cond >= 14) {
    if (link) emitMovImm(block, guestRegId(14), returnAddress(insn));
    recordBlockEndState(block);
    if (!hasBranchSuccessors(block)) {
      u32 target = insn->branchTarget;
      if (id == 11 || (isThumbUnit() && id != 1139)) target |= 1;
      captureAndDrop(block, s->liveFlags);
      emitExitSlotJump(block, target);
      recordBlockEndState(block);
    } else {
      edgeBlockRule(block, block->firstOutEdge, insn);
    }
  } else {
    prepareBranchCondition(block, insn, cond, jump, fall);
    if (link) {
      u32 u = takeGprTemp();
      emitMovImm(block, u, returnAddress(insn));
      emitConditionalLinkMove(block, u, cond);
    }
    emitJcc(block, jccOfCondition(cond));
    recordBlockEndState(block);
    u32 endFlags = block->endFlags, endPending = block->endCarryPending;
    edgeBlockRule(block, fall, insn);
    s->lazyFlags = endFlags;
    s->carryPending = endPending;
    edgeBlockRule(block, jump, insn);
    s->lazyFlags = endFlags;
    s->carryPending = endPending;
  }
  closeBlock(block);
}

void lowerIndirectBranch(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool predicted = predictedTarget(block, insn);
  u32 m = sourceReg(block, insn, 0);
  if (DecodeInfoTable[id].attributes & kAttrWritesLink) {
    if (operandCode(insn, 0) == 14) {
      u32 t = takeGprTemp();
      emitMovReg(block, t, m);
      m = t;
    }
    u32 cond = insn->condition & 0xF;
    if (cond >= 14) {
      emitMovImm(block, guestRegId(14), returnAddress(insn));
    } else {
      u32 u = takeGprTemp();
      emitMovImm(block, u, returnAddress(insn));
      emitConditionalLinkMove(block, u, cond);
    }
  }
  captureAndDrop(block, exitNeed(insn));
  emitMovReg(block, guestRegId(15), m);
  if (predicted)
    emitPredictedIndirectExit(insn, block);
  else
    emitLookupJump(block);
}

void emitIndirectExit(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  captureAndDrop(block, exitNeed(insn));
  u32 cls = insn->decodeClass;
  if (isThumbUnit() && (cls == 2 || cls == 3 || cls == 4 || cls == 27)) {
    u32 pc = guestRegId(15);
    irDRI(block, X86_OR, kSize32, pc, pc, 1);
  }
  if (predictedTarget(block, insn)) {
    emitPredictedIndirectExit(insn, block);
    return;
  }
  if (insn->knownTarget) {
    emitExitSlotJump(block, insn->branchTarget);
  } else {
    emitLookupJump(block);
  }
  recordBlockEndState(block);
  (void)s;
}

void emitPredictedIndirectExit(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 fall = 0;
  for (u32 e = block->firstOutEdge; e; e = s->edges[e].nextOut)
    if (!(s->edges[e].flags & kEdgeJump)) fall = e;
  if (!fall) fatalInternalError();
  IrBlock* p = &s->blocks[s->edges[fall].target];
  captureAndDrop(block, exitNeed(insn));
  recordBlockEndState(block);
  u32 expected = p->guestStart | (isThumbUnit() ? 1 : 0);
  IrNode* cmp = irRI(block, X86_CMP, kSize32, guestRegId(15), expected);
  cmp->flags |= kNodeFlagsUsed | kNodeFeedsFinalBranch;
  IrNode* j = emitJcc(block, X86_JNZ);
  j->flags |= kNodeFeedsFinalBranch;
  closeBlock(block);
}

void emitBlockExit(IrBlock* block, GuestInsn* last, TranslatorThreadState* s) {
  u32 fallThrough = last ? guestInsnAddress(last) + insnLength(last) : block->guestStart;
  resetLoweringTemporaries(s);
  captureAndDrop(block, s->liveFlags);
  if (block->finalState & kBlockIndirectEnd) {
    emitLookupJump(block);
  } else {
    emitExitSlotJump(block, fallThrough | (isThumbUnit() ? 1 : 0));
  }
  recordBlockEndState(block);
}

void lowerConditionalBlockEnd(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 cond = insn->condition & 0xF;
  if (cond >= 14) fatalInternalError();
  u32 jump, fall;
  jumpAndFallEdges(block, &jump, &fall);
  prepareBranchCondition(block, insn, cond, jump, fall);
  emitJcc(block, inverseJccOfCondition(cond));
  closeBlock(block);
  recordBlockEndState(block);
  if (jump) edgeBlockRule(block, jump, insn);
}

void lowerMemoryCompareBranch(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  captureAndDrop(block, s->liveFlags);
  recordBlockEndState(block);
  IrNode* cmp = irMI(block, X86_CMP, kSize32, 0, 0, 0, insn->kind0, RegIdSegDs, insn->kind1);
  cmp->flags |= kNodeFlagsUsed;
  // The jump reads the flags of the compare just before it; it carries the
  // flag reader mark like every other conditional jump, so that the back
  // end keeps flag-changing code out from between them.
  emitJcc(block, X86_JZ);
  closeBlock(block);
}

// One test of a table branch that region selection turned into a switch
// over the guest's table: the index register compared, unsigned, with the
// test's value; the jump edge is taken when the index is at least that
// value. The guest flags are captured first: the compare is the host's own.
void lowerSwitchTest(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 m = operandReg(insn, 0);
  captureAndDrop(block, s->liveFlags);
  irRI(block, X86_CMP, kSize32, m, insn->imm0)->flags |= kNodeFlagsUsed;
  emitJcc(block, X86_JNB);
  recordBlockEndState(block);
  block->lastInsnAddress = guestInsnAddress(insn);
  closeBlock(block);
}

IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn* insn, u32 cond, u32 withJoin, u32 zero) {
  (void)zero;
  TranslatorThreadState* s = st();
  IrBlock* b = *ref;
  u32 address = guestInsnAddress(insn);
  u32 len = insnLength(insn);
  // 1. The continuation. It stands for the exit of B, which follows B's
  // last instruction: the instructions after this one go into the join
  // below, so its pc is the end of B's instructions, not the next pc.
  if (!b->firstOutEdge) {
    const GuestInsn* lastOfB = s->loweredLast ? s->loweredLast : insn;
    IrBlock* cont = newBlockAtPc(guestInsnAddress(lastOfB) + insnLength(lastOfB));
    IrEdge* e = addIrEdge(b, cont);
    e->flags = kEdgeJump;
    e->probability = 128;
    placeAfter(cont, b);
    copyIdSet(cont->dominators, b->dominators);
    setIdBit(cont->dominators, cont->id);
    setIdBit(blockLoopMembers(b), cont->id);
    // The walk still reaches the continuation and gives it the exit that B
    // would have had (unless the code after the split leaves the unit itself).
    cont->finalState |= kBlockContinuation;
    cont->liveFlags = s->loweredLast ? (u8)s->loweredLast->liveAfter : (u8)kGuestFlagNzcv;
    cont->loopByte = (u8)((cont->loopByte & ~kLoopLevelMask) | (b->loopByte & kLoopLevelMask));
    cont->entryFlags |= b->entryFlags & kBlockLinkedMark;
    cont->linkedBlock = b->linkedBlock;
    cont->weight = b->weight;
  } else if (!s->edges[b->firstOutEdge].nextOut && (s->edges[b->firstOutEdge].flags & kEdgeBack)) {
    IrEdge* old = &s->edges[b->firstOutEdge];
    IrBlock* target = &s->blocks[old->target];
    IrBlock* cont = newBlockAtPc(address);
    IrEdge* e = addIrEdge(cont, target);
    e->flags = kEdgeJump | kEdgeBack;
    e->probability = 128;
    retargetIrEdge(old, cont);
    old->flags &= (u8)~kEdgeBack;
    placeAfter(cont, b);
    copyIdSet(cont->dominators, b->dominators);
    setIdBit(cont->dominators, cont->id);
    setIdBit(blockLoopMembers(b), cont->id);
    cont->stateFlags &= (u8)~kBlockPendingLowering;
    cont->loopByte = (u8)((cont->loopByte & ~kLoopLevelMask) | (b->loopByte & kLoopLevelMask));
    cont->entryFlags |= b->entryFlags & kBlockLinkedMark;
    cont->linkedBlock = b->linkedBlock;
    cont->weight = b->weight;
  }
  // Without a join block, B with two out-edges still has its own end, a
  // conditional branch, to be lowered after this instruction (a loop body
  // whose branch comes later): those edges go to a continuation R that C
  // rejoins and the rest of B's instructions are lowered into, so that the
  // branch's jump and its edges stay together. (With a join block the join
  // takes them, step 5.)
  IrBlock* rest = nullptr;
  if (!withJoin && b->firstOutEdge && s->edges[b->firstOutEdge].nextOut) {
    rest = selectionBlock(address + len, b);
    moveOutEdges(rest, b);
    IrEdge* e = addIrEdge(b, rest);
    e->flags = kEdgeJump;
    e->probability = 128;
    placeAfter(rest, b);
    copyIdSet(rest->dominators, b->dominators);
    setIdBit(rest->dominators, rest->id);
    copyIdSet(blockLoopMembers(rest), blockLoopMembers(b));
    setIdBit(blockLoopMembers(rest), rest->id);
    setIdBit(blockLoopMembers(b), rest->id);
    rest->liveFlags = (u8)insn->liveAfter;
    rest->weight = b->weight;
  }
  u32 ei = b->firstOutEdge;
  IrBlock* succ = &s->blocks[s->edges[ei].target];

  // 2. The conditional block.
  IrBlock* c = selectionBlock(address, b);
  c->weight = 1;
  copyIdSet(c->dominators, b->dominators);
  setIdBit(c->dominators, c->id);
  copyIdSet(blockLoopMembers(c), blockLoopMembers(b));
  setIdBit(blockLoopMembers(c), c->id);
  clearIdBit(blockLoopMembers(c), b->id);

  // 3. The test in B.
  emitJcc(b, jccOfCondition(cond));
  recordBlockEndState(b);
  IrEdge* bc = addIrEdge(b, c);
  bc->flags = kEdgeJump;
  bc->probability = 0;

  if (rest) {
    // C rejoins R; the following instructions go on in R.
    s->edges[ei].flags &= (u8)~kEdgeJump;
    IrEdge* cs = addIrEdge(c, rest);
    cs->flags = kEdgeJump;
    cs->probability = 128;
    bc->probability = 128;
    placeBefore(c, rest);
    setCurrentLoweringBlock(rest);
  } else if (!withJoin) {
    // 4. The instruction ends B (a saturating one always ends its block):
    // the conditional block rejoins B's one successor.
    s->edges[ei].flags &= (u8)~kEdgeJump;
    IrEdge* cs = addIrEdge(c, succ);
    cs->flags = kEdgeJump;
    bc->probability = 128;
    placeBefore(c, succ);
  } else {
    // 5. The join goes on with the rest of B: it takes all of B's exits
    // (B may end with a conditional branch), and B falls into it.
    IrBlock* d = selectionBlock(address, b);
    d->weight = b->weight;
    copyIdSet(d->dominators, b->dominators);
    setIdBit(d->dominators, d->id);
    copyIdSet(blockLoopMembers(d), blockLoopMembers(b));
    setIdBit(blockLoopMembers(d), d->id);
    clearIdBit(blockLoopMembers(d), b->id);
    setIdBit(blockLoopMembers(c), d->id);
    setIdBit(blockLoopMembers(b), d->id);
    if (b->entryFlags & kBlockLinkedMark) setIdBit(s->blocks[b->linkedBlock & 0x7F].dominators, d->id);
    if (!s->edges[ei].nextOut || s->edges[ei].nextOut == (u8)(bc - s->edges)) {
      // B's one successor: the join continues into it.
      IrEdge* ds = addIrEdge(d, succ);
      ds->flags = kEdgeJump;
      ds->probability = 128;
      placeBefore(d, succ);
      s->edges[ei].flags &= (u8)~kEdgeJump;
      retargetIrEdge(&s->edges[ei], d);
      IrEdge* cd = addIrEdge(c, d);
      cd->flags = kEdgeJump;
      cd->probability = 128;
      placeBefore(c, d);
    } else {
      // B ends with a conditional branch: both its edges go to the join,
      // where the branch is lowered, and B falls into the join.
      removeFromOutList(bc);
      moveOutEdges(d, b);
      b->firstOutEdge = (u8)(bc - s->edges);
      bc->nextOut = 0;
      IrEdge* bd = addIrEdge(b, d);
      bd->probability = 128;
      IrEdge* cd = addIrEdge(c, d);
      cd->flags = kEdgeJump;
      cd->probability = 128;
      placeAfter(c, b);
      placeAfter(d, c);
    }
    recordBlockEndState(d);
    *ref = d;
    setCurrentLoweringBlock(d);
  }
  (void)succ;
  // 6.
  recordBlockEndState(c);
  closeBlock(c);
  return c;
}

void placeBlockLast(IrBlock* block) {
  unplace(block);
  placeBefore(block, asBlock(&st()->blockList));
}
