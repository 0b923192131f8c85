// Guest flag liveness and post-dominators. Walking blockList from its last
// block to its first, each guest instruction gets the flags still needed
// after it, so that instruction selection materialises only live flags;
// each block gets the flags live on its entry and, in the same walk, its
// post-dominator set. A back edge carries the flags live at its loop
// header: the walk starts with nothing live at any header and is repeated
// until no block's set grows, so a loop keeps only the flags that some
// later instruction or exit reads (a compare in front of a shift that ends
// the loop does not keep every flag alive across the shift). The
// post-dominator walk is likewise repeated while a back edge changes a set.
#include "xlate/front/front_passes.h"
#include "xlate/front/opcode_props.h"

namespace {

enum : u32 {
  kOpcodeArmSvc = 320,
  kOpcodeThumbSvc = 781,
};

TranslatorThreadState* st() { return currentTranslatorState(); }
IrEdge* edgeAt(u32 i) { return &st()->edges[i]; }

bool isEmptyExit(const IrBlock* b) { return listEmpty(&b->nodes) && !b->firstOutEdge; }

bool setEmpty(const u32* s) { return !(s[0] | s[1] | s[2] | s[3]); }
void addBit(u32* s, u32 id) { s[id / 32] |= 1u << (id % 32); }

// The flags an instruction kills and reads.
void flagEffect(const GuestInsn* insn, u32* written, u32* read) {
  u32 id = insnOpcodeId(insn);
  u32 w = insn->flagsWritten, r = insn->flagsRead;
  // A system call keeps NZCV: the exit that leaves for the system call
  // stores the flags, so they stay live in front of it. The library-call
  // pseudo instructions that leave for a service clobber them.
  if (hasOpcodeProperty(id, kPropServiceExit) && id != kOpcodeArmSvc && id != kOpcodeThumbSvc) {
    w = (u32)kAllGuestFlags;
  } else if ((DecodeInfoTable[id].attributes & kAttrLogical) && (w & kGuestFlagC)) {
    const GuestOperand& shift = insn->operands[3];
    bool lslZero = shift.shiftType == kGuestShiftLsl && insn->imm0 == 0;
    if (hasOpcodeProperty(id, kPropShiftByRegister) || (hasOpcodeProperty(id, kPropShifterCarry) && lslZero)) {
      r |= kGuestFlagC;
      w &= ~(u32)kGuestFlagC;
    }
  }
  *written = w;
  *read = r;
}


// Compare sinking. A compare or test that only sets flags is moved down its
// block past the instructions after it that neither read nor write flags,
// touch no memory, cannot fault or leave, and leave the compare's registers
// alone (plain core-register instructions, multiplies of every kind whose
// only flag is the sticky Q, and vector arithmetic): the flags it sets then
// reach their reader (usually the block's conditional branch) without a
// multiply, shift or other flag-clobbering lowering in between, so
// instruction selection need not save them around it. No instruction that can fault lies between the two places, so a
// fault never sees the flags out of order.
bool isSinkableCompare(const GuestInsn* c) {
  u32 id = insnOpcodeId(c);
  u32 cls = c->decodeClass;
  if (cls != kClassCompare && cls != kClassTest) return false;
  if (!hasOpcodeProperty(id, kPropFlagsOnly) || hasOpcodeProperty(id, kPropCompareAndBranch)) return false;
  if ((c->condition & 0xF) != 14 || !isNotPseudoInsn(c) || (c->opcode & kOpcodeWritesPc)) return false;
  if (insnSuccessorCode(c) != kSuccFallThrough) return false;
  for (const GuestOperand& o : c->operands)
    if ((o.flags & kOperandRegister) && o.reg == 15) return false;
  return true;
}

// Whether the compare c may move down past x.
bool compareMayPass(const GuestInsn* c, const GuestInsn* x) {
  switch (x->decodeClass) {
    case kClassAddSub: case kClassLogical: case kClassMove: case kClassExtend:
    case kClassUnsignedLongMultiply: case kClassMultiply: case kClassSignedMultiply: case kClassDualMultiply:
    case kClassBitField: case kClassReverse:
      break;
    case kClassAdvancedSimd:
      // Vector arithmetic on vector registers only: no core register (that
      // leaves out the loads and stores, which may fault or leave for the
      // interpreter, and the moves to and from core registers).
      for (const GuestOperand& o : x->operands)
        if ((o.flags & kOperandRegister) && o.reg < 16) return false;
      break;
    default:
      return false;
  }
  if (x->flagsRead || x->flagsWritten || (x->condition & 0xF) != 14 || !isNotPseudoInsn(x)) return false;
  if ((x->opcode & kOpcodeWritesPc) || insnSuccessorCode(x) != kSuccFallThrough) return false;
  if (DecodeInfoTable[insnOpcodeId(x)].attributes & (kAttrReadsCarry | kAttrReadsGe | kAttrWritesGe)) return false;
  for (const GuestOperand& o : x->operands) {
    if (!(o.flags & kOperandRegister)) continue;
    if (o.reg == 15) return false;
    if (o.flags & kOperandSource) continue;
    // A destination (or read-write) register that the compare reads.
    for (const GuestOperand& a : c->operands)
      if ((a.flags & kOperandRegister) && a.reg == o.reg) return false;
  }
  return true;
}

bool mayClobberHostFlags(const GuestInsn* x) {
  if (x->decodeClass == kClassExtend) return false;
  return x->decodeClass != kClassMove || hasOpcodeProperty(insnOpcodeId(x), kPropShiftMove);
}

}  // namespace

