// Multiply lowering: VMUL, VMLA and VMLS (F32, integer, by scalar), the
// long forms VMULL, VMLAL and VMLSL (integer, by scalar), the polynomial
// VMUL.P8 and VMULL.P8 (SimdHelper calls), and the saturating doubling
// multiplies VQDMULH, VQRDMULH, VQDMULL, VQDMLAL and VQDMLSL with QC.
// Without SSE4.1, 32-bit lane products are built from PMULUDQ of the
// magnitudes and the product's sign.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"
#include "xlate/neon/simd_helpers.h"

namespace {

struct Regs {
  u32 d, n, m;
  bool q;  // n is a Q register
};

Regs regsOf(GuestInsn* insn) {
  return {simdOperand(insn, 0), simdOperand(insn, 1), simdOperand(insn, 2), simdIsQ(insn, 1)};
}

// The scalar operand of the by-scalar forms: its D register (marked like
// the other operands) and lane.
struct Scalar {
  u32 reg, lane;
};
Scalar scalarOf(GuestInsn* insn, bool wide) {
  u32 s = simdRegisterNumber(simdOperandCode(insn, 2));
  if (wide) return {simdOperandRegId(kRegCodeD0 + (s & 15)), s >> 4};
  return {simdOperandRegId(kRegCodeD0 + (s & 7)), s >> 3};
}

// out = the product p where the sign mask is clear, its negation (0 - p,
// through the zeroed scratch z) where it is set; the mask is changed.
void applyProductSign(IrBlock* b, u32 out, u32 p, u32 sign, u32 z) {
  vop(b, X86_PXOR, z, z, z);
  vop(b, X86_PSUBQ, z, z, p);
  vop(b, X86_PAND, z, z, sign);
  vop(b, X86_PANDN, sign, sign, p);
  vop(b, X86_POR, out, sign, z);
}

// The signed doubleword product of the even lanes of a and b (their sign
// computed first), into a new temporary; a and b are changed.
u32 signedMulEvenInline(IrBlock* b, u32 a, u32 c) {
  u32 s = simdXmmTemp(), p = simdXmmTemp();
  vop(b, X86_PXOR, s, a, c);
  irDRV(b, X86_PABSD, kSize128, a, a);
  irDRV(b, X86_PABSD, kSize128, c, c);
  vop(b, X86_PMULUDQ, p, a, c);
  vopImm(b, X86_PSRAD, s, s, 31);
  vopImm(b, X86_PSHUFD, s, s, 160);
  applyProductSign(b, p, p, s, c);
  return p;
}

// The low 32 bits of the products of the two doubleword lanes of the D
// values in a and c, in the low half of a new temporary: the lanes moved to
// the even positions, multiplied, and moved back.
u32 signedMulLowDwordsD(IrBlock* b, u32 a, u32 c) {
  u32 x = simdXmmTemp(), y = simdXmmTemp();
  vopImm(b, X86_PSHUFD, x, a, 216);
  vopImm(b, X86_PSHUFD, y, c, 216);
  u32 p = signedMulEvenInline(b, x, y);
  vopImm(b, X86_PSHUFD, p, p, 216);
  return p;
}

// out = the signed products of the doubleword lanes ea and ec (even lanes
// of a and c, or odd ones moved down) in the quadword lanes: the magnitudes
// multiplied, then given the sign of a ^ c's lanes picked by signShuffle
// (160 the even ones, 245 the odd ones). x and y are scratch.
void signedLaneProducts(IrBlock* b, u32 out, u32 ea, u32 ec, u32 a, u32 c, u32 x, u32 y, u32 signShuffle) {
  irDRV(b, X86_PABSD, kSize128, x, ea);
  irDRV(b, X86_PABSD, kSize128, y, ec);
  vop(b, X86_PMULUDQ, out, x, y);
  vop(b, X86_PXOR, x, a, c);
  vopImm(b, X86_PSRAD, x, x, 31);
  vopImm(b, X86_PSHUFD, x, x, signShuffle);
  applyProductSign(b, out, out, x, y);
}

// The sixteen byte products of a and c (their low eight bits) into p: the
// low byte of each 16-bit product of the words is the product of their
// even bytes, and the odd bytes, shifted down, give the rest.
void byteProducts(IrBlock* b, u32 p, u32 a, u32 c) {
  u32 e = simdXmmTemp(), oa = simdXmmTemp(), oc = simdXmmTemp();
  vop(b, X86_PMULLW, e, a, c);
  vopRow(b, X86_PAND, e, e, SimdConstWordLowByteMask);
  vopImm(b, X86_PSRLW, oa, a, 8);
  vopImm(b, X86_PSRLW, oc, c, 8);
  vop(b, X86_PMULLW, oa, oa, oc);
  vopImm(b, X86_PSLLW, oa, oa, 8);
  vop(b, X86_POR, p, e, oa);
}

void lowerFloatMultiply(GuestInsn* insn, IrBlock* b, u32 id) {
  Regs r = regsOf(insn);
  bool accumulate = id != 490;
  u32 addSub = id == 489 ? X86_SUBPS : X86_ADDPS;
  const u32 sources[3] = {r.n, r.m, r.d};
  simdFloatGuardAll(&b, insn, sources, accumulate ? 3 : 2, !r.q, kGuardSmall, false);
  if (!r.q) {
    u32 x0 = simdXmmTemp(), x1 = x0;
    vmovq(b, x0, r.n);
    if (accumulate || r.m != r.n) {
      x1 = simdXmmTemp();
      vmovq(b, x1, r.m);
    }
    if (!accumulate) {
      vop(b, X86_MULPS, x0, x0, x1);
      simdDefaultNaNLanesOffPath(&b, insn, x0);
      vmovq(b, r.d, x0);
      return;
    }
    u32 x2 = simdXmmTemp(), x3 = simdXmmTemp();
    vmovq(b, x2, r.d);
    vop(b, X86_MULPS, x3, x0, x1);
    vop(b, addSub, x2, x2, x3);
    simdDefaultNaNLanesOffPath(&b, insn, x2);
    vmovq(b, r.d, x2);
    return;
  }
  if (!accumulate) {
    if (r.d == r.m)
      vop(b, X86_MULPS, r.d, r.m, r.n);
    else
      vop(b, X86_MULPS, r.d, r.n, r.m);
    simdDefaultNaNLanesOffPath(&b, insn, r.d);
    return;
  }
  u32 x0 = simdXmmTemp();
  vop(b, X86_MULPS, x0, r.n, r.m);
  vop(b, addSub, r.d, r.d, x0);
  simdDefaultNaNLanesOffPath(&b, insn, r.d);
}

}  // namespace

