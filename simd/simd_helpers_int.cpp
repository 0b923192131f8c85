// The SimdHelper routines that need only general registers: the polynomial
// multiplies, the reciprocal and reciprocal-square-root estimates (exact
// integer arithmetic), the Advanced SIMD half-precision conversion and the
// 36 shifts by register. See helper_common.h for how this file is built.
#include "simd/neon_estimate.h"
#include "simd/helper_common.h"
#include "simd/neon_float_flags.h"

namespace {

// ---------------------------------------------------------------------------
// Polynomial multiplies: the carry-less products of byte pairs, two pairs
// at a time. A word holds two bytes of each operand in the low halves of
// its 16-bit lanes; for each bit k of the n bytes the m bytes shifted left
// by k are exclusive-ored in where that bit is set (the lane's bit times
// 0xffff is its mask), without a branch: the 15-bit products fill the
// lanes.

HELPER_INLINE u32 polyMulLanes(u32 a, u32 b) {
  u32 r = 0;
#pragma GCC unroll 8
  for (u32 k = 0; k < 8; k++) r ^= (b << k) & (((a >> k) & 0x00010001u) * 0xFFFFu);
  return r;
}

// Bytes 2j and 2j + 1 of v in the low halves of the two 16-bit lanes.
HELPER_INLINE u32 bytePair(u64 v, u32 j) {
  u32 x = j & 2 ? (u32)(v >> 32) : (u32)v;
  if (j & 1) x >>= 16;
  return (x & 0xFF) | ((x & 0xFF00) << 8);
}

template <u32 Regs>
HELPER_INLINE void polyMultiply(u32 n, u32 m, u32 d) {
  GuestCpuState* s = helperGuestState();
  u64 a[2], b[2], out[2];
  readRegs(s, Regs * n, Regs, a);
  readRegs(s, Regs * m, Regs, b);
  for (u32 r = 0; r < Regs; r++) {
    u64 v = 0;
#pragma GCC unroll 4
    for (u32 j = 0; j < 4; j++) {
      u32 p = polyMulLanes(bytePair(a[r], j), bytePair(b[r], j));
      v |= (u64)((p & 0xFF) | ((p >> 8) & 0xFF00)) << (16 * j);
    }
    out[r] = v;
  }
  writeRegs(s, Regs * d, Regs, out);
}

// ---------------------------------------------------------------------------
// Estimates: the interpreter's lane routines (neon_estimate.h, all inline).

enum EstimateKind : u32 { kRecipU32, kRsqrtU32, kRecipF32, kRsqrtF32 };

template <u32 Regs, u32 Kind>
HELPER_INLINE void estimate(u32 m, u32 d) {
  GuestCpuState* s = helperGuestState();
  u64 in[2], out[2];
  readRegs(s, Regs * m, Regs, in);
  u32 flags = 0;
  for (u32 r = 0; r < Regs; r++) {
    u32 lanes[2] = {(u32)in[r], (u32)(in[r] >> 32)};
    for (u32 i = 0; i < 2; i++) {
      u32 x = lanes[i];
      if (Kind == kRecipF32) neon_flags::reciprocalEstimateFlags(x, &flags);
      if (Kind == kRsqrtF32) neon_flags::reciprocalSqrtEstimateFlags(x, &flags);
      lanes[i] = Kind == kRecipU32   ? neon_estimate::recipEstimateU32(x)
                 : Kind == kRsqrtU32 ? neon_estimate::rsqrtEstimateU32(x)
                 : Kind == kRecipF32 ? neon_estimate::recipEstimateF32(x)
                                     : neon_estimate::rsqrtEstimateF32(x);
    }
    out[r] = (u64)lanes[0] | ((u64)lanes[1] << 32);
  }
  writeRegs(s, Regs * d, Regs, out);
  helperFloatFlags(s, flags);
}

// ---------------------------------------------------------------------------
// Shifts by register. One lane: the value v (W bits, signed or not) by the
// signed amount a; exact in 64 bits (|v| < 2^32 and the shifts are clamped
// where the result can no longer change).

template <u32 W, bool Signed>
HELPER_INLINE u32 shiftLane(u32 raw, s32 a, bool saturating, bool rounding, GuestCpuState* s) {
  const u64 mask = laneMask(W);
  s64 v = Signed ? (s64)((s64)((u64)raw << (64 - W)) >> (64 - W)) : (s64)(raw & mask);
  if (a >= 0) {
    if (!saturating) return a >= (s32)W ? 0 : (u32)(((u64)v << a) & mask);
    if (v == 0) return 0;
    const s64 lo = Signed ? -((s64)1 << (W - 1)) : 0;
    const s64 hi = Signed ? ((s64)1 << (W - 1)) - 1 : ((s64)1 << W) - 1;
    s64 r = a >= (s32)W ? (v < 0 ? lo - 1 : hi + 1) : (s64)((u64)v << a);
    if (r > hi) {
      s->qc = 1;
      return (u32)hi;
    }
    if (r < lo) {
      s->qc = 1;
      return (u32)(lo & mask);
    }
    return (u32)(r & mask);
  }
  u32 k = (u32)-a;  // 1..128
  if (rounding) {
    if (k > W) return 0;
    return (u32)(((v + ((s64)1 << (k - 1))) >> k) & mask);
  }
  if (k >= W) return (Signed && v < 0) ? (u32)mask : 0;
  return (u32)((v >> k) & mask);
}

template <u32 W, bool Signed, u32 Regs>
HELPER_INLINE void shiftByRegister(u32 n, u32 m, u32 d, bool saturating, bool rounding) {
  GuestCpuState* s = helperGuestState();
  u64 amounts[2], values[2], out[2];
  readRegs(s, Regs * n, Regs, amounts);
  readRegs(s, Regs * m, Regs, values);
  for (u32 r = 0; r < Regs; r++) {
    u64 v = 0;
    for (u32 i = 0; i < 64 / W; i++) {
      s32 a = (s32)(s8)(u8)laneOf(amounts[r], i, W);
      v |= (u64)shiftLane<W, Signed>((u32)laneOf(values[r], i, W), a, saturating, rounding, s) << (i * W);
    }
    out[r] = v;
  }
  writeRegs(s, Regs * d, Regs, out);
}

HELPER_INLINE bool isRoundingId(u32 id) { return id == 458 || id == 939; }

}  // namespace

