// Inline pieces shared by the VFP helpers: register-file access, the
// architectural register fields of a VFP word, SSE scalar primitives and the
// ARM NaN rules.
#pragma once

#include "interp/vfp.h"
#include "runtime/thread_block.h"

// ARM rounding modes (FPSCR.RMode).
enum : u32 { kRoundNearest = 0, kRoundPlusInf = 1, kRoundMinusInf = 2, kRoundZero = 3 };

// The ARM rounding mode that an MXCSR rounding field stands for.
VM_INLINE u32 armRoundingOfMxcsr(u32 mx) {
  static const u8 kMap[4] = {kRoundNearest, kRoundMinusInf, kRoundPlusInf, kRoundZero};
  return kMap[(mx >> kMxRcShift) & 3];
}

// Rounding bracket: the rounding control set to rc (kMxRcNearest,
// kMxRcZero) around SSE operations; the end puts the earlier rounding back
// and keeps the exception flags raised meanwhile.
VM_INLINE u32 roundingBegin(u32 rc) {
  u32 saved = readHostMxcsr();
  loadHostMxcsr((saved & ~kMxRcMask) | rc);
  return saved;
}
VM_INLINE void roundingEnd(u32 saved) {
  loadHostMxcsr((readHostMxcsr() & ~kMxRcMask) | (saved & kMxRcMask));
}

// Cumulative exception flags raised by a result chosen in software.
VM_INLINE void raiseFpFlags(u32 mxFlags) {
  if (mxFlags) loadHostMxcsr(readHostMxcsr() | mxFlags);
}

// S registers overlay D0-D15: Sn is word n of the register file.
VM_INLINE u32* vfpWords(GuestCpuState* s) { return (u32*)(void*)s->d; }
VM_INLINE u32 readS(GuestCpuState* s, u32 n) { return vfpWords(s)[n & 63]; }
VM_INLINE void writeS(GuestCpuState* s, u32 n, u32 v) { vfpWords(s)[n & 63] = v; }
VM_INLINE u64 readD(const GuestCpuState* s, u32 n) { return s->d[n & 31]; }
VM_INLINE void writeD(GuestCpuState* s, u32 n, u64 v) { s->d[n & 31] = v; }

// Register fields: Vd with D (bit 22), Vn with N (bit 7), Vm with M (bit 5).
VM_INLINE u32 fieldSd(u32 w) { return ((w >> 11) & 0x1E) | ((w >> 22) & 1); }
VM_INLINE u32 fieldDd(u32 w) { return ((w >> 12) & 0xF) | ((w >> 18) & 0x10); }
VM_INLINE u32 fieldSn(u32 w) { return ((w >> 15) & 0x1E) | ((w >> 7) & 1); }
VM_INLINE u32 fieldDn(u32 w) { return ((w >> 16) & 0xF) | ((w >> 3) & 0x10); }
VM_INLINE u32 fieldSm(u32 w) { return ((w << 1) & 0x1E) | ((w >> 5) & 1); }
VM_INLINE u32 fieldDm(u32 w) { return (w & 0xF) | ((w >> 1) & 0x10); }
// Word bit 8: double precision.
VM_INLINE bool sizeIsDouble(u32 w) { return (w >> 8) & 1; }
// A core register's value as an operand: r15 reads as the pc read value.
VM_INLINE u32 coreOperand(const GuestCpuState* s, u32 insnAddr, u32 n) {
  if (n != 15) return s->r[n];
  return insnAddr + (s->isaState == kIsaThumb ? 4 : 8);
}

// Floating-point formats as bit patterns.
template <typename T> struct FpFormat;
template <> struct FpFormat<u32> {
  static constexpr u32 kSign = 0x80000000u;
  static constexpr u32 kMinNormal = 0x00800000u;
  static constexpr u32 kInf = 0x7F800000u;
  static constexpr u32 kQuiet = 0x00400000u;
  static constexpr u32 kDefaultNaN = 0x7FC00000u;
};
template <> struct FpFormat<u64> {
  static constexpr u64 kSign = 0x8000000000000000ull;
  static constexpr u64 kMinNormal = 0x0010000000000000ull;
  static constexpr u64 kInf = 0x7FF0000000000000ull;
  static constexpr u64 kQuiet = 0x0008000000000000ull;
  static constexpr u64 kDefaultNaN = 0x7FF8000000000000ull;
};

