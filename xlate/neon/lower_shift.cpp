// Shift lowering: the plain shifts by immediate (VSHR, VSRA, VRSHR, VRSRA,
// VSRI, VSLI, VSHL, VSHLL, VSHRN, VRSHRN) and the saturating ones (VQSHL,
// VQSHLU, VQSHRN, VQSHRUN, VQRSHRN, VQRSHRUN) in line; the shifts by
// register (VSHL, VRSHL, VQSHL, VQRSHL) in line for 64-bit lanes and for an
// amount register whose bytes all agree, else by a SimdHelper in a split
// block. x86 has no 8-bit lane shifts (16-bit shifts and masks stand in)
// and no 64-bit arithmetic right shift (built from a sign mask).
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"
#include "xlate/neon/simd_helpers.h"

namespace {

// Shift classes by lane width (index: 0 8-bit, which has none, 1 16, 2 32,
// 3 64).
const u16 kShiftLeft[4] = {X86_PSLLW, X86_PSLLW, X86_PSLLD, X86_PSLLQ};
// PSRLx and PSLLx give zero once the count reaches the lane width, and the register shifts below
// build on that for amounts that are out of range or of the wrong sign.
const u16 kShiftRightLogical[4] = {X86_PSRLW, X86_PSRLW, X86_PSRLD, X86_PSRLQ};
// The 64-bit entry is 0 because there is no such instruction to name, so callers must branch on es
// == 64 before indexing here, as shiftRightImm and shiftRightArithByCount do.
const u16 kShiftRightArith[4] = {X86_PSRAW, X86_PSRAW, X86_PSRAD, 0};

// Any width other than 8, 16 or 32 maps to index 3, so es has to be a valid lane size already.
u32 sizeIndex(u32 es) { return es == 8 ? 0 : es == 16 ? 1 : es == 32 ? 2 : 3; }

// Element size from L:imm6 (or imm6) v.
u32 elementSizeOf(u32 v) {
  // The highest set bit of v gives the size: 13 (0b0001101) yields 8 and 40 yields 32. Values
  // below 8 encode no shift and are fatal.
  if (v >= 64) return 64;
  if (v >= 32) return 32;
  if (v >= 16) return 16;
  if (v >= 8) return 8;
  fatalInternalError();
}

// A count in a fresh XMM temporary's low 64 bits.
const u8* shiftCountRow(u32 count) {
  // Only these counts have a constant row, and the position in this list is the row index, so the
  // two must stay in step. Callers ask for es, es - 1, or the fixed 1, 7, 8 and 9 of the byte
  // paths; another count is fatal at translation time.
  static const u8 kCounts[10] = {1, 7, 8, 9, 15, 16, 31, 32, 63, 64};
  for (u32 i = 0; i < 10; i++)
    if (kCounts[i] == count) return simdRow(SimdConstShiftCounts, i);
  fatalInternalError();
}

// ---------------------------------------------------------------------------
// Immediate shifts of a work register.

// The sign of x over each lane, in place.
void signMaskInPlace(IrBlock* b, u32 x, u32 es) {
  // The 16-bit and 32-bit cases rely on PSRAW and PSRAD treating a count beyond the lane as a full
  // sign fill.
  switch (es) {
    case 8:
      // Comparing with -1 marks the bytes that are zero or positive; the XOR inverts that into a
      // mask of the negative ones.
      vopRow(b, X86_PCMPGTB, x, x, SimdConstAllOnes);
      vopRow(b, X86_PXOR, x, x, SimdConstAllOnes);
      break;
    case 16: vopImm(b, X86_PSRAW, x, x, 16); break;
    case 32: vopImm(b, X86_PSRAD, x, x, 32); break;
    default: {
      // This is the 64-bit arithmetic shift of shiftRightImm with s = 64. PSRAD leaves a sign in
      // each doubleword, PSHUFD 245 copies the high doubleword's sign over both halves of its
      // lane, and PSRLQ by 64 clears x so that the OR keeps the sign alone.
      u32 t = simdXmmTemp();
      vmov(b, t, x);
      vopImm(b, X86_PSRAD, t, t, 32);
      vopImm(b, X86_PSHUFD, t, t, 245);
      vopImm(b, X86_PSLLQ, t, t, 0);
      vopImm(b, X86_PSRLQ, x, x, 64);
      vop(b, X86_POR, x, x, t);
      break;
    }
  }
}

// x <- x shifted left by s; 8-bit lanes by 16-bit shifts and a mask.
void shiftLeftImm(IrBlock* b, u32 dst, u32 x, u32 es, u32 s) {
  // For bytes the 16-bit shift carries the top bits of each low byte into its neighbour. With s =
  // 3 the low three bits of the high byte are foreign, and the mask row for s clears them. For
  // bytes s must stay within 0 to 7.
  vopImm(b, kShiftLeft[sizeIndex(es)], dst, x, s);
  if (es == 8) vopRow(b, X86_PAND, dst, dst, simdRow(SimdConstByteShlMasks, s));
}

// A mask of all ones shifted left by count within each lane.
void onesShiftedLeft(IrBlock* b, u32 m, u32 es, u32 count) {
  // Comparing a register with itself gives all ones whatever it held, so m may be a fresh
  // temporary. With es = 16 and count = 12 each lane becomes 0xF000.
  vop(b, X86_PCMPEQD, m, m, m);
  shiftLeftImm(b, m, m, es, count);
}

// x >> s, arithmetic or logical.
void shiftRightImm(IrBlock* b, u32 x, u32 es, u32 s, bool isSigned) {
  if (es == 8) {
    if (isSigned) {
      if (s < 8) {
        // Each byte is shifted at the top of a word, where PSRAW sees its real sign bit. x handles
        // the low bytes, moved up by 8 first, and t the high bytes, already in place. With s = 3
        // the byte 0x90 becomes 0x9000, then 0xFFF2 after a shift by 11, and its low byte 0xF2 is
        // -112 / 8 = -14.
        u32 t = simdXmmTemp();
        vmov(b, t, x);
        vopImm(b, X86_PSLLW, x, x, 8);
        vopImm(b, X86_PSRAW, x, x, s + 8);
        vopImm(b, X86_PSLLW, x, x, 8);
        // Clears the upper byte of each word, so that the high-byte results in t can be ORed in.
        vopImm(b, X86_PSRLW, x, x, 8);
        vopImm(b, X86_PSRAW, t, t, s + 8);
        vopImm(b, X86_PSLLW, t, t, 8);
        vop(b, X86_POR, x, x, t);
      } else {
        // A shift by the full 8 bits leaves just the sign: 0xFF for negative bytes, 0 for the
        // others.
        vopRow(b, X86_PCMPGTB, x, x, SimdConstAllOnes);
        vopRow(b, X86_PXOR, x, x, SimdConstAllOnes);
      }
    } else if (s < 8) {
      // The word shift lets bits of the high byte fall into the low byte; the mask row for s
      // removes them.
      vopImm(b, X86_PSRLW, x, x, s);
      vopRow(b, X86_PAND, x, x, simdRow(SimdConstByteShrMasks, s));
    } else {
      vop(b, X86_PXOR, x, x, x);
    }
    return;
  }
  if (es < 64) {
    // s may equal es here, since a right shift by immediate reaches the lane width: the logical
    // forms then give zero and the arithmetic ones the sign.
    vopImm(b, isSigned ? kShiftRightArith[sizeIndex(es)] : kShiftRightLogical[sizeIndex(es)], x, x, s);
    return;
  }
  if (isSigned) {
    // The sign fill is moved up by 64 - s and ORed over the zeros that PSRLQ brings in. At s = 64
    // the fill stays whole and PSRLQ yields zero, so the result is the pure sign.
    u32 t = simdXmmTemp();
    vmov(b, t, x);
    vopImm(b, X86_PSRAD, t, t, 32);
    vopImm(b, X86_PSHUFD, t, t, 245);
    vopImm(b, X86_PSLLQ, t, t, 64 - s);
    vopImm(b, X86_PSRLQ, x, x, s);
    vop(b, X86_POR, x, x, t);
  } else if (s < 64) {
    vopImm(b, X86_PSRLQ, x, x, s);
  } else {
    vop(b, X86_PXOR, x, x, x);
  }
}

// x >> s rounded: the shift plus bit s - 1 of the element.
void roundingShiftRightImm(IrBlock* b, u32 x, u32 es, u32 s, bool isSigned) {
  if (es == 8 && isSigned) {
    // With only bit s - 1 of each byte left, the word shift can't carry anything across a byte
    // border, and r holds 0 or 1 per byte. It must be taken before x is shifted. At s = 8 a
    // negative byte gives -1 + 1 = 0.
    u32 r = simdXmmTemp();
    vmov(b, r, x);
    vopRow(b, X86_PAND, r, r, simdRow(SimdConstByteBitRows, s - 1));
    vopImm(b, X86_PSRLW, r, r, s - 1);
    shiftRightImm(b, x, 8, s, true);
    vop(b, X86_PADDB, x, x, r);
    return;
  }
  if ((es == 8 || es == 16) && !isSigned) {
    // PAVG computes (a + 0 + 1) >> 1 with an extra bit of precision, so shifting by s - 1 first
    // and averaging with zero does the last step and the rounding together. For 0xFF and s = 1 it
    // gives (255 + 1) >> 1 = 128 without overflow.
    u32 z = simdXmmTemp();
    vop(b, X86_PXOR, z, z, z);
    if (s > 1) {
      vopImm(b, X86_PSRLW, x, x, s - 1);
      if (es == 8) vopRow(b, X86_PAND, x, x, simdRow(SimdConstByteShrMasks, s - 1));
    }
    vop(b, es == 8 ? X86_PAVGB : X86_PAVGW, x, x, z);
    return;
  }
  u32 k = sizeIndex(es);
  // The left shift by es - s brings bit s - 1 to the top of the lane and drops the bits above it;
  // the logical shift by es - 1 then leaves it as 0 or 1. For es = 32 and s = 4, bit 3 goes to bit
  // 31 and down to bit 0. s must be at least 1.
  u32 r = simdXmmTemp();
  vmov(b, r, x);
  vopImm(b, kShiftLeft[k], r, r, es - s);
  vopImm(b, kShiftRightLogical[k], r, r, es - 1);
  shiftRightImm(b, x, es, s, isSigned);
  vop(b, kSimdAddBySize[k], x, x, r);
}

// A decoded immediate: lane width in bits and shift count.
struct ImmShift {
  u32 es, s;
};
// Right shifts are encoded as 2 * es - v, so counts run from 1 to es and never reach zero: v = 13
// is a byte shift by 3, v = 8 one by 8, v = 64 a 64-bit shift by 64.
ImmShift rightShiftOf(u32 v) {
  u32 es = elementSizeOf(v);
  return {es, es < 64 ? 2 * es - v : 128 - v};
}
// Left shifts are encoded as es + s, so s runs from 0 to es - 1: v = 13 is a byte shift by 5.
ImmShift leftShiftOf(u32 v) {
  u32 es = elementSizeOf(v);
  return {es, v - es};
}

struct Regs {
  u32 d, m;
  bool q;  // d is a Q register
};
Regs regsOf(GuestInsn* insn) { return {simdOperand(insn, 0), simdOperand(insn, 1), simdIsQ(insn, 0)}; }

// Gives the caller a temporary it may overwrite, which keeps the source register intact and lets d
// and m be the same register.
u32 copyOf(IrBlock* b, u32 reg, bool q) {
  u32 x = simdXmmTemp();
  if (q) vmov(b, x, reg); else vmovq(b, x, reg);
  return x;
}

void lowerRightShift(GuestInsn* insn, IrBlock* b, bool rounding, bool accumulate) {
  Regs r = regsOf(insn);
  ImmShift sh = rightShiftOf(insn->imm0 & 0x7F);
  bool isSigned = !simdUnsigned(insn);
  u32 acc = 0;
  // The D form adds in a copy of d and writes back 64 bits with vmovq, so the full-width add never
  // works on the register itself.
  if (accumulate && !r.q) acc = copyOf(b, r.d, false);
  u32 x = copyOf(b, r.m, r.q);
  if (rounding)
    roundingShiftRightImm(b, x, sh.es, sh.s, isSigned);
  else
    shiftRightImm(b, x, sh.es, sh.s, isSigned);
  u32 add = kSimdAddBySize[sizeIndex(sh.es)];
  if (!accumulate) {
    simdWriteResult(b, r.d, x, !r.q);
  } else if (r.q) {
    // x was computed from a copy of m, so adding straight into d is correct even when d and m are
    // the same register.
    vop(b, add, r.d, r.d, x);
  } else {
    vop(b, add, acc, acc, x);
    vmovq(b, r.d, acc);
  }
}

// VSRI (insert = right) and VSLI: the shifted source merged under a keep
// mask of d.
void lowerShiftInsert(GuestInsn* insn, IrBlock* b, bool right) {
  Regs r = regsOf(insn);
  u32 v = insn->imm0 & 0x7F;
  ImmShift sh = right ? rightShiftOf(v) : leftShiftOf(v);
  u32 k = sizeIndex(sh.es);
  // For Q the merge happens in d itself and dCopy stays 0, unused. x is copied from m before d is
  // changed, which matters when the two are the same.
  u32 dCopy = r.q ? 0 : copyOf(b, r.d, false);
  u32 x = copyOf(b, r.m, r.q);
  if (right)
    shiftRightImm(b, x, sh.es, sh.s, false);
  else
    shiftLeftImm(b, x, x, sh.es, sh.s);
  u32 target = r.q ? r.d : dCopy;
  if (sh.es == 8) {
    // The keep mask covers the bits the shift left empty: the high s bits of each byte for VSRI,
    // the low s bits for VSLI.
    vopRow(b, X86_PAND, target, target,
           simdRow(right ? SimdConstByteHighBitMasks : SimdConstByteLowBitMasks, sh.s));
  } else {
    // All ones shifted by es - s the opposite way leave s bits set. With es = 16 and s = 4, VSRI
    // keeps 0xF000 of d and VSLI keeps 0x000F. VSRI by the full width keeps all of d, and VSLI by
    // 0 shifts the mask out entirely and keeps none.
    u32 keep = simdXmmTemp();
    vop(b, X86_PCMPEQD, keep, keep, keep);
    vopImm(b, right ? kShiftLeft[k] : kShiftRightLogical[k], keep, keep, sh.es - sh.s);
    vop(b, X86_PAND, target, target, keep);
  }
  vop(b, X86_POR, target, target, x);
  if (!r.q) vmovq(b, r.d, target);
}

void lowerVshlImmediate(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  ImmShift sh = leftShiftOf(insn->imm0 & 0x7F);
  if (r.q) {
    // The Q form writes d directly from m; the D form goes through a temporary so that only vmovq
    // touches d.
    shiftLeftImm(b, r.d, r.m, sh.es, sh.s);
    return;
  }
  u32 x = copyOf(b, r.m, false);
  shiftLeftImm(b, x, x, sh.es, sh.s);
  vmovq(b, r.d, x);
}

// Narrowing: result size and shift from imm6.
ImmShift narrowShiftOf(u32 imm6) {
  // r is the width of the result; the source lanes are 2 * r bits. imm6 = 13 gives r = 8 and a
  // shift of 3, and counts run from 1 to r. Below 8 there is no narrowing shift and translation
  // stops.
  u32 r = imm6 >= 32 ? 32 : imm6 >= 16 ? 16 : imm6 >= 8 ? 8 : 0;
  if (!r) fatalInternalError();
  return {r, 2 * r - imm6};
}

void lowerVshrn(GuestInsn* insn, IrBlock* b) {
  u32 d = simdOperand(insn, 0), m = simdOperand(insn, 1);
  ImmShift sh = narrowShiftOf(insn->imm0 & 63);
  u32 x0 = simdXmmTemp();
  vmov(b, x0, m);
  if (sh.es == 8) {
    u32 x1 = simdXmmTemp();
    // Moves bits s to s + 7 to the top of the word, so that the next shift drops everything above
    // them. For 0x1234 and s = 3: 0x4680, then 0x46, the low byte of 0x246. Each word is then at
    // most 255, so PACKUSWB has nothing to clamp.
    if (sh.s < 8) vopImm(b, X86_PSLLW, x0, x0, 8 - sh.s);
    vopImm(b, X86_PSRLW, x0, x0, 8);
    vop(b, X86_PACKUSWB, x0, x0, x1);
  } else if (sh.es == 16) {
    // The shuffles gather the low word of each doubleword (words 0, 2, 4, 6) into the low 64 bits.
    // This truncates, where PACKSSDW would saturate.
    vopImm(b, X86_PSRLD, x0, x0, sh.s);
    vopImm(b, X86_PSHUFLW, x0, x0, 8);
    vopImm(b, X86_PSHUFHW, x0, x0, 8);
    vopImm(b, X86_PSHUFD, x0, x0, 8);
  } else {
    // PSHUFD with 8 puts doublewords 0 and 2, the low halves of the two lanes, side by side at the
    // bottom.
    vopImm(b, X86_PSRLQ, x0, x0, sh.s);
    vopImm(b, X86_PSHUFD, x0, x0, 8);
  }
  simdWriteNarrowed(b, d, x0);
}

}  // namespace

