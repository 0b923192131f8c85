// Multiplies: MUL, MLA and MLS with the two-operand IMUL; the long and
// halfword forms with the one-operand MUL and IMUL into EDX:EAX; the dual
// 16-bit multiplies with PMADDWD. The saturating accumulations set the
// sticky Q word; N and Z of the S forms are computed only when live.
#include "xlate/isel/isel.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

bool idIn(u32 id, u32 a, u32 b) { return id == a || id == b; }

// False if the instruction writes none of N, Z, C and V, or if no written one is live afterwards;
// callers then skip the flag work.
bool flagsLive(const GuestInsn* insn) { return (insn->liveAfter & insn->flagsWritten & kGuestFlagNzcv) != 0; }

// Marks a node and hands it back so that it can wrap the emitting call. The instruction that sets
// EFLAGS gets kNodeFlagsUsed and its reader kNodeReadsFlags; no node that changes EFLAGS may come
// between them.
IrNode* flagged(IrNode* n, u32 f) {
  n->flags |= f;
  return n;
}

// Must run before any arithmetic is emitted, since that overwrites EFLAGS. The returned set is
// what saveCallRegisters needs later.
u32 prologue(IrBlock* block, GuestInsn* insn) {
  u32 need = neededFlags(insn);
  materializeFlags(block, st()->lazyFlags, need, 1, 1);
  return need;
}

// N and Z of the 64-bit result RdHi:RdLo.
void longResultFlags(IrBlock* block, u32 lo, u32 hi) {
  // t becomes 1 when lo is nonzero, so ORing it into hi gives zero only if both words are zero,
  // while bit 31 still comes from hi alone. With lo = 0x80000000 and hi = 0 the OR yields 1, so Z
  // and N are both clear. The OR must stay last, as its EFLAGS are the result.
  flagged(irRR(block, X86_TEST, kSize32, lo, lo), kNodeFlagsUsed);
  u32 t = takeGprTemp();
  emitMovImm(block, t, 0);
  flagged(irD(block, X86_SETNZ, kSize8, t), kNodeReadsFlags);
  flagged(irDRR(block, X86_OR, kSize32, t, t, hi), kNodeFlagsUsed);
}

IrNode* qOperandLoad(IrBlock* block, u32 dst) { return loadFromThreadBlock(block, dst, kTbQ); }

// The registers of a signed or dual multiply: RdHi, RdLo, Rn, Rm for the
// long forms; Rd, Rn, Rm and the accumulator Ra (0 when there is none) for
// the others.
struct MultiplyOperands {
  // Fields that do not apply to a form stay 0: d and a for the long forms, lo and hi for the
  // others.
  u32 d, lo, hi, a, n, m;
};

MultiplyOperands multiplyOperands(IrBlock* block, GuestInsn* insn, bool longForm) {
  MultiplyOperands o = {};
  if (longForm) {
    o.hi = operandReg(insn, 0);
    o.lo = operandReg(insn, 1);
    o.n = sourceReg(block, insn, 2);
    o.m = sourceReg(block, insn, 3);
  } else {
    o.d = operandReg(insn, 0);
    o.n = sourceReg(block, insn, 1);
    o.m = sourceReg(block, insn, 2);
    if (insn->operands[3].flags & kOperandRegister) o.a = sourceReg(block, insn, 3);
  }
  return o;
}

}  // namespace

