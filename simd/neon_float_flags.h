// The cumulative exception flags of Advanced SIMD single-precision lanes.
// Advanced SIMD floating point runs with the standard FPSCR value (round to
// nearest, flush-to-zero, default NaN) but records its exceptions in the
// guest's FPSCR like VFP does. SSE's own flags differ from the architecture's
// in several places (denormals-are-zero raises no input-denormal flag, an
// underflow is detected after rounding and raises inexact as well, MAXPS
// and MINPS signal on quiet NaNs, the lanes fixed in integer code raise
// nothing), so the flags of a lane are worked out here from its operands in
// integer arithmetic, exactly as the architecture does: an input flushed to
// zero raises IDC; a signalling NaN, infinity minus infinity, zero times
// infinity or a NaN or out-of-range conversion to integer raises IOC; a
// reciprocal estimate of zero raises DZC; an overflow raises OFC and IXC; a
// result that is tiny before rounding is flushed to zero and raises UFC
// only; any other rounded result raises IXC.
//
// Everything is inline and self-contained (only runtime/types.h): the
// interpreter's float handlers take their lanes from these routines (the
// values returned are the architecture's results), and so do the
// translator's SimdHelper routines, whose code is carried as bytes without
// calls. Both put the flags into MXCSR with the map of runtime/fpscr.h
// (mxcsrFlagsOf).
#pragma once

#include "runtime/types.h"

