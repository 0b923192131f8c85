// Moves, narrowing and conversion lowering: VMOV and VMVN with a modified
// immediate, VMVN (register), VMOVN, VQMOVN and VQMOVUN
// (lowerSimdWidenNarrow), and the conversions between single precision and
// 32-bit integers or fixed point and between half and single precision
// (lowerSimdConvert; the last through the SimdHelper simdVcvtHalfSingle).
// The conversions run under the unit's GuestMxcsr (round to nearest,
// flush-to-zero) and give the architecture's result for NaNs and
// out-of-range values.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"
#include "xlate/neon/simd_helpers.h"

namespace {

void lowerMoveImmediate(GuestInsn* insn, IrBlock* b, bool invert) {
  u32 vd = simdOperand(insn, 0);
  bool q = simdIsQ(insn, 0);
  if (!q && !simdIsD(insn, 0)) fatalInternalError();
  u32 lo = insn->imm0, hi = insn->imm1;
  if (invert) lo = ~lo, hi = ~hi;
  if (lo != hi) {
    // Both halves through Vd's own slot.
    u32 slot = simdHomeSlot(vd);
    irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, slot, RegIdSegDs, lo);
    irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, slot + 4, RegIdSegDs, hi);
    if (q) {
      irDMWidth(b, X86_MOVDDUP, kSize128, vd, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs);
    } else {
      IrNode* n = irDMExtend(b, X86_MOVQ, kSize64, vd, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs);
      n->subRegs[15] = kSubWhole;
    }
    return;
  }
  u32 r = q ? vd : simdXmmTemp();
  if (lo == 0) {
    vop(b, X86_PXOR, r, r, r);
  } else if (lo == 0xFFFFFFFF) {
    vop(b, X86_PCMPEQD, r, r, r);
  } else {
    u32 g = simdGprTemp();
    gmovImm(b, g, lo);
    movdToXmm(b, r, g);
    vopImm(b, X86_PSHUFD, r, r, q ? 0x00 : 0xF0);
  }
  if (!q) vmovq(b, vd, r);
}

void lowerVmvnRegister(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = simdIsQ(insn, 0);
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  if (q) vmov(b, t1, vm); else vmovq(b, t1, vm);
  vop(b, X86_PCMPEQD, t2, t2, t2);
  vop(b, X86_PXOR, t1, t1, t2);
  if (q) vmov(b, vd, t1); else vmovq(b, vd, t1);
}

void lowerVmovn(GuestInsn* insn, IrBlock* b) {
  u32 dd = simdOperand(insn, 0), qm = simdOperand(insn, 1);
  u32 t1 = simdXmmTemp();
  // The even bytes or words, the low half of each element, gathered into
  // the low half by one PSHUFB.
  switch (simdSizeField(insn)) {
    case 0:
      vopRow(b, X86_PSHUFB, t1, qm, SimdConstDeinterleave2Bytes);
      break;
    case 1:
      vopRow(b, X86_PSHUFB, t1, qm, SimdConstDeinterleave2Words);
      break;
    default:
      vopImm(b, X86_PSHUFD, t1, qm, 8);
      break;
  }
  simdWriteNarrowed(b, dd, t1);
}

}  // namespace

