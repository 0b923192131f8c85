// The SimdHelper routines that use the SSE unit: the Newton-Raphson steps
// VRECPS (2 - n*m) and VRSQRTS ((3 - n*m) / 2). Their results are those of
// the architecture with the standard FPSCR value whatever MXCSR holds on
// entry: the products come from MULPS under round to nearest and are then
// corrected lane by lane (NaN operands, infinity times zero, zero or
// denormal operands, flushed products); MXCSR's control bits are back as
// they were on return. Every constant is an immediate (see helper_common.h
// for how this file is built).
#include "simd/helper_common.h"
#include "simd/neon_float_flags.h"

namespace {

enum : u32 {
  kDefaultNaN = 0x7FC00000,
  kSign = 0x80000000,
  kInfinity = 0x7F800000,
  kTwo = 0x40000000,         // 2.0f
  kOneAndAHalf = 0x3FC00000, // 1.5f
  kThreeHigh = 0x40080000,   // the high word of 3.0 (double)
  kHalfHigh = 0x3FE00000,    // the high word of 0.5 (double)
};

HELPER_INLINE bool isNaN(u32 x) { return (x & ~kSign) > kInfinity; }
HELPER_INLINE bool isInfinity(u32 x) { return (x & ~kSign) == kInfinity; }
HELPER_INLINE bool zeroExponent(u32 x) { return (x & kInfinity) == 0; }

HELPER_INLINE u32 readMxcsr() {
  u32 v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}
HELPER_INLINE void writeMxcsr(u32 v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

// The lane products of four pairs with MULPS.
HELPER_INLINE void multiply4(const u32* x, const u32* y, u32* p) {
  __asm__ volatile(
      "movdqu (%0), %%xmm0\n\t"
      "movdqu (%1), %%xmm1\n\t"
      "mulps %%xmm1, %%xmm0\n\t"
      "movdqu %%xmm0, (%2)"
      :
      : "r"(x), "r"(y), "r"(p)
      : "xmm0", "xmm1", "memory");
}

// The corrected product of one lane (steps 3 and 4).
HELPER_INLINE u32 correctedProduct(u32 x, u32 y, u32 p) {
  u32 sign = (x ^ y) & kSign;
  if (isNaN(x) || isNaN(y)) return kDefaultNaN;
  if ((isInfinity(x) && zeroExponent(y)) || (isInfinity(y) && zeroExponent(x))) return kDefaultNaN;
  if (isInfinity(x) || isInfinity(y)) return sign | kInfinity;
  if (zeroExponent(x) || zeroExponent(y)) return sign;
  if (zeroExponent(p)) return p & kSign;
  if (p == 0xFFC00000) return kDefaultNaN;
  return p;
}

HELPER_INLINE u32 recipStepLane(u32 p) {
  u32 r;
  __asm__ volatile(
      "movd %1, %%xmm0\n\t"
      "movd %2, %%xmm1\n\t"
      "subss %%xmm1, %%xmm0\n\t"
      "movd %%xmm0, %0"
      : "=r"(r)
      : "r"(kTwo), "r"(p)
      : "xmm0", "xmm1");
  return r;
}

HELPER_INLINE u32 rsqrtStepLane(u32 p) {
  u32 r;
  __asm__ volatile(
      "movd %1, %%xmm0\n\t"
      "psllq $32, %%xmm0\n\t"  // 3.0
      "movd %2, %%xmm2\n\t"
      "psllq $32, %%xmm2\n\t"  // 0.5
      "movd %3, %%xmm1\n\t"
      "cvtss2sd %%xmm1, %%xmm1\n\t"
      "subsd %%xmm1, %%xmm0\n\t"
      "mulsd %%xmm2, %%xmm0\n\t"
      "cvtsd2ss %%xmm0, %%xmm0\n\t"
      "movd %%xmm0, %0"
      : "=r"(r)
      : "r"(kThreeHigh), "r"(kHalfHigh), "r"(p)
      : "xmm0", "xmm1", "xmm2");
  return r;
}

template <u32 Regs, bool Rsqrt>
HELPER_INLINE void newtonStep(u32 n, u32 m, u32 d) {
  GuestCpuState* s = helperGuestState();
  u32 x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0}, p[4], r[4];
  for (u32 k = 0; k < Regs; k++) {
    u64 a = s->d[(Regs * n + k) & 31], b = s->d[(Regs * m + k) & 31];
    x[2 * k] = (u32)a;
    x[2 * k + 1] = (u32)(a >> 32);
    y[2 * k] = (u32)b;
    y[2 * k + 1] = (u32)(b >> 32);
  }
  u32 saved = readMxcsr();
  writeMxcsr(saved & 0x9FFF);
  multiply4(x, y, p);
  u32 flags = 0;
  for (u32 i = 0; i < 2 * Regs; i++) {
    neon_flags::reciprocalStep(x[i], y[i], Rsqrt, &flags);
    bool zeroTimesInfinity =
        (isInfinity(x[i]) && zeroExponent(y[i])) || (zeroExponent(x[i]) && isInfinity(y[i]));
    u32 q = correctedProduct(x[i], y[i], p[i]);
    if (zeroTimesInfinity)
      r[i] = Rsqrt ? kOneAndAHalf : kTwo;
    else
      r[i] = Rsqrt ? rsqrtStepLane(q) : recipStepLane(q);
  }
  for (u32 k = 0; k < Regs; k++) s->d[(Regs * d + k) & 31] = (u64)r[2 * k] | ((u64)r[2 * k + 1] << 32);
  // The rounding control and the flags from before, with the step's own
  // flags (not those its SSE operations raised).
  helperFloatFlags(s, flags, saved);
}

}  // namespace

SIMD_HELPER void simdVrecpsF32D(u32 n, u32 m, u32 d) { newtonStep<1, false>(n, m, d); }
SIMD_HELPER void simdVrecpsF32Q(u32 n, u32 m, u32 d) { newtonStep<2, false>(n, m, d); }
SIMD_HELPER void simdVrsqrtsF32D(u32 n, u32 m, u32 d) { newtonStep<1, true>(n, m, d); }
SIMD_HELPER void simdVrsqrtsF32Q(u32 n, u32 m, u32 d) { newtonStep<2, true>(n, m, d); }
