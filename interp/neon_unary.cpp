// The two-register miscellaneous group without float arithmetic: VNEG,
// VABS, the compares with zero (integer and single precision, on the bit
// patterns), VQNEG, VQABS, VPADDL, VPADAL, VCNT, VCLS, VCLZ, and the
// rounding narrow add and subtract VRADDHN, VRSUBHN.
#include "interp/neon_ops.h"

namespace {

struct Unary {
  u32 count;
  u32 e;
  u64 m[2];
};

// Size 3, F (bit 10) with a size other than 32 bits, or an odd Q register.
Unary readChecked(u32 w, u32 length, GuestCpuState* s, bool hasFloat) {
  u32 size = neonMiscSize(w);
  if (size == 3 || (hasFloat && bit(w, 10) && size != 2) || neonQOdd(w, kNeonRegD | kNeonRegM))
    neonUndefinedInstruction(s, length);
  Unary u;
  u.count = neonQ(w) + 1;
  u.e = 8u << size;
  neonReadRegs(s, fieldDm(w), u.count, u.m);
  return u;
}

VM_INLINE bool isFloatForm(u32 w) { return bit(w, 10); }

// VNEG, VABS, VQNEG, VQABS of one lane (signed, e bits).
u64 negateOrAbsolute(s64 x, u32 e, bool absolute, bool saturate, u32* sat) {
  s64 min = -(s64)neonLaneMask(e - 1) - 1;
  s64 v = absolute && x >= 0 ? x : -x;
  if (x == min) {
    if (!saturate) return (u64)min;
    *sat = 1;
    return neonLaneMask(e - 1);
  }
  return (u64)v;
}

void negateAbsolute(u32 w, u32 length, GuestCpuState* s, bool absolute, bool saturate) {
  Unary u = readChecked(w, length, s, !saturate);
  u64 r[2];
  u32 sat = 0;
  for (u32 k = 0; k < u.count; k++) {
    if (!saturate && isFloatForm(w)) {
      // Single precision: only the sign bits change.
      r[k] = absolute ? u.m[k] & 0x7FFFFFFF7FFFFFFFull : u.m[k] ^ 0x8000000080000000ull;
      continue;
    }
    u64 out = 0;
    for (u32 i = 0; i < 64 / u.e; i++)
      out |= (negateOrAbsolute(neonSignedLaneOf(u.m[k], i, u.e), u.e, absolute, saturate, &sat) &
              neonLaneMask(u.e))
             << (i * u.e);
    r[k] = out;
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), u.count, r);
}

// a > b or a >= b of single-precision patterns against zero.
bool floatGreater(u32 a, u32 b, bool orEqual) {
  if (neonIsNaN(a) || neonIsNaN(b)) return false;
  if (neonIsZeroOrDenormal(a) && neonIsZeroOrDenormal(b)) return orEqual;
  bool negA = a >> 31, negB = b >> 31;
  if (negA != negB) return !negA;
  if (!negA) return orEqual ? a >= b : a > b;
  return orEqual ? a <= b : a < b;
}

}  // namespace

void neonNegate(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  negateAbsolute(w, length, s, false, false);
}

void neonAbsolute(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  negateAbsolute(w, length, s, true, false);
}

void neonSaturatingNegate(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  negateAbsolute(w, length, s, false, true);
}

void neonSaturatingAbsolute(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  negateAbsolute(w, length, s, true, true);
}

void neonCompareZero(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  Unary u = readChecked(w, length, s, true);
  // VCGT, VCGE: lane against 0; VCLE, VCLT: 0 against the lane.
  bool laneFirst = id == 591 || id == 592 || id == 1054 || id == 1055;
  bool orEqual = id == 592 || id == 594 || id == 1055 || id == 1057;
  u64 r[2];
  u32 flags = 0;
  for (u32 k = 0; k < u.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / u.e; i++) {
      bool t;
      if (isFloatForm(w)) {
        u32 x = (u32)neonLaneOf(u.m[k], i, 32);
        neon_flags::compareFlags(x, 0, false, &flags);
        t = laneFirst ? floatGreater(x, 0, orEqual) : floatGreater(0, x, orEqual);
      } else {
        s64 x = neonSignedLaneOf(u.m[k], i, u.e);
        s64 a = laneFirst ? x : 0, b = laneFirst ? 0 : x;
        t = orEqual ? a >= b : a > b;
      }
      if (t) out |= neonLaneMask(u.e) << (i * u.e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), u.count, r);
  neonRaiseFloatFlags(s, flags);
}

