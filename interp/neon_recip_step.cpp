// The Newton-Raphson steps VRECPS (2 - n*m) and VRSQRTS ((3 - n*m) / 2) of
// the reciprocal and reciprocal square-root estimates, lane by lane with
// neon_flags::reciprocalStep: the architecture's flush-to-zero product,
// zero times infinity counting as a product of +0 (the steps give 2.0 and
// 1.5 for it), one rounding of the step.
#include "interp/neon_ops.h"

namespace {

void step(u32 w, u32 length, GuestCpuState* s, bool sqrt) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 n[4], m[4], r[4], flags = 0;
  neonReadWords(s, fieldDn(w), lanes / 2, n);
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  for (u32 i = 0; i < lanes; i++) r[i] = neon_flags::reciprocalStep(n[i], m[i], sqrt, &flags);
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

}  // namespace

void neonReciprocalStep(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  step(w, length, s, false);
}

void neonReciprocalSqrtStep(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  step(w, length, s, true);
}
