// Minimum, maximum and comparison lowering: VMAX, VMIN, VPMAX, VPMIN
// (integer and F32), VCEQ, VCGE, VCGT (register), VACGE, VACGT and the
// compares against zero. SSE2 has only signed 16-bit and unsigned 8-bit
// maxima and signed compares, so the other integer cases are a signed
// compare (with the sign bit biased away for unsigned lanes) and a select.
// The F32 forms use CMPPS with an explicit ordered mask: a NaN operand makes
// a compare false and a maximum or minimum the default NaN.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace {

struct SizeClasses {
  u16 bias;  // PSUB of the bias row
  u16 greater, equal;
  const u8* biasRow;
};

SizeClasses classesOf(u32 size) {
  switch (size) {
    case 0: return {X86_PSUBB, X86_PCMPGTB, X86_PCMPEQB, SimdConstByteMinimum};
    case 1: return {X86_PSUBW, X86_PCMPGTW, X86_PCMPEQW, SimdConstWordMinimum};
    default: return {X86_PSUBD, X86_PCMPGTD, X86_PCMPEQD, SimdConstDwordMinimum};
  }
}

struct Regs {
  u32 d, n, m;
  bool q;
};

Regs regsOf(GuestInsn* insn) {
  Regs r;
  r.d = simdOperand(insn, 0);
  r.n = simdOperand(insn, 1);
  r.m = simdOperand(insn, 2);
  r.q = simdIsQ(insn, 0);
  return r;
}

// R <- first where K, else second (max), or the reverse (min).
void selectAfterMask(IrBlock* b, bool max, u32 k, u32 l, u32 first, u32 second, u32 r) {
  vmov(b, l, k);
  if (max) {
    vop(b, X86_PAND, k, k, first);
    vop(b, X86_PANDN, l, l, second);
  } else {
    vop(b, X86_PANDN, k, k, first);
    vop(b, X86_PAND, l, l, second);
  }
  vop(b, X86_POR, r, k, l);
}

void lowerSimdMinMaxNative(GuestInsn* insn, IrBlock* b, u32 cls) {
  Regs r = regsOf(insn);
  if (r.q) {
    vop(b, cls, r.d, r.n, r.m);
    return;
  }
  u32 x0 = simdXmmTemp(), x1 = x0;
  vmovq(b, x0, r.n);
  if (r.m != r.n) {
    x1 = simdXmmTemp();
    vmovq(b, x1, r.m);
  }
  vop(b, cls, x0, x0, x1);
  vmovq(b, r.d, x0);
}

// The operands of the compare-and-select forms: D copies in X2, X3 with the
// result in X4, or the Q registers.
struct SelectOperands {
  u32 x0, x1, n, m, r;
};
SelectOperands selectOperands(IrBlock* b, const Regs& r) {
  SelectOperands o;
  o.x0 = simdXmmTemp();
  o.x1 = simdXmmTemp();
  if (r.q) {
    o.n = r.n;
    o.m = r.m;
    o.r = r.d;
    return o;
  }
  o.n = simdXmmTemp();
  o.m = simdXmmTemp();
  o.r = simdXmmTemp();
  vmovq(b, o.n, r.n);
  vmovq(b, o.m, r.m);
  return o;
}

void lowerSimdMinMaxUnsigned(GuestInsn* insn, IrBlock* b, bool max) {
  Regs r = regsOf(insn);
  SizeClasses c = classesOf(simdSizeField(insn));
  SelectOperands o = selectOperands(b, r);
  vmov(b, o.x0, o.n);
  vmov(b, o.x1, o.m);
  vopRow(b, c.bias, o.x0, o.x0, c.biasRow);
  vopRow(b, c.bias, o.x1, o.x1, c.biasRow);
  vop(b, c.greater, o.x0, o.x0, o.x1);
  selectAfterMask(b, max, o.x0, o.x1, o.n, o.m, o.r);
  if (!r.q) vmovq(b, r.d, o.r);
}

void lowerSimdMinMaxByCompare(GuestInsn* insn, IrBlock* b, bool max, u32 greater) {
  Regs r = regsOf(insn);
  SelectOperands o = selectOperands(b, r);
  vop(b, greater, o.x1, o.n, o.m);
  selectAfterMask(b, max, o.x1, o.x0, o.n, o.m, o.r);
  if (!r.q) vmovq(b, r.d, o.r);
}