template <typename T> VM_INLINE bool fpIsNaN(T x) { return (x & ~FpFormat<T>::kSign) > FpFormat<T>::kInf; }
template <typename T> VM_INLINE bool fpIsSignalling(T x) { return fpIsNaN(x) && !(x & FpFormat<T>::kQuiet); }
template <typename T> VM_INLINE T fpNeg(T x) { return x ^ FpFormat<T>::kSign; }
template <typename T> VM_INLINE T fpAbs(T x) { return x & ~FpFormat<T>::kSign; }

// The NaN an ARM operation gives when its SSE result is a NaN: the default
// NaN for an invalid operation (no NaN operand) or with FPSCR.DN; otherwise
// the first signalling NaN operand, quieted, else the first quiet NaN, in
// the architecture's operand order.
template <typename T> VM_INLINE T armNaN(T a, T b, bool defaultNaN) {
  if (defaultNaN || (!fpIsNaN(a) && !fpIsNaN(b))) return FpFormat<T>::kDefaultNaN;
  if (fpIsSignalling(a)) return a | FpFormat<T>::kQuiet;
  if (fpIsSignalling(b)) return b | FpFormat<T>::kQuiet;
  return fpIsNaN(a) ? a : b;
}
template <typename T> VM_INLINE T armNaN1(T a, bool defaultNaN) {
  if (defaultNaN || !fpIsNaN(a)) return FpFormat<T>::kDefaultNaN;
  return a | FpFormat<T>::kQuiet;
}

// SSE scalar operations on bit patterns; asm volatile keeps them in order
// with the MXCSR reads and writes around them.
enum SseBinary : u32 { kSseAdd = 0, kSseSub = 1, kSseMul = 2, kSseDiv = 3 };

VM_INLINE float f32OfBits(u32 b) {
  float f;
  __builtin_memcpy(&f, &b, 4);
  return f;
}
VM_INLINE u32 bitsOfF32(float f) {
  u32 b;
  __builtin_memcpy(&b, &f, 4);
  return b;
}
VM_INLINE double f64OfBits(u64 b) {
  double f;
  __builtin_memcpy(&f, &b, 8);
  return f;
}
VM_INLINE u64 bitsOfF64(double f) {
  u64 b;
  __builtin_memcpy(&b, &f, 8);
  return b;
}

VM_INLINE u32 sseBinary(u32 op, u32 a, u32 b) {
  float x = f32OfBits(a), y = f32OfBits(b);
  switch (op) {
    case kSseAdd: __asm__ volatile("addss %1, %0" : "+x"(x) : "x"(y)); break;
    case kSseSub: __asm__ volatile("subss %1, %0" : "+x"(x) : "x"(y)); break;
    case kSseMul: __asm__ volatile("mulss %1, %0" : "+x"(x) : "x"(y)); break;
    default: __asm__ volatile("divss %1, %0" : "+x"(x) : "x"(y)); break;
  }
  return bitsOfF32(x);
}
VM_INLINE u64 sseBinary(u32 op, u64 a, u64 b) {
  double x = f64OfBits(a), y = f64OfBits(b);
  switch (op) {
    case kSseAdd: __asm__ volatile("addsd %1, %0" : "+x"(x) : "x"(y)); break;
    case kSseSub: __asm__ volatile("subsd %1, %0" : "+x"(x) : "x"(y)); break;
    case kSseMul: __asm__ volatile("mulsd %1, %0" : "+x"(x) : "x"(y)); break;
    default: __asm__ volatile("divsd %1, %0" : "+x"(x) : "x"(y)); break;
  }
  return bitsOfF64(x);
}
VM_INLINE u32 sseSqrt(u32 a) {
  float x = f32OfBits(a);
  __asm__ volatile("sqrtss %0, %0" : "+x"(x));
  return bitsOfF32(x);
}
VM_INLINE u64 sseSqrt(u64 a) {
  double x = f64OfBits(a);
  __asm__ volatile("sqrtsd %0, %0" : "+x"(x));
  return bitsOfF64(x);
}

template <typename T> VM_INLINE bool fpIsDenormal(T x) {
  return (x & FpFormat<T>::kInf) == 0 && (x & ~FpFormat<T>::kSign) != 0;
}
// A denormal operand: under flush-to-zero (DAZ) SSE flushes it without
// raising DE, where ARM raises input-denormal (IDC); without flushing SSE
// raises DE, where ARM raises nothing. The guard around an SSE operation
// with a denormal operand puts that right (IDC is MXCSR DE).
VM_NOINLINE u32 denormalGuardBegin();
VM_NOINLINE void denormalGuardEnd(u32 mxcsrBefore);