void neonCompareEqualZero(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  Unary u = readChecked(w, length, s, true);
  u64 r[2];
  u32 flags = 0;
  for (u32 k = 0; k < u.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / u.e; i++) {
      u64 x = neonLaneOf(u.m[k], i, u.e);
      if (isFloatForm(w)) neon_flags::compareFlags((u32)x, 0, true, &flags);
      bool t = isFloatForm(w) ? neonIsZeroOrDenormal((u32)x) : x == 0;
      if (t) out |= neonLaneMask(u.e) << (i * u.e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), u.count, r);
  neonRaiseFloatFlags(s, flags);
}

void neonPairwiseAddLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  Unary u = readChecked(w, length, s, false);
  bool accumulate = id == 586 || id == 1051;
  bool isUnsigned = bit(w, 7);
  u64 d[2] = {0, 0}, r[2];
  if (accumulate) neonReadRegs(s, fieldDd(w), u.count, d);
  u32 e = u.e, wide = 2 * e;
  for (u32 k = 0; k < u.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / wide; i++) {
      u64 a = neonExtendedLaneOf(u.m[k], 2 * i, e, isUnsigned);
      u64 b = neonExtendedLaneOf(u.m[k], 2 * i + 1, e, isUnsigned);
      u64 v = a + b + (accumulate ? neonLaneOf(d[k], i, wide) : 0);
      out |= (v & neonLaneMask(wide)) << (i * wide);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), u.count, r);
}

void neonCountBits(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonMiscSize(w) != 0 || neonQOdd(w, kNeonRegD | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 m[2], r[2];
  neonReadRegs(s, fieldDm(w), count, m);
  for (u32 k = 0; k < count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 8; i++) out |= (u64)__builtin_popcount((u32)neonLaneOf(m[k], i, 8)) << (8 * i);
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}

void neonCountLeading(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  Unary u = readChecked(w, length, s, false);
  bool signBits = id == 582 || id == 1047;
  u64 r[2];
  for (u32 k = 0; k < u.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / u.e; i++) {
      u32 x = (u32)neonLaneOf(u.m[k], i, u.e);
      u32 n;
      if (signBits) {
        // The bits below the top bit that equal it.
        u32 top = x >> (u.e - 1);
        u32 y = (top ? ~x : x) & (u32)neonLaneMask(u.e);
        n = (y ? (u32)__builtin_clz(y) - (32 - u.e) : u.e) - 1;
      } else {
        n = x ? (u32)__builtin_clz(x) - (32 - u.e) : u.e;
      }
      out |= (u64)n << (i * u.e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), u.count, r);
}

void neonRoundingAddSubHigh(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (bit(w, 16) || bit(w, 0)) neonUndefinedInstruction(s, length);
  u64 n[2], m[2];
  neonReadRegs(s, fieldDn(w), 2, n);
  neonReadRegs(s, fieldDm(w), 2, m);
  u32 e = 8u << neonSize(w), wide = 2 * e;
  bool subtract = id == 548 || id == 1042;
  u64 r = 0;
  for (u32 i = 0; i < 128 / wide; i++) {
    u64 a = neonWideLaneOf(n, i, wide), b = neonWideLaneOf(m, i, wide);
    u64 v = (subtract ? a - b : a + b) + (1ull << (e - 1));
    r |= ((v & neonLaneMask(wide)) >> e) << (i * e);
  }
  writeD(s, fieldDd(w), r);
}
