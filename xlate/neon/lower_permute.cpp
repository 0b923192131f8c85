// Permute and table-lookup lowering: VDUP (core register and scalar), VEXT,
// VREV64/32/16, VSWP, VTRN, VUZP, VZIP and the table lookups VTBL and VTBX,
// each a short run of SSE2/SSSE3 shuffles. No form calls a SimdHelper, sets
// QC or changes the host flags. The D or Q form is chosen by the width code
// of operand 0.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace {

const u16 kUnpackLow[4] = {X86_PUNPCKLBW, X86_PUNPCKLWD, X86_PUNPCKLDQ, X86_PUNPCKLDQ};
const u16 kUnpackHigh[4] = {X86_PUNPCKHBW, X86_PUNPCKHWD, X86_PUNPCKHDQ, X86_PUNPCKHDQ};

bool qForm(const GuestInsn* insn) { return simdIsQ(insn, 0); }

// r is Vd in the Q form, a new temporary (moved to Vd afterwards) in the D form.
u32 resultReg(const GuestInsn* insn, u32 vd) { return qForm(insn) ? vd : simdXmmTemp(); }
void finishResult(IrBlock* b, const GuestInsn* insn, u32 vd, u32 r) {
  if (!qForm(insn)) vmovq(b, vd, r);
}

void lowerVdupCore(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), rt = simdOperand(insn, 1);
  u32 t1 = simdXmmTemp();
  movdToXmm(b, t1, rt);
  u32 r = resultReg(insn, vd);
  switch (insn->imm0 & 3) {
    case 2: vopRow(b, X86_PSHUFB, r, t1, simdRow(SimdConstSplatByteRows, 0)); break;
    case 1: vopRow(b, X86_PSHUFB, r, t1, simdRow(SimdConstSplatWordRows, 0)); break;
    case 0: vopImm(b, X86_PSHUFD, r, t1, 0x00); break;
    default: fatalInternalError();
  }
  finishResult(b, insn, vd, r);
}

// VREV16 and VREV32/VREV64 by element size.
void lowerVrev32(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = qForm(insn);
  if (simdSizeField(insn) == 0) {
    u32 src = simdSourceCopy(b, vm, !q), r = resultReg(insn, vd);
    vopRow(b, X86_PSHUFB, r, src, SimdConstReverseBytesInDwords);
    finishResult(b, insn, vd, r);
  } else if (q) {
    u32 t1 = simdXmmTemp();
    vmov(b, t1, vm);
    vopImm(b, X86_PSHUFLW, t1, t1, 0xB1);
    vopImm(b, X86_PSHUFHW, vd, t1, 0xB1);
  } else {
    u32 t1 = simdXmmTemp();
    vmovq(b, t1, vm);
    vopImm(b, X86_PSHUFLW, t1, t1, 0xB1);
    vmovq(b, vd, t1);
  }
}

void lowerVrev16(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = qForm(insn);
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  if (q) vmov(b, t1, vm); else vmovq(b, t1, vm);
  vopImm(b, X86_PSLLW, t1, t1, 8);
  if (q) vmov(b, t2, vm); else vmovq(b, t2, vm);
  vopImm(b, X86_PSRLW, t2, t2, 8);
  vop(b, X86_POR, t1, t1, t2);
  if (q) vmov(b, vd, t1); else vmovq(b, vd, t1);
}

void lowerVswp(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  if (vd == vm) return;
  u32 t1 = simdXmmTemp();
  if (qForm(insn)) {
    vmov(b, t1, vd);
    vmov(b, vd, vm);
    vmov(b, vm, t1);
  } else {
    vmovq(b, t1, vd);
    vmovq(b, vd, vm);
    vmovq(b, vm, t1);
  }
}

void lowerVzip(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  u32 size = simdSizeField(insn);
  u32 t1 = simdXmmTemp();
  if (qForm(insn)) {
    vmov(b, t1, vd);
    vop(b, kUnpackLow[size], vd, vd, vm);
    vop(b, kUnpackHigh[size], t1, t1, vm);
    vmov(b, vm, t1);
    return;
  }
  u32 t2 = simdXmmTemp();
  vmovq(b, t1, vd);
  vmovq(b, t2, vm);
  vop(b, kUnpackLow[size], t1, t1, t2);
  vmovq(b, vd, t1);
  vop(b, X86_PUNPCKHQDQ, t1, t1, t1);
  vmovq(b, vm, t1);
}

// The indices of a VTBL/VTBX with one or two table registers, or of the
// first half of three or four, made into a PSHUFB control: every index
// above limit gets bit 7 (signed compare; indices of 0x80 and more have it).
u32 tableControl(IrBlock* b, u32 indices, const u8* limitRow) {
  u32 c = simdXmmTemp();
  vmov(b, c, indices);
  vopRow(b, X86_PCMPGTB, c, c, limitRow);
  vop(b, X86_POR, c, c, indices);
  return c;
}