void lowerSimdVshr(GuestInsn* insn, IrBlock* b) { lowerRightShift(insn, b, false, false); }
void lowerSimdVrshr(GuestInsn* insn, IrBlock* b) { lowerRightShift(insn, b, true, false); }
void lowerSimdVsra(GuestInsn* insn, IrBlock* b) { lowerRightShift(insn, b, false, true); }
void lowerSimdVrsra(GuestInsn* insn, IrBlock* b) { lowerRightShift(insn, b, true, true); }
void lowerSimdVsri(GuestInsn* insn, IrBlock* b) { lowerShiftInsert(insn, b, true); }
void lowerSimdVsli(GuestInsn* insn, IrBlock* b) { lowerShiftInsert(insn, b, false); }
void lowerSimdVshlImm(GuestInsn* insn, IrBlock* b) { lowerVshlImmediate(insn, b); }

void lowerSimdVshll(GuestInsn* insn, IrBlock* b) {
  u32 d = simdOperand(insn, 0), m = simdOperand(insn, 1);
  // Id 607 is the form that shifts by exactly the element size, which the imm6 encoding can't
  // express; its immediate holds the size field instead.
  bool maximum = simdArmId(insnOpcodeId(insn)) == 607;
  u32 es, s;
  if (maximum) {
    es = 8u << (insn->imm0 & 3);
    s = es;
  } else {
    u32 imm6 = insn->imm0 & 63;
    es = elementSizeOf(imm6);
    // The result lanes are twice es wide, so a 64-bit source has nothing to widen into. The limit
    // also keeps the index k + 1 below within the table.
    if (es > 32) fatalInternalError();
    s = imm6 - es;
  }
  u32 k = sizeIndex(es);
  u32 x0 = simdXmmTemp();
  vmovq(b, x0, m);
  u32 wide = x0;
  // A true return means x0 already holds the widened lanes. The maximum form can always widen as
  // unsigned, because a shift by es pushes all the extension bits out.
  if (simdWidenLowSse41(b, x0, x0, k, maximum || simdUnsigned(insn))) {
    // PMOVZX or PMOVSX in place.
  } else if (maximum || simdUnsigned(insn)) {
    vopRow(b, kSimdUnpackLowBySize[k], x0, x0, SimdConstZero);
  } else if (es < 32) {
    // Unpacking into w puts each element in the upper half of its wide lane, and the arithmetic
    // shift by es brings it down with its sign. What w held before ends up in the lower halves and
    // is shifted out, so w needs no clearing.
    u32 w = simdXmmTemp();
    vop(b, kSimdUnpackLowBySize[k], w, w, x0);
    vopImm(b, es == 8 ? X86_PSRAW : X86_PSRAD, w, w, es);
    wide = w;
  } else {
    // Without a 64-bit arithmetic shift, the sign is made apart. w holds each element in the upper
    // half above a zero; v turns that into a sign fill in the upper half, and w shifted down by 32
    // supplies the value. Here w must start at zero, or the lower half of v could pick up stray
    // bits.
    u32 w = simdXmmTemp(), v = simdXmmTemp();
    vop(b, X86_PXOR, w, w, w);
    vop(b, X86_PUNPCKLDQ, w, w, x0);
    vmov(b, v, w);
    vopImm(b, X86_PSRAD, v, v, 31);
    vopImm(b, X86_PSRLQ, w, w, 32);
    vop(b, X86_POR, v, v, w);
    wide = v;
  }
  if (s > 0) vopImm(b, kShiftLeft[k + 1], wide, wide, s);
  vmov(b, d, wide);
}