// ---------------------------------------------------------------------------
// The routines.

SIMD_HELPER void simdVmulP8D(u32 n, u32 m, u32 d) { polyMultiply<1>(n, m, d); }
SIMD_HELPER void simdVmulP8Q(u32 n, u32 m, u32 d) { polyMultiply<2>(n, m, d); }
SIMD_HELPER void simdVmullP8(u32 n, u32 m, u32 d) {
  GuestCpuState* s = helperGuestState();
  u64 a = s->d[n & 31], b = s->d[m & 31], out[2] = {0, 0};
#pragma GCC unroll 4
  for (u32 j = 0; j < 4; j++) out[j / 2] |= (u64)polyMulLanes(bytePair(a, j), bytePair(b, j)) << (32 * (j % 2));
  writeRegs(s, 2 * d, 2, out);
}

SIMD_HELPER void simdVrecpeU32D(u32 m, u32 d) { estimate<1, kRecipU32>(m, d); }
SIMD_HELPER void simdVrecpeU32Q(u32 m, u32 d) { estimate<2, kRecipU32>(m, d); }
SIMD_HELPER void simdVrsqrteU32D(u32 m, u32 d) { estimate<1, kRsqrtU32>(m, d); }
SIMD_HELPER void simdVrsqrteU32Q(u32 m, u32 d) { estimate<2, kRsqrtU32>(m, d); }
SIMD_HELPER void simdVrsqrteF32D(u32 m, u32 d) { estimate<1, kRsqrtF32>(m, d); }
SIMD_HELPER void simdVrsqrteF32Q(u32 m, u32 d) { estimate<2, kRsqrtF32>(m, d); }
SIMD_HELPER void simdVrecpeF32D(u32 m, u32 d) { estimate<1, kRecipF32>(m, d); }
SIMD_HELPER void simdVrecpeF32Q(u32 m, u32 d) { estimate<2, kRecipF32>(m, d); }

