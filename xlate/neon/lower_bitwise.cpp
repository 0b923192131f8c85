// Bitwise and select lowering: VAND, VBIC, VORR, VORN, VEOR, the selects
// VBSL, VBIT and VBIF, VTST, and VORR and VBIC with a modified immediate.
// D forms work on MOVQ copies and store the result with MOVQ; Q forms work
// on the Q registers directly. VMOV (register) arrives here as VORR with
// equal sources.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace {

struct Regs {
  u32 d, n, m;
  bool q;
};

Regs regsOf(GuestInsn* insn) {
  return {simdOperand(insn, 0), simdOperand(insn, 1), simdOperand(insn, 2), simdIsQ(insn, 0)};
}

// VAND, VEOR: Dn goes to the temporary that becomes the destination when Dd
// is Dn.
void andOrEor(GuestInsn* insn, IrBlock* b, u32 cls) {
  Regs r = regsOf(insn);
  if (r.q) {
    if (cls == X86_PAND)
      vop(b, cls, r.d, r.n, r.m);
    else
      vop(b, cls, r.d, r.m, r.n);
    return;
  }
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  bool nFirst = r.d == r.n;
  vmovq(b, x0, nFirst ? r.n : r.m);
  vmovq(b, x1, nFirst ? r.m : r.n);
  vop(b, cls, x0, x0, x1);
  vmovq(b, r.d, x0);
}

void lowerVbicRegister(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  if (r.q) {
    vop(b, X86_PANDN, r.d, r.m, r.n);
    return;
  }
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  vmovq(b, x1, r.m);
  vmovq(b, x0, r.n);
  vop(b, X86_PANDN, x1, x1, x0);
  vmovq(b, r.d, x1);
}

void lowerSimdVorr(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  if (r.q) {
    vop(b, X86_POR, r.d, r.m, r.n);
    return;
  }
  u32 x0 = simdXmmTemp();
  vmovq(b, x0, r.n);
  if (r.m == r.n) {
    vop(b, X86_POR, x0, x0, x0);
    vmovq(b, r.d, x0);
    return;
  }
  u32 x1 = simdXmmTemp();
  vmovq(b, x1, r.m);
  if (r.d == r.n) {
    vop(b, X86_POR, x0, x0, x1);
    vmovq(b, r.d, x0);
  } else {
    vop(b, X86_POR, x1, x1, x0);
    vmovq(b, r.d, x1);
  }
}

void lowerSimdVorn(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (r.q) {
    vmov(b, x0, r.m);
    vop(b, X86_PCMPEQD, x1, x1, x1);
    vop(b, X86_PXOR, x0, x0, x1);
    vop(b, X86_POR, r.d, x0, r.n);
    return;
  }
  u32 x2 = simdXmmTemp();
  vmovq(b, x0, r.m);
  vop(b, X86_PCMPEQD, x1, x1, x1);
  vop(b, X86_PXOR, x0, x0, x1);
  vmovq(b, x2, r.n);
  vop(b, X86_POR, x0, x0, x2);
  vmovq(b, r.d, x0);
}

enum SelectKind : u32 { kVbsl, kVbit, kVbif };

void lowerSelect(GuestInsn* insn, IrBlock* b, u32 kind) {
  Regs r = regsOf(insn);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (r.q) {
    switch (kind) {
      case kVbsl:
        vop(b, X86_PAND, x0, r.d, r.n);
        vmov(b, x1, r.d);
        vop(b, X86_PANDN, x1, x1, r.m);
        vop(b, X86_POR, r.d, x1, x0);
        break;
      case kVbit:
        vmov(b, x1, r.m);
        vop(b, X86_PANDN, x1, x1, r.d);
        vop(b, X86_PAND, x0, r.n, r.m);
        vop(b, X86_POR, r.d, x1, x0);
        break;
      default:
        vop(b, X86_PAND, x1, r.d, r.m);
        vmov(b, x0, r.m);
        vop(b, X86_PANDN, x0, x0, r.n);
        vop(b, X86_POR, r.d, x1, x0);
        break;
    }
    return;
  }
  u32 x2 = simdXmmTemp();
  switch (kind) {
    case kVbsl:
      vmovq(b, x0, r.d);
      vmovq(b, x2, r.n);
      vmovq(b, x1, r.m);
      vop(b, X86_PAND, x2, x2, x0);
      vop(b, X86_PANDN, x0, x0, x1);
      vop(b, X86_POR, x2, x2, x0);
      vmovq(b, r.d, x2);
      break;
    case kVbit:
      vmovq(b, x2, r.m);
      vmovq(b, x0, r.d);
      vmovq(b, x1, r.n);
      vop(b, X86_PAND, x1, x1, x2);
      vop(b, X86_PANDN, x2, x2, x0);
      vop(b, X86_POR, x2, x2, x1);
      vmovq(b, r.d, x2);
      break;
    default:
      vmovq(b, x0, r.d);
      vmovq(b, x2, r.m);
      vmovq(b, x1, r.n);
      vop(b, X86_PAND, x0, x0, x2);
      vop(b, X86_PANDN, x2, x2, x1);
      vop(b, X86_POR, x0, x0, x2);
      vmovq(b, r.d, x0);
      break;
  }
}