// A PSHUFB control for VTBL, where an index past the table gives 0: the
// index plus 0x70 with unsigned saturation keeps bits 0-3 of an index below
// 16 and has bit 7 for every other. The bytes past an 8-byte or 24-byte
// table are the zeros of the MOVQ that loaded its last register.
u32 lookupControl(IrBlock* b, u32 indices) {
  u32 c = simdXmmTemp();
  vopRow(b, X86_PADDUSB, c, indices, SimdConstTableControlBias);
  return c;
}

// The looked-up bytes of VTBL (0 for an index out of range); for VTBX
// (keep not null) *keep becomes a control whose bit 7 marks the indices out
// of the table's range.
u32 tableLookup(GuestInsn* insn, IrBlock* b, u32* keep) {
  u32 len = insn->imm0 & 3;
  u32 dnCode = simdOperandCode(insn, 1), vm = simdOperand(insn, 2);
  u32 dn = simdOperandRegId(dnCode);
  if (len < 2) {
    u32 t1 = simdXmmTemp(), t3;
    vmovq(b, t1, vm);
    u32 t2 = keep ? tableControl(b, t1, simdRow(SimdConstTableIndexLimits, len)) : lookupControl(b, t1);
    t3 = simdXmmTemp();
    vmovq(b, t3, dn);
    if (len == 1) {
      vmovq(b, t1, simdOperandRegId(dnCode + 1));
      vop(b, X86_PUNPCKLQDQ, t3, t3, t1);
    }
    vop(b, X86_PSHUFB, t3, t3, t2);
    if (keep) *keep = t2;
    return t3;
  }
  u32 t1 = simdXmmTemp(), x = simdXmmTemp(), t3 = simdXmmTemp(), t4 = simdXmmTemp();
  vmovq(b, t1, dn);
  vmovq(b, x, simdOperandRegId(dnCode + 1));
  vop(b, X86_PUNPCKLQDQ, t1, t1, x);
  vmovq(b, t3, simdOperandRegId(dnCode + 2));
  if (len == 3) {
    vmovq(b, x, simdOperandRegId(dnCode + 3));
    vop(b, X86_PUNPCKLQDQ, t3, t3, x);
  }
  vmovq(b, t4, vm);
  u32 first = keep ? tableControl(b, t4, simdRow(SimdConstTableIndexLimits, 1)) : lookupControl(b, t4);
  vop(b, X86_PSHUFB, t1, t1, first);
  u32 u = simdXmmTemp();
  vopRow(b, X86_PSUBB, u, t4, SimdConstByteSixteen);
  // An index below 16 wraps to 0xF0 and more: its second control has bit 7.
  u32 second = keep ? tableControl(b, u, simdRow(SimdConstTableIndexLimits, len - 2)) : lookupControl(b, u);
  vop(b, X86_PSHUFB, t3, t3, second);
  vop(b, X86_POR, t1, t1, t3);
  if (keep) *keep = tableControl(b, t4, simdRow(SimdConstTableIndexLimits, len));
  return t1;
}

}  // namespace

void lowerSimdVtbl(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0);
  u32 r = tableLookup(insn, b, nullptr);
  vmovq(b, vd, r);
}

void lowerSimdVtbx(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0);
  u32 control;
  u32 r = tableLookup(insn, b, &control);
  u32 k = simdXmmTemp(), t = simdXmmTemp();
  vop(b, X86_PXOR, k, k, k);
  vop(b, X86_PCMPGTB, k, k, control);
  vmovq(b, t, vd);
  vop(b, X86_PAND, t, t, k);
  vop(b, X86_POR, r, r, t);
  vmovq(b, vd, r);
}

void lowerSimdVdupScalar(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), dm = simdOperand(insn, 1);
  u32 imm4 = insn->imm0 & 15;
  u32 t1 = simdXmmTemp();
  vmovq(b, t1, dm);
  u32 r = resultReg(insn, vd);
  if (imm4 & 1)
    vopRow(b, X86_PSHUFB, r, t1, simdRow(SimdConstSplatByteRows, imm4 >> 1));
  else if (imm4 & 2)
    vopRow(b, X86_PSHUFB, r, t1, simdRow(SimdConstSplatWordRows, imm4 >> 2));
  else if (imm4 & 4)
    vopImm(b, X86_PSHUFD, r, t1, (imm4 >> 3) ? 0x55 : 0x00);
  else
    fatalInternalError();
  finishResult(b, insn, vd, r);
}

void lowerSimdVext(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  u32 imm4 = insn->imm0 & 15;
  if (qForm(insn)) {
    vopImm2(b, X86_PALIGNR, vd, vm, vn, imm4);
    return;
  }
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  vmovq(b, t1, vm);
  vmovq(b, t2, vn);
  vop(b, X86_PUNPCKLQDQ, t2, t2, t1);
  vopImm(b, X86_PSRLDQ, t2, t2, imm4);
  vmovq(b, vd, t2);
}