// The float maximum core; the result in r.
void floatMaxCore(IrBlock* b, bool max, u32 n, u32 m, u32 c, u32 o, u32 r, u32 z, u32 s, u32 t) {
  vloadRow(b, c, SimdConstF32DefaultNaNVec);
  vopImm2(b, X86_CMPPS, o, n, m, 7);
  vop(b, max ? X86_MAXPS : X86_MINPS, r, n, m);
  vop(b, X86_PANDN, z, z, z);
  vop(b, X86_ADDPS, r, r, z);
  vop(b, X86_PCMPEQD, z, z, r);
  vopImm(b, X86_PSRAD, s, n, 31);
  vopImm(b, X86_PSRAD, t, m, 31);
  vop(b, max ? X86_PAND : X86_POR, s, s, t);
  vop(b, X86_PAND, z, z, s);
  vopImm(b, X86_PSLLD, z, z, 31);
  vop(b, X86_PXOR, r, r, z);
  vop(b, X86_PAND, r, r, o);
  vop(b, X86_PANDN, o, o, c);
  vop(b, X86_POR, r, r, o);
}

void floatMinMax(GuestInsn* insn, IrBlock* b, bool max) {
  Regs r = regsOf(insn);
  u32 x[8];
  for (u32 i = 0; i < 6; i++) x[i] = simdXmmTemp();
  u32 n = r.n, m = r.m;
  if (!r.q) {
    vmovq(b, x[0], r.n);
    vmovq(b, x[1], r.m);
    n = x[0];
    m = x[1];
  }
  x[6] = simdXmmTemp();
  x[7] = simdXmmTemp();
  floatMaxCore(b, max, n, m, x[4], x[3], x[5], x[2], x[6], x[7]);
  simdWriteResult(b, r.d, x[5], !r.q);
}

// The even elements of Dm:Dn (n's first) into the low half of even, the
// odd ones into the low half of odd.
void evenOddOfPair(IrBlock* b, const Regs& r, u32 size, u32 even, u32 odd) {
  vmovq(b, even, r.n);
  vmovq(b, odd, r.m);
  vop(b, X86_PUNPCKLQDQ, even, even, odd);
  if (size == 0) {
    vopImm(b, X86_PSRLW, odd, even, 8);
    vop(b, X86_PACKUSWB, odd, odd, odd);
    vopImm(b, X86_PSLLW, even, even, 8);
    vopImm(b, X86_PSRLW, even, even, 8);
    vop(b, X86_PACKUSWB, even, even, even);
    return;
  }
  if (size == 1) {
    vopImm(b, X86_PSHUFLW, even, even, 216);
    vopImm(b, X86_PSHUFHW, even, even, 216);
  }
  vopImm(b, X86_PSHUFD, even, even, 216);
  vopImm(b, X86_PSRLDQ, odd, even, 8);
}

// VPMAX/VPMIN: the even and the odd elements of Dm:Dn.
void lowerSimdPairwiseMinMaxNative(GuestInsn* insn, IrBlock* b, u32 cls) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  if (size > 2) fatalInternalError();
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  evenOddOfPair(b, r, size, x0, x1);
  vop(b, cls, x0, x0, x1);
  vmovq(b, r.d, x0);
}

void lowerSimdPairwiseMinMaxUnsigned(GuestInsn* insn, IrBlock* b, bool max) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  if (size == 0) fatalInternalError();
  SizeClasses c = classesOf(size);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp(), x3 = simdXmmTemp();
  evenOddOfPair(b, r, size, x0, x1);
  vmov(b, x2, x0);
  vmov(b, x3, x1);
  vopRow(b, c.bias, x2, x2, c.biasRow);
  vopRow(b, c.bias, x3, x3, c.biasRow);
  vop(b, c.greater, x2, x2, x3);
  selectAfterMask(b, max, x2, x3, x0, x1, x2);
  vmovq(b, r.d, x2);
}

void lowerSimdPairwiseMinMaxByCompare(GuestInsn* insn, IrBlock* b, bool max, u32 greater) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  if (size == 1) fatalInternalError();
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp(), x3 = simdXmmTemp();
  evenOddOfPair(b, r, size, x2, x3);
  vop(b, greater, x0, x2, x3);
  selectAfterMask(b, max, x0, x1, x2, x3, x0);
  vmovq(b, r.d, x0);
}

