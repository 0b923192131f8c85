// Shifts that change the element width, VMOVL, and VCVT between single
// precision and fixed point: VSHLL (and VMOVL as VSHLL by 0), the
// saturating narrowing shifts VQSHRN, VQRSHRN, VQSHRUN, VQRSHRUN (QC set
// when a lane saturates), VRSHRN, and the fixed-point conversions, which
// round towards zero (to fixed point) or to nearest (to single precision)
// whatever rounding the guest has selected.
#include "interp/neon_ops.h"

namespace {

// Narrowing shifts: result elements of e bits and a right shift 1..e.
void narrowForm(u32 w, u32* e, u32* shift) {
  u32 imm6 = (w >> 16) & 0x3F;
  if (imm6 & 0x20) {
    *e = 32, *shift = 64 - imm6;
  } else if (imm6 & 0x10) {
    *e = 16, *shift = 32 - imm6;
  } else if (imm6 & 0x08) {
    *e = 8, *shift = 16 - imm6;
  } else {
    fatalInternalError();
  }
}

// Dm's elements (e bits) widened and shifted left into Qd.
void widen(u32 w, GuestCpuState* s, u32 e, u32 shift, u32 u) {
  u64 m = readD(s, fieldDm(w)), r[2] = {0, 0};
  for (u32 i = 0; i < 64 / e; i++) {
    u64 x = neonExtendedLaneOf(m, i, e, u);
    neonPutWideLane(r, i, 2 * e, x << shift);
  }
  neonWriteRegs(s, fieldDd(w), 2, r);
}

}  // namespace

void neonMoveLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (w & kNeonRegD) neonUndefinedInstruction(s, length);
  u32 imm3 = (w >> 19) & 7;
  if (imm3 != 1 && imm3 != 2 && imm3 != 4) fatalInternalError();
  widen(w, s, 8 * imm3, 0, neonU(id, w));
}

void neonShiftLeftLong(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (id == 607 || id == 1068) {
    if (neonMiscSize(w) == 3 || (w & kNeonRegD)) neonUndefinedInstruction(s, length);
    u32 e = 8u << neonMiscSize(w);
    widen(w, s, e, e, 0);
    return;
  }
  if (w & kNeonRegD) neonUndefinedInstruction(s, length);
  u32 imm6 = (w >> 16) & 0x3F, e, shift;
  if (imm6 & 0x20)
    e = 32, shift = imm6 - 32;
  else if (imm6 & 0x10)
    e = 16, shift = imm6 - 16;
  else if (imm6 & 0x08)
    e = 8, shift = imm6 - 8;
  else
    fatalInternalError();
  widen(w, s, e, shift, neonU(id, w));
}

void neonSaturatingShiftRightNarrow(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (w & kNeonRegM) neonUndefinedInstruction(s, length);
  u32 e, shift;
  narrowForm(w, &e, &shift);
  bool round = id == 531 || id == 533 || id == 975 || id == 977;
  u32 u = neonU(id, w), op = bit(w, 8);
  bool unsignedSource = u && op;
  u64 m[2];
  neonReadRegs(s, fieldDm(w), 2, m);
  u64 r = 0;
  u32 sat = 0;
  for (u32 i = 0; i < 64 / e; i++) {
    u32 wide = 2 * e;
    u64 lane;
    if (unsignedSource) {
      u64 x = neonWideLaneOf(m, i, wide);
      // Right by shift - 1, add the last bit shifted out, right by one more.
      u64 v = round ? ((x >> (shift - 1)) >> 1) + ((x >> (shift - 1)) & 1) : x >> shift;
      lane = v > neonLaneMask(e) ? (sat = 1, neonLaneMask(e)) : v;
    } else {
      s64 x = neonWideSignedLaneOf(m, i, wide);
      s64 v = round ? ((x >> (shift - 1)) >> 1) + ((x >> (shift - 1)) & 1) : x >> shift;
      lane = u ? neonSaturateUnsigned(v, e, &sat) : neonSaturateSigned(v, e, &sat);
    }
    r |= (lane & neonLaneMask(e)) << (i * e);
  }
  if (sat) s->qc = 1;
  writeD(s, fieldDd(w), r);
}

void neonRoundingShiftRightNarrow(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (w & kNeonRegM) neonUndefinedInstruction(s, length);
  u32 e, shift;
  narrowForm(w, &e, &shift);
  u64 m[2];
  neonReadRegs(s, fieldDm(w), 2, m);
  u64 r = 0;
  for (u32 i = 0; i < 64 / e; i++) {
    u64 x = neonWideLaneOf(m, i, 2 * e);
    u64 v = ((x >> (shift - 1)) >> 1) + ((x >> (shift - 1)) & 1);
    r |= (v & neonLaneMask(e)) << (i * e);
  }
  writeD(s, fieldDd(w), r);
}

void neonConvertFixed(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 imm6 = (w >> 16) & 0x3F;
  if (imm6 < 32 || neonQOdd(w, kNeonRegD | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 fracbits = 64 - imm6, u = neonU(id, w);
  bool toFixedPoint = bit(w, 8);
  u32 lanes = neonQ(w) ? 4 : 2, m[4], r[4];
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++)
    r[i] = toFixedPoint ? neon_flags::toFixed(m[i], fracbits, u != 0, &flags)
                        : neon_flags::fromFixed(m[i], fracbits, u != 0, &flags);
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}
