// Three-register integer lowering: the saturating add and subtract VQADD
// and VQSUB, the halving forms VHADD, VRHADD and VHSUB, the absolute
// differences VABD, VABA, VABDL, VABAL and VABD.F32, the widening forms
// VADDW, VSUBW, VADDL and VSUBL, the pairwise adds VPADD, VPADDL and VPADAL,
// and the narrowing high halves VADDHN, VRADDHN, VSUBHN and VRSUBHN. Only
// SSE2/SSSE3 nodes; the 32- and 64-bit signed VQADD/VQSUB fix their
// saturated lanes in a split block.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace {

const u16 kUnpackHigh[3] = {X86_PUNPCKHBW, X86_PUNPCKHWD, X86_PUNPCKHDQ};

// The low (or high) half of src widened to lanes of twice the element size,
// into a new temporary: zero-extended, or sign-extended.
u32 widenHalf(IrBlock* b, u32 src, u32 size, bool isUnsigned, bool high) {
  u32 t = simdXmmTemp();
  if (!high && simdWidenLowSse41(b, t, src, size, isUnsigned)) return t;
  const u16* unpack = high ? kUnpackHigh : kSimdUnpackLowBySize;
  if (isUnsigned) {
    vopRow(b, unpack[size], t, src, SimdConstZero);
  } else if (size < 2) {
    // The source into the high part of each lane, then the arithmetic shift
    // back (the low part's old content drops out).
    vop(b, unpack[size], t, t, src);
    vopImm(b, size == 0 ? X86_PSRAW : X86_PSRAD, t, t, size == 0 ? 8 : 16);
  } else {
    u32 c = simdXmmTemp();
    vop(b, X86_PXOR, t, t, t);
    vop(b, unpack[2], t, t, src);
    vmov(b, c, t);
    vopImm(b, X86_PSRAD, c, c, 31);
    vopImm(b, X86_PSRLQ, t, t, 32);
    vop(b, X86_POR, t, t, c);
  }
  return t;
}

// The sign of the high doubleword of each 64-bit lane of m (after a PSRAD
// by 31) over the whole lane.
void spreadHighSign(IrBlock* b, u32 m) {
  u32 t = simdXmmTemp();
  vopImm(b, X86_PSRLQ, m, m, 32);
  vopImm(b, X86_PSLLQ, t, m, 32);
  vop(b, X86_POR, m, m, t);
}

// The same for a mask that holds a per-doubleword answer: the high
// doubleword's answer over the lane.
void spreadHighDword(IrBlock* b, u32 m) {
  u32 t = simdXmmTemp();
  vopRow(b, X86_PAND, m, m, SimdConstQwordHighDwordMask);
  vopImm(b, X86_PSRLQ, t, m, 32);
  vop(b, X86_POR, m, m, t);
}

}  // namespace

// ---------------------------------------------------------------------------
// VQADD, VQSUB.

void lowerSimdVqaddVqsubNarrow(GuestInsn* insn, IrBlock* b, u32 saturatingClass, u32 wrappingClass) {
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  bool dForm = simdIsD(insn, 1);
  simdMaterializeFlags(b, insn);
  u32 mask;
  if (dForm) {
    u32 t1 = simdXmmTemp(), t2 = simdXmmTemp(), t3 = simdXmmTemp();
    vmovq(b, t1, vn);
    vmovq(b, t2, vm);
    vop(b, saturatingClass, t3, t1, t2);
    vmovq(b, vd, t3);
    vop(b, wrappingClass, t1, t1, t2);
    vop(b, X86_PCMPEQB, t1, t1, t3);
    mask = t1;
  } else {
    u32 a = vn, c = vm;
    if (vd == vn || vd == vm) {
      u32 t = simdXmmTemp();
      vmov(b, t, vd);
      if (vn == vd) a = t;
      if (vm == vd) c = t;
    }
    mask = simdXmmTemp();
    vop(b, saturatingClass, vd, a, c);
    vop(b, wrappingClass, mask, a, c);
    vop(b, X86_PCMPEQB, mask, mask, vd);
  }
  simdMaskIntoQc(b, mask, true, dForm);
}

