// Stand-in for instruction selection until it exists: one node per guest
// instruction (class NOP, with the instruction's guest registers as its
// destinations and sources, so that the block-boundary register mapping
// has operands to follow), then the jump that the block's out-edges need: a
// Jcc on the block's condition towards the jump edge for two out-edges, a
// JMP for one, and an exit (a fixed JMP carrying an exit handle) for none.
// It sets the dominator sets and the end-of-block state as selection does.
// Tests arm a failure (selectBlocksStandInFailure); instruction selection's
// own definition replaces this file.
#include "xlate/front/front_passes.h"
#include "xlate/front/neighbour_services.h"
#include "xlate/front/stage_failure.h"

StageFailure selectBlocksStandInFailure;

namespace {

enum : u32 {
  kOpcodeGuard = 668,
  kOpcodeCbz = 759,
  kOpcodeCbnz = 765,
  kExitHandleMark = 0x01000000,
};

// The x86 jump taken when the guest condition holds.
const u16 kJumpOnCondition[16] = {
    X86_JZ, X86_JNZ, X86_JNB, X86_JB, X86_JS, X86_JNS, X86_JO, X86_JNO,
    X86_JNBE, X86_JBE, X86_JNL, X86_JL, X86_JNLE, X86_JLE, X86_JNZ, X86_JNZ,
};

u32 guestRegId(u32 code) { return code < 16 ? guestCoreReg(code) : guestVectorReg(code); }

void lowerInsn(IrBlock* b, const GuestInsn* insn) {
  u32 dst[2] = {0, 0}, src[3] = {0, 0, 0};
  u32 nd = 0, ns = 0;
  for (const GuestOperand& op : insn->operands) {
    if (!(op.flags & kOperandRegister) || op.reg >= kRegCodeEnd) continue;
    u32 file = (op.flags & kOperandFileMask) >> kOperandFileShift;
    bool source = (op.flags & kOperandSource) != 0;
    if (!source && nd < 2) dst[nd++] = guestRegId(op.reg);
    if ((source || file == kFileCoreReadWrite) && ns < 3) src[ns++] = guestRegId(op.reg);
  }
  if (nd == 2 && ns < 2) nd = 1;
  if (nd == 2)
    ns == 2 ? irDERR(b, X86_NOP, kSize32, dst[0], dst[1], src[0], src[1])
            : irDERRR(b, X86_NOP, kSize32, dst[0], dst[1], src[0], src[1], src[2]);
  else if (nd == 1)
    ns == 0 ? irD(b, X86_NOP, kSize32, dst[0])
    : ns == 1 ? irDR(b, X86_NOP, kSize32, dst[0], src[0])
              : irDRR(b, X86_NOP, kSize32, dst[0], src[0], src[1]);
  else
    ns == 0 ? irOp(b, X86_NOP) : ns == 1 ? irR(b, X86_NOP, kSize32, src[0]) : irRR(b, X86_NOP, kSize32, src[0], src[1]);
}

// The conditional jump that takes the block's jump edge.
u32 jumpClass(const GuestInsn* last) {
  if (!last) return X86_JNZ;
  u32 id = insnOpcodeId(last);
  if (id == kOpcodeCbz) return X86_JZ;
  if (id == kOpcodeCbnz) return X86_JNZ;
  u32 cond = last->condition & 0xF;
  // A guard jumps when its condition fails.
  if (id == kOpcodeGuard && cond < 14) cond ^= 1;
  return kJumpOnCondition[cond];
}

// The exit's target: the direct target of the last instruction, else the
// address after it.
u32 exitTarget(const GuestInsn* last, const IrBlock* b) {
  if (!last) return b->guestStart;
  if (insnSuccessorCode(last) & kSuccTarget) return last->branchTarget;
  return guestInsnEndAddress(last);
}

void endBlock(TranslatorThreadState* s, IrBlock* b, const GuestInsn* last) {
  IrEdge* first = b->firstOutEdge ? &s->edges[b->firstOutEdge] : nullptr;
  IrEdge* second = first && first->nextOut ? &s->edges[first->nextOut] : nullptr;
  if (!first) {
    s->nodeGuestAddress = 0xEEEEEEEE;
    InstallRecord* r = &s->installRecord;
    if (r->exitCount >= kInstallMaxExits) abandonUnit(kInstallFullExits);
    u32 slot = r->exitCount++;
    r->exits[slot].targetPc = exitTarget(last, b) | (s->thumb ? 1 : 0);
    r->exits[slot].flags = kExitLive;
    IrNode* n = irI(b, X86_JMP, slot | kExitHandleMark);
    n->flags |= kNodeFixedBranch;
    b->entryFlags |= kBlockDirectExit;
    return;
  }
  if (!second) {
    irI(b, X86_JMP, first->target);
    return;
  }
  IrEdge* jump = (second->flags & kEdgeJump) ? second : first;
  irI(b, jumpClass(last), jump->target);
}

void setDominators(TranslatorThreadState* s, IrBlock* b) {
  bool any = false;
  u32 d[4] = {0, 0, 0, 0};
  for (u32 i = b->firstInEdge; i; i = s->edges[i].nextIn) {
    const IrEdge& e = s->edges[i];
    if (e.flags & kEdgeBack) continue;
    const IrBlock& p = s->blocks[e.source];
    for (u32 k = 0; k < 4; k++) d[k] = any ? d[k] & p.dominators[k] : p.dominators[k];
    any = true;
  }
  d[b->id / 32] |= 1u << (b->id % 32);
  for (u32 k = 0; k < 4; k++) b->dominators[k] = d[k];
}

}  // namespace

void selectBlocks() {
  TranslatorThreadState* s = currentTranslatorState();
  raiseArmedFailure(&selectBlocksStandInFailure);
  IrBlock* head = blockListHead();
  for (IrBlock* b = head->next; b != head; b = b->next) {
    setDominators(s, b);
    IrListLink insns;
    listInit(&insns);
    if (!listEmpty(&b->nodes)) moveListTail(&b->nodes, b->nodes.next, &insns);
    const GuestInsn* last = listEmpty(&insns) ? nullptr : insnOfLink(insns.prev);
    for (IrListLink* l = insns.next; l != &insns; l = l->next) {
      s->nodeGuestAddress = guestInsnAddress(insnOfLink(l));
      lowerInsn(b, insnOfLink(l));
    }
    endBlock(s, b, last);
    b->endFlags = s->lazyFlags;
    b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
  }
  s->nodeGuestAddress = 0;
}