void pairwiseFloat(GuestInsn* insn, IrBlock* b, bool max) {
  Regs r = regsOf(insn);
  u32 x[8];
  for (u32 i = 0; i < 8; i++) x[i] = simdXmmTemp();
  vmovq(b, x[1], r.n);
  vmovq(b, x[2], r.m);
  vop(b, X86_PUNPCKLQDQ, x[1], x[1], x[2]);
  vopImm(b, X86_PSHUFD, x[1], x[1], 216);
  vopImm(b, X86_PSRLDQ, x[2], x[1], 8);
  floatMaxCore(b, max, x[1], x[2], x[5], x[4], x[3], x[0], x[6], x[7]);
  vmovq(b, r.d, x[3]);
}

// Which routine of the integer maxima and minima (and the pairwise ones).
void integerMinMax(GuestInsn* insn, IrBlock* b, bool max, bool pairwise) {
  u32 size = simdSizeField(insn);
  bool u = simdUnsigned(insn);
  // SSE4.1 has the lanes SSE2 lacks: signed bytes, unsigned words, both
  // kinds of doublewords.
  static const u16 kSse41Min[2][3] = {{X86_PMINSB, 0, X86_PMINSD}, {0, X86_PMINUW, X86_PMINUD}};
  static const u16 kSse41Max[2][3] = {{X86_PMAXSB, 0, X86_PMAXSD}, {0, X86_PMAXUW, X86_PMAXUD}};
  u32 sse41 = size < 3 ? (max ? kSse41Max : kSse41Min)[u][size] : 0;
  if (sse41 && simdHostSse41()) {
    pairwise ? lowerSimdPairwiseMinMaxNative(insn, b, sse41) : lowerSimdMinMaxNative(insn, b, sse41);
    return;
  }
  if (size == 0 && !u) {
    if (pairwise)
      lowerSimdPairwiseMinMaxByCompare(insn, b, max, X86_PCMPGTB);
    else
      lowerSimdMinMaxByCompare(insn, b, max, X86_PCMPGTB);
  } else if (size == 0) {
    u32 cls = max ? X86_PMAXUB : X86_PMINUB;
    pairwise ? lowerSimdPairwiseMinMaxNative(insn, b, cls) : lowerSimdMinMaxNative(insn, b, cls);
  } else if (size == 1 && !u) {
    u32 cls = max ? X86_PMAXSW : X86_PMINSW;
    pairwise ? lowerSimdPairwiseMinMaxNative(insn, b, cls) : lowerSimdMinMaxNative(insn, b, cls);
  } else if (u) {
    pairwise ? lowerSimdPairwiseMinMaxUnsigned(insn, b, max) : lowerSimdMinMaxUnsigned(insn, b, max);
  } else {
    if (pairwise)
      lowerSimdPairwiseMinMaxByCompare(insn, b, max, X86_PCMPGTD);
    else
      lowerSimdMinMaxByCompare(insn, b, max, X86_PCMPGTD);
  }
}

// ---------------------------------------------------------------------------
// Compares.

void lowerVceqInteger(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  SizeClasses c = classesOf(simdSizeField(insn));
  u32 x0 = simdXmmTemp();
  if (r.q) {
    vmov(b, x0, r.n);
    vop(b, c.equal, x0, x0, r.m);
    vmov(b, r.d, x0);
    return;
  }
  u32 x1 = simdXmmTemp();
  vmovq(b, x0, r.n);
  vmovq(b, x1, r.m);
  vop(b, c.equal, x0, x0, x1);
  vmovq(b, r.d, x0);
}

void copyOperands(IrBlock* b, const Regs& r, u32 x0, u32 x1) {
  if (r.q) {
    vmov(b, x0, r.n);
    vmov(b, x1, r.m);
  } else {
    vmovq(b, x0, r.n);
    vmovq(b, x1, r.m);
  }
}

void lowerSimdVcgtReg(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  SizeClasses c = classesOf(simdSizeField(insn));
  bool u = simdUnsigned(insn);
  if (r.q && !u) {
    vop(b, c.greater, r.d, r.n, r.m);
    return;
  }
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  copyOperands(b, r, x0, x1);
  if (u) {
    vopRow(b, c.bias, x0, x0, c.biasRow);
    vopRow(b, c.bias, x1, x1, c.biasRow);
  }
  vop(b, c.greater, x0, x0, x1);
  simdWriteResult(b, r.d, x0, !r.q);
}