void lowerSimdVrshrn(GuestInsn* insn, IrBlock* b) {
  u32 d = simdOperand(insn, 0), m = simdOperand(insn, 1);
  ImmShift sh = narrowShiftOf(insn->imm0 & 63);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  vmov(b, x0, m);
  if (sh.es == 8) {
    vop(b, X86_PXOR, x1, x1, x1);
    // Shifts by s - 1 and lets PAVGW with zero do the last bit and the rounding, as in
    // roundingShiftRightImm.
    if (sh.s > 1) vopImm(b, X86_PSRLW, x0, x0, sh.s - 1);
    vop(b, X86_PAVGW, x0, x0, x1);
    // The narrowing has to truncate, but PACKUSWB clamps words outside 0 to 255, so the upper
    // bytes are cleared first: 0x0246 must give 0x46, not 0xFF.
    vopRow(b, X86_PAND, x0, x0, SimdConstWordLowByteMask);
    vop(b, X86_PACKUSWB, x0, x0, x1);
  } else if (sh.es == 16) {
    // x1 becomes bit s - 1 of each lane, moved to the top and then down to bit 0, and is added
    // after the shift. Shuffle value 136 picks elements 0 and 2 and repeats them, which packs the
    // low halves into the low 64 bits.
    vmov(b, x1, x0);
    vopImm(b, X86_PSLLD, x1, x1, 32 - sh.s);
    vopImm(b, X86_PSRLD, x1, x1, 31);
    vopImm(b, X86_PSRLD, x0, x0, sh.s);
    vop(b, X86_PADDD, x0, x0, x1);
    vopImm(b, X86_PSHUFLW, x0, x0, 136);
    vopImm(b, X86_PSHUFHW, x0, x0, 136);
    vopImm(b, X86_PSHUFD, x0, x0, 136);
  } else {
    // The same rounding for 64-bit lanes, with the low doublewords of both lanes packed by the
    // shuffle.
    u32 x2 = simdXmmTemp();
    vmov(b, x2, x0);
    vopImm(b, X86_PSLLQ, x2, x2, 64 - sh.s);
    vopImm(b, X86_PSRLQ, x2, x2, 63);
    vopImm(b, X86_PSRLQ, x0, x0, sh.s);
    vop(b, X86_PADDQ, x0, x0, x2);
    vopImm(b, X86_PSHUFD, x0, x0, 136);
  }
  simdWriteNarrowed(b, d, x0);
}

// ---------------------------------------------------------------------------
// Saturating shifts by immediate.

