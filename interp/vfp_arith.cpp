// VFP data processing: the three-register arithmetic, the one-source
// operations and VMOV immediate with the FPSCR short vectors, and the
// compares.
#include "interp/vfp_ops.h"
#include "runtime/log.h"

namespace {

template <typename T> T readReg(GuestCpuState* s, u32 r);
template <> u32 readReg<u32>(GuestCpuState* s, u32 r) { return readS(s, r); }
template <> u64 readReg<u64>(GuestCpuState* s, u32 r) { return readD(s, r); }
VM_INLINE void writeReg(GuestCpuState* s, u32 r, u32 v) { writeS(s, r, v); }
VM_INLINE void writeReg(GuestCpuState* s, u32 r, u64 v) { writeD(s, r, v); }

// First banks (S0-S7; D0-D3 and D16-D19) hold scalars in a vector operation.
VM_INLINE bool inFirstBank(u32 r, bool dp) { return dp ? (r & 0xF) < 4 : r < 8; }
// Register r + offset, wrapped inside r's bank (eight S or four D registers).
VM_INLINE u32 bankElement(u32 r, u32 offset, bool dp) {
  u32 size = dp ? 4 : 8;
  u32 base = r & ~(size - 1);
  return base + ((r - base + offset) & (size - 1));
}

// Runs fn(d, n, m) -> result once, or once per element of a short vector:
// LEN + 1 elements at a step of 1 (STRIDE 0) or 2, when the destination lies
// outside a first bank. The destination and n are vectors; m is a vector
// unless it lies in a first bank. Each element is read and written before
// the next.
template <typename T, typename Fn>
VM_INLINE void forEachElement(GuestCpuState* s, u32 dReg, u32 nReg, u32 mReg, Fn fn) {
  const bool dp = sizeof(T) == 8;
  u32 count = 1, step = 0;
  bool mVector = false;
  if ((s->fpLen | s->fpStride) != 0 && !inFirstBank(dReg, dp)) {
    count = (s->fpLen & 7) + 1u;
    step = s->fpStride ? 2 : 1;
    mVector = !inFirstBank(mReg, dp);
  }
  for (u32 i = 0; i < count; i++) {
    u32 off = i * step;
    u32 dr = bankElement(dReg, off, dp);
    u32 nr = bankElement(nReg, off, dp);
    u32 mr = mVector ? bankElement(mReg, off, dp) : mReg;
    T r = fn(readReg<T>(s, dr), readReg<T>(s, nr), readReg<T>(s, mr));
    writeReg(s, dr, r);
  }
}

// Arithmetic kinds by word bits 23, 21, 20 (opc1 without D) and 6 (op).
enum ArithKind : u32 {
  kArithMla = 0,
  kArithMls = 1,
  kArithNmls = 2,
  kArithNmla = 3,
  kArithMul = 4,
  kArithNmul = 5,
  kArithAdd = 6,
  kArithSub = 7,
  kArithDiv = 8,
  kArithKinds = 9,
};

VM_INLINE u32 arithKindOfWord(u32 w) {
  return (((w >> 23) & 1) << 3) | (((w >> 20) & 3) << 1) | ((w >> 6) & 1);
}

// One element. The product and the sum are separate, each rounded, each with
// the ARM NaN rules; negation flips the sign bit (of a NaN too).
template <typename T> VM_INLINE T arithElement(u32 kind, T d, T n, T m, FpMode dn) {
  switch (kind) {
    case kArithMla: return armBinary<T>(kSseAdd, d, armBinary<T>(kSseMul, n, m, dn), dn);
    case kArithMls: return armBinary<T>(kSseAdd, d, fpNeg(armBinary<T>(kSseMul, n, m, dn)), dn);
    case kArithNmla: return armBinary<T>(kSseAdd, fpNeg(d), fpNeg(armBinary<T>(kSseMul, n, m, dn)), dn);
    case kArithNmls: return armBinary<T>(kSseAdd, fpNeg(d), armBinary<T>(kSseMul, n, m, dn), dn);
    case kArithMul: return armBinary<T>(kSseMul, n, m, dn);
    case kArithNmul: return fpNeg(armBinary<T>(kSseMul, n, m, dn));
    case kArithAdd: return armBinary<T>(kSseAdd, n, m, dn);
    case kArithSub: return armBinary<T>(kSseSub, n, m, dn);
    default: return armBinary<T>(kSseDiv, n, m, dn);
  }
}

// VFPExpandImm of the 8-bit immediate imm4H:imm4L.
VM_INLINE u32 vfpImmediate8(u32 w) { return ((w >> 12) & 0xF0) | (w & 0xF); }

}  // namespace

u32 vfpExpandImm32(u32 imm8) {
  u32 b = (imm8 >> 6) & 1;
  return ((imm8 & 0x80) << 24) | ((b ^ 1) << 30) | (b ? 0x3E000000u : 0) | ((imm8 & 0x3F) << 19);
}
u64 vfpExpandImm64(u32 imm8) {
  u64 b = (imm8 >> 6) & 1;
  return ((u64)(imm8 & 0x80) << 56) | ((b ^ 1) << 62) | (b ? 0x3FC0000000000000ull : 0) |
         ((u64)(imm8 & 0x3F) << 48);
}