SIMD_HELPER void simdVcvtHalfSingle(u32 source, u32 destination, u32 word) {
  GuestCpuState* s = helperGuestState();
  u32 ahp = s->fpAhp ? 1 : 0;
  if ((word >> 8) & 1) {
    u64 h = s->d[source & 31], out[2];
    u32 r[4], flags = 0;
    for (u32 i = 0; i < 4; i++) r[i] = neon_flags::fromHalf((u32)laneOf(h, i, 16), ahp, &flags);
    out[0] = (u64)r[0] | ((u64)r[1] << 32);
    out[1] = (u64)r[2] | ((u64)r[3] << 32);
    writeRegs(s, 2 * destination, 2, out);
    helperFloatFlags(s, flags);
    return;
  }
  u64 in[2];
  readRegs(s, 2 * source, 2, in);
  const u32 x[4] = {(u32)in[0], (u32)(in[0] >> 32), (u32)in[1], (u32)(in[1] >> 32)};
  u64 r = 0;
  u32 flags = 0;
  for (u32 i = 0; i < 4; i++) r |= (u64)neon_flags::toHalf(x[i], ahp, &flags) << (16 * i);
  s->d[destination & 31] = r;
  helperFloatFlags(s, flags);
}

#define SHIFT_FAMILY(name, saturating, roundingOf)                                                       \
  SIMD_HELPER void name##S8D(SHIFT_PARAMS) { shiftByRegister<8, true, 1>(n, m, d, saturating, roundingOf); }   \
  SIMD_HELPER void name##S16D(SHIFT_PARAMS) { shiftByRegister<16, true, 1>(n, m, d, saturating, roundingOf); } \
  SIMD_HELPER void name##S32D(SHIFT_PARAMS) { shiftByRegister<32, true, 1>(n, m, d, saturating, roundingOf); } \
  SIMD_HELPER void name##U8D(SHIFT_PARAMS) { shiftByRegister<8, false, 1>(n, m, d, saturating, roundingOf); }  \
  SIMD_HELPER void name##U16D(SHIFT_PARAMS) {                                                            \
    shiftByRegister<16, false, 1>(n, m, d, saturating, roundingOf);                                      \
  }                                                                                                      \
  SIMD_HELPER void name##U32D(SHIFT_PARAMS) {                                                            \
    shiftByRegister<32, false, 1>(n, m, d, saturating, roundingOf);                                      \
  }                                                                                                      \
  SIMD_HELPER void name##S8Q(SHIFT_PARAMS) { shiftByRegister<8, true, 2>(n, m, d, saturating, roundingOf); }   \
  SIMD_HELPER void name##S16Q(SHIFT_PARAMS) { shiftByRegister<16, true, 2>(n, m, d, saturating, roundingOf); } \
  SIMD_HELPER void name##S32Q(SHIFT_PARAMS) { shiftByRegister<32, true, 2>(n, m, d, saturating, roundingOf); } \
  SIMD_HELPER void name##U8Q(SHIFT_PARAMS) { shiftByRegister<8, false, 2>(n, m, d, saturating, roundingOf); }  \
  SIMD_HELPER void name##U16Q(SHIFT_PARAMS) {                                                            \
    shiftByRegister<16, false, 2>(n, m, d, saturating, roundingOf);                                      \
  }                                                                                                      \
  SIMD_HELPER void name##U32Q(SHIFT_PARAMS) { shiftByRegister<32, false, 2>(n, m, d, saturating, roundingOf); }

#define SHIFT_PARAMS u32 n, u32 m, u32 d
SHIFT_FAMILY(simdVshl, false, false)
SHIFT_FAMILY(simdVrshl, false, true)
#undef SHIFT_PARAMS
#define SHIFT_PARAMS u32 id, u32 n, u32 m, u32 d
SHIFT_FAMILY(simdVqshl, true, isRoundingId(id))
#undef SHIFT_PARAMS
