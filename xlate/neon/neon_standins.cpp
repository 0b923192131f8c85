// Weak stand-ins for the services of neon_services.h that instruction
// selection and the code cache will provide. Each does the least that its
// contract names, so that the lowering can be built and tested on its own;
// the real routine replaces it (and this file loses it) when that stage
// lands.
#include "runtime/log.h"
#include "xlate/front/translator_state.h"
#include "xlate/neon/simd_emit.h"

extern "C" __attribute__((weak)) void exitToRedispatch();

namespace {

const u16 kJccOfCondition[14] = {X86_JZ, X86_JNZ, X86_JNB, X86_JB,  X86_JS,  X86_JNS,   X86_JO,
                                 X86_JNO, X86_JNBE, X86_JBE, X86_JNL, X86_JL, X86_JNLE, X86_JLE};

IrBlock* newSelectedBlock(IrBlock* like) {
  IrBlock* b = newIrBlock();
  b->guestStart = like->guestStart;
  b->stateFlags = (u8)((b->stateFlags & ~kBlockPendingLowering) | kBlockSelected);
  appendToBlockList(b);
  return b;
}

// The targets of the block's out-edges (at most a few).
u32 successorsOf(IrBlock* b, IrBlock** out, u32 capacity) {
  u32 n = 0;
  for (u32 e = b->firstOutEdge; e && n < capacity; e = irEdge(e)->nextOut) out[n++] = irBlockById(irEdge(e)->target);
  return n;
}

}  // namespace

__attribute__((weak)) void materializeFlags(IrBlock* block, u32 descriptor, u32 need, u32, u32 clearPending) {
  if ((need & kGuestFlagNzcv) == 0 || descriptor == kLazyFlagsAtStart) return;
  irD(block, X86_LAHF, kSize8, RegIdAh);
  irD(block, X86_SETO, kSize8, RegIdAl);
  if (clearPending) currentTranslatorState()->lazyFlags = kLazyFlagsAtStart;
}

__attribute__((weak)) IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn*, u32 cond, u32 withJoin, u32 skip) {
  if (cond > 13) fatalInternalError();
  IrBlock* current = *ref;
  IrBlock* old[4];
  u32 oldCount = successorsOf(current, old, 4);
  IrBlock* taken = newSelectedBlock(current);
  irI(current, kJccOfCondition[cond], taken->id)->flags |= kNodeReadsFlags;
  if (withJoin) {
    IrBlock* cont = newSelectedBlock(current);
    moveOutEdges(cont, current);
    addIrEdge(current, cont)->probability = 128;
    if (skip) {
      for (u32 i = 0; i < oldCount; i++) addIrEdge(taken, old[i])->probability = 128;
    } else {
      addIrEdge(taken, cont)->probability = 128;
    }
    *ref = cont;
  } else {
    for (u32 i = 0; i < oldCount; i++) addIrEdge(taken, old[i])->probability = 128;
  }
  IrEdge* jump = addIrEdge(current, taken);
  jump->flags = kEdgeJump;
  jump->probability = 0;
  return taken;
}

__attribute__((weak)) u32 isLowDOfQ(u32 dReg) { return ((regIdNumber(dReg) - kRegNumGuestD0) & 1) == 0; }

__attribute__((weak)) u32 qRegisterOfD(u32 dReg) {
  return makeRegId(kRegNumGuestQ0 + (regIdNumber(dReg) - kRegNumGuestD0) / 2, kRegKindVector);
}

__attribute__((weak)) u32 helperAddress(u32 address) { return address; }

__attribute__((weak)) void emitExitToInterpreter(IrBlock* block, GuestInsn* insn) {
  irSI(block, X86_MOV, kSize8, RegIdEbp, 0, 0, kTbForceInterpret, RegIdSegDs, 1);
  irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbGuestR15, RegIdSegDs, guestInsnAddress(insn));
  IrNode* jump = irI(block, X86_JMP, helperAddress((u32)(uptr)exitToRedispatch));
  jump->flags |= kNodeFixedBranch | kNodeRelocate;
  unlinkBlockEdges(block);
}