u32 vfpArithmetic(u32 id, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  u32 kind = arithKindOfWord(w);
  if (kind >= kArithKinds) return kVfpUndefined;
  FpMode dn = fpModeOf(s);
  if (sizeIsDouble(w)) {
    forEachElement<u64>(s, fieldDd(w), fieldDn(w), fieldDm(w),
                        [&](u64 d, u64 n, u64 m) { return arithElement<u64>(kind, d, n, m, dn); });
  } else {
    forEachElement<u32>(s, fieldSd(w), fieldSn(w), fieldSm(w),
                        [&](u32 d, u32 n, u32 m) { return arithElement<u32>(kind, d, n, m, dn); });
  }
  return kVfpDone;
}

// One-source operations: the source is the second source (Vm).
#define VFP_ONE_SOURCE(name, expr64, expr32)                                                  \
  u32 name(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {                     \
    bool dn = s->fpDn & 1;                                                                    \
    (void)dn;                                                                                 \
    if (sizeIsDouble(w)) {                                                                    \
      u32 d = fieldDd(w);                                                                     \
      forEachElement<u64>(s, d, d, fieldDm(w), [&](u64, u64, u64 m) { return expr64; });     \
    } else {                                                                                  \
      u32 d = fieldSd(w);                                                                     \
      forEachElement<u32>(s, d, d, fieldSm(w), [&](u32, u32, u32 m) { return expr32; });     \
    }                                                                                         \
    return kVfpDone;                                                                          \
  }

VFP_ONE_SOURCE(vfpMoveRegister, m, m)
VFP_ONE_SOURCE(vfpAbsolute, fpAbs(m), fpAbs(m))
VFP_ONE_SOURCE(vfpNegate, fpNeg(m), fpNeg(m))
VFP_ONE_SOURCE(vfpSqrt, armSqrt<u64>(m, dn), armSqrt<u32>(m, dn))

u32 vfpMoveImmediate(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  u32 imm8 = vfpImmediate8(w);
  if (sizeIsDouble(w)) {
    u64 v = vfpExpandImm64(imm8);
    u32 d = fieldDd(w);
    forEachElement<u64>(s, d, d, d, [&](u64, u64, u64) { return v; });
  } else {
    u32 v = vfpExpandImm32(imm8);
    u32 d = fieldSd(w);
    forEachElement<u32>(s, d, d, d, [&](u32, u32, u32) { return v; });
  }
  return kVfpDone;
}

namespace {

// ZF, PF, CF of (U)COMISS/SD, as EFLAGS bits 6, 2, 0.
VM_INLINE u32 nzcvOfEflags(u32 fl) {
  u32 zf = (fl >> 6) & 1, pf = (fl >> 2) & 1, cf = fl & 1;
  if (pf) return 0x3;   // unordered: C, V
  if (zf) return 0x6;   // equal: Z, C
  if (cf) return 0x8;   // less: N
  return 0x2;           // greater: C
}

VM_INLINE u32 compareSingle(u32 a, u32 b, bool signalling) {
  float x = f32OfBits(a), y = f32OfBits(b);
  u32 fl;
  if (signalling)
    __asm__ volatile("comiss %2, %1\n\tpushfl\n\tpopl %0" : "=r"(fl) : "x"(x), "x"(y) : "cc");
  else
    __asm__ volatile("ucomiss %2, %1\n\tpushfl\n\tpopl %0" : "=r"(fl) : "x"(x), "x"(y) : "cc");
  return nzcvOfEflags(fl);
}
VM_INLINE u32 compareDouble(u64 a, u64 b, bool signalling) {
  double x = f64OfBits(a), y = f64OfBits(b);
  u32 fl;
  if (signalling)
    __asm__ volatile("comisd %2, %1\n\tpushfl\n\tpopl %0" : "=r"(fl) : "x"(x), "x"(y) : "cc");
  else
    __asm__ volatile("ucomisd %2, %1\n\tpushfl\n\tpopl %0" : "=r"(fl) : "x"(x), "x"(y) : "cc");
  return nzcvOfEflags(fl);
}

}  // namespace

// VCMP/VCMPE Vd, Vm and Vd, #0 (word bit 16 set): less 8, equal 6,
// greater 2, unordered 3, into fpscrNzcv only. VCMPE (bit 7) signals invalid
// operation for every NaN, VCMP only for a signalling one.
u32 vfpCompare(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s) {
  bool withZero = (w >> 16) & 1;
  bool signalling = (w >> 7) & 1;
  u32 nzcv;
  if (sizeIsDouble(w)) {
    u64 a = readD(s, fieldDd(w)), b = withZero ? 0 : readD(s, fieldDm(w));
    bool denormal = fpIsDenormal(a) || fpIsDenormal(b);
    u32 mx = denormal ? denormalGuardBegin() : 0;
    nzcv = compareDouble(a, b, signalling);
    if (denormal) denormalGuardEnd(mx);
  } else {
    u32 a = readS(s, fieldSd(w)), b = withZero ? 0 : readS(s, fieldSm(w));
    bool denormal = fpIsDenormal(a) || fpIsDenormal(b);
    u32 mx = denormal ? denormalGuardBegin() : 0;
    nzcv = compareSingle(a, b, signalling);
    if (denormal) denormalGuardEnd(mx);
  }
  s->fpscrNzcv = (u8)nzcv;
  return kVfpDone;
}
