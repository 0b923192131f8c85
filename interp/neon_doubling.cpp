// Signed saturating doubling multiplies on 16-bit and 32-bit elements:
// VQDMULH, VQRDMULH (vector and by scalar), VQDMULL, VQDMLAL, VQDMLSL
// (vector and by scalar). A saturated result stores 1 in QC.
#include "interp/neon_ops.h"

namespace {

VM_INLINE s64 minOf(u32 e) { return -(s64)neonLaneMask(e - 1) - 1; }

// The upper e bits of 2ab (+ 2^(e-1) when rounding), saturated.
u64 doublingHigh(s64 a, s64 b, u32 e, bool round, u32* sat) {
  if (a == minOf(e) && b == minOf(e)) {
    *sat = 1;
    return neonLaneMask(e - 1);
  }
  s64 p = 2 * a * b + (round ? (s64)1 << (e - 1) : 0);
  return neonSaturateSigned(p >> e, e, sat);
}

// 2ab in 2e bits, saturated.
s64 doublingLong(s64 a, s64 b, u32 e, u32* sat) {
  if (a == minOf(e) && b == minOf(e)) {
    *sat = 1;
    return (s64)neonLaneMask(2 * e - 1);
  }
  return 2 * a * b;
}

// acc +/- p saturated to 2e bits.
s64 accumulateLong(s64 acc, s64 p, u32 e, bool subtract, u32* sat) {
  if (e == 16) return (s64)neonSaturateSigned(subtract ? acc - p : acc + p, 32, sat);
  s64 r;
  if (subtract ? __builtin_sub_overflow(acc, p, &r) : __builtin_add_overflow(acc, p, &r)) {
    *sat = 1;
    return acc >= 0 ? (s64)0x7FFFFFFFFFFFFFFFull : (s64)0x8000000000000000ull;
  }
  return r;
}

bool isScalarLong(u32 id) {
  switch (id) {
    case 567: case 563: case 564: case 1006: case 1001: case 1002: return true;
    default: return false;
  }
}

// Shared body of VQDMULH and VQRDMULH: the second operand's element per lane.
void doublingHighBody(u32 w, GuestCpuState* s, u32 count, u32 e, bool round, const u64* m, bool scalar,
                      s64 scalarValue) {
  u64 n[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  u32 sat = 0;
  for (u32 k = 0; k < count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / e; i++) {
      s64 b = scalar ? scalarValue : neonSignedLaneOf(m[k], i, e);
      out |= (doublingHigh(neonSignedLaneOf(n[k], i, e), b, e, round, &sat) & neonLaneMask(e)) << (i * e);
    }
    r[k] = out;
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), count, r);
}

// VQDMULL, VQDMLAL and VQDMLSL, by vector or by scalar: the doubled
// products widened into Qd, and for the accumulating forms added to or
// taken from Qd, each step saturated.
void doublingLongForm(u32 id, u32 w, u32 length, GuestCpuState* s, bool accumulate) {
  u32 size = neonSize(w);
  if (size == 0 || (w & kNeonRegD)) neonUndefinedInstruction(s, length);
  u32 e = 8u << size;
  bool scalar = isScalarLong(id);
  bool subtract = id == 553 || id == 564 || id == 992 || id == 1002;
  u64 n = readD(s, fieldDn(w));
  u64 m = scalar ? 0 : readD(s, fieldDm(w));
  u64 sv = scalar ? neonScalarOperand(s, w, e) : 0;
  s64 sb = e == 16 ? (s64)(s16)sv : (s64)(s32)sv;
  u64 d[2] = {0, 0}, r[2] = {0, 0};
  if (accumulate) neonReadRegs(s, fieldDd(w), 2, d);
  u32 sat = 0;
  for (u32 i = 0; i < 64 / e; i++) {
    s64 b = scalar ? sb : neonSignedLaneOf(m, i, e);
    s64 p = doublingLong(neonSignedLaneOf(n, i, e), b, e, &sat);
    if (accumulate) p = accumulateLong(neonWideSignedLaneOf(d, i, 2 * e), p, e, subtract, &sat);
    neonPutWideLane(r, i, 2 * e, (u64)p);
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), 2, r);
}

}  // namespace

void neonSaturatingDoublingMultiplyHigh(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length,
                                        GuestCpuState* s) {
  u32 size = neonSize(w);
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || size == 0 || size == 3) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 m[2];
  neonReadRegs(s, fieldDm(w), count, m);
  doublingHighBody(w, s, count, 8u << size, id == 480 || id == 1024, m, false, 0);
}

void neonSaturatingDoublingMultiplyHighScalar(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length,
                                              GuestCpuState* s) {
  u32 q = neonU(id, w);
  u32 size = neonSize(w);
  if ((q && ((w & kNeonRegD) || (w & kNeonRegN))) || size == 0) neonUndefinedInstruction(s, length);
  u32 e = 8u << size;
  u64 scalar = neonScalarOperand(s, w, e);
  s64 b = e == 16 ? (s64)(s16)scalar : (s64)(s32)scalar;
  doublingHighBody(w, s, q + 1, e, id == 569 || id == 1009, nullptr, true, b);
}

void neonSaturatingDoublingMultiplyLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length,
                                        GuestCpuState* s) {
  doublingLongForm(id, w, length, s, false);
}

void neonSaturatingDoublingMultiplyAccumulateLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length,
                                                  GuestCpuState* s) {
  doublingLongForm(id, w, length, s, true);
}