u32 emitSimdSignedMulEven(IrBlock* b, u32 a, u32 c, u32 scratch, u32 inPlace) {
  u32 x = simdXmmTemp(), y = simdXmmTemp();
  irDRV(b, X86_PABSD, kSize128, x, a);
  irDRV(b, X86_PABSD, kSize128, y, c);
  vop(b, X86_PMULUDQ, x, x, y);
  if (inPlace) {
    vop(b, X86_PXOR, a, a, c);
    vopImm(b, X86_PSRAD, a, a, 31);
    vopImm(b, X86_PSHUFD, a, a, 160);
    applyProductSign(b, a, x, a, y);
    return a;
  }
  vmov(b, scratch, x);
  vop(b, X86_PXOR, x, a, c);
  vopImm(b, X86_PSRAD, x, x, 31);
  vopImm(b, X86_PSHUFD, x, x, 160);
  applyProductSign(b, x, scratch, x, y);
  vmov(b, scratch, x);
  return scratch;
}

void emitSimdMulLowDwords(IrBlock* b, u32 out, u32 tmp, u32 a, u32 c, u32 x, u32 y) {
  signedLaneProducts(b, out, a, c, a, c, x, y, 160);
  vopRow(b, X86_PAND, out, out, SimdConstQwordLowDwordMask);
  vopImm(b, X86_PSRLQ, x, a, 32);
  vopImm(b, X86_PSRLQ, y, c, 32);
  signedLaneProducts(b, tmp, x, y, a, c, x, y, 245);
  vopImm(b, X86_PSLLQ, tmp, tmp, 32);
  vop(b, X86_POR, out, out, tmp);
}