void lowerSimdVqshlImm(GuestInsn* insn, IrBlock* b) {
  Regs r = regsOf(insn);
  u32 imm = insn->imm0;
  ImmShift sh = leftShiftOf(imm & 0x7F);
  u32 op = (imm >> 7) & 1, u = simdUnsigned(insn);
  u32 es = sh.es, s = sh.s, k = sizeIndex(es);
  // VQSHLU has an opcode id of its own (its decode rows mark no U bit, whose
  // value the encoding fixes).
  bool shlu = simdArmId(insnOpcodeId(insn)) == 526;
  if (shlu) u = 1;
  simdMaterializeFlags(b, insn);
  // A shift by zero can't saturate and is a plain move. VQSHLU is excluded because it must still
  // turn negative lanes into 0 and set QC.
  if (s == 0 && !shlu) {
    if (r.q) vmov(b, r.d, r.m); else vmovq(b, r.d, r.m);
    return;
  }
  u32 x0 = copyOf(b, r.m, r.q);
  u32 g0 = simdGprTemp();
  u32 satMask;
  // Lanes equal over 64 bits: both doubleword halves matched.
  auto equal64 = [&](u32 mask) {
    // PSHUFD 177 swaps the two doublewords of each 64-bit lane; the AND leaves ones just where
    // both halves compared equal.
    u32 t = simdXmmTemp();
    vopImm(b, X86_PSHUFD, t, mask, 177);
    vop(b, X86_PAND, mask, mask, t);
  };
  if (!u) {
    // A signed value fits when its top s + 1 bits all equal its sign. m selects those bits, and
    // the sign fill and the value are compared under it. For bytes and s = 2, m is 0xE0: 31 (0x1F)
    // passes and becomes 124, while 32 (0x20) fails and becomes 127.
    u32 a = simdXmmTemp(), v = simdXmmTemp(), m = simdXmmTemp(), kk = simdXmmTemp();
    vmov(b, a, x0);
    signMaskInPlace(b, x0, es);
    vmov(b, v, x0);
    if (es == 8) {
      vop(b, X86_PCMPEQD, m, m, m);
      vopImm(b, X86_PSLLW, m, m, 7 - s);
      vopRow(b, X86_PAND, m, m, simdRow(SimdConstByteShlMasks, 7 - s));
    } else {
      onesShiftedLeft(b, m, es, es - 1 - s);
    }
    vop(b, X86_PAND, x0, x0, m);
    vop(b, X86_PAND, m, m, a);
    vop(b, kSimdCompareEqualBySize[k], kk, x0, m);
    if (es == 64) equal64(kk);
    shiftLeftImm(b, a, a, es, s);
    vop(b, X86_PAND, a, a, kk);
    // kk turns from "fits" into "saturated" here; the AND with the shifted value above needs the
    // first sense, the steps below and QC the second.
    vopRow(b, X86_PXOR, kk, kk, SimdConstAllOnes);
    // The sign fill XORed with the lane maximum gives the limit on the right side: 0 becomes
    // 0x7F.., all ones becomes 0x80...
    vopRow(b, X86_PXOR, v, v, simdRow(SimdConstLaneMaxBySize, k));
    vop(b, X86_PAND, v, v, kk);
    vop(b, X86_POR, v, v, a);
    simdWriteResult(b, r.d, v, !r.q);
    satMask = kk;
  } else if (op == 1) {
    // An unsigned value overflows when any of its top s bits is set. With bytes and s = 4, 0x1F
    // has 0x10 under the mask, so the inverted compare is all ones and the OR forces 0xFF.
    u32 m = simdXmmTemp(), z = simdXmmTemp();
    onesShiftedLeft(b, m, es, es - s);
    vop(b, X86_PAND, m, m, x0);
    vop(b, X86_PXOR, z, z, z);
    vop(b, kSimdCompareEqualBySize[k], z, z, m);
    if (es == 64) equal64(z);
    shiftLeftImm(b, x0, x0, es, s);
    vopRow(b, X86_PXOR, z, z, SimdConstAllOnes);
    vop(b, X86_POR, x0, x0, z);
    simdWriteResult(b, r.d, x0, !r.q);
    satMask = z;
  } else {
    u32 a = simdXmmTemp();
    vmov(b, a, x0);
    signMaskInPlace(b, x0, es);
    // With no shift the negative lanes are the saturated ones, so the sign mask serves both for QC
    // and, through PANDN, to zero them.
    if (s == 0) {
      satMask = simdXmmTemp();
      vmov(b, satMask, x0);
      vop(b, X86_PANDN, x0, x0, a);
    } else {
      // Overflowing lanes are first forced to all ones, then PANDN with the sign fill zeroes the
      // negative ones. As s is at least 1, the tested bits include the sign bit, so m marks
      // negative lanes as saturated too.
      u32 m = simdXmmTemp(), z = simdXmmTemp();
      onesShiftedLeft(b, m, es, es - s);
      vop(b, X86_PAND, m, m, a);
      vop(b, X86_PXOR, z, z, z);
      vop(b, kSimdCompareEqualBySize[k], m, m, z);
      if (es == 64) equal64(m);
      vopRow(b, X86_PXOR, m, m, SimdConstAllOnes);
      shiftLeftImm(b, a, a, es, s);
      vop(b, X86_POR, a, a, m);
      vop(b, X86_PANDN, x0, x0, a);
      satMask = m;
    }
    simdWriteResult(b, r.d, x0, !r.q);
  }
  // pmovmskb gathers a bit per mask byte, so g0 is nonzero as soon as one lane saturated.
  pmovmskb(b, g0, satMask);
  simdOrIntoQc(b, g0);
}