namespace neon_flags {

// FPSCR cumulative flag bits.
enum : u32 {
  kIOC = 1u << 0,
  kDZC = 1u << 1,
  kOFC = 1u << 2,
  kUFC = 1u << 3,
  kIXC = 1u << 4,
  kIDC = 1u << 7,
  kAllFlags = kIOC | kDZC | kOFC | kUFC | kIXC | kIDC,
};

enum : u32 {
  kDefaultNaN = 0x7FC00000,
  kSign = 0x80000000,
  kInfinity = 0x7F800000,
  kTwo = 0x40000000,
  kThree = 0x40400000,
  kOnePointFive = 0x3FC00000,
};

VM_INLINE bool isNaN(u32 x) { return (x & ~kSign) > kInfinity; }
VM_INLINE bool isSignallingNaN(u32 x) { return isNaN(x) && !(x & 0x00400000); }
VM_INLINE bool isInfinity(u32 x) { return (x & ~kSign) == kInfinity; }
VM_INLINE bool isZero(u32 x) { return (x & ~kSign) == 0; }

// The flush-to-zero of an input: a denormal becomes the zero of its sign and
// raises IDC.
VM_INLINE u32 flushInput(u32 x, u32* flags) {
  if ((x & kInfinity) == 0 && (x & ~kSign) != 0) {
    *flags |= kIDC;
    return x & kSign;
  }
  return x;
}

VM_INLINE u32 leadingZeros64(u64 m) {
  u32 n = 0;
  if (!(m >> 32)) n += 32, m <<= 32;
  if (!(m >> 48)) n += 16, m <<= 16;
  if (!(m >> 56)) n += 8, m <<= 8;
  if (!(m >> 60)) n += 4, m <<= 4;
  if (!(m >> 62)) n += 2, m <<= 2;
  if (!(m >> 63)) n += 1;
  return n;
}

// sign | the non-zero value m * 2^e rounded to single precision, to nearest
// with ties to even and flush-to-zero: tiny before rounding gives a zero and
// UFC alone, too large gives infinity with OFC and IXC.
VM_INLINE u32 roundSingle(u32 sign, s32 e, u64 m, u32* flags) {
  u32 z = leadingZeros64(m);
  m <<= z;
  s32 k = e + 63 - (s32)z;  // the value is in [2^k, 2^(k+1))
  if (k < -126) {
    *flags |= kUFC;
    return sign;
  }
  if (k > 127) {
    *flags |= kOFC | kIXC;
    return sign | kInfinity;
  }
  u64 mant = m >> 40, rest = m & ((1ull << 40) - 1), half = 1ull << 39;
  if (rest) *flags |= kIXC;
  if (rest > half || (rest == half && (mant & 1))) mant++;
  if (mant >> 24) {
    mant >>= 1;
    k++;
    if (k > 127) {
      *flags |= kOFC | kIXC;
      return sign | kInfinity;
    }
  }
  return sign | ((u32)(k + 127) << 23) | ((u32)mant & 0x7FFFFF);
}

// The significand (with its leading one) and exponent of a normal value:
// x = m * 2^e.
VM_INLINE u64 significand(u32 x) { return (x & 0x7FFFFF) | 0x800000; }
VM_INLINE s32 exponentOf(u32 x) { return (s32)((x >> 23) & 0xFF) - 150; }

// a + b (b negated first for a subtraction).
VM_INLINE u32 add(u32 a, u32 b, bool subtract, u32* flags) {
  a = flushInput(a, flags);
  b = flushInput(b, flags);
  if (isNaN(a) || isNaN(b)) {
    if (isSignallingNaN(a) || isSignallingNaN(b)) *flags |= kIOC;
    return kDefaultNaN;
  }
  if (subtract) b ^= kSign;
  if (isInfinity(a) && isInfinity(b) && ((a ^ b) & kSign)) {
    *flags |= kIOC;
    return kDefaultNaN;
  }
  if (isInfinity(a)) return a;
  if (isInfinity(b)) return b;
  if (isZero(a) && isZero(b)) return a & b & kSign;
  if (isZero(a)) return b;
  if (isZero(b)) return a;
  // Significands at bit 62 and below: the 39 bits under each keep the
  // bits shifted out of the smaller operand, the lowest one sticky.
  u64 ma = significand(a) << 39, mb = significand(b) << 39;
  s32 ea = exponentOf(a) - 39, eb = exponentOf(b) - 39;
  u32 sa = a & kSign, sb = b & kSign;
  if (ea < eb || (ea == eb && ma < mb)) {
    u64 tm = ma;
    ma = mb, mb = tm;
    s32 te = ea;
    ea = eb, eb = te;
    u32 ts = sa;
    sa = sb, sb = ts;
  }
  u32 d = (u32)(ea - eb);
  if (d >= 63)
    mb = 1;
  else if (d)
    mb = (mb >> d) | ((mb & ((1ull << d) - 1)) != 0);
  u64 m = sa == sb ? ma + mb : ma - mb;
  if (m == 0) return 0;  // exact cancellation: +0 when rounding to nearest
  return roundSingle(sa, ea, m, flags);
}

VM_INLINE u32 multiply(u32 a, u32 b, u32* flags) {
  a = flushInput(a, flags);
  b = flushInput(b, flags);
  if (isNaN(a) || isNaN(b)) {
    if (isSignallingNaN(a) || isSignallingNaN(b)) *flags |= kIOC;
    return kDefaultNaN;
  }
  u32 sign = (a ^ b) & kSign;
  if ((isInfinity(a) && isZero(b)) || (isZero(a) && isInfinity(b))) {
    *flags |= kIOC;
    return kDefaultNaN;
  }
  if (isInfinity(a) || isInfinity(b)) return sign | kInfinity;
  if (isZero(a) || isZero(b)) return sign;
  return roundSingle(sign, exponentOf(a) + exponentOf(b), significand(a) * significand(b), flags);
}

// VMLA (d + n*m) and VMLS (d - n*m): the product rounded on its own.
VM_INLINE u32 multiplyAccumulate(u32 d, u32 n, u32 m, bool subtract, u32* flags) {
  u32 p = multiply(n, m, flags);
  return add(d, p, subtract, flags);
}

// The flags of VMAX, VMIN and their pairwise forms (the result is a
// selection: no rounding).
VM_INLINE void minMaxFlags(u32 a, u32 b, u32* flags) {
  a = flushInput(a, flags);
  b = flushInput(b, flags);
  if (isSignallingNaN(a) || isSignallingNaN(b)) *flags |= kIOC;
}

// The flags of a compare: VCEQ is quiet (only a signalling NaN raises IOC),
// the ordered compares VCGE, VCGT, VACGE, VACGT and those against zero
// signal on every NaN.
VM_INLINE void compareFlags(u32 a, u32 b, bool quiet, u32* flags) {
  a = flushInput(a, flags);
  b = flushInput(b, flags);
  if (quiet ? (isSignallingNaN(a) || isSignallingNaN(b)) : (isNaN(a) || isNaN(b))) *flags |= kIOC;
}

// VRECPS (2 - n*m) and VRSQRTS ((3 - n*m) / 2): zero times infinity counts
// as a product of zero and gives 2.0 or 1.5 without an exception.
VM_INLINE u32 reciprocalStep(u32 n, u32 m, bool sqrt, u32* flags) {
  n = flushInput(n, flags);
  m = flushInput(m, flags);
  if ((isInfinity(n) && isZero(m)) || (isZero(n) && isInfinity(m))) return sqrt ? kOnePointFive : kTwo;
  u32 p = multiply(n, m, flags);
  u32 r = add(sqrt ? kThree : kTwo, p, true, flags);
  // (3 - p) is zero, infinite, a NaN or at least 2^-22 in magnitude: the
  // halving is exact.
  if (sqrt && !isNaN(r) && !isInfinity(r) && !isZero(r)) r -= 1u << 23;
  return r;
}

// The flags of VRECPE.F32 and VRSQRTE.F32 (the results are the estimate
// routines').
VM_INLINE void reciprocalEstimateFlags(u32 x, u32* flags) {
  x = flushInput(x, flags);
  if (isNaN(x)) {
    if (isSignallingNaN(x)) *flags |= kIOC;
  } else if (isZero(x)) {
    *flags |= kDZC;
  } else if (!isInfinity(x) && ((x >> 23) & 0xFF) >= 253) {
    *flags |= kUFC;  // the estimate underflows to zero
  }
}
VM_INLINE void reciprocalSqrtEstimateFlags(u32 x, u32* flags) {
  x = flushInput(x, flags);
  if (isNaN(x)) {
    if (isSignallingNaN(x)) *flags |= kIOC;
  } else if (isZero(x)) {
    *flags |= kDZC;
  } else if (x & kSign) {
    *flags |= kIOC;
  }
}

// Single precision to a 32-bit integer with fbits fraction bits, rounding
// towards zero: a NaN gives 0 and IOC, a value out of range the saturated
// integer and IOC alone, any other inexact conversion IXC.
VM_INLINE u32 toFixed(u32 x, u32 fbits, bool isUnsigned, u32* flags) {
  x = flushInput(x, flags);
  if (isNaN(x)) {
    *flags |= kIOC;
    return 0;
  }
  if (isZero(x)) return 0;
  bool negative = (x & kSign) != 0;
  u64 magnitude;
  bool inexact = false, tooLarge = false;
  if (isInfinity(x)) {
    tooLarge = true;
    magnitude = 0;
  } else {
    s32 shift = exponentOf(x) + (s32)fbits;
    u64 m = significand(x);
    if (shift >= 0) {
      if (shift > 32) {
        tooLarge = true;
        magnitude = 0;
      } else {
        magnitude = m << shift;
      }
    } else if (shift <= -32) {
      magnitude = 0;
      inexact = true;
    } else {
      magnitude = m >> -shift;
      inexact = (m & ((1ull << -shift) - 1)) != 0;
    }
  }
  u32 result;
  if (isUnsigned) {
    if (negative && (tooLarge || magnitude != 0)) {
      *flags |= kIOC;
      return 0;
    }
    if (tooLarge || magnitude > 0xFFFFFFFFull) {
      *flags |= kIOC;
      return 0xFFFFFFFF;
    }
    result = negative ? 0 : (u32)magnitude;
  } else {
    if (negative) {
      if (tooLarge || magnitude > 0x80000000ull) {
        *flags |= kIOC;
        return 0x80000000;
      }
      result = (u32)(0 - (u32)magnitude);
    } else {
      if (tooLarge || magnitude > 0x7FFFFFFFull) {
        *flags |= kIOC;
        return 0x7FFFFFFF;
      }
      result = (u32)magnitude;
    }
  }
  if (inexact) *flags |= kIXC;
  return result;
}

// A 32-bit integer with fbits fraction bits to single precision, to
// nearest: IXC when it rounds.
VM_INLINE u32 fromFixed(u32 x, u32 fbits, bool isUnsigned, u32* flags) {
  bool negative = !isUnsigned && (x & kSign);
  u64 magnitude = negative ? (u64)(0 - x) : (u64)x;
  if (magnitude == 0) return 0;
  return roundSingle(negative ? (u32)kSign : 0u, -(s32)fbits, magnitude, flags);
}

// Single to half precision (VCVT.F16.F32): the single-precision input is
// flushed (IDC), the half-precision result is not; IEEE half precision (ahp
// 0) gives the default NaN 0x7E00 and infinities, the alternative format
// (ahp 1) has neither: a NaN gives zero and IOC, an infinity or a value too
// large the largest value and IOC alone.
VM_INLINE u32 toHalf(u32 x, u32 ahp, u32* flags) {
  x = flushInput(x, flags);
  u32 sign = (x >> 16) & 0x8000;
  if (isNaN(x)) {
    if (ahp || isSignallingNaN(x)) *flags |= kIOC;
    return ahp ? sign : 0x7E00;
  }
  if (isInfinity(x)) {
    if (ahp) {
      *flags |= kIOC;
      return sign | 0x7FFF;
    }
    return sign | 0x7C00;
  }
  if (isZero(x)) return sign;
  u64 m = significand(x);
  s32 k = exponentOf(x) + 23;  // the value is in [2^k, 2^(k+1))
  // Quantum: 2^-24 below the normal range, else 2^(k-10).
  s32 q = k < -14 ? -24 : k - 10;
  u32 shift = (u32)(exponentOf(x) < q ? q - exponentOf(x) : 0);
  u64 kept, rest, half;
  if (shift >= 40) {
    kept = 0, rest = 1, half = 2;
  } else {
    kept = m >> shift;
    rest = m & ((1ull << shift) - 1);
    half = shift ? 1ull << (shift - 1) : 1;
  }
  bool inexact = rest != 0;
  if (shift && (rest > half || (rest == half && (kept & 1)))) kept++;
  u32 bits;
  if (k < -14) {
    bits = (u32)kept;  // 0x400 after rounding up is the smallest normal
    if (inexact) *flags |= kUFC | kIXC;
  } else {
    u32 e = (u32)(k + 15);
    if (kept >> 11) {
      kept >>= 1;
      e++;
    }
    if (e > (ahp ? 31u : 30u)) {
      if (ahp) {
        *flags |= kIOC;
        return sign | 0x7FFF;
      }
      *flags |= kOFC | kIXC;
      return sign | 0x7C00;
    }
    bits = (e << 10) | ((u32)kept & 0x3FF);
    if (inexact) *flags |= kIXC;
  }
  return sign | bits;
}

// Half to single precision (VCVT.F32.F16): exact, but a signalling NaN
// raises IOC; half-precision inputs are not flushed (a half-precision
// denormal is a normal single). IEEE half precision (ahp 0) gives the default
// NaN for every NaN and the infinities; the alternative format (ahp 1) has
// neither: exponent 31 is an ordinary one.
VM_INLINE u32 fromHalf(u32 h, u32 ahp, u32* flags) {
  u32 sign = (h & 0x8000) << 16, e = (h >> 10) & 0x1F, f = h & 0x3FF;
  if (e == 31 && !ahp) {
    if (!f) return sign | kInfinity;
    if (!(f & 0x200)) *flags |= kIOC;
    return kDefaultNaN;
  }
  if ((h & 0x7FFF) == 0) return sign;
  if (e == 0) {
    u32 p = 63 - leadingZeros64(f);  // highest set bit, 0..9
    return sign | ((103 + p) << 23) | (((f << (10 - p)) & 0x3FF) << 13);
  }
  return sign | ((e + 112) << 23) | (f << 13);
}

}  // namespace neon_flags
