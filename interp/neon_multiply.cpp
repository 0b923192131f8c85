// Non-saturating multiplies: VMUL (integer and polynomial), VMLA, VMLS,
// and the by-scalar VMLA, VMLS, VMUL (integer and single precision),
// VMLAL, VMLSL, VMULL. Integer results wrap modulo the element size.
#include "interp/neon_ops.h"

namespace {

// The carry-less product of two bytes, cut to 8 bits.
u32 polynomialByte(u32 a, u32 b) {
  // Shift-and-add multiplication with XOR in place of addition, so no carry passes between bit
  // positions: 3 times 3 is 3 ^ 6 = 5, not 9.
  u32 r = 0;
  for (u32 i = 0; i < 8; i++)
    if (a & (1u << i)) r ^= b << i;
  return r & 0xFF;
}

}  // namespace

// A 16-bit scalar has only three bits for its register, because bit 3 becomes the low bit of the
// lane number: register bits 2 with bits 5 and 3 both set select lane 3 of D2.
u64 neonScalarOperand(const GuestCpuState* s, u32 w, u32 esize) {
  if (esize == 16) return neonLaneOf(readD(s, w & 7), (bit(w, 5) << 1) | bit(w, 3), 16);
  return neonLaneOf(readD(s, w & 15), bit(w, 5), 32);
}

void neonMultiply(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  // A Q operand is an even-numbered D register and the next one, so an odd field has no meaning
  // when Q is set.
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  bool polynomial = id == 474 || id == 949;
  if (polynomial && neonSize(w) != 0) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1, e = 8u << neonSize(w);
  u64 n[2], m[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  for (u32 k = 0; k < count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / e; i++) {
      u64 a = neonLaneOf(n[k], i, e), b = neonLaneOf(m[k], i, e);
      // For elements of up to 32 bits, the low bits of a product are the same for signed and
      // unsigned operands, so U is not consulted: in 8 bits 0xFF * 2 gives 0xFE, which is also -1
      // * 2.
      u64 v = polynomial ? polynomialByte((u32)a, (u32)b) : (u64)((u32)a * (u32)b);
      out |= (v & neonLaneMask(e)) << (i * e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}

void neonMultiplyAccumulate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  bool subtract = id == 472 || id == 947;
  u32 count = neonQ(w) + 1, e = 8u << neonSize(w);
  u64 n[2], m[2], d[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  neonReadRegs(s, fieldDd(w), count, d);
  for (u32 k = 0; k < count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / e; i++) {
      u32 p = (u32)neonLaneOf(n[k], i, e) * (u32)neonLaneOf(m[k], i, e);
      u32 acc = (u32)neonLaneOf(d[k], i, e);
      // A borrow may run through the upper bits, as in 1 - 2 = 0xFFFFFFFF; the mask below cuts it
      // to 0xFF for bytes, so it never reaches the neighbouring lane.
      u64 v = subtract ? acc - p : acc + p;
      out |= (v & neonLaneMask(e)) << (i * e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}

void neonMultiplyScalar(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 size = neonSize(w);
  bool isFloat = bit(w, 8);
  if (size == 0 || (isFloat && size == 1)) neonUndefinedInstruction(s, length);
  u32 q = neonU(id, w);  // the Q bit of these forms sits where U does
  // The M field is left out of this check because bit 0 belongs to the scalar's D register number,
  // where odd values are valid.
  if (q && ((w & kNeonRegD) || (w & kNeonRegN))) neonUndefinedInstruction(s, length);
  u32 count = q + 1, e = 8u << size;
  bool accumulate = id == 559 || id == 996, subtract = id == 560 || id == 997;
  u64 scalar = neonScalarOperand(s, w, e);
  u64 n[2] = {0, 0}, d[2] = {0, 0};
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDd(w), count, d);
  if (!isFloat) {
    u64 r[2];
    for (u32 k = 0; k < count; k++) {
      u64 out = 0;
      for (u32 i = 0; i < 64 / e; i++) {
        u32 p = (u32)neonLaneOf(n[k], i, e) * (u32)scalar;
        u32 acc = (u32)neonLaneOf(d[k], i, e);
        u64 v = accumulate ? acc + p : subtract ? acc - p : p;
        out |= (v & neonLaneMask(e)) << (i * e);
      }
      r[k] = out;
    }
    neonWriteRegs(s, fieldDd(w), count, r);
    return;
  }
  u32 lanes = 2 * count;
  u32 r[4], flags = 0;
  // Lane i is half i % 2 of register i / 2, so lane 3 is the upper word of the second D register.
  // All lanes share one flags word, which is handed over once after the loop.
  for (u32 i = 0; i < lanes; i++) {
    u32 a = (u32)neonLaneOf(n[i / 2], i % 2, 32), acc = (u32)neonLaneOf(d[i / 2], i % 2, 32);
    r[i] = accumulate || subtract ? neon_flags::multiplyAccumulate(acc, a, (u32)scalar, subtract, &flags)
                                  : neon_flags::multiply(a, (u32)scalar, &flags);
  }
  neonWriteWords(s, fieldDd(w), count, r);
  neonSetFloatFlags(s, flags);
}

void neonMultiplyLongScalar(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 size = neonSize(w);
  // Only the destination is a Q register; Dn is a single D register and may be odd.
  if (size == 0 || (w & kNeonRegD)) neonUndefinedInstruction(s, length);
  u32 e = 8u << size, u = neonU(id, w);
  bool accumulate = id == 561 || id == 999, subtract = id == 562 || id == 1000;
  u64 scalar = neonScalarOperand(s, w, e);
  // The scalar arrives zero-extended, so the signed forms must reinterpret it first: 0xFFFF
  // becomes -1.
  s64 sscalar = e == 16 ? (s64)(s16)scalar : (s64)(s32)scalar;
  u64 n = readD(s, fieldDn(w));
  u64 d[2], r[2] = {0, 0};
  neonReadRegs(s, fieldDd(w), 2, d);
  u32 wide = 2 * e;
  for (u32 i = 0; i < 64 / e; i++) {
    // The product is exact in 64 bits, and only the accumulation can wrap. For 16-bit elements,
    // 0xFFFF * 2 is 0x1FFFE unsigned but -2 signed, stored as 0xFFFFFFFE.
    u64 product = u ? neonLaneOf(n, i, e) * scalar : (u64)(neonSignedLaneOf(n, i, e) * sscalar);
    u64 acc = neonWideLaneOf(d, i, wide);
    neonPutWideLane(r, i, wide, accumulate ? acc + product : subtract ? acc - product : product);
  }
  neonWriteRegs(s, fieldDd(w), 2, r);
}
