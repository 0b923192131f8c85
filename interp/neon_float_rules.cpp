// Advanced SIMD single precision runs with the architecture's standard
// FPSCR value, whatever the guest's FPSCR says: round to nearest,
// flush-to-zero and the default NaN 0x7FC00000 for every NaN result. The
// float handlers do their lane work with SSE operations inside two
// brackets (flush-to-zero and denormals-are-zero around every float
// handler, round to nearest around the rounding operations) and correct the
// lanes in which SSE differs: the lane flush, the product rules and the
// compares on bit patterns.
#include "interp/neon_ops.h"

u32 setSimdFpMode(u32 mode) {
  u32 old = readHostMxcsr();
  loadHostMxcsr((old | (mode & kNeonFlushMode)) & (mode | ~kNeonFlushMode));
  return old;
}

namespace {

u32 mxcsrFlagsOf(u32 flags) {
  u32 mx = 0;
  if (flags & neon_flags::kIOC) mx |= kMxIE;
  if (flags & neon_flags::kDZC) mx |= kMxZE;
  if (flags & neon_flags::kOFC) mx |= kMxOE;
  if (flags & neon_flags::kUFC) mx |= kMxUE;
  if (flags & neon_flags::kIXC) mx |= kMxPE;
  return mx;
}

}  // namespace

void neonSetFloatFlags(GuestCpuState* s, u32 flags) {
  if (flags & neon_flags::kIDC) s->fpIdc = 1;
  loadHostMxcsr((readHostMxcsr() & ~kMxFlagBits) | mxcsrFlagsOf(flags));
}

void neonRaiseFloatFlags(GuestCpuState* s, u32 flags) {
  if (flags & neon_flags::kIDC) s->fpIdc = 1;
  if (flags & ~neon_flags::kIDC) loadHostMxcsr(readHostMxcsr() | mxcsrFlagsOf(flags));
}

u64 neonFlushFloatPair(u64 pair) {
  return (u64)neonFlushLane((u32)pair) | ((u64)neonFlushLane((u32)(pair >> 32)) << 32);
}

void neonPacked(u32 op, const u32* a, const u32* b, u32* out) {
  __m128 x = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)a));
  __m128 y = _mm_castsi128_ps(_mm_loadu_si128((const __m128i*)b));
  switch (op) {
    case kPackedAdd: __asm__ volatile("addps %1, %0" : "+x"(x) : "x"(y)); break;
    case kPackedSub: __asm__ volatile("subps %1, %0" : "+x"(x) : "x"(y)); break;
    case kPackedMul: __asm__ volatile("mulps %1, %0" : "+x"(x) : "x"(y)); break;
    case kPackedMax: __asm__ volatile("maxps %1, %0" : "+x"(x) : "x"(y)); break;
    case kPackedMin: __asm__ volatile("minps %1, %0" : "+x"(x) : "x"(y)); break;
    default: fatalInternalError();
  }
  _mm_storeu_si128((__m128i*)out, _mm_castps_si128(x));
}

namespace {

u32 productLane(u32 a, u32 b, u32 p) {
  u32 sign = (a ^ b) & kNeonSign;
  if (neonIsNaN(a) || neonIsNaN(b)) return kNeonDefaultNaN;
  bool infA = neonIsInfinity(a), infB = neonIsInfinity(b);
  bool zeroA = neonIsZeroOrDenormal(a), zeroB = neonIsZeroOrDenormal(b);
  if ((infA && zeroB) || (infB && zeroA)) return kNeonDefaultNaN;
  if (infA || infB) return sign | kNeonInfinity;
  if (zeroA || zeroB) return sign;
  return neonFlushLane(p);
}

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

void neonFloatMultiply(const u32* a, const u32* b, u32* product, u32 lanes) {
  for (u32 i = 0; i < lanes; i++) product[i] = productLane(a[i], b[i], product[i]);
}

u64 neonFloatCompare(u32 id, u64 n, u64 m) {
  bool orEqual = id == 494 || id == 1029;
  u32 lo = greaterLane((u32)n, (u32)m, orEqual);
  u32 hi = greaterLane((u32)(n >> 32), (u32)(m >> 32), orEqual);
  return (u64)lo | ((u64)hi << 32);
}