// ARM detects underflow before rounding, SSE after it: an exact result
// below the smallest normal that rounds to the smallest normal is tiny for
// ARM (underflow when inexact, a signed zero under flush-to-zero) and not
// for SSE. So a result of that magnitude is checked by running the
// operation again rounding toward zero, with the cumulative flags kept out:
// its result lies below the smallest normal exactly when the exact value
// does.
template <typename T> VM_INLINE bool isMinNormalMagnitude(T r) { return fpAbs(r) == FpFormat<T>::kMinNormal; }
template <typename T, typename Op> VM_NOINLINE bool tinyBeforeRounding(Op op) {
  u32 before = readHostMxcsr();
  loadHostMxcsr((before & ~0x3Fu) | kMxRcMask);
  T z = op();
  loadHostMxcsr(before);
  return fpAbs(z) < FpFormat<T>::kMinNormal;
}

// Under flush-to-zero SSE raises underflow and inexact for a result it
// flushes; ARM raises underflow only. The operation runs with the
// cumulative flags cleared, so that its own flags are known even when
// underflow or inexact were raised before, and keeps inexact out when it
// raised underflow.
template <typename T, typename Op> VM_NOINLINE T armRoundFlushing(Op op) {
  u32 before = readHostMxcsr();
  loadHostMxcsr(before & ~0x3Fu);
  T r = op();
  u32 fresh = readHostMxcsr() & 0x3Fu;
  if (isMinNormalMagnitude(r) && tinyBeforeRounding<T>(op)) {
    r &= FpFormat<T>::kSign;
    fresh |= kMxUE;
  }
  if (fresh & kMxUE) fresh &= ~kMxPE;
  loadHostMxcsr(before | fresh);
  return r;
}

// One rounded SSE operation (op gives its result) with the ARM underflow
// rules; flush is FPSCR.FZ.
template <typename T, typename Op> VM_INLINE T armRound(Op op, bool flush) {
  if (VM_UNLIKELY(flush)) return armRoundFlushing<T>(op);
  T r = op();
  if (VM_UNLIKELY(isMinNormalMagnitude(r)) && tinyBeforeRounding<T>(op)) raiseFpFlags(kMxUE);
  return r;
}

// How a guest operation runs: FPSCR.DN and FPSCR.FZ.
struct FpMode {
  bool defaultNaN;
  bool flush;
};
VM_INLINE FpMode fpModeOf(const GuestCpuState* s) {
  return FpMode{(s->fpDn & 1) != 0, (s->mxcsrImage & kMxFZ) != 0};
}

// One ARM binary operation: the SSE result unless it is a NaN.
template <typename T> VM_INLINE T armBinary(u32 op, T a, T b, FpMode mode) {
  bool denormal = fpIsDenormal(a) || fpIsDenormal(b);
  u32 mx = VM_UNLIKELY(denormal) ? denormalGuardBegin() : 0;
  T r = armRound<T>([op, a, b] { return sseBinary(op, a, b); }, mode.flush);
  if (VM_UNLIKELY(denormal)) denormalGuardEnd(mx);
  if (VM_LIKELY(!fpIsNaN(r))) return r;
  return armNaN(a, b, mode.defaultNaN);
}
template <typename T> VM_INLINE T armSqrt(T a, bool defaultNaN) {
  bool denormal = fpIsDenormal(a);
  u32 mx = VM_UNLIKELY(denormal) ? denormalGuardBegin() : 0;
  T r = sseSqrt(a);
  if (VM_UNLIKELY(denormal)) denormalGuardEnd(mx);
  if (VM_LIKELY(!fpIsNaN(r))) return r;
  return armNaN1(a, defaultNaN);
}

// Pieces of one helper file used by another.
u32 vfpExpandImm32(u32 imm8);
u64 vfpExpandImm64(u32 imm8);
u32 vfpConvertSingleDouble(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpConvertFromInteger(u32 word, GuestCpuState* s);
u32 vfpToFixed(u64 x, u32 fbits, bool isUnsigned, u32 size, u32 mode, u32* mxFlags);
// A signed float-to-integer conversion met a NaN at this instruction.
void vfpNoteNaNConversion(u32 insnAddr);
// Refuses an unaligned VFP transfer: the numbered message, then the stop.
VM_NORETURN void vfpRefuseUnaligned();
