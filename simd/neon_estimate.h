// The VRECPE and VRSQRTE lane estimates (unsigned fixed point and single
// precision), computed exactly in integers: s = round(256 / t) or
// round(256 / sqrt(t)) for the 9-bit interval midpoint t of the operand.
// Everything is inline and self-contained (only runtime/types.h): the
// interpreter uses these, and so do the translator's SimdHelper routines,
// whose code is carried as position-independent bytes without calls.
#pragma once

#include "runtime/types.h"

namespace neon_estimate {

enum : u32 {
  kDefaultNaN = 0x7FC00000,
  kSign = 0x80000000,
  kInfinity = 0x7F800000,
};
VM_INLINE bool isNaN(u32 x) { return (x & ~kSign) > kInfinity; }
VM_INLINE bool isInfinity(u32 x) { return (x & ~kSign) == kInfinity; }

// round(256 / t) for t = (2q + 1) / 512, q in 256..511: 256..511.
VM_INLINE u32 reciprocalEstimate(u32 q) {
  u32 k = 2 * q + 1;
  return (524288 + k) / (2 * k);
}

// round(256 / sqrt(t)) for t = (2q + 1) / scale: the largest s with
// (2s - 1)^2 t <= 262144 (the bound is never met exactly).
VM_INLINE u32 reciprocalSqrtEstimate(u32 q, u32 scale) {
  u64 k = 2 * q + 1, limit = 262144ull * scale;
  u32 lo = 256, hi = 511;
  while (lo < hi) {
    u32 mid = (lo + hi + 1) / 2;
    u64 t = 2 * (u64)mid - 1;
    if (t * t * k <= limit)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

VM_INLINE u32 recipEstimateU32(u32 x) {
  if (!(x >> 31)) return 0xFFFFFFFF;
  return reciprocalEstimate(x >> 23) << 23;
}

VM_INLINE u32 rsqrtEstimateU32(u32 x) {
  if ((x >> 30) == 0) return 0xFFFFFFFF;
  u32 s = (x >> 31) ? reciprocalSqrtEstimate(x >> 24, 512) : reciprocalSqrtEstimate(x >> 23, 1024);
  return s << 23;
}

VM_INLINE u32 recipEstimateF32(u32 x) {
  u32 sign = x & kSign, e = (x >> 23) & 0xFF, f = x & 0x7FFFFF;
  if (isNaN(x)) return kDefaultNaN;
  if (isInfinity(x)) return sign;
  if (e == 0) return sign | kInfinity;
  if (e >= 253) return sign;
  u32 s = reciprocalEstimate(256 + (f >> 15));
  return sign | ((253 - e) << 23) | ((s & 0xFF) << 15);
}

VM_INLINE u32 rsqrtEstimateF32(u32 x) {
  u32 e = (x >> 23) & 0xFF, f = x & 0x7FFFFF;
  if (isNaN(x)) return kDefaultNaN;
  if (e == 0) return (x & kSign) | kInfinity;
  if (x & kSign) return kDefaultNaN;
  if (isInfinity(x)) return 0;
  // Even exponents give an operand in [0.5, 1), odd ones in [0.25, 0.5).
  u32 s = reciprocalSqrtEstimate(128 + (f >> 16), (e & 1) ? 1024 : 512);
  return (((380 - e) >> 1) << 23) | ((s & 0xFF) << 15);
}

}  // namespace neon_estimate
