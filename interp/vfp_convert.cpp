// VFP conversions: single <-> double (SSE), integer and fixed point (exact
// software rounding and saturation with the ARM exception flags), half
// precision (software, ARM rules including the alternative format).
#include "interp/vfp_ops.h"

namespace {

VM_INLINE u64 sseSingleToDouble(u32 a) {
  float x = f32OfBits(a);
  double r;
  __asm__ volatile("cvtss2sd %1, %0" : "=x"(r) : "x"(x));
  return bitsOfF64(r);
}
VM_INLINE u32 sseDoubleToSingle(u64 a) {
  double x = f64OfBits(a);
  float r;
  __asm__ volatile("cvtsd2ss %1, %0" : "=x"(r) : "x"(x));
  return bitsOfF32(r);
}
VM_INLINE u64 sseIntToDouble(s32 v) {
  double r;
  __asm__ volatile("cvtsi2sd %1, %0" : "=x"(r) : "r"(v));
  return bitsOfF64(r);
}

// A 64-bit magnitude shifted right by n (0 for n >= 64) with the bits
// shifted out reported as round bit and sticky bit.
VM_INLINE u64 shiftRightRound(u64 v, u32 n, u32* roundBit, u32* sticky) {
  if (n == 0) {
    *roundBit = 0;
    *sticky = 0;
    return v;
  }
  if (n > 64) {
    *roundBit = 0;
    *sticky = v != 0;
    return 0;
  }
  *roundBit = (u32)((v >> (n - 1)) & 1);
  *sticky = n == 1 ? 0 : (v & ((~0ull) >> (65 - n))) != 0;
  return n == 64 ? 0 : v >> n;
}

// Whether rounding adds one unit to a truncated magnitude.
VM_INLINE bool roundUp(u32 mode, bool negative, u64 truncated, u32 roundBit, u32 sticky) {
  switch (mode) {
    case kRoundNearest: return roundBit && (sticky || (truncated & 1));
    case kRoundPlusInf: return !negative && (roundBit | sticky);
    case kRoundMinusInf: return negative && (roundBit | sticky);
    default: return false;
  }
}

}  // namespace

// A single or double register as the exact double-precision value that the
// integer and fixed-point conversions round: a single is widened in
// software (no SSE flag), a denormal under flush-to-zero becomes a signed
// zero and raises input-denormal.
u64 conversionSource(GuestCpuState* s, u32 reg, bool dp, bool flush, u32* mxFlags) {
  if (dp) {
    u64 x = readD(s, reg);
    if (flush && (x & 0x7FF0000000000000ull) == 0 && (x << 1) != 0) {
      *mxFlags |= kMxDE;
      return x & FpFormat<u64>::kSign;
    }
    return x;
  }
  u32 x = readS(s, reg);
  u64 sign = (u64)(x >> 31) << 63;
  u32 exp = (x >> 23) & 0xFF;
  u64 frac = x & 0x7FFFFF;
  if (exp == 0) {
    if (frac == 0) return sign;
    if (flush) {
      *mxFlags |= kMxDE;
      return sign;
    }
    u32 p = 31 - (u32)__builtin_clz((u32)frac);  // frac x 2^-149, top bit p
    return sign | ((u64)(p + 1023 - 149) << 52) | ((frac << (52 - p)) & 0x000FFFFFFFFFFFFFull);
  }
  if (exp == 0xFF) return sign | 0x7FF0000000000000ull | (frac << 29);
  return sign | ((u64)(exp - 127 + 1023) << 52) | (frac << 29);
}

