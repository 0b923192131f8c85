// Three-register single-precision arithmetic: VADD, VSUB, VABD, VPADD,
// VMUL, VMLA, VMLS, VMAX, VMIN, VPMAX, VPMIN. The sums and products are the
// neon_flags lane routines' (exact integer arithmetic with the standard
// FPSCR value: flush-to-zero by the unrounded result, the default NaN
// 0x7FC00000 whatever FPSCR.DN says, round to nearest), which give the
// lane's exception flags too; VMLA and VMLS round the product and the sum
// separately. VMAX and VMIN take one packed SSE operation, with the min/max
// rules for the architecture's zero and NaN cases.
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
  bool add = id == 484 || id == 894, absolute = id == 487 || id == 1026;
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    r[i] = neon_flags::add(n[i], m[i], !add, &flags);
    if (absolute) r[i] &= ~kNeonSign;
  }
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatPairwiseAdd(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQ(w) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 n[4], m[4], r[2];
  readLanes(s, fieldDn(w), 2, n);
  readLanes(s, fieldDm(w), 2, m);
  u32 flags = 0;
  r[0] = neon_flags::add(n[0], n[1], false, &flags);
  r[1] = neon_flags::add(m[0], m[1], false, &flags);
  neonWriteWords(s, fieldDd(w), 1, r);
  neonSetFloatFlags(s, flags);
}

void neonFloatMultiplyAccumulate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkSameLength(w, length, s);
  u32 lanes = laneCount(w);
  u32 n[4], m[4], d[4], r[4];
  readLanes(s, fieldDn(w), lanes, n);
  readLanes(s, fieldDm(w), lanes, m);
  readLanes(s, fieldDd(w), lanes, d);
  bool multiplyOnly = id == 490 || id == 1027, subtract = !(id == 488 || id == 886);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++)
    r[i] = multiplyOnly ? neon_flags::multiply(n[i], m[i], &flags)
                        : neon_flags::multiplyAccumulate(d[i], n[i], m[i], subtract, &flags);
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
