// Shifts by register: VSHL, VRSHL, VQSHL, VQRSHL. The amount of lane i is
// the low byte of lane i of Vn as a signed number: positive shifts left,
// negative right. Amounts at and beyond the lane width take their own
// branches (host shift counts wrap).
#include "interp/neon_ops.h"

namespace {

enum ShiftKind : u32 { kPlain = 0, kRounding = 1, kSaturating = 2 };

VM_INLINE u32 magnitudeBits(u64 v) { return v ? 64 - __builtin_clzll(v) : 0; }

// One lane: x the data lane (e bits), amount the signed shift.
u64 shiftLane(u64 raw, u32 e, s32 amount, u32 u, u32 kind, u32* sat) {
  u64 x = raw & neonLaneMask(e);
  s64 sx = e >= 64 ? (s64)x : (s64)(x << (64 - e)) >> (64 - e);
  if (amount >= 0) {
    u32 n = (u32)amount;
    if (!(kind & kSaturating)) return n >= e ? 0 : x << n;
    // The exact x * 2^n, saturated to e bits.
    u32 room = u ? e : e - 1;
    if (u) {
      if (x == 0) return 0;
      if (n >= e || magnitudeBits(x) + n > room) {
        *sat = 1;
        return neonLaneMask(e);
      }
      return x << n;
    }
    if (sx == 0) return 0;
    u64 mag = sx < 0 ? (u64)(-(sx + 1)) : (u64)sx;
    if (n >= e || magnitudeBits(mag) + n > room) {
      *sat = 1;
      return sx < 0 ? ~neonLaneMask(room) : neonLaneMask(room);
    }
    return (u64)sx << n;
  }
  u32 n = (u32)-amount;
  if (kind & kRounding) {
    if (n > e) return 0;
    // Right by n - 1, add the last bit shifted out, right by one more.
    u64 partial = u ? (n - 1 >= 64 ? 0 : x >> (n - 1)) : (u64)(sx >> (n - 1));
    if (u) return (partial >> 1) + (partial & 1);
    return (u64)(((s64)partial >> 1) + (s64)(partial & 1));
  }
  if (u) return n >= e ? 0 : x >> n;
  return (u64)(sx >> (n >= e ? e - 1 : n));
}

VM_INLINE s32 amountOf(u64 shift, u32 i, u32 e) { return (s32)(s8)(u8)neonLaneOf(shift, i, e); }

u64 shiftWord(u64 data, u64 shift, u32 e, u32 u, u32 kind, u32* sat) {
  if (e == 64) return shiftLane(data, 64, (s32)(s8)(u8)shift, u, kind, sat) ;
  u64 out = 0;
  for (u32 i = 0; i < 64 / e; i++)
    out |= (shiftLane(neonLaneOf(data, i, e), e, amountOf(shift, i, e), u, kind, sat) & neonLaneMask(e)) << (i * e);
  return out;
}

void shiftRegister(u32 id, u32 w, u32 length, GuestCpuState* s, u32 kind) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 data[2], shift[2], r[2];
  neonReadRegs(s, fieldDm(w), count, data);
  neonReadRegs(s, fieldDn(w), count, shift);
  u32 e = 8u << neonSize(w), u = neonU(id, w), sat = 0;
  for (u32 k = 0; k < count; k++) {
    if ((kind & kSaturating) && e < 64)
      r[k] = neonSaturatingShiftLanes(id, s, u, (u32)shift[k], (u32)(shift[k] >> 32), (u32)data[k],
                                      (u32)(data[k] >> 32), e);
    else
      r[k] = shiftWord(data[k], shift[k], e, u, kind, &sat);
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), count, r);
}

}  // namespace

u64 neonSaturatingShiftLanes(u32 id, GuestCpuState* s, u32 u, u32 shiftLow, u32 shiftHigh, u32 dataLow,
                             u32 dataHigh, u32 width) {
  u32 kind = kSaturating | ((id == 458 || id == 939) ? kRounding : kPlain);
  u32 sat = 0;
  u64 r = shiftWord((u64)dataLow | ((u64)dataHigh << 32), (u64)shiftLow | ((u64)shiftHigh << 32), width, u, kind,
                    &sat);
  if (sat) s->qc = 1;
  return r;
}

void neonShiftRegister(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  shiftRegister(id, w, length, s, kPlain);
}

void neonRoundingShiftRegister(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  shiftRegister(id, w, length, s, kRounding);
}

void neonSaturatingShiftRegister(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  shiftRegister(id, w, length, s, kSaturating | ((id == 458 || id == 939) ? kRounding : kPlain));
}