void sinkFlagOnlyCompares() {
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    for (IrListLink* l = b->nodes.next; l != &b->nodes;) {
      IrListLink* next = l->next;
      GuestInsn* c = insnOfLink(l);
      if (isSinkableCompare(c)) {
        // Only as far as the last of them whose lowering may clobber the
        // host flags: past plain moves and extends the flags survive anyway.
        // Never to the end of the block: a block that leaves the unit after
        // its last instruction resumes at the pc that follows that one, which
        // would run the instructions the compare passed a second time.
        IrListLink* last = l;
        for (IrListLink* m = l->next; m != &b->nodes && compareMayPass(c, insnOfLink(m)); m = m->next)
          if (mayClobberHostFlags(insnOfLink(m)) && m->next != &b->nodes) last = m;
        if (last != l) {
          listRemove(l);
          listInsertAfter(last, l);
        }
      }
      l = next;
    }
  }
}

u32 flagsLiveOut(const IrBlock* b) {
  TranslatorThreadState* s = st();
  if (!b->firstOutEdge) return (u32)kAllGuestFlags;
  const IrEdge* e1 = &s->edges[b->firstOutEdge];
  const IrBlock* t1 = &s->blocks[e1->target];
  if (!e1->nextOut) return t1->liveFlags;
  const IrEdge* e2 = &s->edges[e1->nextOut];
  const IrBlock* t2 = &s->blocks[e2->target];
  if (isEmptyExit(t1) || isEmptyExit(t2)) return (u32)kAllGuestFlags;
  return t1->liveFlags | t2->liveFlags;
}

u32 propagatePostDominators(IrBlock* b) {
  TranslatorThreadState* s = st();
  if (!b->firstInEdge) return 0;
  addBit(b->postDominators, b->id);
  u32 changed = 0;
  for (u32 i = b->firstInEdge; i; i = edgeAt(i)->nextIn) {
    IrEdge* e = edgeAt(i);
    IrBlock* p = &s->blocks[e->source];
    u32 before[4] = {p->postDominators[0], p->postDominators[1], p->postDominators[2], p->postDominators[3]};
    if (setEmpty(p->postDominators)) {
      for (u32 k = 0; k < 4; k++) p->postDominators[k] = b->postDominators[k];
    } else {
      for (u32 k = 0; k < 4; k++) p->postDominators[k] &= b->postDominators[k];
    }
    addBit(p->postDominators, p->id);
    bool differs = false;
    for (u32 k = 0; k < 4; k++) differs |= before[k] != p->postDominators[k];
    if ((e->flags & kEdgeBack) && differs) changed = 1;
  }
  return changed;
}

void computeFlagLiveness(u32 withPostDominators) {
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) b->liveFlags = 0;
  // The sets only grow, and there are eight flags: the walks end.
  for (bool first = true;; first = false) {
    bool grew = false;
    for (IrBlock* b = head->prev; b != head; b = b->prev) {
      u32 a = flagsLiveOut(b);
      for (IrListLink* l = b->nodes.prev; l != &b->nodes; l = l->prev) {
        GuestInsn* insn = insnOfLink(l);
        insn->liveAfter = (insn->liveAfter & ~0xFFu) | (a & 0xFF);
        u32 w, r;
        flagEffect(insn, &w, &r);
        a = (a & ~w) | r;
      }
      if ((a & 0xFF) != b->liveFlags) grew = true;
      b->liveFlags = (u8)(b->liveFlags | a);
      if (withPostDominators && first) propagatePostDominators(b);
    }
    if (!grew) break;
  }
  if (!withPostDominators) return;
  for (;;) {
    u32 again = 0;
    for (IrBlock* b = head->prev; b != head; b = b->prev) again |= propagatePostDominators(b);
    if (!again) break;
  }
}