namespace {

// Names source and result signedness: signed to signed, unsigned to unsigned, and signed source
// clamped to an unsigned result.
enum NarrowVariant : u32 { kNarrowSigned, kNarrowUnsigned, kNarrowSignedToUnsigned };

NarrowVariant narrowVariantOf(const GuestInsn* insn) {
  u32 w = insn->word;
  // The U bit sits at bit 24 of an ARM word and at bit 28 of a Thumb one, while op is bit 8 in
  // both.
  u32 u = (w >> (simdIsArmId(insnOpcodeId(insn)) ? 24 : 28)) & 1, op = (w >> 8) & 1;
  if (!u) return kNarrowSigned;
  return op ? kNarrowUnsigned : kNarrowSignedToUnsigned;
}

// The saturating narrows of X0 (2r-bit lanes) into d, with QC.
void narrowSaturating(GuestInsn* insn, IrBlock* b, u32 d, u32 x0, u32 r, NarrowVariant variant) {
  u32 g0 = simdGprTemp();
  u32 mask;
  if (variant == kNarrowSigned && r < 32) {
    // The pack instruction does the clamping. To find out whether it did, the result is
    // sign-extended back to full width and compared with the original in x1; a difference in any
    // doubleword means saturation.
    u32 x1 = simdXmmTemp(), x2 = simdXmmTemp();
    vmov(b, x1, x0);
    vop(b, r == 8 ? X86_PACKSSWB : X86_PACKSSDW, x0, x0, x1);
    simdWriteNarrowed(b, d, x0);
    vmovq(b, x2, x0);
    if (r == 8) {
      vopRow(b, X86_PCMPGTB, x0, x0, SimdConstAllOnes);
      vopRow(b, X86_PXOR, x0, x0, SimdConstAllOnes);
      vop(b, X86_PUNPCKLBW, x2, x2, x0);
    } else {
      vopImm(b, X86_PSRAW, x0, x0, 16);
      vop(b, X86_PUNPCKLWD, x2, x2, x0);
    }
    vop(b, X86_PCMPEQD, x1, x1, x2);
    vopRow(b, X86_PXOR, x1, x1, SimdConstAllOnes);
    mask = x1;
  } else if (variant == kNarrowSigned) {
    // No pack instruction narrows 64-bit lanes, so the test is made by hand: a value fits when its
    // high doubleword equals the sign fill of its low one. For 0x00000000_80000000 the fill is all
    // ones and the high half is 0, so the lane becomes 0x7FFFFFFF.
    u32 y = simdXmmTemp(), e = simdXmmTemp(), h = simdXmmTemp();
    vmov(b, y, x0);
    vopImm(b, X86_PSHUFD, x0, x0, 160);
    vopImm(b, X86_PSRAD, e, x0, 31);
    vop(b, X86_PCMPEQD, e, e, y);
    vopImm(b, X86_PSHUFD, h, y, 245);
    vopImm(b, X86_PSRAD, h, h, 31);
    vop(b, X86_PAND, x0, x0, e);
    vopRow(b, X86_PXOR, e, e, SimdConstAllOnes);
    vopRow(b, X86_PXOR, h, h, simdRow(SimdConstLaneMaxBySize, 2));
    vop(b, X86_PAND, h, h, e);
    vop(b, X86_POR, x0, x0, h);
    // The compare is meaningful in the odd doublewords alone, so the result is taken from
    // doublewords 1 and 3.
    vopImm(b, X86_PSHUFD, x0, x0, 13);
    simdWriteNarrowed(b, d, x0);
    // Copies the odd doublewords over the even ones, whose compare results mean nothing and would
    // otherwise set QC.
    vopImm(b, X86_PSHUFD, e, e, 245);
    mask = e;
  } else if (variant == kNarrowUnsigned) {
    static const u8* const kLow[3] = {SimdConstWordLowByteMask, SimdConstDwordLowWordMask,
                                      SimdConstQwordLowDwordMask};
    static const u8* const kHigh[3] = {SimdConstWordHighByteMask, SimdConstDwordHighWordMask,
                                       SimdConstQwordHighDwordMask};
    u32 k = sizeIndex(r);
    // l keeps the low halves and h tests the high halves for zero. The low halves of h are zero,
    // so they always compare equal and leave no bits after the inversion.
    u32 l = simdXmmTemp(), h = simdXmmTemp();
    vmov(b, l, x0);
    vmov(b, h, l);
    vopRow(b, X86_PAND, l, l, kLow[k]);
    vopRow(b, X86_PAND, h, h, kHigh[k]);
    vopRow(b, kSimdCompareEqualBySize[k], h, h, SimdConstZero);
    vopRow(b, X86_PXOR, h, h, SimdConstAllOnes);
    // Moves each "high half not zero" mask down onto the low half, where the OR turns the result
    // into all ones. The values in l then fit the narrow lane, so PACKUSWB does not clamp them
    // again.
    vopImm(b, X86_PSRLDQ, h, h, r / 8);
    vop(b, X86_POR, l, l, h);
    if (r == 8)
      vop(b, X86_PACKUSWB, l, l, l);
    else if (r == 16)
      vopRow(b, X86_PSHUFB, l, l, SimdConstDeinterleave2Words);
    else
      vopImm(b, X86_PSHUFD, l, l, 8);
    simdWriteNarrowed(b, d, l);
    mask = h;
  } else if (r == 8) {
    // PACKUSWB reads signed words and clamps them to 0 to 255. Zero-extending the result and
    // comparing it with the original in x1 shows which lanes changed.
    u32 x1 = simdXmmTemp();
    vmov(b, x1, x0);
    vop(b, X86_PACKUSWB, x0, x0, x1);
    simdWriteNarrowed(b, d, x0);
    vopRow(b, X86_PUNPCKLBW, x0, x0, SimdConstZero);
    vop(b, X86_PCMPEQD, x1, x1, x0);
    vopRow(b, X86_PXOR, x1, x1, SimdConstAllOnes);
    mask = x1;
  } else {
    // x0 holds the sign and z becomes ones where the high half is not zero. The low half is ORed
    // with z, which gives the maximum on overflow, and PANDN then zeroes negative lanes. Those
    // have a nonzero high half, so z already counts them for QC.
    u32 x1 = simdXmmTemp(), z = simdXmmTemp();
    vmov(b, x1, x0);
    vopImm(b, X86_PSRAD, x0, x0, 31);
    vop(b, X86_PXOR, z, z, z);
    vop(b, r == 16 ? X86_PCMPEQW : X86_PCMPEQD, z, z, x1);
    // Spreads the compare result of the upper word over the whole doubleword, overwriting that of
    // the lower word.
    if (r == 16) vopImm(b, X86_PSRAD, z, z, 31);
    vopRow(b, X86_PXOR, z, z, SimdConstAllOnes);
    // Copies the low doublewords beside z's valid odd ones. This has to follow the compare, which
    // needs the original high halves.
    if (r == 32) vopImm(b, X86_PSHUFD, x1, x1, 160);
    vop(b, X86_POR, x1, x1, z);
    vop(b, X86_PANDN, x0, x0, x1);
    if (r == 16)
      vopRow(b, X86_PSHUFB, x0, x0, SimdConstDeinterleave2Words);
    else
      vopImm(b, X86_PSHUFD, x0, x0, 13);
    simdWriteNarrowed(b, d, x0);
    if (r == 32) vopImm(b, X86_PSHUFD, z, z, 245);
    mask = z;
  }
  pmovmskb(b, g0, mask);
  simdOrIntoQc(b, g0);
}

void lowerSaturatingNarrowShift(GuestInsn* insn, IrBlock* b, bool rounding) {
  u32 d = simdOperand(insn, 0), m = simdOperand(insn, 1);
  ImmShift sh = narrowShiftOf(insn->imm0 & 63);
  NarrowVariant variant = narrowVariantOf(insn);
  u32 x0 = simdXmmTemp();
  vmov(b, x0, m);
  // Both signed-source variants shift arithmetically; only the unsigned one shifts logically. The
  // shift runs on the full source lanes of 2 * es bits, before any narrowing.
  bool arithmetic = variant != kNarrowUnsigned;
  if (rounding)
    roundingShiftRightImm(b, x0, 2 * sh.es, sh.s, arithmetic);
  else
    shiftRightImm(b, x0, 2 * sh.es, sh.s, arithmetic);
  simdMaterializeFlags(b, insn);
  narrowSaturating(insn, b, d, x0, sh.es, variant);
}

}  // namespace

void lowerSimdVqshrn(GuestInsn* insn, IrBlock* b) { lowerSaturatingNarrowShift(insn, b, false); }
void lowerSimdVqrshrn(GuestInsn* insn, IrBlock* b) { lowerSaturatingNarrowShift(insn, b, true); }

// ---------------------------------------------------------------------------
// Shifts by register.