// VMUL.I (473), VMLA.I (471), VMLS.I (472).
void lowerIntegerMultiply(GuestInsn* insn, IrBlock* b, u32 id) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  bool accumulate = id != 473, subtract = id == 472;
  u32 a = r.n, c = r.m, acc = r.d;
  if (!r.q) {
    a = simdXmmTemp();
    c = simdXmmTemp();
    vmovq(b, a, r.n);
    vmovq(b, c, r.m);
    if (accumulate) {
      acc = simdXmmTemp();
      vmovq(b, acc, r.d);
    }
  }
  if (size == 0) {
    u32 p = r.q && !accumulate ? r.d : simdXmmTemp();
    byteProducts(b, p, a, c);
    if (accumulate) vop(b, subtract ? X86_PSUBB : X86_PADDB, acc, acc, p);
    if (!r.q) vmovq(b, r.d, accumulate ? acc : p);
    return;
  }
  if (size == 1) {
    if (r.q && !accumulate) {
      vop(b, X86_PMULLW, r.d, r.n, r.m);
      return;
    }
    u32 p = simdXmmTemp();
    vop(b, X86_PMULLW, p, a, c);
    if (!accumulate) {
      vmovq(b, r.d, p);
      return;
    }
    vop(b, subtract ? X86_PSUBW : X86_PADDW, acc, acc, p);
    if (!r.q) vmovq(b, r.d, acc);
    return;
  }
  if (!r.q) {
    u32 p = signedMulLowDwordsD(b, a, c);
    if (accumulate) {
      vop(b, subtract ? X86_PSUBD : X86_PADDD, acc, acc, p);
      vmovq(b, r.d, acc);
    } else {
      u32 res = simdXmmTemp();
      vmov(b, res, p);
      vmovq(b, r.d, res);
    }
    return;
  }
  u32 p = simdXmmTemp(), tmp = simdXmmTemp(), x = simdXmmTemp(), y = simdXmmTemp();
  emitSimdMulLowDwords(b, p, tmp, r.n, r.m, x, y);
  if (accumulate)
    vop(b, subtract ? X86_PSUBD : X86_PADDD, r.d, r.d, p);
  else
    vmov(b, r.d, p);
}

void lowerSimdVmulInt(GuestInsn* insn, IrBlock* b) { lowerIntegerMultiply(insn, b, 473); }
void lowerSimdVmlaVmls(GuestInsn* insn, IrBlock* b) { lowerIntegerMultiply(insn, b, simdArmId(insnOpcodeId(insn))); }