void lowerSimdVqmovn(GuestInsn* insn, IrBlock* b) {
  u32 dd = simdOperand(insn, 0), qm = simdOperand(insn, 1);
  u32 size = insn->imm0 & 3, op = (insn->imm0 >> 2) & 3;
  if (size > 2) size = 2;
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  vmov(b, t1, qm);
  simdMaterializeFlags(b, insn);
  vmov(b, t2, t1);
  u32 m;
  if (op == 2) {  // VQMOVN signed
    u32 t3 = simdXmmTemp();
    if (size == 0) {
      vop(b, X86_PACKSSWB, t1, t1, t2);
      simdWriteNarrowed(b, dd, t1);
      vmovq(b, t3, t1);
      vopRow(b, X86_PCMPGTB, t1, t1, SimdConstAllOnes);
      vopRow(b, X86_PXOR, t1, t1, SimdConstAllOnes);
      vop(b, X86_PUNPCKLBW, t3, t3, t1);
    } else if (size == 1) {
      vop(b, X86_PACKSSDW, t1, t1, t2);
      simdWriteNarrowed(b, dd, t1);
      vmovq(b, t3, t1);
      vopImm(b, X86_PSRAW, t1, t1, 16);
      vop(b, X86_PUNPCKLWD, t3, t3, t1);
    }
    if (size < 2) {
      vop(b, X86_PCMPEQD, t2, t2, t3);
      vopRow(b, X86_PXOR, t2, t2, SimdConstAllOnes);
      m = t2;
    } else {
      u32 t4 = simdXmmTemp();
      vopImm(b, X86_PSHUFD, t1, t1, 0xA0);
      vopImm(b, X86_PSRAD, t3, t1, 31);
      vop(b, X86_PCMPEQD, t3, t3, t2);
      vopImm(b, X86_PSHUFD, t4, t2, 0xF5);
      vopImm(b, X86_PSRAD, t4, t4, 31);
      vop(b, X86_PAND, t1, t1, t3);
      vopRow(b, X86_PXOR, t3, t3, SimdConstAllOnes);
      vopRow(b, X86_PXOR, t4, t4, simdRow(SimdConstLaneMaxBySize, 2));
      vop(b, X86_PAND, t4, t4, t3);
      vop(b, X86_POR, t1, t1, t4);
      vopImm(b, X86_PSHUFD, t1, t1, 13);
      simdWriteNarrowed(b, dd, t1);
      m = simdXmmTemp();
      vopImm(b, X86_PSHUFD, m, t3, 0xF5);
    }
  } else if (op == 1) {  // VQMOVUN
    if (size == 0) {
      vop(b, X86_PACKUSWB, t1, t1, t2);
      simdWriteNarrowed(b, dd, t1);
      vopRow(b, X86_PUNPCKLBW, t1, t1, SimdConstZero);
      vop(b, X86_PCMPEQD, t2, t2, t1);
      vopRow(b, X86_PXOR, t2, t2, SimdConstAllOnes);
      m = t2;
    } else {
      u32 t3 = simdXmmTemp();
      vopImm(b, X86_PSRAD, t1, t1, 31);
      vop(b, X86_PXOR, t3, t3, t3);
      vop(b, size == 1 ? X86_PCMPEQW : X86_PCMPEQD, t3, t3, t2);
      if (size == 1) vopImm(b, X86_PSRAD, t3, t3, 31);
      vopRow(b, X86_PXOR, t3, t3, SimdConstAllOnes);
      if (size == 2) vopImm(b, X86_PSHUFD, t2, t2, 0xA0);
      vop(b, X86_POR, t2, t2, t3);
      vop(b, X86_PANDN, t1, t1, t2);
      if (size == 1)
        vopRow(b, X86_PSHUFB, t1, t1, SimdConstDeinterleave2Words);
      else
        vopImm(b, X86_PSHUFD, t1, t1, 13);
      simdWriteNarrowed(b, dd, t1);
      if (size == 1) {
        m = t3;
      } else {
        m = simdXmmTemp();
        vopImm(b, X86_PSHUFD, m, t3, 0xF5);
      }
    }
  } else {  // VQMOVN unsigned
    static const u8* const kLowHalf[3] = {SimdConstWordLowByteMask, SimdConstDwordLowWordMask,
                                          SimdConstQwordLowDwordMask};
    static const u8* const kHighHalf[3] = {SimdConstWordHighByteMask, SimdConstDwordHighWordMask,
                                           SimdConstQwordHighDwordMask};
    u32 t3 = simdXmmTemp();
    vmov(b, t3, t2);
    vopRow(b, X86_PAND, t2, t2, kLowHalf[size]);
    vopRow(b, X86_PAND, t3, t3, kHighHalf[size]);
    vopRow(b, kSimdCompareEqualBySize[size], t3, t3, SimdConstZero);
    vopRow(b, X86_PXOR, t3, t3, SimdConstAllOnes);
    vopImm(b, X86_PSRLDQ, t3, t3, 1u << size);
    vop(b, X86_POR, t2, t2, t3);
    if (size == 0)
      vop(b, X86_PACKUSWB, t2, t2, t2);
    else if (size == 1)
      vopRow(b, X86_PSHUFB, t2, t2, SimdConstDeinterleave2Words);
    else
      vopImm(b, X86_PSHUFD, t2, t2, 8);
    simdWriteNarrowed(b, dd, t2);
    m = t3;
  }
  simdMaskIntoQc(b, m, false, false);
}