namespace {

// The decoded operands of a shift by register: m holds the values and n the signed amounts,
// positive for left and negative for right.
struct RegisterShift {
  GuestInsn* insn;
  u32 d, m, n;
  bool q, isUnsigned, rounding, saturating;
  u32 es;
};

// Left shift of x by the count c (low 64 bits); 8-bit lanes with the mask
// of the count.
void shiftLeftByCount(IrBlock* b, u32 x, u32 c, u32 es) {
  // A count at or above the lane width gives zero. Negative amounts arrive as bytes 128 to 255, so
  // the left part vanishes for them without a test.
  u32 k = sizeIndex(es);
  vop(b, kShiftLeft[k], x, x, c);
  if (es != 8) return;
  // For a count of 3, all ones become 0xFFF8 per word, and swapping the bytes gives 0xF8FF: the
  // high byte loses the three bits that came from the low byte. For 8 to 15 the swapped mask
  // clears the whole high byte, as a byte shift that large requires.
  u32 mask = simdXmmTemp();
  vop(b, X86_PCMPEQD, mask, mask, mask);
  vop(b, X86_PSLLW, mask, mask, c);
  vopRow(b, X86_PSHUFB, mask, mask, SimdConstSwapBytesInWords);
  vop(b, X86_PAND, x, x, mask);
}

void shiftRightLogicalByCount(IrBlock* b, u32 w, u32 c, u32 es) {
  u32 k = sizeIndex(es);
  vop(b, kShiftRightLogical[k], w, w, c);
  if (es != 8) return;
  // The mirror case: a count of 3 gives 0x1FFF, swapped to 0xFF1F, which clears the bits that the
  // high byte dropped into the low one.
  u32 mask = simdXmmTemp();
  vop(b, X86_PCMPEQD, mask, mask, mask);
  vop(b, X86_PSRLW, mask, mask, c);
  vopRow(b, X86_PSHUFB, mask, mask, SimdConstSwapBytesInWords);
  vop(b, X86_PAND, w, w, mask);
}

// The arithmetic right shift of w by c; for 8-bit lanes *count8 receives
// the count plus 8 that it used.
void shiftRightArithByCount(IrBlock* b, u32 w, u32 c, u32 es, u32* count8) {
  if (es == 16 || es == 32) {
    vop(b, kShiftRightArith[sizeIndex(es)], w, w, c);
    return;
  }
  if (es == 8) {
    // The method of shiftRightImm with a count in a register: each byte is shifted from the top of
    // a word by c + 8.
    u32 k8 = simdXmmTemp(), w2 = simdXmmTemp();
    vopRow(b, X86_PADDQ, k8, c, shiftCountRow(8));
    vmov(b, w2, w);
    vopImm(b, X86_PSLLW, w, w, 8);
    vop(b, X86_PSRAW, w, w, k8);
    vopImm(b, X86_PSLLW, w, w, 8);
    vopImm(b, X86_PSRLW, w, w, 8);
    vop(b, X86_PSRAW, w2, w2, k8);
    vopImm(b, X86_PSLLW, w2, w2, 8);
    vop(b, X86_POR, w, w, w2);
    if (count8) *count8 = k8;
    return;
  }
  u32 t = simdXmmTemp(), g = simdGprTemp(), l = simdXmmTemp();
  vmov(b, t, w);
  vopImm(b, X86_PSRAD, t, t, 32);
  vopImm(b, X86_PSHUFD, t, t, 245);
  // l = 64 - c positions the sign fill. The unsigned saturating subtraction stops at 0 for c above
  // 64, which leaves the full fill while PSRLQ yields zero; for c = 0 the fill is shifted out and
  // w is unchanged.
  gmovImm(b, g, 64);
  movdToXmm(b, l, g);
  vop(b, X86_PSUBUSB, l, l, c);
  vop(b, X86_PSLLQ, t, t, l);
  vop(b, X86_PSRLQ, w, w, c);
  vop(b, X86_POR, w, w, t);
}

// m = all ones in every lane when the amount (byte 0 of c) is negative.
// laneOne: the form for lane 1 of a 64-bit Q shift.
u32 negativeAmountMask(IrBlock* b, u32 m, u32 c, bool laneOne) {
  if (laneOne) {
    // Moves byte 0 of c to the top of doubleword 3, spreads its sign with PSRAD and broadcasts
    // that doubleword. The other form does the same through doubleword 0.
    vopImm(b, X86_PSLLDQ, m, c, 15);
    vopImm(b, X86_PSRAD, m, m, 32);
    vopImm(b, X86_PSHUFD, m, m, 255);
  } else {
    vopImm(b, X86_PSLLD, m, c, 24);
    vopImm(b, X86_PSRAD, m, m, 32);
    vopImm(b, X86_PSHUFD, m, m, 0);
  }
  return m;
}

// p = all ones in every lane when the amount is zero or positive.
void nonNegativeAmountMask(IrBlock* b, u32 p, u32 c) {
  vmov(b, p, c);
  // Compares every byte with -1, then PSHUFB with an all-zero control copies the answer for byte 0
  // everywhere.
  vopRow(b, X86_PCMPGTB, p, p, SimdConstAllOnes);
  vopRow(b, X86_PSHUFB, p, p, SimdConstZero);
}

}  // namespace

// The right part on w (the value) with n = -amount; c the amount (for the
// negative-amount mask). Returns the register holding the part.
u32 emitSimdRightShiftByRegister(IrBlock* b, const RegisterShift& rs, u32 w, u32 n, u32 c, bool laneOne) {
  u32 es = rs.es, k = sizeIndex(es);
  bool isSigned = !rs.isUnsigned;
  if (!rs.rounding) {
    // For positive amounts n is 128 or more as a byte, so the logical shift gives zero unaided.
    // For amount 0 it returns w unshifted, which is harmless when ORed with an equal left part.
    if (!isSigned) {
      shiftRightLogicalByCount(b, w, n, es);
      return w;
    }
    shiftRightArithByCount(b, w, n, es, nullptr);
    // An arithmetic shift by a huge count leaves -1 in negative lanes, not 0. An amount of 3 makes
    // n = 253, and without this mask the OR in shiftByOneAmount would ruin the left part.
    u32 mask = negativeAmountMask(b, simdXmmTemp(), c, laneOne);
    vop(b, X86_PAND, w, w, mask);
    return w;
  }
  if (es == 8 && isSigned) {
    u32 y = simdXmmTemp();
    vmov(b, y, w);
    u32 k8 = 0;
    shiftRightArithByCount(b, w, n, 8, &k8);
    // n1 = (n + 8) - 9 = n - 1 is the index of the rounding bit. That bit is selected in each
    // byte, moved to bit 0 and added to the shifted value.
    u32 n1 = simdXmmTemp(), bit = simdXmmTemp();
    vopRow(b, X86_PSUBB, n1, k8, shiftCountRow(9));
    vloadRow(b, bit, simdRow(SimdConstByteBitRows, 0));
    shiftLeftByCount(b, bit, n1, 8);
    vop(b, X86_PAND, y, y, bit);
    vop(b, X86_PSRLW, y, y, n1);
    vop(b, X86_PADDB, w, w, y);
    // For n above 8 the rounded result is 0, but the shift leaves -1 in negative bytes and no
    // rounding bit makes up for it, so those cases are cleared. n = 8 passes, as -1 + 1 is already
    // 0.
    vopRow(b, X86_PCMPGTD, n1, n1, shiftCountRow(7));
    vopImm(b, X86_PSHUFD, n1, n1, 0);
    vop(b, X86_PANDN, w, n1, w);
    u32 mask = negativeAmountMask(b, simdXmmTemp(), c, laneOne);
    vop(b, X86_PAND, w, w, mask);
    return w;
  }
  if ((es == 8 || es == 16) && !isSigned) {
    u32 n1 = simdXmmTemp(), z = simdXmmTemp();
    // For n = 0 the count becomes 255, which shifts everything out, so the right part is zero and
    // the left part supplies the value.
    vopRow(b, X86_PSUBSB, n1, n, shiftCountRow(1));
    if (es == 8)
      shiftRightLogicalByCount(b, w, n1, 8);
    else
      vop(b, X86_PSRLW, w, w, n1);
    vop(b, X86_PXOR, z, z, z);
    vop(b, es == 8 ? X86_PAVGB : X86_PAVGW, w, w, z);
    return w;
  }
  u32 y = simdXmmTemp(), kc = simdXmmTemp();
  vmov(b, y, w);
  if (isSigned)
    shiftRightArithByCount(b, w, n, es, nullptr);
  else
    shiftRightLogicalByCount(b, w, n, es);
  // es - n moves the rounding bit to the top of the lane. For n = 0, n above es or a positive
  // amount, the byte result is es or more and y becomes zero, so nothing is added.
  vloadRow(b, kc, shiftCountRow(es));
  vop(b, X86_PSUBB, kc, kc, n);
  vop(b, kShiftLeft[k], y, y, kc);
  vopImm(b, kShiftRightLogical[k], y, y, es - 1);
  vop(b, kSimdAddBySize[k], w, w, y);
  if (isSigned) {
    // kc and y are free from here on.
    u32 big = kc;
    // A signed shift by more than es rounds to 0, yet the arithmetic shift leaves -1 for negative
    // lanes; these are cleared. n = es needs no clearing, since the rounding bit cancels the -1.
    vopRow(b, X86_PCMPGTD, big, n, shiftCountRow(es));
    vopImm(b, X86_PSHUFD, big, big, 0);
    vop(b, X86_PANDN, w, big, w);
    u32 mask = negativeAmountMask(b, y, c, laneOne);
    vop(b, X86_PAND, w, w, mask);
  }
  return w;
}

