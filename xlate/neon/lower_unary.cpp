// Unary miscellaneous lowering: the bit counts VCLS, VCLZ and VCNT (PSHUFB
// nibble lookups), VABS, VNEG, VQABS and VQNEG, and the reciprocal and
// reciprocal-square-root estimates and Newton steps, which are SimdHelper
// calls. The D or Q form is chosen by the width code of operand 1.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"
#include "xlate/neon/simd_helpers.h"

namespace {

// Signed compares, indexed by laneSize; VCLS relies on the sign when it tests zero > lane.
const u16 kCompareGreater[3] = {X86_PCMPGTB, X86_PCMPGTW, X86_PCMPGTD};
const u16 kAbsolute[3] = {X86_PABSB, X86_PABSW, X86_PABSD};

// Clamps a size field of 3 to 2, so that the three-entry tables indexed by the result stay in
// bounds.
u32 laneSize(const GuestInsn* insn) {
  u32 size = simdSizeField(insn);
  return size > 2 ? 2 : size;
}

// The source of a bit count in a temporary it may change.
u32 countSource(GuestInsn* insn, IrBlock* b) {
  u32 vm = simdOperand(insn, 1), t1 = simdXmmTemp();
  // MOVQ clears the upper eight bytes, so a D form can run through the same 128-bit nodes with
  // zeros in the lanes it does not use.
  if (simdIsD(insn, 1))
    vmovq(b, t1, vm);
  else
    vmov(b, t1, vm);
  return t1;
}

// The 16-entry table looked up by nibbles: r := table[low] per byte (low
// holds the low nibbles' indices), hi := table[the high nibble of x];
// x is changed.
void nibbleLookups(IrBlock* b, const void* table, u32 r, u32 hi, u32 low, u32 x) {
  vloadRow(b, r, table);
  // Copied before the first lookup, because PSHUFB overwrites its table operand with the bytes it
  // finds.
  vmov(b, hi, r);
  vop(b, X86_PSHUFB, r, r, low);
  // The low lookup must come before this shift, since a caller may pass one register as both low
  // and x. SSE has no byte shift, so words are shifted and the mask drops the bits that cross from
  // the upper byte: 0xAB12 becomes 0x0AB1, then 0x0A01.
  vopImm(b, X86_PSRLW, x, x, 4);
  vopRow(b, X86_PAND, x, x, simdRow(SimdConstByteShrMasks, 4));
  vop(b, X86_PSHUFB, hi, hi, x);
}

void writeCount(GuestInsn* insn, IrBlock* b, u32 r) { simdWriteResult(b, simdOperand(insn, 0), r, simdIsD(insn, 1)); }

void lowerVclz(GuestInsn* insn, IrBlock* b) {
  u32 t1 = countSource(insn, b), r = simdXmmTemp();
  lowerSimdClsClz(b, t1, laneSize(insn), r);
  writeCount(insn, b, r);
}

void lowerVcls(GuestInsn* insn, IrBlock* b) {
  u32 size = laneSize(insn);
  u32 t1 = countSource(insn, b), s = simdXmmTemp(), r = simdXmmTemp();
  vop(b, X86_PXOR, s, s, s);
  // Negative lanes give all ones, and the XOR inverts just those, turning the run of sign copies
  // into leading zeros. For the byte 0xF0, s is 0xFF, the lane becomes 0x0F and its count is 4.
  vop(b, kCompareGreater[size], s, s, t1);
  vop(b, X86_PXOR, t1, s, t1);
  lowerSimdClsClz(b, t1, size, r);
  u32 z = simdXmmTemp(), k = simdXmmTemp();
  vop(b, X86_PXOR, z, z, z);
  // The sign bit itself is not part of a VCLS result, so one comes off the count: the byte 0xF0,
  // counted as 4, ends as 3.
  vop(b, kCompareGreater[size], k, r, z);
  vopRow(b, X86_PAND, k, k, simdRow(SimdConstOneBySize, size));
  vop(b, kSimdSubBySize[size], r, r, k);
  writeCount(insn, b, r);
}

void lowerVcnt(GuestInsn* insn, IrBlock* b) {
  u32 t1 = countSource(insn, b), t2 = simdXmmTemp(), r = simdXmmTemp(), u = simdXmmTemp();
  // PSHUFB returns zero for an index byte with bit 7 set, so the low nibbles are isolated first.
  // The byte 0xF1 gives 1 from its low nibble and 4 from its high one, 5 in all.
  vopRow(b, X86_PAND, t2, t1, SimdConstNibbleMask);
  nibbleLookups(b, SimdConstNibblePopCount, r, u, t2, t1);
  vop(b, X86_PADDB, r, r, u);
  writeCount(insn, b, r);
}

}  // namespace