IrBlock* emitSaturationFixupWide(GuestInsn* insn, IrBlock* b, u32 dForm, u32 size, u32 isUnsigned, u32 subtract,
                                 u32 r, u32 g, u32 a, u32 c) {
  simdMaterializeFlags(b, insn);
  bool wide = size == 3;
  if (!isUnsigned) {
    u32 m = simdXmmTemp(), x = simdXmmTemp();
    vop(b, X86_PXOR, m, a, c);
    if (!subtract) vopRow(b, X86_PXOR, m, m, SimdConstAllOnes);
    vop(b, X86_PXOR, x, a, r);
    vop(b, X86_PAND, m, m, x);
    vopImm(b, X86_PSRAD, m, m, 31);
    if (wide) spreadHighSign(b, m);
    pmovmskb(b, g, m);
    if (dForm) gop(b, X86_AND, g, g, 0xFF);
    irRI(b, X86_CMP, kSize32, g, 0)->flags |= kNodeFlagsUsed;
    IrBlock* join = b;
    IrBlock* fix = splitBlockOnCondition(&join, insn, 1, dForm, 0);
    simdOrOneIntoQc(fix);
    u32 s = simdXmmTemp();
    vopImm(fix, X86_PSRAD, s, r, 31);
    if (wide) spreadHighSign(fix, s);
    vopRow(fix, X86_PXOR, s, s, wide ? SimdConstQwordMinimum : SimdConstDwordMinimum);
    vop(fix, X86_PAND, s, s, m);
    vopRow(fix, X86_PXOR, m, m, SimdConstAllOnes);
    vop(fix, X86_PAND, r, r, m);
    vop(fix, X86_POR, r, r, s);
    return join;
  }
  // The lanes that saturate, in two masks: for a sum, a carry out (both
  // top bits set; one set and the sum's clear), ORed into r; for a
  // difference, the lanes without a borrow (a's top bit set or c's clear;
  // unequal top bits or the difference's clear), ANDed into r. QC takes
  // the carries, or the complement of the no-borrow lanes.
  u32 combine = subtract ? X86_POR : X86_PAND, apply = subtract ? X86_PAND : X86_POR;
  u32 m = simdXmmTemp(), y = simdXmmTemp();
  vopImm(b, X86_PSRAD, m, a, 31);
  vopImm(b, X86_PSRAD, y, c, 31);
  if (subtract) vopRow(b, X86_PXOR, y, y, SimdConstAllOnes);
  vop(b, combine, m, m, y);
  if (wide) spreadHighDword(b, m);
  simdMaskIntoQc(b, m, subtract, dForm);
  vop(b, apply, r, r, m);
  u32 m2 = simdXmmTemp(), y2 = simdXmmTemp();
  vop(b, X86_PXOR, m2, a, c);
  vopImm(b, X86_PSRAD, m2, m2, 31);
  vopImm(b, X86_PSRAD, y2, r, 31);
  vopRow(b, X86_PXOR, y2, y2, SimdConstAllOnes);
  vop(b, combine, m2, m2, y2);
  if (wide) spreadHighDword(b, m2);
  simdMaskIntoQc(b, m2, subtract, dForm);
  vop(b, apply, r, r, m2);
  return b;
}

void lowerSimdVqaddVqsubWide(GuestInsn* insn, IrBlock* b, u32 size, u32 wrappingClass) {
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  bool dForm = simdIsD(insn, 1);
  bool subtract = wrappingClass == X86_PSUBD || wrappingClass == X86_PSUBQ;
  u32 a, c, r;
  if (dForm) {
    a = simdXmmTemp();
    c = simdXmmTemp();
    r = simdXmmTemp();
    vmovq(b, a, vn);
    vmovq(b, c, vm);
  } else {
    a = vn;
    c = vm;
    if (vd == vn || vd == vm) {
      u32 t = simdXmmTemp();
      vmov(b, t, vd);
      if (vn == vd) a = t;
      if (vm == vd) c = t;
    }
    r = vd;
  }
  vop(b, wrappingClass, r, a, c);
  u32 g = simdGprTemp();
  IrBlock* rest = emitSaturationFixupWide(insn, b, dForm, size, simdUnsigned(insn), subtract, r, g, a, c);
  if (dForm) vmovq(rest, vd, r);
}

// ---------------------------------------------------------------------------
// VHADD, VRHADD, VHSUB.

