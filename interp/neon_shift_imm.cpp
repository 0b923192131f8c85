// Shifts by an immediate that keep the element size: VSHR, VSHL, VSRA,
// VRSHR, VRSRA, VSRI, VSLI, VQSHL, VQSHLU, and the plain narrowing VSHRN.
// The element size and amount come from L (bit 7) and imm6 (bits 21-16).
#include "interp/neon_ops.h"

namespace {

struct ShiftForm {
  u32 esize;
  u32 left;   // 0-63
  u32 right;  // 1-64
};

ShiftForm shiftForm(u32 w) {
  u32 imm6 = (w >> 16) & 0x3F;
  if (bit(w, 7)) return {64, imm6, 64 - imm6};
  if (imm6 & 0x20) return {32, imm6 - 32, 64 - imm6};
  if (imm6 & 0x10) return {16, imm6 - 16, 32 - imm6};
  if (imm6 & 0x08) return {8, imm6 - 8, 16 - imm6};
  fatalInternalError();
}

// x (esize bits, signed or not) shifted right by 1..esize, as a 64-bit value.
VM_INLINE u64 shiftRight(u64 x, u32 esize, u32 n, u32 u) {
  if (u) return n >= 64 ? 0 : (x & neonLaneMask(esize)) >> n;
  s64 v = esize >= 64 ? (s64)x : (s64)(x << (64 - esize)) >> (64 - esize);
  return (u64)(v >> (n >= 64 ? 63 : n));
}

// (x + 2^(n-1)) >> n without losing the carry: shift by n - 1, add one,
// shift by one more.
VM_INLINE u64 roundingShiftRight(u64 x, u32 esize, u32 n, u32 u) {
  u64 partial = shiftRight(x, esize, n - 1, u);
  if (u) return (partial >> 1) + (partial & 1);
  return (u64)(((s64)partial >> 1) + (s64)(partial & 1));
}

VM_INLINE u32 magnitudeBits(u64 v) { return v ? 64 - __builtin_clzll(v) : 0; }

struct Source {
  u32 count;
  u64 m[2], d[2];
};

Source readSource(u32 w, const GuestCpuState* s) {
  Source src = {};
  src.count = neonQ(w) + 1;
  neonReadRegs(s, fieldDm(w), src.count, src.m);
  neonReadRegs(s, fieldDd(w), src.count, src.d);
  return src;
}

void checkQ(u32 w, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegM)) neonUndefinedInstruction(s, length);
}

enum ShiftOp : u32 {
  kShiftLeft,
  kShiftRight,
  kShiftRightAccumulate,
  kRoundingShiftRight,
  kRoundingShiftRightAccumulate,
  kShiftInsertLeft,
  kShiftInsertRight,
};

// Dd[i] = op(Dm[i]) shifted by the immediate, lane by lane: the plain and
// rounding shifts, the right shifts added to Dd[i] (VSRA, VRSRA), and the
// inserts (VSLI, VSRI) that keep the bits of Dd[i] the shifted value leaves
// free.
void laneForm(u32 id, u32 w, u32 length, GuestCpuState* s, u32 op) {
  checkQ(w, length, s);
  ShiftForm f = shiftForm(w);
  Source src = readSource(w, s);
  u32 u = neonU(id, w);
  u64 lanes = neonLaneMask(f.esize);
  u64 inserted = op == kShiftInsertRight ? (f.right >= 64 ? 0 : lanes >> f.right) : (lanes << f.left) & lanes;
  u64 r[2];
  for (u32 k = 0; k < src.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / f.esize; i++) {
      u64 x = neonLaneOf(src.m[k], i, f.esize), d = neonLaneOf(src.d[k], i, f.esize);
      u64 v;
      switch (op) {
        case kShiftLeft: v = x << f.left; break;
        case kShiftRight: v = shiftRight(x, f.esize, f.right, u); break;
        case kShiftRightAccumulate: v = d + shiftRight(x, f.esize, f.right, u); break;
        case kRoundingShiftRight: v = roundingShiftRight(x, f.esize, f.right, u); break;
        case kRoundingShiftRightAccumulate: v = d + roundingShiftRight(x, f.esize, f.right, u); break;
        case kShiftInsertLeft: v = (d & ~inserted) | ((x << f.left) & inserted); break;
        default: v = (d & ~inserted) | ((f.right >= 64 ? 0 : x >> f.right) & inserted); break;
      }
      out |= (v & lanes) << (i * f.esize);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), src.count, r);
}

}  // namespace

void neonShiftImmediate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (id == 528 || id == 972) {
    // VSHRN: Qm's elements of twice the size, narrowed into Dd.
    if (w & kNeonRegM) neonUndefinedInstruction(s, length);
    ShiftForm f = shiftForm(w);
    u64 m[2];
    neonReadRegs(s, fieldDm(w), 2, m);
    u64 r = 0;
    for (u32 i = 0; i < 64 / f.esize; i++) {
      u64 x = neonWideLaneOf(m, i, 2 * f.esize);
      r |= ((x >> f.right) & neonLaneMask(f.esize)) << (i * f.esize);
    }
    writeD(s, fieldDd(w), r);
    return;
  }
  laneForm(id, w, length, s, id == 524 || id == 969 ? kShiftLeft : kShiftRight);
}

void neonShiftRightAccumulate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, kShiftRightAccumulate);
}

void neonRoundingShiftRight(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, id == 522 || id == 968 ? kRoundingShiftRightAccumulate : kRoundingShiftRight);
}

void neonShiftInsert(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, id == 523 || id == 1039 ? kShiftInsertRight : kShiftInsertLeft);
}

void neonSaturatingShiftLeftImmediate(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkQ(w, length, s);
  u32 u = neonU(id, w), op = bit(w, 8);
  if (u == 0 && op == 0) neonUndefinedInstruction(s, length);
  ShiftForm f = shiftForm(w);
  Source src = readSource(w, s);
  bool signedSource = !(u && op);
  bool unsignedResult = u;
  u32 sat = 0;
  u64 r[2];
  for (u32 k = 0; k < src.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / f.esize; i++) {
      // x * 2^left fits in `room` value bits exactly when the magnitude
      // bits (of x, or of -x - 1 for a negative x) and the shift do.
      u64 lane;
      u32 room = unsignedResult ? f.esize : f.esize - 1;
      if (signedSource) {
        s64 x = neonSignedLaneOf(src.m[k], i, f.esize);
        if (x < 0 && unsignedResult) {
          lane = 0, sat = 1;
        } else if (magnitudeBits(x < 0 ? (u64)(-(x + 1)) : (u64)x) + f.left > room) {
          lane = x < 0 ? ~neonLaneMask(room) : neonLaneMask(room), sat = 1;
        } else {
          lane = (u64)x << f.left;
        }
      } else {
        u64 x = neonLaneOf(src.m[k], i, f.esize);
        if (magnitudeBits(x) + f.left > room)
          lane = neonLaneMask(room), sat = 1;
        else
          lane = x << f.left;
      }
      out |= (lane & neonLaneMask(f.esize)) << (i * f.esize);
    }
    r[k] = out;
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), src.count, r);
}
