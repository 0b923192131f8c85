// The SimdHelper routines of the Newton-Raphson steps VRECPS (2 - n*m) and
// VRSQRTS ((3 - n*m) / 2): the lanes and their exception flags come from
// neon_flags::reciprocalStep (exact integer arithmetic with the standard
// FPSCR value, whatever MXCSR holds), so MXCSR is only read, and written
// when the step raises a flag. See helper_common.h for how this file is
// built.
#include "simd/helper_common.h"
#include "simd/neon_float_flags.h"

namespace {

template <u32 Regs, bool Rsqrt>
HELPER_INLINE void newtonStep(u32 n, u32 m, u32 d) {
  GuestCpuState* s = helperGuestState();
  u32 flags = 0;
  u64 out[2];
  for (u32 k = 0; k < Regs; k++) {
    u64 a = s->d[(Regs * n + k) & 31], b = s->d[(Regs * m + k) & 31];
    u32 lo = neon_flags::reciprocalStep((u32)a, (u32)b, Rsqrt, &flags);
    u32 hi = neon_flags::reciprocalStep((u32)(a >> 32), (u32)(b >> 32), Rsqrt, &flags);
    out[k] = (u64)lo | ((u64)hi << 32);
  }
  // Every source is read before the destination is written (Dd may be Dn
  // or Dm).
  for (u32 k = 0; k < Regs; k++) s->d[(Regs * d + k) & 31] = out[k];
  helperFloatFlags(s, flags);
}

}  // namespace

SIMD_HELPER void simdVrecpsF32D(u32 n, u32 m, u32 d) { newtonStep<1, false>(n, m, d); }
SIMD_HELPER void simdVrecpsF32Q(u32 n, u32 m, u32 d) { newtonStep<2, false>(n, m, d); }
SIMD_HELPER void simdVrsqrtsF32D(u32 n, u32 m, u32 d) { newtonStep<1, true>(n, m, d); }
SIMD_HELPER void simdVrsqrtsF32Q(u32 n, u32 m, u32 d) { newtonStep<2, true>(n, m, d); }