// The architecture's FPToFixed on a double-precision value: value x 2^fbits
// rounded by the mode, saturated to a signed or unsigned field of the given
// size. NaN gives 0. Saturation and NaN raise invalid operation, an inexact
// result inexact.
u32 vfpToFixed(u64 x, u32 fbits, bool isUnsigned, u32 size, u32 mode, u32* mxFlags) {
  u32 exp = (u32)(x >> 52) & 0x7FF;
  u64 frac = x & 0x000FFFFFFFFFFFFFull;
  bool negative = x >> 63;
  if (exp == 0x7FF && frac != 0) {
    *mxFlags |= kMxIE;
    return 0;
  }
  u64 maxMag = isUnsigned ? (negative ? 0 : (1ull << size) - 1)
                          : (negative ? (1ull << (size - 1)) : (1ull << (size - 1)) - 1);
  u64 mag;
  bool inexact = false;
  if (exp == 0x7FF) {
    mag = ~0ull;  // infinity saturates
  } else if (exp == 0 && frac == 0) {
    mag = 0;
  } else {
    // value = m x 2^e with m the 53-bit significand.
    u64 m = exp == 0 ? frac : frac | (1ull << 52);
    s32 e = (exp == 0 ? 1 : (s32)exp) - 1075 + (s32)fbits;
    if (e >= 0) {
      mag = e > 11 ? ~0ull : m << e;  // 2^64 and beyond saturate
    } else {
      u32 roundBit, sticky;
      mag = shiftRightRound(m, (u32)-e, &roundBit, &sticky);
      inexact = roundBit | sticky;
      if (roundUp(mode, negative, mag, roundBit, sticky)) mag++;
    }
  }
  if (mag > maxMag) {
    *mxFlags |= kMxIE;
    mag = maxMag;
    inexact = false;
  }
  if (inexact) *mxFlags |= kMxPE;
  return (u32)(negative ? (u64)0 - mag : mag);
}

// VCVT between single and double precision (ids 389/910, 390/911): the SSE
// conversion, whose NaN results (quieted, payload kept) match ARM's unless
// FPSCR.DN asks for the default NaN.
u32 vfpConvertSingleDouble(u32 id, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  bool dn = s->fpDn & 1;
  if (!sizeIsDouble(w)) {  // single to double: Dd from Sm
    u32 a = readS(s, fieldSm(w));
    u32 mx = fpIsDenormal(a) ? denormalGuardBegin() : 0;
    u64 r = sseSingleToDouble(a);
    if (fpIsDenormal(a)) denormalGuardEnd(mx);
    if (dn && fpIsNaN(r)) r = FpFormat<u64>::kDefaultNaN;
    writeD(s, fieldDd(w), r);
  } else {  // double to single: Sd from Dm
    u64 a = readD(s, fieldDm(w));
    u32 mx = fpIsDenormal(a) ? denormalGuardBegin() : 0;
    u32 r = armRound<u32>([a] { return sseDoubleToSingle(a); }, (s->mxcsrImage & kMxFZ) != 0);
    if (fpIsDenormal(a)) denormalGuardEnd(mx);
    if (dn && fpIsNaN(r)) r = FpFormat<u32>::kDefaultNaN;
    writeS(s, fieldSd(w), r);
  }
  return kVfpDone;
}

// Integer to floating point (VCVT, word bit 18 clear): Sm holds the integer,
// signed when bit 7 is set; the destination is Dd or Sd by the size bit. The
// integer is converted exactly to double, then rounded once to single.
u32 vfpConvertFromInteger(u32 w, GuestCpuState* s) {
  u32 v = readS(s, fieldSm(w));
  bool isSigned = (w >> 7) & 1;
  u64 d = sseIntToDouble((s32)v);
  if (!isSigned && (s32)v < 0) d = sseBinary(kSseAdd, d, (u64)0x41F0000000000000ull);  // + 2^32, exact
  if (sizeIsDouble(w))
    writeD(s, fieldDd(w), d);
  else
    writeS(s, fieldSd(w), sseDoubleToSingle(d));
  return kVfpDone;
}

// Floating point to integer (VCVT/VCVTR, word bit 18 set): signed when bit
// 16 is set; bit 7 set rounds toward zero, clear uses the FPSCR rounding
// mode; the destination is Sd. A signed conversion of a NaN puts the
// instruction's address in the no-translate set so that it stays
// interpreted.
u32 vfpConvertInteger(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 insnAddr,
                      u32 sizeBit) {
  u32 mx = readHostMxcsr();
  u32 flags = 0;
  u64 x = conversionSource(s, sizeBit ? fieldDm(w) : fieldSm(w), sizeBit != 0, mx & kMxDAZ, &flags);
  bool isSigned = (w >> 16) & 1;
  u32 mode = ((w >> 7) & 1) ? kRoundZero : armRoundingOfMxcsr(mx);
  u32 r = vfpToFixed(x, 0, !isSigned, 32, mode, &flags);
  if (isSigned && fpIsNaN(x)) vfpNoteNaNConversion(insnAddr);
  raiseFpFlags(flags);
  writeS(s, fieldSd(w), r);
  return kVfpDone;
}