namespace {

enum HalvingOp : u32 { kHalvingAdd, kRoundingHalvingAdd, kHalvingSub };

// The operands of a halving form: the D copies or the Q registers, and
// where the result is built.
struct HalvingOperands {
  u32 vd, a, c, r;
  bool dForm;
};

// readsSourcesAfter: the later steps read the first source (bit 0) or the
// second (bit 1) after the result's first write; kOwnResult: the sequence
// builds its result in a temporary of its own.
enum : u32 { kOwnResult = 4 };
HalvingOperands halvingOperands(GuestInsn* insn, IrBlock* b, u32 readsSourcesAfter) {
  HalvingOperands o;
  o.vd = simdOperand(insn, 0);
  u32 vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  o.dForm = simdIsD(insn, 1);
  if (o.dForm) {
    o.a = simdXmmTemp();
    o.c = simdXmmTemp();
    vmovq(b, o.a, vn);
    vmovq(b, o.c, vm);
    o.r = (readsSourcesAfter & kOwnResult) ? 0 : simdXmmTemp();
    return o;
  }
  o.a = vn;
  o.c = vm;
  if (readsSourcesAfter & kOwnResult) {
    o.r = 0;
    return o;
  }
  bool clash = ((readsSourcesAfter & 1) && o.vd == vn) || ((readsSourcesAfter & 2) && o.vd == vm);
  o.r = clash ? simdXmmTemp() : o.vd;
  return o;
}

void finishHalving(IrBlock* b, const HalvingOperands& o) { simdWriteResult(b, o.vd, o.r, o.dForm); }

void lowerHalving32(GuestInsn* insn, IrBlock* b, u32 op) {
  bool u = simdUnsigned(insn);
  u32 sh = u ? X86_PSRLD : X86_PSRAD;
  if (op != kHalvingSub) {
    // (a >> 1) + (b >> 1) + the carry of the two low bits (rounding: their OR).
    HalvingOperands o = halvingOperands(insn, b, kOwnResult);
    u32 t = simdXmmTemp(), x = simdXmmTemp();
    vopImm(b, sh, t, o.a, 1);
    vopImm(b, sh, x, o.c, 1);
    vop(b, X86_PADDD, t, t, x);
    vop(b, op == kRoundingHalvingAdd ? X86_POR : X86_PAND, x, o.a, o.c);
    vopRow(b, X86_PAND, x, x, simdRow(SimdConstOneBySize, 2));
    vop(b, X86_PADDD, t, t, x);
    simdWriteResult(b, o.vd, t, o.dForm);
    return;
  }
  if (u) {
    HalvingOperands o = halvingOperands(insn, b, 2);
    u32 x = simdXmmTemp(), y = simdXmmTemp();
    vop(b, X86_PXOR, x, o.a, o.c);
    vop(b, X86_PSUBD, o.r, o.a, o.c);
    vmov(b, y, x);
    vop(b, X86_PANDN, y, y, o.r);
    vop(b, X86_PAND, x, x, o.c);
    vop(b, X86_POR, x, x, y);
    vopRow(b, X86_PAND, x, x, SimdConstDwordSignMask);
    vopImm(b, X86_PSRLD, o.r, o.r, 1);
    vop(b, X86_POR, o.r, o.r, x);
    finishHalving(b, o);
    return;
  }
  // Signed: a + (-b) with the borrow into bit 31 rebuilt from the signs;
  // b = the lane minimum negates to itself, which the compare corrects.
  HalvingOperands o = halvingOperands(insn, b, kOwnResult);
  u32 r = simdXmmTemp(), c = simdXmmTemp(), x = simdXmmTemp(), k = simdXmmTemp(), e = simdXmmTemp(),
      y = simdXmmTemp();
  vop(b, X86_PANDN, c, c, c);
  vop(b, X86_PSUBD, c, c, o.c);
  vop(b, X86_PADDD, r, o.a, c);
  vop(b, X86_PXOR, x, o.a, c);
  vop(b, X86_PAND, x, x, r);
  vloadRow(b, k, SimdConstDwordSignMask);
  vop(b, X86_PCMPEQD, e, c, k);
  vop(b, X86_PXOR, c, c, e);
  vop(b, X86_POR, y, o.a, c);
  vop(b, X86_PAND, x, x, y);
  vop(b, X86_PAND, y, o.a, c);
  vop(b, X86_POR, x, x, y);
  vop(b, X86_PAND, x, x, k);
  vopImm(b, X86_PSRLD, r, r, 1);
  vop(b, X86_POR, r, r, x);
  simdWriteResult(b, o.vd, r, o.dForm);
}

void lowerHalving8or16(GuestInsn* insn, IrBlock* b, u32 size, u32 op) {
  if (size > 1) fatalInternalError();
  bool u = simdUnsigned(insn);
  u32 avg = size == 0 ? X86_PAVGB : X86_PAVGW;
  u32 sub = size == 0 ? X86_PSUBB : X86_PSUBW;
  const u8* sign = simdRow(SimdConstSignBitBySize, size);
  const u8* one = simdRow(SimdConstOneBySize, size);
  switch (op) {
    case kRoundingHalvingAdd: {
      HalvingOperands o = halvingOperands(insn, b, 0);
      if (u) {
        vop(b, avg, o.r, o.a, o.c);
      } else {
        u32 x = simdXmmTemp();
        vop(b, X86_PXOR, x, o.a, o.c);
        vop(b, avg, o.r, o.a, o.c);
        vopRow(b, X86_PAND, x, x, sign);
        vop(b, X86_PXOR, o.r, o.r, x);
      }
      finishHalving(b, o);
      return;
    }
    case kHalvingAdd: {
      if (u) {
        HalvingOperands o = halvingOperands(insn, b, 3);
        u32 x = simdXmmTemp();
        vop(b, avg, o.r, o.a, o.c);
        vop(b, X86_PXOR, x, o.a, o.c);
        vopRow(b, X86_PAND, x, x, one);
        vop(b, sub, o.r, o.r, x);
        finishHalving(b, o);
      } else if (size == 0) {
        HalvingOperands o = halvingOperands(insn, b, 3);
        u32 k = simdXmmTemp(), a2 = simdXmmTemp(), c2 = simdXmmTemp(), x = simdXmmTemp();
        vloadRow(b, k, sign);
        vop(b, X86_PADDB, a2, o.a, k);
        vop(b, X86_PADDB, c2, o.c, k);
        vop(b, avg, o.r, a2, c2);
        vop(b, X86_PXOR, x, o.a, o.c);
        vopRow(b, X86_PAND, x, x, one);
        vop(b, X86_PSUBB, o.r, o.r, x);
        vop(b, X86_PSUBB, o.r, o.r, k);
        finishHalving(b, o);
      } else {
        HalvingOperands o = halvingOperands(insn, b, 3);
        u32 t = simdXmmTemp(), x = simdXmmTemp();
        vopImm(b, X86_PSRAW, o.r, o.a, 1);
        vopImm(b, X86_PSRAW, t, o.c, 1);
        vop(b, X86_PADDW, o.r, o.r, t);
        vop(b, X86_PAND, x, o.a, o.c);
        vopRow(b, X86_PAND, x, x, one);
        vop(b, X86_PADDW, o.r, o.r, x);
        finishHalving(b, o);
      }
      return;
    }
    default: {
      if (u) {
        HalvingOperands o = halvingOperands(insn, b, 1);
        vop(b, avg, o.r, o.a, o.c);
        vop(b, sub, o.r, o.a, o.r);
        finishHalving(b, o);
      } else {
        HalvingOperands o = halvingOperands(insn, b, 1);
        u32 x = simdXmmTemp();
        vop(b, X86_PCMPEQD, x, x, x);
        vop(b, X86_PXOR, x, x, o.c);
        vop(b, avg, o.r, o.a, x);
        vop(b, X86_PXOR, x, x, o.a);
        vopRow(b, X86_PAND, x, x, sign);
        vop(b, X86_PXOR, o.r, o.r, x);
        finishHalving(b, o);
      }
      return;
    }
  }
}

}  // namespace

