// The Newton-Raphson steps VRECPS (2 - n*m) and VRSQRTS ((3 - n*m) / 2) of
// the reciprocal and reciprocal square-root estimates, with the
// architecture's flush-to-zero product; zero times infinity counts as a
// product of +0, so the steps give 2.0 and 1.5 for it.
#include "interp/neon_ops.h"

namespace {

// The products of the step, lane by lane.
void stepProducts(u32 w, GuestCpuState* s, u32 lanes, u32* product) {
  u32 n[4] = {0, 0, 0, 0}, m[4] = {0, 0, 0, 0};
  neonReadWords(s, fieldDn(w), lanes / 2, n);
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  neonPacked(kPackedMul, n, m, product);
  neonFloatMultiply(n, m, product, lanes);
  for (u32 i = 0; i < lanes; i++) {
    bool zeroTimesInfinity = (neonIsInfinity(n[i]) && neonIsZeroOrDenormal(m[i])) ||
                             (neonIsInfinity(m[i]) && neonIsZeroOrDenormal(n[i]));
    if (zeroTimesInfinity) product[i] = 0;
  }
}

// The step of one lane: 2 - p, or (3 - p) / 2 worked in double precision
// and rounded once to single.
u32 stepLane(bool sqrt, u32 product) {
  float x = f32OfBits(product);
  if (!sqrt) {
    float two = 2.0f;
    __asm__ volatile("subss %1, %0" : "+x"(two) : "x"(x));
    return bitsOfF32(two);
  }
  double three = 3.0, half = 0.5, p;
  float out;
  __asm__ volatile("cvtss2sd %1, %0" : "=x"(p) : "x"(x));
  __asm__ volatile("subsd %1, %0" : "+x"(three) : "x"(p));
  __asm__ volatile("mulsd %1, %0" : "+x"(three) : "x"(half));
  __asm__ volatile("cvtsd2ss %1, %0" : "=x"(out) : "x"(three));
  return bitsOfF32(out);
}

void step(u32 w, u32 length, GuestCpuState* s, bool sqrt) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 saved = roundingBegin(kMxRcNearest);
  u32 product[4], r[4];
  stepProducts(w, s, lanes, product);
  for (u32 i = 0; i < lanes; i++) r[i] = neonFlushLane(stepLane(sqrt, product[i]));
  roundingEnd(saved);
  u32 n[4], m[4], flags = 0;
  neonReadWords(s, fieldDn(w), lanes / 2, n);
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  for (u32 i = 0; i < lanes; i++) neon_flags::reciprocalStep(n[i], m[i], sqrt, &flags);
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