namespace {

const u16 kAccumulateAdd[3] = {X86_PADDW, X86_PADDD, X86_PADDQ};
const u16 kAccumulateSub[3] = {X86_PSUBW, X86_PSUBD, X86_PSUBQ};

// VMULL (554), VMLAL (550), VMLSL (551).
void lowerLongMultiply(GuestInsn* insn, IrBlock* b, u32 id) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  if (size > 2) size = 2;
  bool u = simdUnsigned(insn);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  vmovq(b, x0, r.n);
  vmovq(b, x1, r.m);
  u32 acc = id == 551 ? kAccumulateSub[size] : kAccumulateAdd[size];
  u32 p;
  if (size == 0) {
    u32 a = simdXmmTemp(), c = simdXmmTemp();
    if (simdWidenLowSse41(b, a, x0, 0, u)) {
      simdWidenLowSse41(b, c, x1, 0, u);
    } else if (u) {
      vopRow(b, X86_PUNPCKLBW, a, x0, SimdConstZero);
      vopRow(b, X86_PUNPCKLBW, c, x1, SimdConstZero);
    } else {
      u32 w = simdXmmTemp();
      vop(b, X86_PUNPCKLBW, w, w, x0);
      vmov(b, a, w);
      vopImm(b, X86_PSRAW, a, a, 8);
      vop(b, X86_PUNPCKLBW, w, w, x1);
      vmov(b, c, w);
      vopImm(b, X86_PSRAW, c, c, 8);
    }
    if (id == 554) {
      vop(b, X86_PMULLW, r.d, a, c);
      return;
    }
    vop(b, X86_PMULLW, a, a, c);
    p = a;
  } else if (size == 1) {
    u32 lo = simdXmmTemp(), hi = simdXmmTemp();
    vop(b, X86_PMULLW, lo, x0, x1);
    vop(b, u ? X86_PMULHUW : X86_PMULHW, hi, x0, x1);
    if (id == 554) {
      vmov(b, r.d, lo);
      vop(b, X86_PUNPCKLWD, r.d, r.d, hi);
      return;
    }
    vop(b, X86_PUNPCKLWD, lo, lo, hi);
    p = lo;
  } else {
    u32 a = simdXmmTemp(), c = simdXmmTemp();
    vopImm(b, X86_PSHUFD, a, x0, 216);
    vopImm(b, X86_PSHUFD, c, x1, 216);
    if (u) {
      if (id == 554) {
        vop(b, X86_PMULUDQ, r.d, a, c);
        return;
      }
      vop(b, X86_PMULUDQ, a, a, c);
    } else {
      emitSimdSignedMulEven(b, a, c, 0, 1);
      if (id == 554) {
        vmov(b, r.d, a);
        return;
      }
    }
    p = a;
  }
  vop(b, acc, r.d, r.d, p);
}

}  // namespace

void lowerSimdVmullInt(GuestInsn* insn, IrBlock* b) { lowerLongMultiply(insn, b, 554); }
void lowerSimdVmlalVmlsl(GuestInsn* insn, IrBlock* b) { lowerLongMultiply(insn, b, simdArmId(insnOpcodeId(insn))); }