// VCVT between floating point and fixed point (the register is source and
// destination): size 32 when bit 7 (sx) is set, else 16; fraction bits =
// size - imm4:i; unsigned when bit 16 is set; to fixed point when bit 18 is
// set (rounding toward zero), else from fixed point (the low size bits,
// extended, converted exactly, then rounded once to single, to nearest).
u32 vfpConvertFixed(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  bool dp = sizeIsDouble(w);
  u32 size = ((w >> 7) & 1) ? 32 : 16;
  u32 imm = ((w & 0xF) << 1) | ((w >> 5) & 1);
  if (imm > size) return kVfpUndefined;  // negative fraction bits: unpredictable
  u32 fbits = size - imm;
  bool isUnsigned = (w >> 16) & 1;
  u32 reg = dp ? fieldDd(w) : fieldSd(w);
  if ((w >> 18) & 1) {
    u32 flags = 0;
    u64 x = conversionSource(s, reg, dp, readHostMxcsr() & kMxDAZ, &flags);
    u32 r = vfpToFixed(x, fbits, isUnsigned, size, kRoundZero, &flags);
    raiseFpFlags(flags);
    // Sign- or zero-extended from the field to the register's width.
    u32 ext = size == 16 ? (isUnsigned ? (r & 0xFFFF) : (u32)(s32)(s16)r) : r;
    if (dp)
      writeD(s, reg, isUnsigned ? (u64)ext : (u64)(s64)(s32)ext);
    else
      writeS(s, reg, ext);
  } else {
    u32 raw = dp ? (u32)readD(s, reg) : readS(s, reg);
    s32 v;
    u64 d;
    if (size == 16) {
      v = isUnsigned ? (s32)(raw & 0xFFFF) : (s32)(s16)raw;
      d = sseIntToDouble(v);
    } else {
      d = sseIntToDouble((s32)raw);
      if (isUnsigned && (s32)raw < 0) d = sseBinary(kSseAdd, d, (u64)0x41F0000000000000ull);
    }
    // Exact: 2^-fbits is a power of two and the value has at most 32 bits.
    d = sseBinary(kSseMul, d, (u64)(1023 - fbits) << 52);
    if (dp) {
      writeD(s, reg, d);
    } else {
      // Rounded once to single, to nearest whatever FPSCR.RMode says (a
      // fixed-point source always rounds so); the flags are the guest's.
      u32 saved = roundingBegin(kMxRcNearest);
      u32 r = sseDoubleToSingle(d);
      roundingEnd(saved);
      writeS(s, reg, r);
    }
  }
  return kVfpDone;
}