void lowerSimdVcgeReg(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  SizeClasses c = classesOf(size);
  bool u = simdUnsigned(insn);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (!u) {
    // n >= m is the complement of m > n.
    if (r.q) {
      vop(b, c.greater, x1, r.m, r.n);
      vopRow(b, X86_PXOR, r.d, x1, SimdConstAllOnes);
      return;
    }
    vmovq(b, x0, r.n);
    vmovq(b, x1, r.m);
    vop(b, c.greater, x1, x1, x0);
    vopRow(b, X86_PXOR, x1, x1, SimdConstAllOnes);
    vmovq(b, r.d, x1);
    return;
  }
  // Unsigned: n >= m where n is the maximum of the two (PMAXUB, or with
  // SSE4.1 PMAXUW and PMAXUD).
  static const u16 kMaxUnsigned[3] = {X86_PMAXUB, X86_PMAXUW, X86_PMAXUD};
  if (size == 0 || simdHostSse41()) {
    copyOperands(b, r, x0, x1);
    vop(b, kMaxUnsigned[size], x1, x1, x0);
    vop(b, c.equal, x0, x0, x1);
    simdWriteResult(b, r.d, x0, !r.q);
    return;
  }
  u32 x2 = simdXmmTemp();
  copyOperands(b, r, x0, x1);
  vopRow(b, c.bias, x0, x0, c.biasRow);
  vopRow(b, c.bias, x1, x1, c.biasRow);
  vop(b, c.greater, x2, x0, x1);
  vop(b, c.equal, x0, x0, x1);
  vop(b, X86_POR, x0, x0, x2);
  simdWriteResult(b, r.d, x0, !r.q);
}

// d <- (a p b) and both ordered.
void orderedCompare(IrBlock* b, u32 p, u32 a, u32 c, u32 d, u32 t) {
  vmov(b, t, a);
  vopImm2(b, X86_CMPPS, t, t, c, 7);
  vopImm2(b, X86_CMPPS, d, a, c, p);
  vop(b, X86_PAND, d, d, t);
}

void floatCompare(GuestInsn* insn, IrBlock* b, u32 p) {
  Regs r = regsOf(insn);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  if (r.q) {
    orderedCompare(b, p, r.n, r.m, r.d, x2);
    return;
  }
  vmovq(b, x0, r.n);
  vmovq(b, x1, r.m);
  orderedCompare(b, p, x0, x1, x0, x2);
  vmovq(b, r.d, x0);
}

void absoluteCompare(GuestInsn* insn, IrBlock* b, u32 p) {
  Regs r = regsOf(insn);
  const u8* magnitude = simdRow(SimdConstLaneMaxBySize, 2);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  if (r.q) {
    vmov(b, x1, r.m);
    vopRow(b, X86_ANDPS, x0, r.n, magnitude);
    vopRow(b, X86_ANDPS, x1, x1, magnitude);
    orderedCompare(b, p, x0, x1, r.d, x2);
    return;
  }
  vmovq(b, x0, r.n);
  vmovq(b, x1, r.m);
  vopRow(b, X86_ANDPS, x0, x0, magnitude);
  vopRow(b, X86_ANDPS, x1, x1, magnitude);
  orderedCompare(b, p, x0, x1, x0, x2);
  vmovq(b, r.d, x0);
}