void lowerUnsignedLongMultiply(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  u32 need = prologue(block, insn);
  u32 hi = operandReg(insn, 0), lo = operandReg(insn, 1);
  u32 n = sourceReg(block, insn, 2), m = sourceReg(block, insn, 3);
  // The one-operand MUL works in EDX:EAX, so both registers are saved before it and restored only
  // after the product has been moved out.
  u32 saves = saveCallRegisters(block, need);
  emitMovReg(block, RegIdEax, n);
  irDERR(block, X86_MUL, kSize32, RegIdEdx, RegIdEax, m, RegIdEax);
  if (idIn(id, 34, 1314)) {
    // The carry of the low word travels to the high word in CF, so the ADC has to follow the ADD
    // directly.
    flagged(irDRR(block, X86_ADD, kSize32, lo, lo, RegIdEax), kNodeFlagsUsed);
    flagged(irDRR(block, X86_ADC, kSize32, hi, hi, RegIdEdx), kNodeReadsFlags);
  } else if (idIn(id, 31, 1315)) {
    u32 t1 = takeGprTemp(), t2 = takeGprTemp();
    // Adds both lo and hi as separate 32-bit values to the product. Their sum is formed first,
    // with its carry in t2, because lo is overwritten next. The total cannot overflow 64 bits:
    // with all four inputs 0xFFFFFFFF, t1 is 0xFFFFFFFE, t2 is 1, the product is
    // 0xFFFFFFFE:00000001, and both result words become 0xFFFFFFFF.
    flagged(irDRR(block, X86_ADD, kSize32, t1, lo, hi), kNodeFlagsUsed);
    emitMovImm(block, t2, 0);
    flagged(irD(block, X86_SETB, kSize8, t2), kNodeReadsFlags);
    flagged(irDRR(block, X86_ADD, kSize32, lo, RegIdEax, t1), kNodeFlagsUsed);
    flagged(irDRR(block, X86_ADC, kSize32, hi, t2, RegIdEdx), kNodeReadsFlags);
  } else {
    emitMovReg(block, lo, RegIdEax);
    emitMovReg(block, hi, RegIdEdx);
  }
  restoreCallRegisters(block, saves);
  // The flag test comes after the restore so that its EFLAGS are the last ones set.
  if (flagsLive(insn)) longResultFlags(block, lo, hi);
}

void lowerMultiply(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  prologue(block, insn);
  u32 d = operandReg(insn, 0);
  u32 n = sourceReg(block, insn, 1), m = sourceReg(block, insn, 2);
  bool mla = idIn(id, 30, 1292), mls = idIn(id, 32, 1293);
  u32 a = (mla || mls) ? sourceReg(block, insn, 3) : 0;
  u32 t = takeGprTemp();
  // The product is built in a temporary and d is written last, so d may be the same register as n,
  // m or a.
  emitMovReg(block, t, n);
  irDRR(block, X86_IMUL, kSize32, t, t, m);
  if (mla) {
    // This ADD sets N and Z from the final result, so no separate test is needed.
    IrNode* add = irDRR(block, X86_ADD, kSize32, d, t, a);
    if (flagsLive(insn)) add->flags |= kNodeFlagsUsed;
  } else if (mls) {
    irDRR(block, X86_SUB, kSize32, d, a, t);
  } else {
    // IMUL leaves ZF and SF undefined; subtracting 0 sets them from the product without changing
    // it.
    if (flagsLive(insn)) flagged(irDRI(block, X86_SUB, kSize32, t, t, 0), kNodeFlagsUsed);
    emitMovReg(block, d, t);
  }
}

namespace {

// The bottom (top clear) or top half of a multiply operand, sign-extended
// into a temporary.
u32 halfwordOperand(IrBlock* block, u32 reg, u32 top) {
  // A fresh temporary keeps the guest register intact. From 0x8000FFFF the top half gives
  // 0xFFFF8000 and the bottom half 0xFFFFFFFF. top counts as set for any nonzero value, so callers
  // can pass a masked attribute bit.
  u32 t = takeGprTemp();
  if (top)
    irDRI(block, X86_SAR, kSize32, t, reg, 16);
  else
    irDRMixed(block, X86_MOVSX, kSize32, t, kSize16, reg);
  return t;
}

}  // namespace