namespace {

// Half to single precision, exact; exponent 31 is a number under AHP.
u32 halfToSingle(u32 h, bool ahp, bool dn, u32* mxFlags) {
  u32 sign = (h & 0x8000) << 16;
  u32 exp = (h >> 10) & 0x1F;
  u32 frac = h & 0x3FF;
  if (exp == 0) {
    if (frac == 0) return sign;
    // Denormal: normalise (the value is a normal single).
    u32 e = 113;  // 127 - 14
    while (!(frac & 0x400)) {
      frac <<= 1;
      e--;
    }
    return sign | (e << 23) | ((frac & 0x3FF) << 13);
  }
  if (exp == 31 && !ahp) {
    if (frac == 0) return sign | 0x7F800000u;
    if (!(frac & 0x200)) *mxFlags |= kMxIE;  // signalling NaN
    if (dn) return FpFormat<u32>::kDefaultNaN;
    return sign | 0x7FC00000u | ((frac & 0x1FF) << 13);
  }
  return sign | ((exp + 112) << 23) | (frac << 13);
}

// Single to half precision: the architecture's FPRound to 16 bits.
u32 singleToHalf(u32 x, bool ahp, bool dn, u32 mode, bool flush, u32* mxFlags) {
  u32 sign = (x >> 16) & 0x8000;
  u32 exp = (x >> 23) & 0xFF;
  u32 frac = x & 0x7FFFFF;
  if (exp == 0xFF) {
    if (frac != 0) {
      if (!(frac & 0x400000) || ahp) *mxFlags |= kMxIE;
      if (ahp) return sign;
      if (dn) return 0x7E00;
      return sign | 0x7E00 | ((frac >> 13) & 0x1FF);
    }
    if (ahp) {
      *mxFlags |= kMxIE;
      return sign | 0x7FFF;
    }
    return sign | 0x7C00;
  }
  if (exp == 0) {
    // Zero, or a single denormal: far below the smallest half denormal; it
    // gives a signed zero, or that smallest denormal when the rounding is
    // directed away from zero, with underflow and inexact (input-denormal
    // when flushed).
    if (frac == 0) return sign;
    if (flush) {
      *mxFlags |= kMxDE;
      return sign;
    }
    *mxFlags |= kMxUE | kMxPE;
    bool awayFromZero = (mode == kRoundPlusInf && !sign) || (mode == kRoundMinusInf && sign);
    return sign | (awayFromZero ? 1u : 0u);
  }
  // value = (2^23 + frac) x 2^(exp - 150); the half unit is 2^(ue - 10)
  // for a normal result, 2^-24 for a denormal one.
  s32 ue = (s32)exp - 127;
  bool tiny = ue < -14;
  s32 unitExp = tiny ? -24 : ue - 10;
  u64 m = frac | 0x800000;
  s32 shift = unitExp - ((s32)exp - 150);  // >= 13
  u32 roundBit, sticky;
  u64 q = shiftRightRound(m, (u32)shift, &roundBit, &sticky);
  bool inexact = roundBit | sticky;
  if (roundUp(mode, sign != 0, q, roundBit, sticky)) q++;
  u32 result;
  if (tiny) {
    result = (u32)q;  // 1024 after rounding becomes the smallest normal
    if (inexact) *mxFlags |= kMxUE;
  } else {
    s32 biased = ue + 15;
    if (q == 2048) {
      q = 1024;
      biased++;
    }
    if (ahp) {
      if (biased > 31) {
        *mxFlags |= kMxIE;
        return sign | 0x7FFF;
      }
    } else if (biased > 30) {
      *mxFlags |= kMxOE | kMxPE;
      bool toInf = mode == kRoundNearest || (mode == kRoundPlusInf && !sign) ||
                   (mode == kRoundMinusInf && sign);
      return sign | (toInf ? 0x7C00 : 0x7BFF);
    }
    result = ((u32)biased << 10) | (u32)(q - 1024);
  }
  if (inexact) *mxFlags |= kMxPE;
  return sign | result;
}

}  // namespace

// VCVTB/VCVTT: half precision in the bottom (bit 7 clear) or top half of an
// S register. Op (bit 16) set: single to half, the other half of Sd kept.
u32 vfpConvertHalf(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  u32 mx = readHostMxcsr();
  u32 fpscr = composeFpscr(s, mx);
  bool ahp = (fpscr >> 26) & 1;
  bool dn = (fpscr >> 25) & 1;
  bool flush = (fpscr >> 24) & 1;
  u32 mode = (fpscr >> 22) & 3;
  bool top = (w >> 7) & 1;
  u32 flags = 0;
  u32 m = readS(s, fieldSm(w));
  u32 d = fieldSd(w);
  if ((w >> 16) & 1) {
    u32 h = singleToHalf(m, ahp, dn, mode, flush, &flags);
    u32 old = readS(s, d);
    writeS(s, d, top ? (old & 0xFFFF) | (h << 16) : (old & 0xFFFF0000u) | h);
  } else {
    writeS(s, d, halfToSingle(top ? m >> 16 : m & 0xFFFF, ahp, dn, &flags));
  }
  raiseFpFlags(flags);
  return kVfpDone;
}
