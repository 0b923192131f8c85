// Float conversions and estimates of the two-registers-miscellaneous
// group: VCVT between single precision and 32-bit integers (towards zero
// with saturation, NaN to 0; integers to nearest), VRECPE and VRSQRTE
// (unsigned fixed point and single precision) and VCVT between half and
// single precision (AHP from the guest's FPSCR, default NaN, flush-to-zero
// of single-precision inputs). The conversions are the neon_flags lane
// routines, the estimates those of neon_estimate.h, both shared with the
// translator's helper routines.
#include "simd/neon_estimate.h"
#include "interp/neon_ops.h"

namespace {

u32 recipEstimateLane(u32 x, bool isFloat) {
  return isFloat ? neon_estimate::recipEstimateF32(x) : neon_estimate::recipEstimateU32(x);
}

u32 rsqrtEstimateLane(u32 x, bool isFloat) {
  return isFloat ? neon_estimate::rsqrtEstimateF32(x) : neon_estimate::rsqrtEstimateU32(x);
}

void estimate(u32 w, u32 length, GuestCpuState* s, u32 (*lane)(u32, bool)) {
  if (neonQOdd(w, kNeonRegD | kNeonRegM) || neonMiscSize(w) != 2) neonUndefinedInstruction(s, length);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 m[4], r[4];
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  bool isFloat = bit(w, 8);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    r[i] = lane(m[i], isFloat);
    if (isFloat && lane == recipEstimateLane) neon_flags::reciprocalEstimateFlags(m[i], &flags);
    if (isFloat && lane == rsqrtEstimateLane) neon_flags::reciprocalSqrtEstimateFlags(m[i], &flags);
  }
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonRaiseFloatFlags(s, flags);
}

}  // namespace

void neonConvertFloatInt(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonMiscSize(w) != 2 || neonQOdd(w, kNeonRegD | kNeonRegM)) neonUndefinedInstruction(s, length);
  bool toInteger = bit(w, 8), isUnsigned = bit(w, 7);
  u32 lanes = neonQ(w) ? 4 : 2, m[4], r[4];
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++)
    r[i] = toInteger ? neon_flags::toFixed(m[i], 0, isUnsigned, &flags)
                     : neon_flags::fromFixed(m[i], 0, isUnsigned, &flags);
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonSetFloatFlags(s, flags);
}

void neonReciprocalEstimate(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  estimate(w, length, s, recipEstimateLane);
}

void neonReciprocalSqrtEstimate(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  estimate(w, length, s, rsqrtEstimateLane);
}

void neonConvertHalf(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  bool halfToSingleForm = id == 609 || id == 1070;
  if (neonMiscSize(w) != 1 || (halfToSingleForm ? (w & kNeonRegD) : (w & kNeonRegM)))
    neonUndefinedInstruction(s, length);
  u32 ahp = s->fpAhp ? 1 : 0;
  if (halfToSingleForm) {
    u64 m = readD(s, fieldDm(w));
    u32 r[4], flags = 0;
    for (u32 i = 0; i < 4; i++) r[i] = neon_flags::fromHalf((u32)neonLaneOf(m, i, 16), ahp, &flags);
    neonWriteWords(s, fieldDd(w), 2, r);
    neonRaiseFloatFlags(s, flags);
    return;
  }
  u32 m[4];
  neonReadWords(s, fieldDm(w), 2, m);
  u64 r = 0;
  u32 flags = 0;
  for (u32 i = 0; i < 4; i++) r |= (u64)neon_flags::toHalf(m[i], ahp, &flags) << (16 * i);
  writeD(s, fieldDd(w), r);
  neonRaiseFloatFlags(s, flags);
}