void lowerSimdWidenNarrow(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  switch (id) {
    case 506: case 507: case 508: lowerMoveImmediate(insn, b, true); return;
    case 509: case 510: case 511: case 512: lowerMoveImmediate(insn, b, false); return;
    case 585: lowerVmvnRegister(insn, b); return;
    case 604: lowerVmovn(insn, b); return;
    case 605: case 606: lowerSimdVqmovn(insn, b); return;
    default: fatalInternalError();
  }
}

// ---------------------------------------------------------------------------
// Conversions.

namespace {

// The single-precision lanes of f (not written) to signed or unsigned
// 32-bit integers into r, rounding toward zero with saturation; NaN lanes
// give 0. scaled: for the unsigned form, the double-precision lane pairs to
// convert instead of f's own (the fixed-point forms with 31 or 32 fraction
// bits); 0 for none.
void emitFloatToInt(IrBlock* b, u32 r, u32 f, bool isUnsigned, bool q, const u32* scaled) {
  u32 o = simdXmmTemp();
  vop(b, X86_PXOR, o, o, o);
  vopImm2(b, X86_CMPPS, o, o, f, 7);
  if (!isUnsigned) {
    u32 c = simdXmmTemp(), h = simdXmmTemp();
    vop(b, X86_PCMPEQD, c, c, c);
    vloadRow(b, h, SimdConstF32Int32LimitVec);
    vopImm2(b, X86_CMPPS, h, h, f, 1);
    vop(b, X86_XORPS, c, c, h);
    vopRow(b, X86_ANDPS, h, h, simdRow(SimdConstLaneMaxBySize, 2));
    irDRV(b, X86_CVTTPS2DQ, kSize128, r, f);
    vop(b, X86_PAND, r, r, c);
    vop(b, X86_POR, r, r, h);
    vop(b, X86_PAND, r, r, o);
    return;
  }
  u32 pairs = q ? 2 : 1, s[2];
  u32 k = simdXmmTemp(), bias = simdXmmTemp();  // each pair's, dead at its end
  for (u32 i = 0; i < pairs; i++) {
    u32 d = simdXmmTemp();
    if (scaled) {
      vmov(b, d, scaled[i]);
    } else if (i == 0) {
      irDRV(b, X86_CVTPS2PD, kSize128, d, f);
    } else {
      vopImm(b, X86_PSRLDQ, d, f, 8);
      irDRV(b, X86_CVTPS2PD, kSize128, d, d);
    }
    s[i] = simdXmmTemp();
    vloadRow(b, k, SimdConstF64Int32MaxVec);
    vmov(b, bias, k);
    vopImm2(b, X86_CMPPD, bias, bias, d, 2);
    vop(b, X86_ANDPD, bias, bias, k);
    vmov(b, s[i], d);
    vop(b, X86_SUBPD, d, d, bias);
    vopImm2(b, X86_CMPPD, s[i], s[i], k, 5);
    vopImm(b, X86_PSHUFD, s[i], s[i], 8);
    irDRV(b, X86_CVTTPD2DQ, kSize128, d, d);
    vopRow(b, X86_PAND, s[i], s[i], simdRow(SimdConstLaneMaxBySize, 2));
    vop(b, X86_PADDD, s[i], s[i], d);
  }
  if (q) vjoinLowHalves(b, s[0], s[0], s[1]);
  u32 n = simdXmmTemp();
  vmov(b, n, f);
  vopRowImm(b, X86_CMPPS, n, n, SimdConstZero, 1);
  vop(b, X86_PANDN, n, n, s[0]);
  vop(b, X86_PAND, r, n, o);
}

// The exact double values of the unsigned 32-bit lanes of the low pair of
// src, into a new temporary.
u32 emitUnsignedPairToDouble(IrBlock* b, u32 src) {
  u32 c = simdXmmTemp(), t = simdXmmTemp(), k = simdXmmTemp();
  vop(b, X86_PCMPEQD, c, c, c);
  vopImm(b, X86_PSRLD, c, c, 1);
  vop(b, X86_ANDPD, c, c, src);
  irDRV(b, X86_CVTDQ2PD, kSize128, c, c);
  vopImm(b, X86_PSRLD, t, src, 31);
  irDRV(b, X86_CVTDQ2PD, kSize128, t, t);
  vloadRow(b, k, SimdConstF64Int32MaxVec);
  vop(b, X86_ADDPD, t, t, k);
  vopImm2(b, X86_CMPPD, k, k, t, 1);
  vop(b, X86_ANDPD, k, k, t);
  vop(b, X86_ADDPD, c, c, k);
  return c;
}

// The lane pairs of src: the low one, and (Q form) the high one moved down.
void lanePairs(IrBlock* b, u32 src, bool q, u32* pairs) {
  pairs[0] = src;
  if (q) {
    pairs[1] = simdXmmTemp();
    vopImm(b, X86_PSRLDQ, pairs[1], src, 8);
  }
}

// 2^fbits in each single lane (fbits up to 30).
u32 emitPowerOfTwo(IrBlock* b, u32 fbits) {
  u32 g = simdGprTemp(), t1 = simdXmmTemp(), t2 = simdXmmTemp();
  gmovImm(b, g, fbits);
  movdToXmm(b, t1, g);
  vloadRow(b, t2, simdRow(SimdConstOneBySize, 2));
  vop(b, X86_PSLLD, t2, t2, t1);
  irDRV(b, X86_CVTDQ2PS, kSize128, t2, t2);
  return t2;
}

void emitCvtFloatToFixed(GuestInsn* insn, IrBlock* b, u32 r, u32 f, u32 fbits, bool isUnsigned, bool q) {
  if (fbits <= 30) {
    u32 scale = emitPowerOfTwo(b, fbits), x = simdXmmTemp();
    vop(b, X86_MULPS, x, f, scale);
    emitFloatToInt(b, r, x, isUnsigned, q, nullptr);
    return;
  }
  const u8* row = fbits == 31 ? SimdConstF64Two31Vec : SimdConstF64Two32Vec;
  u32 pairs[2], doubles[2], count = q ? 2 : 1;
  lanePairs(b, f, q, pairs);
  for (u32 i = 0; i < count; i++) {
    doubles[i] = simdXmmTemp();
    irDRV(b, X86_CVTPS2PD, kSize128, doubles[i], pairs[i]);
    vopRow(b, X86_MULPD, doubles[i], doubles[i], row);
  }
  if (isUnsigned) {
    emitFloatToInt(b, r, f, true, q, doubles);
    return;
  }
  u32 x = simdXmmTemp();
  irDRV(b, X86_CVTPD2PS, kSize128, x, doubles[0]);
  if (q) {
    u32 y = simdXmmTemp();
    irDRV(b, X86_CVTPD2PS, kSize128, y, doubles[1]);
    vjoinLowHalves(b, x, x, y);
  }
  emitFloatToInt(b, r, x, false, q, nullptr);
}

// The singles converted from the lane pairs (two for a Q register, in their
// low halves) into r.
void joinSingles(IrBlock* b, u32 r, const u32* out, bool q) {
  if (q)
    vjoinLowHalves(b, r, out[0], out[1]);
  else
    vmov(b, r, out[0]);
}

// Unsigned 32-bit lanes (or unsigned fixed point with fbits fraction bits,
// 0 for integers) to single precision: exact in double precision, one
// rounding at the end.
void emitCvtUnsignedFixedToFloat(IrBlock* b, u32 r, u32 src, u32 fbits, bool q) {
  u32 pairs[2], out[2], count = q ? 2 : 1;
  lanePairs(b, src, q, pairs);
  u32 divisor = 0;
  if (fbits > 0 && fbits <= 30) {
    u32 g = simdGprTemp(), t1 = simdXmmTemp();
    divisor = simdXmmTemp();
    gmovImm(b, g, fbits);
    movdToXmm(b, t1, g);
    vloadRow(b, divisor, simdRow(SimdConstOneBySize, 2));
    vop(b, X86_PSLLD, divisor, divisor, t1);
    irDRV(b, X86_CVTDQ2PD, kSize128, divisor, divisor);
  }
  for (u32 i = 0; i < count; i++) {
    u32 c = emitUnsignedPairToDouble(b, pairs[i]);
    if (fbits > 30)
      vopRow(b, X86_DIVPD, c, c, fbits == 31 ? SimdConstF64Two31Vec : SimdConstF64Two32Vec);
    else if (fbits > 0)
      vop(b, X86_DIVPD, c, c, divisor);
    out[i] = simdXmmTemp();
    irDRV(b, X86_CVTPD2PS, kSize128, out[i], c);
  }
  joinSingles(b, r, out, q);
}

void emitCvtSignedFixedToFloat(IrBlock* b, u32 r, u32 src, u32 fbits, bool q) {
  if (fbits <= 30) {
    u32 x = simdXmmTemp();
    irDRV(b, X86_CVTDQ2PS, kSize128, x, src);
    if (fbits == 0) {
      vmov(b, r, x);
      return;
    }
    u32 scale = emitPowerOfTwo(b, fbits);
    vop(b, X86_DIVPS, r, x, scale);
    return;
  }
  const u8* row = fbits == 31 ? SimdConstF64Two31Vec : SimdConstF64Two32Vec;
  u32 pairs[2], out[2], count = q ? 2 : 1;
  lanePairs(b, src, q, pairs);
  for (u32 i = 0; i < count; i++) {
    u32 d = simdXmmTemp();
    irDRV(b, X86_CVTDQ2PD, kSize128, d, pairs[i]);
    vopRow(b, X86_DIVPD, d, d, row);
    out[i] = simdXmmTemp();
    irDRV(b, X86_CVTPD2PS, kSize128, out[i], d);
  }
  joinSingles(b, r, out, q);
}

void lowerCvtInteger(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = simdIsQ(insn, 0);
  u32 op = insn->imm0 & 3;
  if (op & 2) simdConvertGuard(&b, insn, vm, !q, 0, op & 1);
  u32 f = simdSourceCopy(b, vm, !q);
  u32 r = simdXmmTemp();
  if (op & 2)
    emitFloatToInt(b, r, f, op & 1, q, nullptr);
  else if (op & 1)
    emitCvtUnsignedFixedToFloat(b, r, f, 0, q);
  else
    irDRV(b, X86_CVTDQ2PS, kSize128, r, f);
  simdWriteResult(b, vd, r, !q);
}

void lowerCvtFixed(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = simdIsQ(insn, 0);
  u32 imm6 = insn->imm0 & 63;
  if (imm6 < 32) fatalInternalError();
  u32 fbits = 64 - imm6;
  bool toFixed = (insn->word >> 8) & 1, u = simdUnsigned(insn);
  if (toFixed) simdConvertGuard(&b, insn, vm, !q, fbits, u);
  u32 f = simdSourceCopy(b, vm, !q);
  u32 r = simdXmmTemp();
  if (toFixed)
    emitCvtFloatToFixed(insn, b, r, f, fbits, u, q);
  else if (u)
    emitCvtUnsignedFixedToFloat(b, r, f, fbits, q);
  else
    emitCvtSignedFixedToFloat(b, r, f, fbits, q);
  simdWriteResult(b, vd, r, !q);
}

}  // namespace

void lowerSimdCvtFloatInt(GuestInsn* insn, IrBlock* b) { lowerCvtInteger(insn, b); }

void lowerSimdCvtHalf(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  SimdHelperCall call = {};
  call.helper = simdVcvtHalfSingle;
  call.args[0] = simdRegisterNumber(simdOperandCode(insn, 1));
  call.args[1] = simdRegisterNumber(simdOperandCode(insn, 0));
  call.args[2] = insn->word;
  call.argCount = 3;
  call.spills[0] = vm;
  call.spillCount = 1;
  call.reload = vd;
  call.withXmm = true;
  call.xmmReloadFirst = true;
  emitSimdHelperSequence(b, insn, call);
}

void lowerSimdConvert(GuestInsn* insn, IrBlock* b) {
  switch (simdArmId(insnOpcodeId(insn))) {
    case 614: lowerCvtInteger(insn, b); return;
    case 537: lowerCvtFixed(insn, b); return;
    case 608: case 609: lowerSimdCvtHalf(insn, b); return;
    default: fatalInternalError();
  }
}
