// Weak stand-ins of the driver's routines that the VFP lowerings call, as
// the driver will define them; each yields to the real definition.
#include "xlate/isel/isel_services.h"

#include "runtime/log.h"
#include "xlate/front/opcode_props.h"

#define WEAK __attribute__((weak))

WEAK void normalizeLazyFlagState() {
  TranslatorThreadState* s = currentTranslatorState();
  s->lazyFlags = (s->lazyFlags & 0xC1010000u) ? 0xC1010000u : 0;
}

WEAK void materializeFlags(IrBlock* block, u32 d, u32 need, u32 clobber, u32 clearPending) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 result = d;
  if ((d & 0xC1010000u) != 0xC1010000u) {
    u32 e = d & 0xFFFF;
    if (e == 0) return;
    result = 0xC1010000u | e;
    if ((e & 0xC000) && (need & 0x7)) irD(block, X86_LAHF, kSize8, RegIdAh)->flags |= kNodeReadsFlags;
    if ((e & 1) && (need & 0x8)) irD(block, X86_SETO, kSize8, RegIdAl)->flags |= kNodeReadsFlags;
    if (clearPending) s->carryPending = 0;
  }
  s->lazyFlags = clobber ? (result & 0xFFFF0000u) : result;
}

WEAK IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn* insn, u32 cond, u32 withJoin, u32) {
  IrBlock* b = *ref;
  u32 pc = guestInsnAddress(insn);
  IrBlock* c = newBlockAtPc(pc);
  c->stateFlags &= (u8)~kBlockPendingLowering;
  c->weight = 1;
  static const u16 kJcc[15] = {X86_JZ, X86_JNZ, X86_JNB, X86_JB, X86_JS, X86_JNS, X86_JO, X86_JNO,
                               X86_JNBE, X86_JBE, X86_JNL, X86_JL, X86_JNLE, X86_JLE, X86_JMP};
  if (cond > 14) fatalInternalError();
  IrNode* j = irI(b, kJcc[cond], 0);
  j->flags |= kNodeReadsFlags;
  addIrEdge(b, c)->flags = kEdgeJump;
  if (withJoin) {
    IrBlock* d = newBlockAtPc(pc);
    d->stateFlags &= (u8)~kBlockPendingLowering;
    addIrEdge(c, d)->flags = kEdgeJump;
    addIrEdge(b, d);
    appendToBlockList(c);
    appendToBlockList(d);
    *ref = d;
  } else {
    appendToBlockList(c);
  }
  return c;
}

namespace {

VM_INLINE u32 cpuDisp(u32 offset) { return (u32)offsetof(ThreadBlock, cpu) + offset; }

}  // namespace

WEAK void enterHelperCall(IrBlock* block, GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 need = ((insn->liveAfter & ~(u32)insn->flagsWritten) | insn->flagsRead) & 0xF;
  materializeFlags(block, s->lazyFlags, need, 1, 1);
  u32 r13 = cpuDisp((u32)offsetof(GuestCpuState, r) + 13 * 4);
  irSR(block, X86_MOV, kSize32, RegIdEbp, 0, 0, r13, RegIdSegDs, guestCoreReg(13));
  irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(guestSpSaved), RegIdSegDs, 1);
  irDM(block, X86_MOV, kSize32, RegIdEsp, RegIdEbp, 0, 0, AREA_OFF(hostStack), RegIdSegDs);
  irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(onHostStack), RegIdSegDs, 1);
  if (need) irSR(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(savedEax), RegIdSegDs, RegIdEax)->memAccess |= kMemSavesEax;
  if (!s->largeUnit)
    irSR(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(savedEdx), RegIdSegDs, RegIdEdx)->memAccess |= kMemSavesEdx;
}

WEAK void leaveHelperCall(IrBlock* block, GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 need = ((insn->liveAfter & ~(u32)insn->flagsWritten) | insn->flagsRead) & 0xF;
  if (need) irDM(block, X86_MOV, kSize32, RegIdEax, RegIdEbp, 0, 0, AREA_OFF(savedEax), RegIdSegDs)->memAccess |= kMemRestoresEax;
  if (!s->largeUnit)
    irDM(block, X86_MOV, kSize32, RegIdEdx, RegIdEbp, 0, 0, AREA_OFF(savedEdx), RegIdSegDs)->memAccess |= kMemRestoresEdx;
  irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(onHostStack), RegIdSegDs, 0);
  u32 r13 = cpuDisp((u32)offsetof(GuestCpuState, r) + 13 * 4);
  irDM(block, X86_MOV, kSize32, guestCoreReg(13), RegIdEbp, 0, 0, r13, RegIdSegDs);
  irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, AREA_OFF(guestSpSaved), RegIdSegDs, 0);
}

namespace {

VM_INLINE bool codeInFirstBank(u32 code) {
  return (code >= 16 && code <= 23) || (code >= 48 && code <= 51) || (code >= 64 && code <= 67);
}

}  // namespace

WEAK u32 isVfpScalarDest(GuestInsn* insn, TranslatorThreadState* state) {
  return state->vfpLength == 1 || codeInFirstBank(insn->operands[0].reg);
}

WEAK u32 isVfpScalarOperand(GuestInsn* insn, u32 n) {
  u32 id = insnOpcodeId(insn);
  bool one = hasOpcodeProperty(id, kPropVfpMove) || hasOpcodeProperty(id, kPropVfpUnary);
  bool two = hasOpcodeProperty(id, kPropVfpArithmetic) || hasOpcodeProperty(id, kPropVfpMultiplyAccumulate);
  if (!one && !two) fatalInternalError();
  if (codeInFirstBank(insn->operands[0].reg)) return 1;
  if (two && n <= 1) return 0;
  return codeInFirstBank(insn->operands[n].reg);
}

WEAK u32 vfpBankStep(u32 r, u32 k) {
  u32 number = regIdNumber(r);
  if (r < 5314) {
    u32 sIdx = number - 134;
    return makeRegId(134 + ((sIdx & ~7u) | ((sIdx + k) & 7)), kRegKindVector);
  }
  u32 d = number - 166;
  return makeRegId(166 + ((d & ~3u) | ((d + k) & 3)), kRegKindVector);
}

WEAK u32 firstSOfD(u32 number) {
  u32 d = number - 166;
  return 134 + 2 * (d % 16) + d / 16;
}

// Until the load and store lowering and the exit stubs exist, reaching one
// of them is an internal error.
WEAK void lowerVfpLoadMultiple(GuestInsn*, IrBlock*) { fatalInternalError(); }
WEAK void lowerVfpStoreMultiple(GuestInsn*, IrBlock*) { fatalInternalError(); }
WEAK void lowerVfpLoad(GuestInsn*, IrBlock*) { fatalInternalError(); }
WEAK void lowerVfpStore(GuestInsn*, IrBlock*) { fatalInternalError(); }
extern "C" WEAK void exitToRedispatch() { fatalInternalError(); }