void lowerSimdVhadd32(GuestInsn* insn, IrBlock* b) { lowerHalving32(insn, b, kHalvingAdd); }
void lowerSimdVrhadd32(GuestInsn* insn, IrBlock* b) { lowerHalving32(insn, b, kRoundingHalvingAdd); }
void lowerSimdVhsub32(GuestInsn* insn, IrBlock* b) { lowerHalving32(insn, b, kHalvingSub); }
void lowerSimdVhadd8or16(GuestInsn* insn, IrBlock* b, u32 size) { lowerHalving8or16(insn, b, size, kHalvingAdd); }
void lowerSimdVrhadd8or16(GuestInsn* insn, IrBlock* b, u32 size) {
  lowerHalving8or16(insn, b, size, kRoundingHalvingAdd);
}
void lowerSimdVhsub8or16(GuestInsn* insn, IrBlock* b, u32 size) { lowerHalving8or16(insn, b, size, kHalvingSub); }

// ---------------------------------------------------------------------------
// Absolute differences.

void emitAbsDiffWidened(IrBlock* b, u32 a, u32 c, u32 dst, u32 size, u32 isUnsigned, u32 high, u32 narrow) {
  if (size > 2) size = 2;
  u32 wa = widenHalf(b, a, size, isUnsigned, high);
  u32 wc = widenHalf(b, c, size, isUnsigned, high);
  u32 d = narrow ? wa : dst;
  vop(b, kSimdSubBySize[size + 1], d, wa, wc);
  if (size == 0) {
    irDRV(b, X86_PABSW, kSize128, d, d);
  } else if (size == 1) {
    irDRV(b, X86_PABSD, kSize128, d, d);
  } else {
    // 64-bit lanes: (d xor s) - s with s the lane's sign over the lane.
    u32 s = simdXmmTemp(), t = simdXmmTemp();
    vopImm(b, X86_PSRAD, s, d, 31);
    vopImm(b, X86_PSRLQ, s, s, 32);
    vopImm(b, X86_PSLLQ, t, s, 32);
    vop(b, X86_POR, s, s, t);
    vop(b, X86_PXOR, d, d, s);
    vop(b, X86_PSUBQ, d, d, s);
  }
  if (!narrow) return;
  if (size == 0) {
    vopRow(b, X86_PAND, d, d, SimdConstWordLowByteMask);
    vop(b, X86_PACKUSWB, d, d, d);
  } else if (size == 1) {
    vopImm(b, X86_PSHUFLW, d, d, 0x88);
    vopImm(b, X86_PSHUFHW, d, d, 0x88);
    vopImm(b, X86_PSHUFD, d, d, 0x88);
  } else {
    vopImm(b, X86_PSHUFD, d, d, 0x88);
  }
  vopImm(b, high ? X86_PSLLDQ : X86_PSRLDQ, dst, d, 8);
}

