// Sign and zero extensions (with rotation and accumulation, scalar and
// two-halfword forms) and the saturations SSAT, USAT, SSAT16, USAT16. A
// clipping saturation sets Q in a block of its own.
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

IrNode* flagged(IrNode* n, u32 f) {
  n->flags |= f;
  return n;
}

// A 128-bit operation with a pool constant as its memory source.
void withConstant(IrBlock* block, u32 cls, u32 x, const void* constant) {
  irDRM(block, cls, kSize128, 0, 0, 0, helperDataAddress(constant), RegIdSegDs, x, x);
}

bool isSat16(u32 id) { return id == 274 || id == 283 || id == 1107 || id == 1112; }
bool isSigned(u32 id) { return id == 269 || id == 274 || id == 1106 || id == 1107; }
bool isSaturation(u32 id) { return isSat16(id) || id == 269 || id == 270 || id == 1106 || id == 1111; }

}  // namespace

void lowerExtend(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool zero = hasOpcodeProperty(id, kPropUnsignedExtend);
  bool byte = hasOpcodeProperty(id, kPropByteExtend);
  bool acc = hasOpcodeProperty(id, kPropExtendAdd);
  u32 rot = insn->imm0;
  u32 d = operandReg(insn, 0);
  u32 m = sourceReg(block, insn, 1);
  u32 n = acc ? sourceReg(block, insn, 2) : 0;
  u32 t = takeGprTemp();
  u32 cond = insn->condition & 0xF;
  if (cond < 14) {
    // Left in its block by the front end (unrotated, no accumulate, r0-r12
    // written, r0-r14 read):
    // the extension into a temporary, then a CMOV; neither changes a flag.
    if (acc || rot || hasOpcodeProperty(id, kPropDualExtend) || operandCode(insn, 0) > 12 ||
        operandCode(insn, 1) > 14)
      fatalInternalError();
    irDRMixed(block, zero ? X86_MOVZX : X86_MOVSX, kSize32, t, byte ? kSize8 : kSize16, m);
    prepareConditionFlags(block, cond);
    emitCmov(block, cmovOfCondition(cond), d, t);
    return;
  }
  if (!hasOpcodeProperty(id, kPropDualExtend)) {
    if (acc || rot) materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    // Unrotated, the extension reads the low byte or halfword of the
    // source itself (operand rewriting finds a byte register for it).
    u32 source = m;
    if (rot != 0) {
      irDRI(block, X86_ROR, kSize32, t, m, rot);
      source = t;
    }
    u32 target = acc ? takeGprTemp() : d;
    irDRMixed(block, zero ? X86_MOVZX : X86_MOVSX, kSize32, target, byte ? kSize8 : kSize16, source);
    if (acc) irDRR(block, X86_ADD, kSize32, d, target, n);
    return;
  }
  u32 x1 = takeXmmTemp(), x2 = takeXmmTemp(), x3 = acc ? takeXmmTemp() : 0;
  if (acc) irDR(block, X86_MOVD, kSize32, x3, n);
  irDR(block, X86_MOVD, kSize32, x1, m);
  if (!zero) {
    irDRR(block, X86_PUNPCKLBW, kSize128, x1, x1, x1);
    irDR(block, X86_MOVDQA, kSize128, x2, x1);
    irDRI(block, X86_PSRAW, kSize128, x2, x2, 8);
  } else {
    irDRM(block, X86_PUNPCKLBW, kSize128, 0, 0, 0, helperDataAddress(SimdPool.zero128), RegIdSegDs, x2, x1);
  }
  static const u8 kSelect[4] = {0xD8, 0x2D, 0x72, 0x87};
  irDRI(block, X86_PSHUFLW, kSize128, x2, x2, kSelect[(rot / 8) & 3]);
  if (acc) irDRR(block, X86_PADDW, kSize128, x2, x2, x3);
  irDR(block, X86_MOVD, kSize32, d, x2);
}

void setQAndLoadBound(IrBlock* block, u32 reg, u32 bound) {
  irSMI(block, X86_OR, kSize32, RegIdEbp, 0, 0, kTbQ, RegIdSegDs, 1);
  emitMovImm(block, reg, bound);
}

void emitSaturate16Clamp(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  u32 r = insn->imm0 & 15;
  u32 d = operandReg(insn, 0);
  u32 n = operandReg(insn, 2);
  u32 x = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, x, n);
  withConstant(block, X86_PADDSW, x, SimdPool.sat16Max[r]);
  withConstant(block, X86_PADDW, x, SimdPool.sat16MinPlusOne[r]);
  if (isSigned(id)) {
    withConstant(block, X86_PADDSW, x, SimdPool.sat16MinPlusOne[r]);
    withConstant(block, X86_PADDW, x, SimdPool.sat16Max[r]);
  } else {
    withConstant(block, X86_PADDSW, x, SimdPool.wordSignBit);
    withConstant(block, X86_PADDW, x, SimdPool.wordSignBit);
  }
  irDR(block, X86_MOVD, kSize32, d, x);
  irSMI(block, X86_OR, kSize32, RegIdEbp, 0, 0, kTbQ, RegIdSegDs, 1);
}

void lowerSaturate(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  // Every saturation opcode of the decoder is one of the four; another id
  // here means the decode tables and this lowering disagree.
  if (!isSaturation(id)) fatalInternalError();
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
  u32 sat = insn->imm0;
  u32 d = operandReg(insn, 0);
  u32 n = sourceReg(block, insn, 2);
  if (!isSat16(id)) {
    u32 type = (insn->operands[3].flags & kOperandShift) ? insn->operands[3].shiftType : (u32)kGuestShiftLsl;
    emitImmediateShift(block, type, n, insn->imm1, d);
    u32 maxV, minV;
    if (isSigned(id)) {
      if (sat + 1 >= 32) return;
      maxV = (1u << sat) - 1;
      minV = 0u - (1u << sat);
    } else {
      if (sat >= 32) return;
      maxV = (1u << sat) - 1;
      minV = 0;
    }
    flagged(irRI(block, X86_CMP, kSize32, d, maxV), kNodeFlagsUsed);
    IrBlock* cur = block;
    IrBlock* hiBlock = splitBlockOnCondition(&cur, insn, 12, 1, 0);
    setQAndLoadBound(hiBlock, d, maxV);
    flagged(irRI(block = cur, X86_CMP, kSize32, d, minV), kNodeFlagsUsed);
    IrBlock* loBlock = splitBlockOnCondition(&cur, insn, 11, 0, 0);
    setQAndLoadBound(loBlock, d, minV);
    return;
  }
  bool sign = isSigned(id);
  if (sign && sat + 1 >= 16) {
    emitMovReg(block, d, n);
    return;
  }
  u32 x = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, x, n);
  u32 k = sign ? 15 - sat : 16 - sat;
  irDRI(block, X86_PSLLW, kSize128, x, x, k);
  irDRI(block, sign ? X86_PSRAW : X86_PSRLW, kSize128, x, x, k);
  u32 c = d == n ? takeGprTemp() : d;
  irDR(block, X86_MOVD, kSize32, c, x);
  flagged(irRR(block, X86_CMP, kSize32, n, c), kNodeFlagsUsed);
  IrBlock* cur = block;
  IrBlock* clamp = splitBlockOnCondition(&cur, insn, 1, 0, 0);
  emitSaturate16Clamp(insn, clamp);
}
