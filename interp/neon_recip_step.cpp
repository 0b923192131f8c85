// The Newton-Raphson steps VRECPS (2 - n*m) and VRSQRTS ((3 - n*m) / 2) of
// the reciprocal and reciprocal square-root estimates, with the
// architecture's flush-to-zero product; zero times infinity counts as a
// product of +0, so the steps give 2.0 and 1.5 for it.
#include "interp/neon_ops.h"

namespace {

// The products of the step, lane by lane.
void stepProducts(u32 w, GuestCpuState* s, u32 lanes, u32* product) {
  u32 n[4] = {0, 0, 0, 0}, m[4] = {0, 0, 0, 0}, p[4];
  neonReadWords(s, neonVn(w), lanes / 2, n);
  neonReadWords(s, neonVm(w), lanes / 2, m);
  neonPacked(kPackedMul, n, m, p);
  for (u32 i = 0; i < lanes; i += 2) {
    u64 pair = neonFloatMultiply((u64)n[i] | ((u64)n[i + 1] << 32), (u64)m[i] | ((u64)m[i + 1] << 32),
                                 (u64)p[i] | ((u64)p[i + 1] << 32));
    product[i] = (u32)pair;
    product[i + 1] = (u32)(pair >> 32);
  }
  for (u32 i = 0; i < lanes; i++) {
    bool zeroTimesInfinity = (neonIsInfinity(n[i]) && neonIsZeroOrDenormal(m[i])) ||
                             (neonIsInfinity(m[i]) && neonIsZeroOrDenormal(n[i]));
    if (zeroTimesInfinity) product[i] = 0;
  }
}

void check(u32 w, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || bit(w, 20)) neonUndefinedInstruction(s, length);
}

}  // namespace

void neonReciprocalStep(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  check(w, length, s);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 saved = neonRoundBegin(kNeonRoundNearest);
  u32 product[4], r[4];
  stepProducts(w, s, lanes, product);
  for (u32 i = 0; i < lanes; i++) {
    float x = 2.0f, y = f32OfBits(product[i]);
    __asm__ volatile("subss %1, %0" : "+x"(x) : "x"(y));
    r[i] = neonFlushLane(bitsOfF32(x));
  }
  neonRoundEnd(saved);
  neonWriteWords(s, neonVd(w), lanes / 2, r);
}

void neonReciprocalSqrtStep(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  check(w, length, s);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 saved = neonRoundBegin(kNeonRoundNearest);
  u32 product[4], r[4];
  stepProducts(w, s, lanes, product);
  for (u32 i = 0; i < lanes; i++) {
    double three = 3.0, half = 0.5, p;
    float x = f32OfBits(product[i]), out;
    __asm__ volatile("cvtss2sd %1, %0" : "=x"(p) : "x"(x));
    __asm__ volatile("subsd %1, %0" : "+x"(three) : "x"(p));
    __asm__ volatile("mulsd %1, %0" : "+x"(three) : "x"(half));
    __asm__ volatile("cvtsd2ss %1, %0" : "=x"(out) : "x"(three));
    r[i] = neonFlushLane(bitsOfF32(out));
  }
  neonRoundEnd(saved);
  neonWriteWords(s, neonVd(w), lanes / 2, r);
}