// By scalar: 565 VMUL, 559 VMLA, 560 VMLS, 566 VMULL, 561 VMLAL, 562 VMLSL.
void lowerSimdMulByScalar(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  Regs r = regsOf(insn);
  bool wide = simdSizeField(insn) != 1;
  bool isLong = id == 566 || id == 561 || id == 562;
  bool accumulate = id != 565 && id != 566, subtract = id == 560 || id == 562;
  bool isFloat = !isLong && simdFloat(insn);
  Scalar s = scalarOf(insn, wide);
  if (isFloat) {
    // The scalar's whole D register: the other lane can only make the
    // guard stricter.
    const u32 sources[3] = {s.reg, r.n, r.d};
    simdFloatGuard(&b, insn, sources, accumulate ? 3 : 2, r.q ? 1u : 7u, kGuardSmall, false);
  }
  u32 xn = r.n;
  if (!r.q) {
    xn = simdXmmTemp();
    vmovq(b, xn, r.n);
  }
  u32 xs = simdXmmTemp();
  vmovq(b, xs, s.reg);
  u32 acc = r.d;
  if (!r.q && !isLong && accumulate) {
    acc = simdXmmTemp();
    vmovq(b, acc, r.d);
  }
  u32 bc = simdXmmTemp();
  if (!wide) {
    vopImm(b, X86_PSHUFLW, bc, xs, (isLong ? 85 : 5) * s.lane);
    if (!isLong) vopImm(b, X86_PSHUFD, bc, bc, 0);
  } else {
    vopImm(b, X86_PSHUFD, bc, xs, s.lane ? 85 : 0);
  }
  bool dForm = !r.q && !isLong;
  if (isLong) {
    bool u = simdUnsigned(insn);
    if (!wide) {
      u32 lo = simdXmmTemp();
      vop(b, X86_PMULLW, lo, xn, bc);
      vop(b, u ? X86_PMULHUW : X86_PMULHW, bc, bc, xn);
      if (!accumulate) {
        vmov(b, r.d, lo);
        vop(b, X86_PUNPCKLWD, r.d, r.d, bc);
      } else {
        vop(b, X86_PUNPCKLWD, lo, lo, bc);
        vop(b, subtract ? X86_PSUBD : X86_PADDD, r.d, r.d, lo);
      }
      return;
    }
    u32 a = simdXmmTemp();
    vopImm(b, X86_PSHUFD, a, xn, 216);
    if (u)
      vop(b, X86_PMULUDQ, a, a, bc);
    else
      emitSimdSignedMulEven(b, a, bc, 0, 1);
    if (!accumulate)
      vmov(b, r.d, a);
    else
      vop(b, subtract ? X86_PSUBQ : X86_PADDQ, r.d, r.d, a);
    return;
  }
  if (isFloat) {
    if (!accumulate) {
      u32 p = dForm ? simdXmmTemp() : r.d;
      vop(b, X86_MULPS, p, bc, xn);
      simdDefaultNaNLanesOffPath(&b, insn, p);
      if (dForm) vmovq(b, r.d, p);
      return;
    }
    vop(b, X86_MULPS, bc, bc, xn);
    vop(b, subtract ? X86_SUBPS : X86_ADDPS, acc, acc, bc);
    simdDefaultNaNLanesOffPath(&b, insn, acc);
    if (dForm) vmovq(b, r.d, acc);
    return;
  }
  if (!wide) {
    if (!accumulate) {
      u32 p = dForm ? simdXmmTemp() : r.d;
      vop(b, X86_PMULLW, p, bc, xn);
      if (dForm) vmovq(b, r.d, p);
      return;
    }
    vop(b, X86_PMULLW, bc, bc, xn);
    vop(b, subtract ? X86_PSUBW : X86_PADDW, acc, acc, bc);
    if (dForm) vmovq(b, r.d, acc);
    return;
  }
  if (dForm) {
    u32 p = signedMulLowDwordsD(b, bc, xn);
    if (accumulate) {
      vop(b, subtract ? X86_PSUBD : X86_PADDD, acc, acc, p);
      vmovq(b, r.d, acc);
    } else {
      vmovq(b, r.d, p);
    }
    return;
  }
  u32 tmp = simdXmmTemp(), x = simdXmmTemp(), y = simdXmmTemp();
  if (!accumulate) {
    u32 out = r.d == r.n ? simdXmmTemp() : r.d;
    emitSimdMulLowDwords(b, out, tmp, bc, r.n, x, y);
    if (out != r.d) vmov(b, r.d, out);
    return;
  }
  u32 p = simdXmmTemp();
  emitSimdMulLowDwords(b, p, tmp, bc, r.n, x, y);
  vop(b, subtract ? X86_PSUBD : X86_PADDD, r.d, r.d, p);
}

namespace {

// VMULL.P8 in SSE2: the bytes of n and m widened to 16-bit lanes; for each
// bit k of the n bytes, the n lanes ANDed with 1 << k (their high bytes are
// zero) and multiplied by the m lanes (PMULLW: m shifted left by k where the
// bit is set, else 0), the eight products exclusive-ored together. Inline,
// without the helper call whose spills, stack switch and reloads cost more
// than the multiply.
void polyMultiplyLongInline(IrBlock* b, const Regs& r) {
  u32 a = simdXmmTemp(), m = simdXmmTemp(), acc = simdXmmTemp(), t = simdXmmTemp();
  vmovq(b, a, r.n);
  vmovq(b, m, r.m);
  if (simdWidenLowSse41(b, a, a, 0, true)) {
    simdWidenLowSse41(b, m, m, 0, true);
  } else {
    u32 zero = simdXmmTemp();
    vop(b, X86_PXOR, zero, zero, zero);
    vop(b, X86_PUNPCKLBW, a, a, zero);
    vop(b, X86_PUNPCKLBW, m, m, zero);
  }
  for (u32 k = 0; k < 8; k++) {
    u32 p = k ? t : acc;
    vopRow(b, X86_PAND, p, a, simdRow(SimdConstByteBitRows, k));
    vop(b, X86_PMULLW, p, p, m);
    if (k) vop(b, X86_PXOR, acc, acc, t);
  }
  vmov(b, r.d, acc);
}

}  // namespace