void lowerSimdAbsDiff(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  u32 size = simdSizeField(insn), u = simdUnsigned(insn);
  if (size > 2) size = 2;
  bool accumulate = id == 464 || id == 546;
  if (id == 546 || id == 549) {  // VABAL, VABDL: D sources, Q destination
    u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
    vmovq(b, t1, vn);
    vmovq(b, t2, vm);
    u32 t = simdXmmTemp();
    emitAbsDiffWidened(b, t1, t2, t, size, u, 0, 0);
    if (accumulate)
      vop(b, kSimdAddBySize[size + 1], vd, vd, t);
    else
      vmov(b, vd, t);
    return;
  }
  if (simdIsD(insn, 1)) {
    u32 t1 = simdXmmTemp(), t2 = simdXmmTemp(), t3 = 0;
    vmovq(b, t1, vn);
    vmovq(b, t2, vm);
    if (accumulate) {
      t3 = simdXmmTemp();
      vmovq(b, t3, vd);
    }
    u32 r = simdXmmTemp();
    emitAbsDiffWidened(b, t1, t2, r, size, u, 0, 1);
    if (accumulate) {
      vop(b, kSimdAddBySize[size], t3, t3, r);
      vmovq(b, vd, t3);
    } else {
      vmovq(b, vd, r);
    }
    return;
  }
  u32 lo = simdXmmTemp(), hi = simdXmmTemp();
  emitAbsDiffWidened(b, vn, vm, lo, size, u, 0, 1);
  emitAbsDiffWidened(b, vn, vm, hi, size, u, 1, 1);
  if (accumulate) {
    vop(b, X86_POR, lo, lo, hi);
    vop(b, kSimdAddBySize[size], vd, vd, lo);
  } else {
    vop(b, X86_POR, vd, lo, hi);
  }
}

void lowerSimdVabdF32(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  bool dForm = simdIsD(insn, 1);
  const u32 sources[2] = {vn, vm};
  simdFloatGuardAll(&b, insn, sources, 2, dForm, kGuardSmall, false);
  u32 a = simdSourceCopy(b, vn, dForm), c = simdSourceCopy(b, vm, dForm);
  u32 r = dForm ? a : vd;
  vop(b, X86_SUBPS, r, a, c);
  vopRow(b, X86_ANDPS, r, r, simdRow(SimdConstLaneMaxBySize, 2));
  simdDefaultNaNLanes(b, r);
  if (dForm) vmovq(b, vd, r);
}

// ---------------------------------------------------------------------------
// Widening, long and pairwise forms.

void lowerSimdVaddwVsubw(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  u32 size = simdSizeField(insn);
  if (size > 2) size = 2;
  u32 t1 = simdXmmTemp();
  vmovq(b, t1, vm);
  u32 w = widenHalf(b, t1, size, simdUnsigned(insn), false);
  vop(b, id == 543 ? kSimdSubBySize[size + 1] : kSimdAddBySize[size + 1], vd, vn, w);
}