void lowerSimdVtst(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  u32 size = simdSizeField(insn);
  u32 equal = size == 0 ? X86_PCMPEQB : size == 1 ? X86_PCMPEQW : X86_PCMPEQD;
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (r.q) {
    vmov(b, x1, r.n);
    vop(b, X86_PXOR, x0, x0, x0);
    vop(b, X86_PAND, x1, x1, r.m);
    vop(b, equal, x1, x1, x0);
    vop(b, X86_PCMPEQD, x0, x0, x0);
    vop(b, X86_PXOR, x1, x1, x0);
    vmov(b, r.d, x1);
    return;
  }
  vmovq(b, x0, r.n);
  vmovq(b, x1, r.m);
  vop(b, X86_PAND, x0, x0, x1);
  vop(b, X86_PXOR, x1, x1, x1);
  vop(b, equal, x0, x0, x1);
  vop(b, X86_PCMPEQD, x1, x1, x1);
  vop(b, X86_PXOR, x0, x0, x1);
  vmovq(b, r.d, x0);
}

// The 32-bit pattern v in every lane of x (a register idiom for 0 and all
// ones).
void splatImmediate(IrBlock* b, u32 x, u32 v, bool q) {
  if (v == 0) {
    vop(b, X86_PXOR, x, x, x);
  } else if (v == 0xFFFFFFFF) {
    vop(b, X86_PCMPEQD, x, x, x);
  } else {
    u32 g = simdGprTemp();
    gmovImm(b, g, v);
    movdToXmm(b, x, g);
    vopImm(b, X86_PSHUFD, x, x, q ? 0 : 240);
  }
}

void lowerVorrImmediate(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0);
  bool q = simdIsQ(insn, 0);
  u32 x0 = simdXmmTemp();
  if (q) {
    splatImmediate(b, x0, insn->imm0, true);
    vop(b, X86_POR, vd, vd, x0);
    return;
  }
  u32 x1 = simdXmmTemp();
  splatImmediate(b, x1, insn->imm0, false);
  vmovq(b, x0, vd);
  vop(b, X86_POR, x1, x1, x0);
  vmovq(b, vd, x1);
}

}  // namespace

void lowerSimdVbicImm(GuestInsn* insn, IrBlock* b) {
  u32 vd = simdOperand(insn, 0);
  bool q = simdIsQ(insn, 0);
  u32 x0 = simdXmmTemp();
  if (q) {
    splatImmediate(b, x0, ~insn->imm0, true);
    vop(b, X86_PAND, vd, vd, x0);
    return;
  }
  u32 x1 = simdXmmTemp();
  vmovq(b, x1, vd);
  splatImmediate(b, x0, ~insn->imm0, false);
  vop(b, X86_PAND, x0, x0, x1);
  vmovq(b, vd, x0);
}

void lowerSimdBitwiseSelect(GuestInsn* insn, IrBlock* b) {
  switch (simdArmId(insnOpcodeId(insn))) {
    case 439: andOrEor(insn, b, X86_PAND); return;
    case 440: lowerVbicRegister(insn, b); return;
    case 441: lowerSimdVorr(insn, b); return;
    case 442: lowerSimdVorn(insn, b); return;
    case 443: andOrEor(insn, b, X86_PXOR); return;
    case 444: lowerSelect(insn, b, kVbsl); return;
    case 445: lowerSelect(insn, b, kVbit); return;
    case 446: lowerSelect(insn, b, kVbif); return;
    case 469: lowerSimdVtst(insn, b); return;
    case 513: case 514: lowerVorrImmediate(insn, b); return;
    case 515: case 516: lowerSimdVbicImm(insn, b); return;
    default: fatalInternalError();
  }
}