// The saturating left parts; both OR their saturation mask into QC and
// return the register holding the part.
u32 emitSimdSatShlUnsigned(IrBlock* b, const RegisterShift& rs, u32 v, u32 c) {
  u32 es = rs.es, k = sizeIndex(es);
  simdMaterializeFlags(b, rs.insn);
  u32 kk = simdXmmTemp(), m = simdXmmTemp(), z = simdXmmTemp();
  // The mask covers the top c bits of the lane. The subtraction stops at 0, so for c of es or more
  // it covers the whole lane and any nonzero value saturates; for c = 0 it is empty.
  vloadRow(b, kk, shiftCountRow(es));
  vop(b, X86_PSUBUSB, kk, kk, c);
  vop(b, X86_PCMPEQD, m, m, m);
  shiftLeftByCount(b, m, kk, es);
  vop(b, X86_PAND, m, m, v);
  vop(b, X86_PXOR, z, z, z);
  vop(b, kSimdCompareEqualBySize[k], z, z, m);
  // kk is free from here on.
  if (es == 64) {
    vopImm(b, X86_PSHUFD, kk, z, 177);
    vop(b, X86_PAND, z, z, kk);
  }
  shiftLeftByCount(b, v, c, es);
  vopRow(b, X86_PXOR, z, z, SimdConstAllOnes);
  vop(b, X86_POR, v, v, z);
  // A negative amount looks like a huge count and would mark nonzero lanes as saturated, so both
  // the value and the QC mask are cleared for it.
  nonNegativeAmountMask(b, kk, c);
  vop(b, X86_PAND, v, v, kk);
  vop(b, X86_PAND, z, z, kk);
  u32 g = simdGprTemp();
  pmovmskb(b, g, z);
  simdOrIntoQc(b, g);
  return v;
}

// The sign of v over each lane, in place (64-bit lanes by the arithmetic
// shift by 64).
void emitSimdSatShiftLimit(IrBlock* b, u32 v, u32 es) { signMaskInPlace(b, v, es); }

u32 emitSimdSatShlSigned(IrBlock* b, const RegisterShift& rs, u32 v, u32 c) {
  u32 es = rs.es, k = sizeIndex(es);
  simdMaterializeFlags(b, rs.insn);
  u32 u = simdXmmTemp(), s2 = simdXmmTemp(), kk = simdXmmTemp(), m = simdXmmTemp();
  vmov(b, u, v);
  emitSimdSatShiftLimit(b, v, es);
  vmov(b, s2, v);
  // The mask covers the top c + 1 bits, which must all equal the sign for the value to fit. For c
  // of es - 1 or more it covers the whole lane.
  vloadRow(b, kk, shiftCountRow(es - 1));
  vop(b, X86_PSUBUSB, kk, kk, c);
  vop(b, X86_PCMPEQD, m, m, m);
  shiftLeftByCount(b, m, kk, es);
  vop(b, X86_PAND, v, v, m);
  vop(b, X86_PAND, m, m, u);
  vop(b, kSimdCompareEqualBySize[k], v, v, m);
  // kk and m are free from here on: they take the pair check, the sign h
  // and the amount mask p; u, once used, the sign check y.
  if (es == 64) {
    vopImm(b, X86_PSHUFD, kk, v, 177);
    vop(b, X86_PAND, v, v, kk);
  }
  shiftLeftByCount(b, u, c, es);
  vop(b, X86_PAND, u, u, v);
  vopRow(b, X86_PXOR, v, v, SimdConstAllOnes);
  // h keeps the original sign bit of each lane for the check below; s2 turns into the limit for
  // saturated lanes, ORed with the shifted value for the others.
  u32 h = m;
  vmov(b, h, s2);
  vopRow(b, X86_PAND, h, h, simdRow(SimdConstSignBitBySize, k));
  vopRow(b, X86_PXOR, s2, s2, simdRow(SimdConstLaneMaxBySize, k));
  vop(b, X86_PAND, s2, s2, v);
  vop(b, X86_POR, s2, s2, u);
  u32 p = kk;
  nonNegativeAmountMask(b, p, c);
  // Catches what the mask test misses: -1 with c of es or more passes as fitting, yet shifts to 0.
  // Its sign bit then differs from h, so the lane is marked saturated, and ORing h into s2 gives
  // the minimum 0x80...
  u32 y = u;
  vmov(b, y, s2);
  vopRow(b, X86_PAND, y, y, simdRow(SimdConstSignBitBySize, k));
  if (es == 64) {
    vop(b, X86_PCMPEQD, y, y, h);
    // The sign bit lies in the high doubleword, so that half's answer is copied over the lane.
    vopImm(b, X86_PSHUFD, y, y, 245);
  } else {
    vop(b, kSimdCompareEqualBySize[k], y, y, h);
  }
  vopRow(b, X86_PXOR, y, y, SimdConstAllOnes);
  vop(b, X86_POR, v, v, y);
  vop(b, X86_POR, s2, s2, h);
  vop(b, X86_PAND, s2, s2, p);
  vop(b, X86_PAND, v, v, p);
  u32 g = simdGprTemp();
  pmovmskb(b, g, v);
  simdOrIntoQc(b, g);
  return s2;
}

namespace {

// The left part on v with the amount c.
u32 leftPart(IrBlock* b, const RegisterShift& rs, u32 v, u32 c) {
  if (!rs.saturating) {
    shiftLeftByCount(b, v, c, rs.es);
    return v;
  }
  return rs.isUnsigned ? emitSimdSatShlUnsigned(b, rs, v, c) : emitSimdSatShlSigned(b, rs, v, c);
}

// The shift of every lane of v by one amount (byte 0 of amounts), combined
// in place in v... into the register returned.
u32 shiftByOneAmount(IrBlock* b, const RegisterShift& rs, u32 v, u32 w, u32 amounts, bool laneOne) {
  // c keeps just the amount byte with zeros above it, because the x86 shifts read the whole low 64
  // bits as the count. v and w must be separate copies of the value: the left part overwrites v
  // and the right part w.
  u32 c = simdXmmTemp();
  if (laneOne) {
    vopImm(b, X86_PSRLDQ, c, amounts, 8);
    vopRow(b, X86_PAND, c, c, SimdConstLowByteMask);
  } else {
    vopRow(b, X86_PAND, c, amounts, SimdConstLowByteMask);
  }
  // The left part's working registers are dead once it is in l.
  u32 l = simdXmmTemp();
  SimdTempScope scope;
  vmov(b, l, leftPart(b, rs, v, c));
  scope.release();
  u32 n = simdXmmTemp();
  // PSIGNB with -1 negates each byte: an amount of -3 (0xFD) gives 3. -128 stays 0x80, which reads
  // as a count of 128 and is still right.
  vopRow(b, X86_PSIGNB, n, c, SimdConstAllOnes);
  u32 r = emitSimdRightShiftByRegister(b, rs, w, n, c, laneOne);
  vop(b, X86_POR, l, l, r);
  return l;
}

void helperShiftCall(GuestInsn* insn, IrBlock* b, const RegisterShift& rs, void (*const* family)()) {
  // Each family is ordered D before Q, signed before unsigned, then by size: Q, unsigned, 16-bit
  // is 6 + 3 + 1 = 10. There are no 64-bit entries, so that size is fatal here.
  u32 size = rs.es == 8 ? 0 : rs.es == 16 ? 1 : rs.es == 32 ? 2 : 3;
  if (size > 2) fatalInternalError();
  void (*helper)() = family[(rs.q ? 6 : 0) + (rs.isUnsigned ? 3 : 0) + size];
  SimdHelperCall call = {};
  call.helper = helper;
  u32 nNum = simdRegisterNumber(simdOperandCode(insn, 1)), mNum = simdRegisterNumber(simdOperandCode(insn, 2)),
      dNum = simdRegisterNumber(simdOperandCode(insn, 0));
  if (rs.saturating) {
    // The saturating family serves both VQSHL and VQRSHL, and the opcode id is the one argument
    // that tells them apart.
    call.args[0] = insnOpcodeId(insn);
    call.args[1] = nNum;
    call.args[2] = mNum;
    call.args[3] = dNum;
    call.argCount = 4;
  } else {
    call.args[0] = nNum;
    call.args[1] = mNum;
    call.args[2] = dNum;
    call.argCount = 3;
  }
  // The helper receives register numbers, not values, so n and m are listed for spilling (once if
  // they are the same register) and d for reloading.
  call.spills[0] = rs.n;
  call.spills[1] = rs.m;
  call.spillCount = rs.n == rs.m ? 1 : 2;
  call.reload = rs.d;
  call.withXmm = false;
  emitSimdHelperSequence(b, insn, call);
}

void (*const kVshlFamily[12])() = {simdVshlS8D, simdVshlS16D, simdVshlS32D, simdVshlU8D, simdVshlU16D, simdVshlU32D,
                                  simdVshlS8Q, simdVshlS16Q, simdVshlS32Q, simdVshlU8Q, simdVshlU16Q, simdVshlU32Q};
void (*const kVrshlFamily[12])() = {simdVrshlS8D, simdVrshlS16D, simdVrshlS32D, simdVrshlU8D,
                                   simdVrshlU16D, simdVrshlU32D, simdVrshlS8Q, simdVrshlS16Q,
                                   simdVrshlS32Q, simdVrshlU8Q, simdVrshlU16Q, simdVrshlU32Q};
void (*const kVqshlFamily[12])() = {simdVqshlS8D, simdVqshlS16D, simdVqshlS32D, simdVqshlU8D,
                                   simdVqshlU16D, simdVqshlU32D, simdVqshlS8Q, simdVqshlS16Q,
                                   simdVqshlS32Q, simdVqshlU8Q, simdVqshlU16Q, simdVqshlU32Q};

RegisterShift registerShiftOf(GuestInsn* insn) {
  u32 id = simdArmId(insnOpcodeId(insn));
  RegisterShift rs;
  rs.insn = insn;
  rs.d = simdOperand(insn, 0);
  rs.n = simdOperand(insn, 1);
  rs.m = simdOperand(insn, 2);
  rs.q = simdIsQ(insn, 0);
  rs.isUnsigned = simdUnsigned(insn);
  // Ids 455 to 458 are plain, saturating, rounding, and both.
  rs.rounding = id == 457 || id == 458;
  rs.saturating = id == 456 || id == 458;
  rs.es = 8u << simdSizeField(insn);
  return rs;
}

}  // namespace