namespace {

// The steps from byte counts to 16-bit lanes, then to 32-bit lanes.
struct ClzWidening {
  u16 shiftRight, greater, add;
  const u8* lowHalfMask;
};
const ClzWidening kClzWidening[2] = {
    {X86_PSRLW, X86_PCMPGTW, X86_PADDW, SimdConstWordLowByteMask},
    {X86_PSRLD, X86_PCMPGTD, X86_PADDD, SimdConstDwordLowWordMask},
};

}  // namespace

void lowerSimdClsClz(IrBlock* b, u32 x, u32 size, u32 r) {
  u32 t = simdXmmTemp(), u = simdXmmTemp();
  // x can be the low index unmasked here: a byte with bit 7 set looks up zero, but its high nibble
  // is nonzero, so its low count is dropped below anyway.
  nibbleLookups(b, SimdConstNibbleLeadingZeros, r, t, x, x);
  vmov(b, u, t);
  // The low nibble's count is added only where the high nibble is zero. The byte 0x03 gives 4 + 2
  // = 6, while 0x30 gives 2 from its high nibble alone.
  vopRow(b, X86_PCMPEQB, t, t, simdRow(SimdConstClzLimits, 0));
  vop(b, X86_PAND, r, r, t);
  vop(b, X86_PADDB, r, r, u);
  // Each widening step: the count of the high half, plus that of the low
  // half where the high half is all zeros (its count above the limit).
  for (u32 k = 0; k < size && k < 2; k++) {
    // Size 0 takes no step, size 1 the first, size 2 both. The word 0x0003 has byte counts 8 and
    // 6, which add up to 14; 0x0100 has 7 and 8, and the 8 is masked away.
    const ClzWidening& w = kClzWidening[k];
    u32 hi = simdXmmTemp(), m = simdXmmTemp();
    vopImm(b, w.shiftRight, hi, r, 8u << k);
    vmov(b, m, hi);
    vopRow(b, X86_PAND, r, r, w.lowHalfMask);
    vopRow(b, w.greater, m, m, simdRow(SimdConstClzLimits, k + 1));
    vop(b, X86_PAND, r, r, m);
    vop(b, w.add, r, r, hi);
  }
}

void lowerSimdAbsNeg(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool dForm = simdIsD(insn, 1), isFloat = simdFloat(insn);
  u32 size = laneSize(insn);
  u32 src;
  if (dForm) {
    src = simdXmmTemp();
    vmovq(b, src, vm);
  } else if (vd == vm) {
    // r will be vd itself in the Q form, so the source moves to a temporary; writing r must not
    // destroy src while it is still to be read.
    src = simdXmmTemp();
    vmov(b, src, vm);
  } else {
    src = vm;
  }
  u32 r = dForm ? simdXmmTemp() : vd;
  switch (id) {
    case 597:  // VABS
      // Float VABS and VNEG are pure bit operations on the sign, so a NaN keeps its payload and no
      // floating-point exception can arise.
      if (isFloat)
        vopRow(b, X86_ANDPS, r, src, simdRow(SimdConstLaneMaxBySize, 2));
      else
        irDRV(b, kAbsolute[size], kSize128, r, src);
      break;
    case 596:  // VNEG
      if (isFloat) {
        vopRow(b, X86_XORPS, r, src, SimdConstDwordSignMask);
      } else {
        u32 z = simdXmmTemp();
        // PANDN of a register with itself yields zero whatever it held before.
        vop(b, X86_PANDN, z, z, z);
        vop(b, kSimdSubBySize[size], z, z, src);
        vmov(b, r, z);
      }
      break;
    case 587:    // VQABS
    case 588: {  // VQNEG
      // The OR into QC at the end changes EFLAGS, so pending guest flags are settled first.
      simdMaterializeFlags(b, insn);
      u32 m = simdXmmTemp();
      // The minimum is the one value whose absolute value or negation does not fit; m marks those
      // lanes for both the fix-up and QC. The cleared upper half of a D form never matches.
      vopRow(b, kSimdCompareEqualBySize[size], m, src, simdRow(SimdConstLaneMinimumBySize, size));
      if (id == 587) {
        irDRV(b, kAbsolute[size], kSize128, r, src);
        // PABS leaves the byte 0x80 as 0x80; XOR with the all-ones mask makes it 0x7F, the
        // saturated result.
        vop(b, X86_PXOR, r, r, m);
      } else {
        u32 z = simdXmmTemp();
        vop(b, X86_PANDN, z, z, z);
        if (size < 2) {
          vop(b, size == 0 ? X86_PSUBSB : X86_PSUBSW, r, z, src);
        } else {
          // There is no saturating dword subtract, so 0x80000000 wraps to itself and the XOR turns
          // it into 0x7FFFFFFF.
          vop(b, X86_PSUBD, r, z, src);
          vop(b, X86_PXOR, r, r, m);
        }
      }
      u32 g = simdGprTemp();
      pmovmskb(b, g, m);
      simdOrIntoQc(b, g);
      break;
    }
    default:
      fatalInternalError();
  }
  if (dForm) vmovq(b, vd, r);
}

