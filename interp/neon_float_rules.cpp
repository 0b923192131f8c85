// Advanced SIMD single precision runs with the architecture's standard
// FPSCR value, whatever the guest's FPSCR says: round to nearest,
// flush-to-zero and the default NaN 0x7FC00000 for every NaN result. The
// float handlers run inside a bracket (flush-to-zero and
// denormals-are-zero, neon_unit.cpp); their rounded lanes come from the
// neon_flags routines, which give each lane's exception flags too; VMAX
// and VMIN use SSE with lane corrections, the compares work on bit
// patterns.
#include "interp/neon_ops.h"

u32 setSimdFpMode(u32 mode) {
  u32 old = readHostMxcsr();
  loadHostMxcsr((old | (mode & kNeonFlushMode)) & (mode | ~kNeonFlushMode));
  return old;
}

void neonSetFloatFlags(GuestCpuState* s, u32 flags) {
  if (flags & neon_flags::kIDC) s->fpIdc = 1;
  loadHostMxcsr((readHostMxcsr() & ~kMxFlagBits) | mxcsrFlagsOf(flags));
}

void neonRaiseFloatFlags(GuestCpuState* s, u32 flags) {
  if (flags & neon_flags::kIDC) s->fpIdc = 1;
  if (flags & ~neon_flags::kIDC) loadHostMxcsr(readHostMxcsr() | mxcsrFlagsOf(flags));
}

void neonPacked(u32 op, const u32* a, const u32* b, u32* out) {
  __m128 x = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)a));
  __m128 y = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)b));
  switch (op) {
    case kPackedMax: __asm__ volatile("maxps %1, %0" : "+x"(x) : "x"(y)); break;
    default: __asm__ volatile("minps %1, %0" : "+x"(x) : "x"(y)); break;
  }
  _mm_storeu_si128((__m128i*)out, _mm_castps_si128(x));
}

namespace {

// x > y (or x >= y) for single-precision bit patterns with flush-to-zero:
// a NaN is never ordered, zeros and denormals are all equal.
u32 greaterLane(u32 x, u32 y, bool orEqual) {
  if (neonIsNaN(x) || neonIsNaN(y)) return 0;
  if (neonIsZeroOrDenormal(x) && neonIsZeroOrDenormal(y)) return orEqual ? ~0u : 0;
  bool negX = x >> 31, negY = y >> 31;
  bool r;
  if (negX != negY)
    r = !negX;
  else if (!negX)
    r = orEqual ? x >= y : x > y;
  else
    r = orEqual ? x <= y : x < y;
  return r ? ~0u : 0;
}

}  // namespace

u64 neonFloatCompare(u32 id, u64 n, u64 m) {
  bool orEqual = id == 494 || id == 1029;
  u32 lo = greaterLane((u32)n, (u32)m, orEqual);
  u32 hi = greaterLane((u32)(n >> 32), (u32)(m >> 32), orEqual);
  return (u64)lo | ((u64)hi << 32);
}