// The compares against zero: 593 VCEQ, 592 VCGE, 591 VCGT, 594 VCLE, 595 VCLT.
void compareWithZero(GuestInsn* insn, IrBlock* b, u32 id) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = simdIsQ(insn, 0);
  SizeClasses c = classesOf(simdSizeField(insn));
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (!q) vmovq(b, x0, vm);
  if (simdFloat(insn)) {
    static const u8 kPredicate[5] = {6, 5, 0, 2, 1};  // by id - 591
    u32 p = kPredicate[id - 591];
    u32 x2 = simdXmmTemp();
    u32 t = x2;
    if (id == 592) t = simdXmmTemp();
    u32 z = q ? x0 : x1, s = q ? vm : x0, d = q ? vd : x0;
    vop(b, X86_XORPS, z, z, z);
    vmov(b, t, s);
    vopImm2(b, X86_CMPPS, t, t, z, 7);
    vopImm2(b, X86_CMPPS, d, s, z, p);
    vop(b, X86_PAND, d, d, t);
    if (!q) vmovq(b, vd, x0);
    return;
  }
  u32 result = x0;
  switch (id) {
    case 593:
      if (q) {
        vop(b, X86_PXOR, x0, x0, x0);
        vop(b, c.equal, vd, vm, x0);
      } else {
        vop(b, X86_PXOR, x1, x1, x1);
        vop(b, c.equal, x0, x0, x1);
      }
      break;
    case 592: {
      u32 x2 = simdXmmTemp();
      if (q) {
        vop(b, X86_PXOR, x0, x0, x0);
        vop(b, c.greater, x1, vm, x0);
        vop(b, c.equal, x2, vm, x0);
        vop(b, X86_POR, vd, x2, x1);
      } else {
        vop(b, X86_PXOR, x1, x1, x1);
        vmovq(b, x2, vm);
        vop(b, c.greater, x2, x2, x1);
        vop(b, c.equal, x0, x0, x1);
        vop(b, X86_POR, x0, x0, x2);
      }
      break;
    }
    case 591:
      if (q) {
        vop(b, X86_PXOR, x0, x0, x0);
        vop(b, c.greater, vd, vm, x0);
      } else {
        vop(b, X86_PXOR, x1, x1, x1);
        vop(b, c.greater, x0, x0, x1);
      }
      break;
    case 594:
      if (q) {
        vop(b, X86_PXOR, x0, x0, x0);
        vop(b, c.greater, vd, vm, x0);
        vop(b, X86_PCMPEQD, x0, x0, x0);
        vop(b, X86_PXOR, vd, vd, x0);
      } else {
        vop(b, X86_PXOR, x1, x1, x1);
        vop(b, c.greater, x0, x0, x1);
        vop(b, X86_PCMPEQD, x1, x1, x1);
        vop(b, X86_PXOR, x0, x0, x1);
      }
      break;
    default:
      if (q) {
        vop(b, X86_PXOR, x0, x0, x0);
        vop(b, c.greater, x0, x0, vm);
        vmov(b, vd, x0);
      } else {
        vop(b, X86_PXOR, x1, x1, x1);
        vop(b, c.greater, x1, x1, x0);
        result = x1;
      }
      break;
  }
  if (!q) vmovq(b, vd, result);
}

}  // namespace

void lowerSimdMinMaxCompare(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  // The float forms' lane guard: a denormal source raises IDC, a NaN one
  // in VMAX, VMIN, VPMAX and VPMIN only IOC for a signalling NaN where
  // MAXPS and MINPS signal on every NaN.
  bool minMax = id >= 498 && id <= 501;
  if (minMax || (id >= 493 && id <= 497) || (id >= 591 && id <= 595 && simdFloat(insn))) {
    Regs r = regsOf(insn);
    const u32 sources[2] = {r.n, r.m};  // the compares against zero have one source
    simdFloatGuardAll(&b, insn, sources, id >= 591 ? 1 : 2, !r.q, kGuardDenormal, minMax);
  }
  switch (id) {
    case 461: integerMinMax(insn, b, true, false); return;
    case 462: integerMinMax(insn, b, false, false); return;
    case 498: floatMinMax(insn, b, true); return;
    case 499: floatMinMax(insn, b, false); return;
    case 477: integerMinMax(insn, b, true, true); return;
    case 478: integerMinMax(insn, b, false, true); return;
    case 500: pairwiseFloat(insn, b, true); return;
    case 501: pairwiseFloat(insn, b, false); return;
    case 470: lowerVceqInteger(insn, b); return;
    case 451: lowerSimdVcgtReg(insn, b); return;
    case 452: lowerSimdVcgeReg(insn, b); return;
    case 493: floatCompare(insn, b, 0); return;
    case 494: floatCompare(insn, b, 5); return;
    case 495: floatCompare(insn, b, 6); return;
    case 496: absoluteCompare(insn, b, 5); return;
    case 497: absoluteCompare(insn, b, 6); return;
    case 591: case 592: case 593: case 594: case 595: compareWithZero(insn, b, id); return;
    default: fatalInternalError();
  }
}