void lowerSimdVrev64(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = qForm(insn);
  u32 size = simdSizeField(insn);
  if (size == 1 && q) {
    u32 t1 = simdXmmTemp();
    vmov(b, t1, vm);
    vopImm(b, X86_PSHUFLW, t1, t1, 0x1B);
    vopImm(b, X86_PSHUFHW, vd, t1, 0x1B);
    return;
  }
  u32 src = simdSourceCopy(b, vm, !q), r = resultReg(insn, vd);
  if (size == 0)
    vopRow(b, X86_PSHUFB, r, src, SimdConstReverseBytesInQwords);
  else if (size == 1)
    vopImm(b, X86_PSHUFLW, r, src, 0x1B);
  else
    vopImm(b, X86_PSHUFD, r, src, 0xB1);
  finishResult(b, insn, vd, r);
}

void lowerSimdVtrn(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  u32 size = simdSizeField(insn);
  u32 t1 = simdXmmTemp();
  if (!qForm(insn)) {
    u32 t2 = simdXmmTemp();
    vmovq(b, t1, vd);
    vmovq(b, t2, vm);
    vop(b, kUnpackLow[size], t1, t1, t2);
    if (size == 0) vopRow(b, X86_PSHUFB, t1, t1, SimdConstDeinterleave2Words);
    if (size == 1) vopImm(b, X86_PSHUFD, t1, t1, 0xD8);
    simdWriteHalves(b, t1, vd, vm);
    return;
  }
  if (size == 0) {
    vloadRow(b, t1, SimdConstDeinterleave2Bytes);
    vop(b, X86_PSHUFB, vd, vd, t1);
    vop(b, X86_PSHUFB, vm, vm, t1);
    vmov(b, t1, vd);
    vop(b, X86_PUNPCKLBW, vd, vd, vm);
    vop(b, X86_PUNPCKHBW, t1, t1, vm);
    vmov(b, vm, t1);
  } else if (size == 1) {
    u32 t2 = simdXmmTemp();
    vop(b, X86_PUNPCKLWD, t1, vd, vm);
    vopImm(b, X86_PSHUFD, t1, t1, 0xD8);
    vop(b, X86_PUNPCKHWD, t2, vd, vm);
    vopImm(b, X86_PSHUFD, t2, t2, 0xD8);
    vop(b, X86_PUNPCKLQDQ, vd, t1, t2);
    vop(b, X86_PUNPCKHQDQ, vm, t1, t2);
  } else {
    vopImm(b, X86_PSHUFD, vd, vd, 0xD8);
    vopImm(b, X86_PSHUFD, vm, vm, 0xD8);
    vmov(b, t1, vd);
    vop(b, X86_PUNPCKLDQ, vd, vd, vm);
    vop(b, X86_PUNPCKHDQ, t1, t1, vm);
    vmov(b, vm, t1);
  }
}

void lowerSimdVuzp(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  u32 size = simdSizeField(insn);
  if (qForm(insn)) {
    u32 t[2];
    const u32 src[2] = {vd, vm};
    for (u32 i = 0; i < 2; i++) {
      t[i] = simdXmmTemp();
      if (size == 0)
        vopRow(b, X86_PSHUFB, t[i], src[i], SimdConstDeinterleave2Bytes);
      else if (size == 1)
        vopRow(b, X86_PSHUFB, t[i], src[i], SimdConstDeinterleave2Words);
      else
        vopImm(b, X86_PSHUFD, t[i], src[i], 0xD8);
    }
    vop(b, X86_PUNPCKLQDQ, vd, t[0], t[1]);
    vop(b, X86_PUNPCKHQDQ, vm, t[0], t[1]);
    return;
  }
  u32 t1 = simdXmmTemp(), t2 = simdXmmTemp();
  vmovq(b, t1, vd);
  vmovq(b, t2, vm);
  vop(b, X86_PUNPCKLQDQ, t1, t1, t2);
  if (size == 0) {
    vopRow(b, X86_PSHUFB, t2, t1, SimdConstDeinterleave2Bytes);
  } else if (size == 1) {
    vopImm(b, X86_PSHUFLW, t1, t1, 0xD8);
    vopImm(b, X86_PSHUFHW, t1, t1, 0xD8);
    vopImm(b, X86_PSHUFD, t2, t1, 0xD8);
  } else {
    vopImm(b, X86_PSHUFD, t2, t1, 0xD8);
  }
  simdWritePair(b, t2, vd, vm);
}

void lowerSimdPermute(GuestInsn* insn, IrBlock* b) {
  switch (simdArmId(insnOpcodeId(insn))) {
    case 399: lowerVdupCore(insn, b); return;
    case 418: lowerSimdVext(insn, b); return;
    case 421: lowerSimdVtbl(insn, b); return;
    case 422: lowerSimdVtbx(insn, b); return;
    case 423: lowerSimdVdupScalar(insn, b); return;
    case 578: lowerSimdVrev64(insn, b); return;
    case 579: lowerVrev32(insn, b); return;
    case 580: lowerVrev16(insn, b); return;
    case 600: lowerVswp(insn, b); return;
    case 601: lowerSimdVtrn(insn, b); return;
    case 602: lowerSimdVuzp(insn, b); return;
    case 603: lowerVzip(insn, b); return;
    default: fatalInternalError();
  }
}