void lowerSimdVshlRegister(GuestInsn* insn, IrBlock* b) { helperShiftCall(insn, b, registerShiftOf(insn), kVshlFamily); }
void lowerSimdVrshlRegister(GuestInsn* insn, IrBlock* b) {
  helperShiftCall(insn, b, registerShiftOf(insn), kVrshlFamily);
}
void lowerSimdVqshlRegister(GuestInsn* insn, IrBlock* b) {
  helperShiftCall(insn, b, registerShiftOf(insn), kVqshlFamily);
}

void lowerSimdShiftByRegister(GuestInsn* insn, IrBlock* b) {
  RegisterShift rs = registerShiftOf(insn);
  u32 v = simdXmmTemp(), a = simdXmmTemp();
  if (rs.q) {
    vmov(b, v, rs.m);
    vmov(b, a, rs.n);
  } else {
    vmovq(b, v, rs.m);
    vmovq(b, a, rs.n);
  }
  if (rs.es == 64) {
    u32 w = simdXmmTemp(), a2 = 0, v2 = 0;
    vmov(b, w, v);
    if (rs.q) {
      a2 = simdXmmTemp();
      // The lane 0 pass overwrites v, so lane 1 needs its own copy of the value.
      v2 = simdXmmTemp();
      vmov(b, a2, a);
      vmov(b, v2, v);
    }
    // Lane 0's amount is applied to the whole register. Zeroing the other lane stops a value there
    // from setting QC, since zero never saturates.
    if (rs.saturating) vopRow(b, X86_PAND, v, v, SimdConstLowQwordMask);
    u32 lane0 = simdXmmTemp();
    SimdTempScope scope;
    vmov(b, lane0, shiftByOneAmount(b, rs, v, w, a, false));
    if (!rs.q) {
      vmovq(b, rs.d, lane0);
      return;
    }
    // Frees the temporaries of the lane 0 pass for lane 1; lane0 was taken before the scope and
    // survives.
    scope.release();
    u32 w1 = simdXmmTemp();
    vmov(b, w1, v2);
    if (rs.saturating) vopRow(b, X86_PAND, v2, v2, SimdConstHighQwordMask);
    u32 lane1 = shiftByOneAmount(b, rs, v2, w1, a2, true);
    // The lane 1 result sits in the upper half; it is moved down and joined above lane0.
    vopImm(b, X86_PSRLDQ, lane1, lane1, 8);
    vop(b, X86_PUNPCKLQDQ, lane0, lane0, lane1);
    vmov(b, rs.d, lane0);
    return;
  }
  // One amount for every lane when every byte of n equals its byte 0: the
  // whole register in line, in a block of its own; otherwise, after it, the
  // SimdHelper lane by lane.
  simdMaterializeFlags(b, insn);
  u32 t = simdXmmTemp(), g = simdGprTemp(), full = rs.q ? 0xFFFF : 0xFF;
  vmov(b, t, a);
  // Broadcasts byte 0 and compares it with every amount byte. The test is on bytes, not lanes:
  // 32-bit amounts of 0xFFFFFFFF (-1) pass, while 0x00000003 in every lane does not and goes to
  // the helper.
  vopRow(b, X86_PSHUFB, t, t, SimdConstZero);
  vop(b, X86_PCMPEQB, t, t, a);
  pmovmskb(b, g, t);
  irRI(b, X86_CMP, kSize32, g, full)->flags |= kNodeFlagsUsed;
  IrBlock* uniform = splitBlockOnCondition(&b, insn, 0, 1, 0);
  u32 w = simdXmmTemp();
  vmov(uniform, w, v);
  u32 result = shiftByOneAmount(uniform, rs, v, w, a, false);
  simdWriteResult(uniform, rs.d, result, !rs.q);
  // Tests the saved g again rather than the amounts, since the in-line path may have overwritten n
  // when d is the same register. The condition is the reverse of the first split, so exactly one
  // path runs.
  irRI(b, X86_CMP, kSize32, g, full)->flags |= kNodeFlagsUsed;
  IrBlock* mixed = splitBlockOnCondition(&b, insn, 1, 0, 0);
  // Saturating is tested first because VQRSHL has both flags set and belongs to the saturating
  // family.
  if (rs.saturating)
    lowerSimdVqshlRegister(insn, mixed);
  else if (rs.rounding)
    lowerSimdVrshlRegister(insn, mixed);
  else
    lowerSimdVshlRegister(insn, mixed);
}

void lowerSimdShift(GuestInsn* insn, IrBlock* b) {
  // Signed and unsigned forms share an id where the lowering reads the U bit itself. Ids 530 to
  // 533 differ here in rounding alone; narrowVariantOf takes the signedness from the instruction
  // word.
  switch (simdArmId(insnOpcodeId(insn))) {
    case 519: lowerSimdVshr(insn, b); return;
    case 520: lowerSimdVsra(insn, b); return;
    case 521: lowerSimdVrshr(insn, b); return;
    case 522: lowerSimdVrsra(insn, b); return;
    case 523: lowerSimdVsri(insn, b); return;
    case 524: lowerSimdVshlImm(insn, b); return;
    case 525: lowerSimdVsli(insn, b); return;
    case 535: case 607: lowerSimdVshll(insn, b); return;
    case 528: lowerVshrn(insn, b); return;
    case 529: lowerSimdVrshrn(insn, b); return;
    case 526: case 527: lowerSimdVqshlImm(insn, b); return;
    case 530: case 532: lowerSimdVqshrn(insn, b); return;
    case 531: case 533: lowerSimdVqrshrn(insn, b); return;
    case 455: case 456: case 457: case 458: lowerSimdShiftByRegister(insn, b); return;
    default: fatalInternalError();
  }
}