void lowerSimdRecipEstimate(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vm = simdOperand(insn, 1);
  bool q = !simdIsD(insn, 1), isFloat = simdFloat(insn);
  static void (*const kRoutines[2][2][2])() = {
      // [VRSQRTE][F32][Q]
      {{simdVrecpeU32D, simdVrecpeU32Q}, {simdVrecpeF32D, simdVrecpeF32Q}},
      {{simdVrsqrteU32D, simdVrsqrteU32Q}, {simdVrsqrteF32D, simdVrsqrteF32Q}},
  };
  SimdHelperCall call = {};
  call.helper = kRoutines[id == 613][isFloat][q];
  // The helper gets register numbers, not values: source first, then destination. It works on the
  // registers' home slots, hence the spill of vm before the call and the reload of vd after it.
  call.args[0] = simdRegisterNumber(simdOperandCode(insn, 1));
  call.args[1] = simdRegisterNumber(simdOperandCode(insn, 0));
  call.argCount = 2;
  call.spills[0] = vm;
  call.spillCount = 1;
  call.reload = vd;
  call.withXmm = true;
  emitSimdHelperSequence(b, insn, call);
}

void lowerSimdRecipStep(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  u32 vd = simdOperand(insn, 0), vn = simdOperand(insn, 1), vm = simdOperand(insn, 2);
  bool q = !simdIsD(insn, 1);
  SimdHelperCall call = {};
  call.helper = id == 502 ? (q ? simdVrecpsF32Q : simdVrecpsF32D) : (q ? simdVrsqrtsF32Q : simdVrsqrtsF32D);
  call.args[0] = simdRegisterNumber(simdOperandCode(insn, 1));
  call.args[1] = simdRegisterNumber(simdOperandCode(insn, 2));
  call.args[2] = simdRegisterNumber(simdOperandCode(insn, 0));
  call.argCount = 3;
  call.spills[0] = vn;
  call.spills[1] = vm;
  // With vn and vm the same register, one store brings the home slot up to date for both
  // arguments.
  call.spillCount = vm == vn ? 1 : 2;
  call.reload = vd;
  call.withXmm = true;
  emitSimdHelperSequence(b, insn, call);
}

void lowerSimdUnaryMisc(GuestInsn* insn, IrBlock* b) {
  switch (simdArmId(insnOpcodeId(insn))) {
    case 582: lowerVcls(insn, b); return;
    case 583: lowerVclz(insn, b); return;
    case 584: lowerVcnt(insn, b); return;
    case 596: case 597: case 587: case 588: lowerSimdAbsNeg(insn, b); return;
    case 612: case 613: lowerSimdRecipEstimate(insn, b); return;
    case 502: case 503: lowerSimdRecipStep(insn, b); return;
    default: fatalInternalError();
  }
}