void lowerSimdVaddlVsubl(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  u32 size = simdSizeField(insn), u = simdUnsigned(insn);
  if (size > 2) size = 2;
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  vmovq(b, t1, vn);
  vmovq(b, t2, vm);
  u32 w1 = widenHalf(b, t1, size, u, false);
  u32 w2 = widenHalf(b, t2, size, u, false);
  vop(b, id == 542 ? kSimdSubBySize[size + 1] : kSimdAddBySize[size + 1], vd, w1, w2);
}

void lowerSimdVpadd(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  if (id == 486) {
    const u32 sources[2] = {vn, vm};
    simdFloatGuardAll(&b, insn, sources, 2, true, kGuardSmall, false);
  }
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  vmovq(b, t1, vn);
  vmovq(b, t2, vm);
  u32 size = simdSizeField(insn);
  if (id == 486) {
    vop(b, X86_HADDPS, t1, t1, t2);
    vopImm(b, X86_PSHUFD, t1, t1, 8);
    simdDefaultNaNLanes(b, t1);
  } else if (size == 0) {
    vop(b, X86_PUNPCKLQDQ, t1, t1, t2);
    vopRow(b, X86_PAND, t2, t1, SimdConstWordLowByteMask);
    vop(b, X86_PACKUSWB, t2, t2, t2);
    vopImm(b, X86_PSRLW, t1, t1, 8);
    vop(b, X86_PACKUSWB, t1, t1, t1);
    vop(b, X86_PADDB, t1, t1, t2);
  } else {
    vop(b, size == 1 ? X86_PHADDW : X86_PHADDD, t1, t1, t2);
    vopImm(b, X86_PSHUFD, t1, t1, 8);
  }
  vmovq(b, vd, t1);
}

void lowerSimdVpadalVpaddl(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool dForm = simdIsD(insn, 1), accumulate = id == 586;
  u32 size = simdSizeField(insn);
  if (size > 2) size = 2;
  bool u = (insn->word >> 7) & 1;
  u32 t1 = simdXmmTemp(), t2 = 0;
  if (dForm) {
    t2 = simdXmmTemp();
    vmovq(b, t1, vm);
    vmovq(b, t2, vd);
  } else {
    vmov(b, t1, vm);
  }
  if (size == 2) vopImm(b, X86_PSHUFD, t1, t1, 0xD8);
  u32 t3 = widenHalf(b, t1, size, u, false);
  // The pairs of the other half: in the Q form the widened high half; in
  // the D form the 16- and 8-bit lanes add the unwidened copy, of whose
  // result only the low 64 bits count, and 32-bit lanes, whose single pair
  // is split over both halves by the shuffle, widen the high half too.
  u32 second = t1;
  if (!dForm || size == 2) second = widenHalf(b, t1, size, u, true);
  u32 hadd = size == 0 ? X86_PHADDW : size == 1 ? X86_PHADDD : X86_PADDQ;
  u32 addWide = kSimdAddBySize[size + 1];
  if (accumulate) {
    vop(b, hadd, t3, t3, second);
    if (dForm) {
      vop(b, addWide, t2, t2, t3);
      vmovq(b, vd, t2);
    } else {
      vop(b, addWide, vd, vd, t3);
    }
  } else if (dForm) {
    vop(b, hadd, t2, t3, second);
    vmovq(b, vd, t2);
  } else {
    vop(b, hadd, vd, t3, second);
  }
}

void lowerSimdNarrowAddSub(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  u32 k = simdSizeField(insn);
  if (k > 2) k = 2;
  bool subtract = id == 547 || id == 548, rounding = id == 545 || id == 548;
  u32 t1 = simdXmmTemp();
  vop(b, subtract ? kSimdSubBySize[k + 1] : kSimdAddBySize[k + 1], t1, vn, vm);
  if (rounding) vopRow(b, kSimdAddBySize[k + 1], t1, t1, simdRow(SimdConstRoundHalves, k));
  if (k == 0) {
    vopImm(b, X86_PSRLW, t1, t1, 8);
    vop(b, X86_PACKUSWB, t1, t1, t1);
  } else if (k == 1) {
    vopImm(b, X86_PSHUFLW, t1, t1, 13);
    vopImm(b, X86_PSHUFHW, t1, t1, 13);
    vopImm(b, X86_PSHUFD, t1, t1, 8);
  } else {
    vopImm(b, X86_PSHUFD, t1, t1, 13);
  }
  simdWriteNarrowed(b, vd, t1);
}