void lowerSimdPolyMultiply(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  Regs r = regsOf(insn);
  if (id == 556) {
    polyMultiplyLongInline(b, r);
    return;
  }
  SimdHelperCall call = {};
  call.helper = r.q ? simdVmulP8Q : simdVmulP8D;
  call.args[0] = simdRegisterNumber(simdOperandCode(insn, 1));
  call.args[1] = simdRegisterNumber(simdOperandCode(insn, 2));
  call.args[2] = simdRegisterNumber(simdOperandCode(insn, 0));
  call.argCount = 3;
  call.spills[0] = r.n;
  call.spills[1] = r.m;
  call.spillCount = r.m == r.n ? 1 : 2;
  call.reload = r.d;
  call.withXmm = false;
  emitSimdHelperSequence(b, insn, call);
}

// ---------------------------------------------------------------------------
// Saturating doubling multiplies.

namespace {

// The 16-bit elements of a D-sized half, each in two adjacent lanes: of the
// low four elements (shuffle 80) or the high four (250).
u32 spread16(IrBlock* b, u32 src, u32 dwordShuffle) {
  u32 a = simdXmmTemp();
  vopImm(b, X86_PSHUFD, a, src, dwordShuffle);
  vopImm(b, X86_PSHUFLW, a, a, 80);
  vopImm(b, X86_PSHUFHW, a, a, 80);
  return a;
}

// The elements of a D-sized half of src, each in two adjacent lanes: the
// 16-bit ones by spread16, the 32-bit ones (wide) by one dword shuffle.
u32 spreadHalf(IrBlock* b, u32 src, bool wide, u32 dwordShuffle) {
  if (!wide) return spread16(b, src, dwordShuffle);
  u32 a = simdXmmTemp();
  vopImm(b, X86_PSHUFD, a, src, dwordShuffle);
  return a;
}

}  // namespace

