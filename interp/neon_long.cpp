// Three registers of different lengths, integer forms: the long forms
// (VADDL, VSUBL, VABDL, VABAL, VMULL, VMULL.P8, VMLAL, VMLSL) widen two D
// registers into Qd, the wide forms (VADDW, VSUBW) combine Qn with a
// widened Dm, and VADDHN, VSUBHN keep the upper half of each element of
// Qn +/- Qm in Dd. Elements are sign-extended (U = 0) or zero-extended.
#include "interp/neon_ops.h"

namespace {

// The carry-less product of two bytes, 16 bits.
u32 polynomialProduct(u32 a, u32 b) {
  u32 r = 0;
  for (u32 i = 0; i < 8; i++)
    if (a & (1u << i)) r ^= b << i;
  return r;
}

enum LongOp : u32 { kLongAdd, kLongSubtract, kLongAbsDiff, kLongMultiply };

// Qd[i] = acc[i] + op(Dn[i] or Qn[i], Dm[i]), modulo 2e bits.
void longForm(u32 id, u32 w, u32 length, GuestCpuState* s, u32 op, bool wideN, u32 accumulate) {
  if ((w & kNeonRegD) || (wideN && (w & kNeonRegN))) neonUndefinedInstruction(s, length);
  u32 size = neonSize(w);
  if (size == 3) fatalInternalError();
  u32 e = 8u << size, wide = 2 * e, u = neonU(id, w);
  u64 qn[2], dm = readD(s, fieldDm(w)), d[2];
  u64 dn = 0;
  if (wideN)
    neonReadRegs(s, fieldDn(w), 2, qn);
  else
    dn = readD(s, fieldDn(w));
  neonReadRegs(s, fieldDd(w), 2, d);
  u64 r[2] = {0, 0};
  for (u32 i = 0; i < 64 / e; i++) {
    u64 a = wideN ? neonWideLaneOf(qn, i, wide) : neonExtendedLaneOf(dn, i, e, u);
    u64 b = neonExtendedLaneOf(dm, i, e, u);
    u64 v;
    switch (op) {
      case kLongAdd: v = a + b; break;
      case kLongSubtract: v = a - b; break;
      case kLongAbsDiff: v = u ? (a > b ? a - b : b - a) : ((s64)a > (s64)b ? a - b : b - a); break;
      default: v = a * b; break;
    }
    if (accumulate == 1) v = neonWideLaneOf(d, i, wide) + v;
    if (accumulate == 2) v = neonWideLaneOf(d, i, wide) - v;
    neonPutWideLane(r, i, wide, v);
  }
  neonWriteRegs(s, fieldDd(w), 2, r);
}

}  // namespace

void neonMultiplyLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (id == 556 || id == 995) {
    if (neonU(id, w) || neonSize(w) != 0) neonUndefinedInstruction(s, length);
    if (w & kNeonRegD) neonUndefinedInstruction(s, length);
    u64 n = readD(s, fieldDn(w)), m = readD(s, fieldDm(w)), r[2] = {0, 0};
    for (u32 i = 0; i < 8; i++)
      neonPutWideLane(r, i, 16, polynomialProduct((u32)neonLaneOf(n, i, 8), (u32)neonLaneOf(m, i, 8)));
    neonWriteRegs(s, fieldDd(w), 2, r);
    return;
  }
  longForm(id, w, length, s, kLongMultiply, false, 0);
}

void neonMultiplyAccumulateLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  longForm(id, w, length, s, kLongMultiply, false, bit(w, 9) ? 2 : 1);
}

void neonAbsoluteDifferenceLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  longForm(id, w, length, s, kLongAbsDiff, false, (id == 546 || id == 986) ? 1 : 0);
}

void neonAddLongWide(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  longForm(id, w, length, s, kLongAdd, id == 541 || id == 982, 0);
}

void neonSubtractLongWide(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  longForm(id, w, length, s, kLongSubtract, id == 543 || id == 984, 0);
}

void neonAddSubHigh(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if ((w & kNeonRegN) || (w & kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 size = neonSize(w);
  if (size == 3) fatalInternalError();
  u32 e = 8u << size, wide = 2 * e;
  bool subtract = id == 547 || id == 987;
  u64 n[2], m[2];
  neonReadRegs(s, fieldDn(w), 2, n);
  neonReadRegs(s, fieldDm(w), 2, m);
  u64 r = 0;
  for (u32 i = 0; i < 64 / e; i++) {
    u64 a = neonWideLaneOf(n, i, wide), b = neonWideLaneOf(m, i, wide);
    u64 v = subtract ? a - b : a + b;
    r |= ((v & neonLaneMask(wide)) >> e) << (i * e);
  }
  writeD(s, fieldDd(w), r);
}