void lowerSignedMultiply(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 need = prologue(block, insn);
  u32 e = takeGprTemp(), u = takeGprTemp(), v = takeGprTemp();
  bool longForm = idIn(id, 35, 1307) || idIn(id, 36, 1310) || idIn(id, 58, 1311);
  bool msw = idIn(id, 298, 1303) || idIn(id, 299, 1302) || idIn(id, 300, 1304);
  bool smlaw = idIn(id, 56, 1298), smulw = idIn(id, 57, 1299);
  bool smlaxy = idIn(id, 55, 1294);
  MultiplyOperands o = multiplyOperands(block, insn, longForm);
  u32 d = o.d, lo = o.lo, hi = o.hi, a = o.a, n = o.n, m = o.m;
  if (hasOpcodeProperty(id, kPropHalfwordMultiply) && !smlaw && !smulw && !longForm) {
    // SMULxy and SMLAxy: the product of two sign-extended halves fits in
    // 32 bits, so the two-operand IMUL makes it in any register, without
    // the EDX:EAX pair (and the flag word's save around it).
    u32 x = halfwordOperand(block, n, insn->attributes & 0x8000000);
    u32 y = halfwordOperand(block, m, insn->attributes & 0x4000000);
    irDRR(block, X86_IMUL, kSize32, x, x, y);
    if (smlaxy) {
      // The sum wraps and only the overflow is recorded. The old Q word is loaded and replaced by
      // 1 on overflow, so a Q already set stays set. With a = 0x7FFFFFFF and x = 1, d is
      // 0x80000000 and Q becomes 1. The load and the constant sit between the ADD and the CMOVO,
      // so they must leave EFLAGS alone.
      flagged(irDRR(block, X86_ADD, kSize32, d, a, x), kNodeFlagsUsed);
      qOperandLoad(block, v);
      emitMovImm(block, u, 1);
      emitCmov(block, X86_CMOVO, v, u);
      storeToThreadBlock(block, kTbQ, v);
    } else {
      emitMovReg(block, d, x);
    }
    return;
  }
  u32 saves = saveCallRegisters(block, need);
  if (hasOpcodeProperty(id, kPropHalfwordMultiply)) {
    // The word-by-halfword forms use all 32 bits of n; only m is reduced to a half.
    if (!smlaw && !smulw) n = halfwordOperand(block, n, insn->attributes & 0x8000000);
    m = halfwordOperand(block, m, insn->attributes & 0x4000000);
  }
  emitMovReg(block, RegIdEax, n);
  irDERR(block, X86_IMUL, kSize32, RegIdEdx, RegIdEax, m, RegIdEax);
  if (idIn(id, 36, 1310) || idIn(id, 58, 1311)) {
    flagged(irDRR(block, X86_ADD, kSize32, lo, lo, RegIdEax), kNodeFlagsUsed);
    flagged(irDRR(block, X86_ADC, kSize32, hi, hi, RegIdEdx), kNodeReadsFlags);
  } else if (smulw) {
    // The result is bits 16 to 47 of the product, pieced together from both registers: 0x00010000
    // times 3 is 0x30000, which gives 3.
    irDRI(block, X86_SHR, kSize32, RegIdEax, RegIdEax, 16);
    irDRI(block, X86_SHL, kSize32, RegIdEdx, RegIdEdx, 16);
    irDRR(block, X86_OR, kSize32, d, RegIdEax, RegIdEdx);
  } else if (smlaw) {
    // Forms (a << 16) + product in 64 bits and returns bits 16 to 47. x2 receives the product from
    // EDX:EAX, and x3 receives a sign-extended to 64 bits through e. The byte shifts of 2 move by
    // 16 bits. Both addends fit in 48 signed bits, so the 64-bit sum is exact and can be tested
    // for overflow afterwards.
    u32 x1 = takeXmmTemp(), x2 = takeXmmTemp(), x3 = takeXmmTemp();
    irDR(block, X86_MOVD, kSize32, x1, RegIdEdx);
    irDRI(block, X86_PSLLDQ, kSize128, x1, x1, 4);
    irDR(block, X86_MOVD, kSize32, x2, RegIdEax);
    irDRR(block, X86_POR, kSize128, x2, x2, x1);
    emitMovImm(block, e, 0xFFFFFFFF);
    emitMovImm(block, u, 0);
    flagged(irRI(block, X86_TEST, kSize32, a, 0x80000000), kNodeFlagsUsed);
    emitCmov(block, X86_CMOVZ, e, u);
    irDR(block, X86_MOVD, kSize32, x1, e);
    irDRI(block, X86_PSLLDQ, kSize128, x1, x1, 4);
    irDR(block, X86_MOVD, kSize32, x3, a);
    irDRR(block, X86_POR, kSize128, x3, x3, x1);
    irDRI(block, X86_PSLLDQ, kSize128, x3, x3, 2);
    irDRR(block, X86_PADDQ, kSize128, x3, x3, x2);
    irDRI(block, X86_PSRLDQ, kSize128, x3, x3, 2);
    irDR(block, X86_MOVD, kSize32, d, x3);
    // The result fits if bits 48 to 63 of the sum all repeat the sign of d. e holds the expected
    // pattern, 0xFFFF or 0, and u the actual bits; the mask drops what the shift brought in from
    // above bit 63. With a = 0x7FFFFFFF and product 0x10000, d is 0x80000000, e is 0xFFFF and u is
    // 0, so Q is set.
    emitMovImm(block, e, 0xFFFF);
    emitMovImm(block, u, 0);
    flagged(irRI(block, X86_TEST, kSize32, d, 0x80000000), kNodeFlagsUsed);
    emitCmov(block, X86_CMOVZ, e, u);
    irDRI(block, X86_PSRLDQ, kSize128, x3, x3, 4);
    irDR(block, X86_MOVD, kSize32, u, x3);
    irDRI(block, X86_AND, kSize32, u, u, 0xFFFF);
    qOperandLoad(block, v);
    flagged(irRR(block, X86_CMP, kSize32, e, u), kNodeFlagsUsed);
    u32 one = takeGprTemp();
    emitMovImm(block, one, 1);
    emitCmov(block, X86_CMOVNZ, v, one);
    storeToThreadBlock(block, kTbQ, v);
  } else if (msw) {
    if (idIn(id, 299, 1302)) {
      // The accumulator counts as a << 32, so it affects only the high word.
      irDRR(block, X86_ADD, kSize32, RegIdEdx, RegIdEdx, a);
    } else if (idIn(id, 300, 1304)) {
      // Computes (a << 32) - product. NEG sets CF when the low word is nonzero, and SBB takes that
      // borrow: a = 0 and product 1 leave 0xFFFFFFFF in both words, which is -1.
      flagged(irDR(block, X86_NEG, kSize32, RegIdEax, RegIdEax), kNodeFlagsUsed);
      flagged(irDRR(block, X86_SBB, kSize32, RegIdEdx, a, RegIdEdx), kNodeReadsFlags);
    }
    bool round = ((insn->word >> (isThumbUnit() ? 4 : 5)) & 1) != 0;
    if (round) {
      // Rounding adds half of the high word's unit, after any accumulation: 1:80000000 becomes
      // 2:00000000, so d is 2 instead of 1.
      flagged(irDRI(block, X86_ADD, kSize32, RegIdEax, RegIdEax, 0x80000000), kNodeFlagsUsed);
      flagged(irDRI(block, X86_ADC, kSize32, RegIdEdx, RegIdEdx, 0), kNodeReadsFlags);
    }
    emitMovReg(block, d, RegIdEdx);
  } else if (longForm) {
    emitMovReg(block, lo, RegIdEax);
    emitMovReg(block, hi, RegIdEdx);
  } else {
    emitMovReg(block, d, RegIdEax);
  }
  restoreCallRegisters(block, saves);
  if (longForm && flagsLive(insn)) longResultFlags(block, lo, hi);
  (void)s;
}