void lowerSimdVqdmulh(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  bool rounding = id == 480 || id == 569, byScalar = id == 568 || id == 569;
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1);
  bool q = simdIsQ(insn, 1);
  bool wide = simdSizeField(insn) != 1;
  u32 g0 = simdGprTemp();
  u32 m;
  u32 lane = 0;
  if (byScalar) {
    Scalar s = scalarOf(insn, wide);
    m = s.reg;
    lane = s.lane;
  } else {
    m = simdOperand(insn, 2);
  }
  u32 mm = m, nn = vn;
  if (!q || byScalar) {
    mm = simdXmmTemp();
    vmovq(b, mm, m);
  }
  if (!q) {
    nn = simdXmmTemp();
    vmovq(b, nn, vn);
  }
  u32 a, a2 = 0, c, c2 = 0;
  a = spreadHalf(b, nn, wide, 80);
  if (q) a2 = spreadHalf(b, nn, wide, 250);
  if (!byScalar) {
    c = spreadHalf(b, mm, wide, 80);
    if (q) c2 = spreadHalf(b, mm, wide, 250);
  } else {
    c = simdXmmTemp();
    if (!wide) {
      vopImm(b, X86_PSHUFLW, c, mm, 5 * lane);
      vopImm(b, X86_PSHUFD, c, c, 0);
    } else {
      vopImm(b, X86_PSHUFD, c, mm, lane ? 85 : 0);
    }
    if (q) {
      c2 = simdXmmTemp();
      vmov(b, c2, c);
    }
  }
  simdMaterializeFlags(b, insn);
  u32 res = q ? vd : simdXmmTemp();
  if (!wide) {
    vop(b, X86_PMADDWD, a, a, c);
    if (rounding) vopRow(b, X86_PADDD, a, a, simdRow(SimdConstRoundHalves, 1));
    vopImm(b, X86_PSHUFHW, a, a, 13);
    vopImm(b, X86_PSHUFLW, a, a, 13);
    if (!q) {
      vopImm(b, X86_PSHUFD, res, a, 8);
    } else {
      vopImm(b, X86_PSHUFD, a, a, 128);
      vopImm(b, X86_PSRLDQ, a, a, 8);
      vop(b, X86_PMADDWD, a2, a2, c2);
      if (rounding) vopRow(b, X86_PADDD, a2, a2, simdRow(SimdConstRoundHalves, 1));
      vopImm(b, X86_PSHUFHW, a2, a2, 13);
      vopImm(b, X86_PSHUFLW, a2, a2, 13);
      vopImm(b, X86_PSHUFD, a2, a2, 8);
      vopImm(b, X86_PSLLDQ, a2, a2, 8);
      vop(b, X86_POR, res, a, a2);
    }
  } else {
    emitSimdSignedMulEven(b, a, c, 0, 1);
    vop(b, X86_PADDQ, a, a, a);
    if (rounding) vopRow(b, X86_PADDQ, a, a, simdRow(SimdConstRoundHalves, 2));
    if (!q) {
      vopImm(b, X86_PSHUFD, res, a, 13);
    } else {
      vopImm(b, X86_PSHUFD, a, a, 208);
      vopImm(b, X86_PSRLDQ, a, a, 8);
      emitSimdSignedMulEven(b, a2, c2, 0, 1);
      vop(b, X86_PADDQ, a2, a2, a2);
      if (rounding) vopRow(b, X86_PADDQ, a2, a2, simdRow(SimdConstRoundHalves, 2));
      vopImm(b, X86_PSHUFD, a2, a2, 13);
      vopImm(b, X86_PSLLDQ, a2, a2, 8);
      vop(b, X86_POR, res, a, a2);
    }
  }
  u32 s = simdXmmTemp();
  vopRow(b, wide ? X86_PCMPEQD : X86_PCMPEQW, s, res, wide ? SimdConstDwordMinimum : SimdConstWordMinimum);
  vop(b, X86_PXOR, res, res, s);
  pmovmskb(b, g0, s);
  if (!q) gop(b, X86_AND, g0, g0, 255);
  simdOrIntoQc(b, g0);
  if (!q) vmovq(b, vd, res);
}

