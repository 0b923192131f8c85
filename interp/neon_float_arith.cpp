// Three-register single-precision arithmetic: VADD, VSUB, VABD, VPADD,
// VMUL, VMLA, VMLS, VMAX, VMIN, VPMAX, VPMIN. One packed SSE operation
// carries the lanes; the lane flush before and after it gives flush-to-zero
// and the default NaN of the standard FPSCR value (every NaN result is
// 0x7FC00000, whatever FPSCR.DN says), the product rules of
// neonFloatMultiply the architecture's products, and the min/max rules the
// architecture's zero and NaN cases. VMLA and VMLS round the product and
// the sum separately.
#include "interp/neon_ops.h"

namespace {

// Q form with an odd register, then sz (bit 20) set.
void checkSameLength(u32 w, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || bit(w, 20)) neonUndefinedInstruction(s, length);
}

VM_INLINE u32 laneCount(u32 w) { return neonQ(w) ? 4 : 2; }

// The operands' lanes, four slots with the unused upper two zero.
void readLanes(const GuestCpuState* s, u32 reg, u32 lanes, u32* out) {
  out[2] = out[3] = 0;
  neonReadWords(s, reg, lanes / 2, out);
}

void flushLanes(u32* v, u32 lanes) {
  for (u32 i = 0; i < lanes; i++) v[i] = neonFlushLane(v[i]);
}

// The architecture's VMAX/VMIN of one lane pair from the SSE result: a NaN
// operand gives the default NaN, zeros of both signs the one VMAX or VMIN
// picks.
u32 minMaxLane(u32 a, u32 b, u32 sse, bool max) {
  if (neonIsNaN(a) || neonIsNaN(b)) return kNeonDefaultNaN;
  if (neonIsZeroOrDenormal(a) && neonIsZeroOrDenormal(b) && ((a ^ b) & kNeonSign)) return max ? 0u : (u32)kNeonSign;
  return neonFlushLane(sse);
}

}  // namespace

void neonFloatAddSub(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkSameLength(w, length, s);
  u32 lanes = laneCount(w);
  u32 n[4], m[4], r[4];
  readLanes(s, fieldDn(w), lanes, n);
  readLanes(s, fieldDm(w), lanes, m);
  bool add = id == 484 || id == 894;
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) neon_flags::add(n[i], m[i], !add, &flags);
  u32 saved = roundingBegin(kMxRcNearest);
  flushLanes(n, lanes);
  flushLanes(m, lanes);
  neonPacked(add ? kPackedAdd : kPackedSub, n, m, r);
  roundingEnd(saved);
  flushLanes(r, lanes);
  if (id == 487 || id == 1026)
    for (u32 i = 0; i < lanes; i++) r[i] &= ~kNeonSign;
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatPairwiseAdd(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQ(w) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 n[4], m[4];
  readLanes(s, fieldDn(w), 2, n);
  readLanes(s, fieldDm(w), 2, m);
  u32 flags = 0;
  neon_flags::add(n[0], n[1], false, &flags);
  neon_flags::add(m[0], m[1], false, &flags);
  // One addition of both pairs: (n0, m0) + (n1, m1).
  u32 a[4] = {neonFlushLane(n[0]), neonFlushLane(m[0]), 0, 0};
  u32 b[4] = {neonFlushLane(n[1]), neonFlushLane(m[1]), 0, 0};
  u32 r[4];
  u32 saved = roundingBegin(kMxRcNearest);
  neonPacked(kPackedAdd, a, b, r);
  roundingEnd(saved);
  flushLanes(r, 2);
  neonWriteWords(s, fieldDd(w), 1, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatMultiplyAccumulate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkSameLength(w, length, s);
  u32 lanes = laneCount(w);
  u32 n[4], m[4], d[4], p[4], r[4];
  readLanes(s, fieldDn(w), lanes, n);
  readLanes(s, fieldDm(w), lanes, m);
  readLanes(s, fieldDd(w), lanes, d);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    if (id == 490 || id == 1027)
      neon_flags::multiply(n[i], m[i], &flags);
    else
      neon_flags::multiplyAccumulate(d[i], n[i], m[i], !(id == 488 || id == 886), &flags);
  }
  u32 saved = roundingBegin(kMxRcNearest);
  flushLanes(n, lanes);
  flushLanes(m, lanes);
  neonPacked(kPackedMul, n, m, p);
  neonFloatMultiply(n, m, p, lanes);
  if (id == 490 || id == 1027) {
    for (u32 i = 0; i < 4; i++) r[i] = p[i];
  } else {
    flushLanes(d, lanes);
    if (id == 488 || id == 886)
      neonPacked(kPackedAdd, p, d, r);
    else
      neonPacked(kPackedSub, d, p, r);
  }
  roundingEnd(saved);
  flushLanes(r, lanes);
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatMinMax(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkSameLength(w, length, s);
  u32 lanes = laneCount(w);
  u32 n[4], m[4], r[4];
  readLanes(s, fieldDn(w), lanes, n);
  readLanes(s, fieldDm(w), lanes, m);
  bool max = id == 498 || id == 1033;
  neonPacked(max ? kPackedMax : kPackedMin, n, m, r);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    r[i] = minMaxLane(n[i], m[i], r[i], max);
    neon_flags::minMaxFlags(n[i], m[i], &flags);
  }
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatPairwiseMinMax(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQ(w) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 n[4], m[4];
  readLanes(s, fieldDn(w), 2, n);
  readLanes(s, fieldDm(w), 2, m);
  bool max = id == 500 || id == 1035;
  u32 a[4] = {n[0], m[0], 0, 0};
  u32 b[4] = {n[1], m[1], 0, 0};
  u32 r[4];
  neonPacked(max ? kPackedMax : kPackedMin, a, b, r);
  r[0] = minMaxLane(a[0], b[0], r[0], max);
  r[1] = minMaxLane(a[1], b[1], r[1], max);
  u32 flags = 0;
  neon_flags::minMaxFlags(a[0], b[0], &flags);
  neon_flags::minMaxFlags(a[1], b[1], &flags);
  neonWriteWords(s, fieldDd(w), 1, r);
  neonSetFloatFlags(s, flags);
}