void lowerDualMultiply(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  prologue(block, insn);
  u32 f = takeGprTemp();
  u32 t = f + 32, u = f + 64, e = f + 96, w = f + 128, A = f + 160;
  // Six temporaries are claimed at once, their ids 32 apart from f to f + 160. The counter must
  // move past all of them, or the next takeGprTemp would hand one out again; another temporary in
  // this list needs a larger step.
  currentTranslatorState()->nextGprTemp = (u16)(f + 192);
  u32 c = takeXmmTemp(), v = takeXmmTemp();
  bool longForm = idIn(id, 296, 1312) || idIn(id, 297, 1313);
  MultiplyOperands o = multiplyOperands(block, insn, longForm);
  u32 d = o.d, lo = o.lo, hi = o.hi, a = o.a, n = o.n, m = o.m;
  // Exchanges the halves of m in a new register, so that each half of n meets the opposite half
  // and the guest register stays unchanged.
  if (insn->attributes & 0x2000000) {
    u32 r = takeGprTemp();
    irDRI(block, X86_ROR, kSize32, r, m, 16);
    m = r;
  }
  bool sum = idIn(id, 292, 1297) || idIn(id, 293, 1296) || idIn(id, 296, 1312);
  if (sum) {
    irDR(block, X86_MOVD, kSize32, c, n);
    irDR(block, X86_MOVD, kSize32, v, m);
    irDRR(block, X86_PMADDWD, kSize128, c, c, v);
    if (idIn(id, 292, 1297)) {
      irDR(block, X86_MOVD, kSize32, d, c);
      loadFromThreadBlock(block, e, kTbQ);
      // PMADDWD wraps in one case only: all four halves 0x8000, where 0x40000000 twice gives
      // 0x80000000. No other input produces that value, so comparing with it detects the overflow.
      flagged(irRI(block, X86_CMP, kSize32, d, 0x80000000), kNodeFlagsUsed);
      emitMovImm(block, w, 1);
      emitCmov(block, X86_CMOVZ, e, w);
      storeToThreadBlock(block, kTbQ, e);
      return;
    }
    if (idIn(id, 293, 1296)) {
      irDR(block, X86_MOVD, kSize32, t, c);
      flagged(irDRR(block, X86_ADD, kSize32, d, t, a), kNodeFlagsUsed);
      flagged(irD(block, X86_SETO, kSize8, w), kNodeReadsFlags);
      flagged(irRI(block, X86_CMP, kSize32, t, 0x80000000), kNodeFlagsUsed);
      flagged(irD(block, X86_SETZ, kSize8, A), kNodeReadsFlags);
      // XOR, not OR, gives the right overflow. If t is 0x80000000 it really means +2^31, so adding
      // a negative a fits although the ADD reports overflow, and adding a >= 0 overflows although
      // it does not. XOR with A inverts the report in just this case.
      irDRR(block, X86_XOR, kSize32, e, w, A);
      irSMR(block, X86_OR, kSize8, RegIdEbp, 0, 0, kTbQ, RegIdSegDs, e);
      return;
    }
    irDR(block, X86_MOVD, kSize32, t, c);
    emitMovReg(block, u, t);
    irDRI(block, X86_SAR, kSize32, u, u, 31);
    // 0x80000000 stands for +2^31 here, so its upper word must be 0, not the sign extension.
    flagged(irRI(block, X86_CMP, kSize32, t, 0x80000000), kNodeFlagsUsed);
    emitMovImm(block, w, 0);
    emitCmov(block, X86_CMOVZ, u, w);
  } else {
    // PMADDWD can only add, so the low half of m is negated first, giving high product minus low
    // product; the final NEG turns that into low minus high.
    emitMovReg(block, w, m);
    irDR(block, X86_NEG, kSize16, w, w);
    irDRR(block, X86_XOR, kSize32, u, u, u);
    // Negating 0x8000 in 16 bits leaves it unchanged. It is replaced by 0x7FFF, and the missing
    // one times n's low half is added later through u. With both low halves 0x8000 and high halves
    // 0, -1073709056 plus -32768 is -1073741824, and the NEG gives 1073741824. The XOR that clears
    // u changes EFLAGS, so it precedes this CMP.
    flagged(irRI(block, X86_CMP, kSize16, w, 0x8000), kNodeFlagsUsed);
    emitMovImm(block, A, 0x7FFF);
    emitCmov(block, X86_CMOVZ, w, A, kSize16);
    emitCmov(block, X86_CMOVZ, u, n, kSize16);
    irDRMixed(block, X86_MOVSX, kSize32, u, kSize16, u);
    irDR(block, X86_MOVD, kSize32, c, n);
    irDR(block, X86_MOVD, kSize32, v, w);
    irDRR(block, X86_PMADDWD, kSize128, c, c, v);
    u32 x = idIn(id, 294, 1301) ? d : t;
    irDR(block, X86_MOVD, kSize32, x, c);
    irDRR(block, X86_ADD, kSize32, x, x, u);
    irDR(block, X86_NEG, kSize32, x, x);
    if (idIn(id, 294, 1301)) return;
    if (idIn(id, 295, 1300)) {
      flagged(irDRR(block, X86_ADD, kSize32, d, t, a), kNodeFlagsUsed);
      flagged(irD(block, X86_SETO, kSize8, e), kNodeReadsFlags);
      // ORing the overflow byte into the Q word can set it but not clear it.
      irSMR(block, X86_OR, kSize8, RegIdEbp, 0, 0, kTbQ, RegIdSegDs, e);
      return;
    }
    // A difference of two halfword products fits in 32 signed bits, so plain sign extension is
    // right here, without the special case of the sums.
    emitMovReg(block, u, t);
    irDRI(block, X86_SAR, kSize32, u, u, 31);
  }
  flagged(irDRR(block, X86_ADD, kSize32, lo, lo, t), kNodeFlagsUsed);
  flagged(irDRR(block, X86_ADC, kSize32, hi, hi, u), kNodeReadsFlags);
}
