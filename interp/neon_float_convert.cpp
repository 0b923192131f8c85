// Float conversions and estimates of the two-registers-miscellaneous
// group: VCVT between single precision and 32-bit integers (towards zero
// with saturation, NaN to 0; integers to nearest), VRECPE and VRSQRTE
// (unsigned fixed point and single precision) and VCVT between half and
// single precision (AHP from the guest's FPSCR, default NaN, flush-to-zero
// of single-precision inputs). The lane estimates are in neon_estimate.h,
// shared with the translator's helper routines.
#include "simd/neon_estimate.h"
#include "interp/neon_ops.h"

namespace {

u32 floatToSigned(u32 x) {
  if (neonIsNaN(x)) return 0;
  if (!(x & kNeonSign) && ((x >> 23) & 0xFF) >= 158) return 0x7FFFFFFF;  // +inf, 2^31 and above
  s32 r;
  float f = f32OfBits(x);
  __asm__ volatile("cvttss2si %1, %0" : "=r"(r) : "x"(f));
  return (u32)r;
}

u32 floatToUnsigned(u32 x) {
  if (neonIsNaN(x) || (x & kNeonSign)) return 0;
  float f = f32OfBits(x);
  double v;
  __asm__ volatile("cvtss2sd %1, %0" : "=x"(v) : "x"(f));
  s32 r;
  if (v >= 2147483647.0) {
    double rest = v - 2147483647.0;
    __asm__ volatile("cvttsd2si %1, %0" : "=r"(r) : "x"(rest));
    return (u32)r + 0x7FFFFFFFu;
  }
  __asm__ volatile("cvttsd2si %1, %0" : "=r"(r) : "x"(v));
  return (u32)r;
}

u32 integerToFloat(u32 x, bool isUnsigned) {
  double v;
  s32 sx = (s32)x;
  __asm__ volatile("cvtsi2sd %1, %0" : "=x"(v) : "r"(sx));
  if (isUnsigned && sx < 0) {
    double adjust = 4294967296.0;
    __asm__ volatile("addsd %1, %0" : "+x"(v) : "x"(adjust));
  }
  float f;
  __asm__ volatile("cvtsd2ss %1, %0" : "=x"(f) : "x"(v));
  return bitsOfF32(f);
}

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

// Half precision to single precision.
u32 halfToSingle(u32 h, u32 ahp) {
  u32 sign = (h & 0x8000) << 16, e = (h >> 10) & 0x1F, f = h & 0x3FF;
  if (e == 31 && !ahp) return f ? kNeonDefaultNaN : sign | kNeonInfinity;
  if ((h & 0x7FFF) == 0) return sign;
  if (e == 0) {
    u32 p = 31 - __builtin_clz(f);  // highest set bit, 0..9
    return sign | ((103 + p) << 23) | (((f << (10 - p)) & 0x3FF) << 13);
  }
  return sign | ((e + 112) << 23) | (f << 13);
}

// v >> shift rounded to nearest, ties to even.
u32 roundShift(u32 v, u32 shift) {
  if (shift == 0) return v;
  if (shift >= 32) return 0;
  u32 kept = v >> shift, rest = v & ((1u << shift) - 1), half = 1u << (shift - 1);
  if (rest > half || (rest == half && (kept & 1))) kept++;
  return kept;
}

// Single precision to half precision (round to nearest even).
u32 singleToHalf(u32 x, u32 ahp) {
  u32 sign = (x >> 16) & 0x8000, e = (x >> 23) & 0xFF, f = x & 0x7FFFFF;
  if (neonIsNaN(x)) return ahp ? sign : 0x7E00;
  if (neonIsInfinity(x)) return sign | (ahp ? 0x7FFF : 0x7C00);
  if (e == 0) return sign;
  u32 mant = 0x800000 | f;
  s32 h = (s32)e - 112;
  u32 r;
  if (h >= 1) {
    r = ((u32)h << 10) + roundShift(mant, 13) - 1024;
  } else {
    r = roundShift(mant, (u32)(14 - h));  // units of 2^-24
  }
  if (!ahp) return sign | (r >= 0x7C00 ? 0x7C00 : r);
  return sign | (r > 0x7FFF ? 0x7FFF : r);
}

}  // namespace

void neonConvertFloatInt(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonMiscSize(w) != 2 || neonQOdd(w, kNeonRegD | kNeonRegM)) neonUndefinedInstruction(s, length);
  bool toInteger = bit(w, 8), isUnsigned = bit(w, 7);
  u32 lanes = neonQ(w) ? 4 : 2, m[4], r[4];
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  u32 saved = roundingBegin(toInteger ? kMxRcZero : kMxRcNearest);
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    u32 x = m[i];
    r[i] = toInteger ? (isUnsigned ? floatToUnsigned(x) : floatToSigned(x)) : integerToFloat(x, isUnsigned);
    if (toInteger)
      neon_flags::toFixed(x, 0, isUnsigned, &flags);
    else
      neon_flags::fromFixed(x, 0, isUnsigned, &flags);
  }
  roundingEnd(saved);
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
    for (u32 i = 0; i < 4; i++) {
      r[i] = halfToSingle((u32)neonLaneOf(m, i, 16), ahp);
      neon_flags::fromHalfFlags((u32)neonLaneOf(m, i, 16), ahp, &flags);
    }
    neonWriteWords(s, fieldDd(w), 2, r);
    neonRaiseFloatFlags(s, flags);
    return;
  }
  u32 m[4];
  neonReadWords(s, fieldDm(w), 2, m);
  u64 r = 0;
  u32 flags = 0;
  for (u32 i = 0; i < 4; i++) {
    r |= (u64)singleToHalf(m[i], ahp) << (16 * i);
    neon_flags::toHalf(m[i], ahp, &flags);
  }
  writeD(s, fieldDd(w), r);
  neonRaiseFloatFlags(s, flags);
}