void lowerSimdVqdmulLong(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  bool byScalar = id == 563 || id == 564 || id == 567;
  bool accumulate = id != 555 && id != 567, subtract = id == 553 || id == 564;
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1);
  bool wide = simdSizeField(insn) != 1;
  u32 g0 = simdGprTemp();
  u32 m, lane = 0;
  if (byScalar) {
    Scalar s = scalarOf(insn, wide);
    m = s.reg;
    lane = s.lane;
  } else {
    m = simdOperand(insn, 2);
  }
  // The doubled products go to a; what computes them and their saturation
  // mask is dead after the mask is in g0.
  u32 a = simdXmmTemp();
  SimdTempScope products;
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  vmovq(b, x0, vn);
  vmovq(b, x1, m);
  u32 s;
  if (!wide) {
    u32 p = spread16(b, x0, 216);
    u32 c;
    if (!byScalar) {
      c = spread16(b, x1, 216);
    } else {
      c = simdXmmTemp();
      vopImm(b, X86_PSHUFLW, c, x1, 5 * lane);
      vopImm(b, X86_PSHUFD, c, c, 0);
    }
    vop(b, X86_PMADDWD, a, p, c);
    s = simdXmmTemp();
    vmov(b, s, a);
    vopRow(b, X86_PCMPEQD, s, s, SimdConstDwordMinimum);
    vop(b, X86_PXOR, a, a, s);
  } else {
    u32 a0 = simdXmmTemp(), c = simdXmmTemp(), p = simdXmmTemp();
    vopImm(b, X86_PSHUFD, a0, x0, 80);
    vopImm(b, X86_PSHUFD, c, x1, byScalar ? (lane ? 85 : 0) : 80);
    emitSimdSignedMulEven(b, a0, c, p, 0);
    vmov(b, a, p);
    vop(b, X86_PADDQ, a, a, p);
    s = simdXmmTemp();
    vmov(b, s, a);
    vopRow(b, X86_PCMPEQD, s, s, SimdConstQwordMinimum);
    u32 t = simdXmmTemp();
    vopImm(b, X86_PSHUFD, t, s, 177);
    vop(b, X86_PAND, s, s, t);
    vop(b, X86_PXOR, a, a, s);
  }
  pmovmskb(b, g0, s);
  products.release();
  simdMaterializeFlags(b, insn);
  simdOrIntoQc(b, g0);
  if (!accumulate) {
    vmov(b, vd, a);
    return;
  }
  u32 o = simdXmmTemp();
  vmov(b, o, vd);
  vop(b, wide ? (subtract ? X86_PSUBQ : X86_PADDQ) : (subtract ? X86_PSUBD : X86_PADDD), vd, o, a);
  simdMaterializeFlags(b, insn);
  u32 v = simdXmmTemp(), w = simdXmmTemp();
  vop(b, X86_PXOR, v, o, a);
  if (!subtract) vopRow(b, X86_PXOR, v, v, SimdConstAllOnes);
  vop(b, X86_PXOR, w, o, vd);
  vop(b, X86_PAND, v, v, w);
  vopImm(b, X86_PSRAD, v, v, 31);
  if (wide) {
    vopImm(b, X86_PSRLQ, v, v, 32);
    vopImm(b, X86_PSLLQ, w, v, 32);
    vop(b, X86_POR, v, v, w);
  }
  pmovmskb(b, g0, v);
  irRI(b, X86_CMP, kSize32, g0, 0)->flags |= kNodeFlagsUsed;
  IrBlock* fix = splitBlockOnCondition(&b, insn, 1, 0, 0);
  simdOrOneIntoQc(fix);
  u32 sat = simdXmmTemp();
  vopImm(fix, X86_PSRAD, sat, vd, 31);
  if (wide) {
    u32 u = simdXmmTemp();
    vopImm(fix, X86_PSRLQ, sat, sat, 32);
    vopImm(fix, X86_PSLLQ, u, sat, 32);
    vop(fix, X86_POR, sat, sat, u);
    vopRow(fix, X86_PXOR, sat, sat, SimdConstQwordMinimum);
  } else {
    vopRow(fix, X86_PXOR, sat, sat, SimdConstDwordMinimum);
  }
  vop(fix, X86_PAND, sat, sat, v);
  vopRow(fix, X86_PXOR, v, v, SimdConstAllOnes);
  vop(fix, X86_PAND, vd, vd, v);
  vop(fix, X86_POR, vd, vd, sat);
}

void lowerSimdMultiply(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  switch (id) {
    case 490: case 488: case 489: lowerFloatMultiply(insn, b, id); return;
    case 473: lowerSimdVmulInt(insn, b); return;
    case 471: case 472: lowerSimdVmlaVmls(insn, b); return;
    case 554: lowerSimdVmullInt(insn, b); return;
    case 550: case 551: lowerSimdVmlalVmlsl(insn, b); return;
    case 559: case 560: case 565: case 561: case 562: case 566: lowerSimdMulByScalar(insn, b); return;
    case 474: case 556: lowerSimdPolyMultiply(insn, b); return;
    case 479: case 480: case 568: case 569: lowerSimdVqdmulh(insn, b); return;
    case 552: case 553: case 555: case 563: case 564: case 567: lowerSimdVqdmulLong(insn, b); return;
    default: fatalInternalError();
  }
}
