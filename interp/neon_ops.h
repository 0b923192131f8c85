// What the handlers of the NEON unit share: the handler signature, the view
// of the vector register file and the instruction-word fields, the
// undefined-instruction rule, the float brackets and lane rules, the lane
// helpers and every handler routine that neonExecute reaches.
//
// Register file: D0-D31 are the 64-bit GuestCpuState D registers, Qn is D2n
// (low half) followed by D2n+1; lane i of a register of e-bit elements is
// bits e*i .. e*i+e-1, continuing from the low into the high D register of
// a Q register. Every handler reads all its sources (and an old destination
// it uses) before it writes, so overlapping registers give the
// architecture's result.
#pragma once

#include <emmintrin.h>
#include <tmmintrin.h>

#include "interp/guest_access.h"
#include "interp/interp_step.h"
#include "interp/neon_unit.h"
#include "interp/vfp_ops.h"
#include "runtime/log.h"
#include "runtime/runloop.h"
#include "simd/neon_float_flags.h"

// A handler: (opcode id, DecodeInfo row, instruction word, operand-value
// frame, instruction length, guest state).
typedef void NeonHandler(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 length, GuestCpuState* s);

enum : u32 {
  kNeonDefaultNaN = FpFormat<u32>::kDefaultNaN,
  kNeonSign = FpFormat<u32>::kSign,
  kNeonInfinity = FpFormat<u32>::kInf,
  // MXCSR bits of the bracket: flush-to-zero and denormals-are-zero.
  kNeonFlushMode = kMxFZ | kMxDAZ,
  // Register fields of the Q-alignment check: Vd bit 12, Vn bit 16, Vm bit 0.
  kNeonRegD = 1u << 12,
  kNeonRegN = 1u << 16,
  kNeonRegM = 1u << 0,
};

// ---------------------------------------------------------------------------
// Instruction-word fields (the same positions in ARM words and in Thumb
// words with the first halfword in bits 31-16, but for U).

// Vd, Vn and Vm are the D-register fields of VFP (fieldDd, fieldDn, fieldDm
// of interp/vfp_ops.h).

VM_INLINE bool neonIsArmId(u32 id) { return id < kThumb16ScanFirst; }
// U: bit 24 of an ARM word, bit 28 of a Thumb word, chosen by the opcode id.
VM_INLINE u32 neonU(u32 id, u32 w) { return bit(w, neonIsArmId(id) ? 24 : 28); }
VM_INLINE u32 neonQ(u32 w) { return bit(w, 6); }
// Element size field, bits 21-20 (three-register groups) or 19-18 (two
// registers miscellaneous).
VM_INLINE u32 neonSize(u32 w) { return (w >> 20) & 3; }
VM_INLINE u32 neonMiscSize(u32 w) { return (w >> 18) & 3; }
// The Q form (bit 6) with an odd field among regs (kNeonRegD/N/M).
VM_INLINE bool neonQOdd(u32 w, u32 regs) { return neonQ(w) && (w & regs) != 0; }

// ---------------------------------------------------------------------------
// Register file and lanes.

// One D register is readD and writeD of interp/vfp_ops.h.
// Reads count consecutive D registers from n (one D, or the two of a Q).
VM_INLINE void neonReadRegs(const GuestCpuState* s, u32 n, u32 count, u64* out) {
  for (u32 i = 0; i < count; i++) out[i] = s->d[(n + i) & 31];
}
VM_INLINE void neonWriteRegs(GuestCpuState* s, u32 n, u32 count, const u64* v) {
  for (u32 i = 0; i < count; i++) s->d[(n + i) & 31] = v[i];
}
// The 32-bit lanes of count D registers from n (2 per register).
VM_INLINE void neonReadWords(const GuestCpuState* s, u32 n, u32 count, u32* out) {
  for (u32 i = 0; i < count; i++) {
    u64 v = s->d[(n + i) & 31];
    out[2 * i] = (u32)v;
    out[2 * i + 1] = (u32)(v >> 32);
  }
}
VM_INLINE void neonWriteWords(GuestCpuState* s, u32 n, u32 count, const u32* w) {
  for (u32 i = 0; i < count; i++) s->d[(n + i) & 31] = (u64)w[2 * i] | ((u64)w[2 * i + 1] << 32);
}

VM_INLINE u64 neonLaneMask(u32 esize) { return esize >= 64 ? ~0ull : (1ull << esize) - 1; }
// Lane i of esize bits of a 64-bit value, zero-extended or sign-extended.
VM_INLINE u64 neonLaneOf(u64 v, u32 i, u32 esize) { return (v >> (i * esize)) & neonLaneMask(esize); }
VM_INLINE s64 neonSignedLaneOf(u64 v, u32 i, u32 esize) {
  u64 x = neonLaneOf(v, i, esize);
  return esize >= 64 ? (s64)x : (s64)(x << (64 - esize)) >> (64 - esize);
}
// Lane i zero-extended (u 1, unsigned elements) or sign-extended (u 0).
VM_INLINE u64 neonExtendedLaneOf(u64 v, u32 i, u32 esize, u32 u) {
  return u ? neonLaneOf(v, i, esize) : (u64)neonSignedLaneOf(v, i, esize);
}
// The lane of a register pair viewed as one 128-bit value (i counts across
// both halves).
VM_INLINE u64 neonWideLaneOf(const u64* v, u32 i, u32 esize) {
  u32 per = 64 / esize;
  return neonLaneOf(v[i / per], i % per, esize);
}
VM_INLINE s64 neonWideSignedLaneOf(const u64* v, u32 i, u32 esize) {
  u32 per = 64 / esize;
  return neonSignedLaneOf(v[i / per], i % per, esize);
}
VM_INLINE void neonPutWideLane(u64* v, u32 i, u32 esize, u64 lane) {
  u32 per = 64 / esize;
  u32 shift = (i % per) * esize;
  u64 mask = neonLaneMask(esize);
  v[i / per] = (v[i / per] & ~(mask << shift)) | ((lane & mask) << shift);
}
// The value of one esize-bit element repeated over 64 bits.
VM_INLINE u64 neonReplicate(u64 element, u32 esize) {
  u64 v = element & neonLaneMask(esize);
  for (u32 k = esize; k < 64; k *= 2) v |= v << k;
  return v;
}

// Signed and unsigned saturation of an exact value to esize bits; *sat is
// set to 1 when the value changes.
VM_INLINE u64 neonSaturateSigned(s64 v, u32 esize, u32* sat) {
  s64 max = (s64)(neonLaneMask(esize - 1));
  s64 min = -max - 1;
  if (v > max) {
    *sat = 1;
    return (u64)max;
  }
  if (v < min) {
    *sat = 1;
    return (u64)min;
  }
  return (u64)v;
}
VM_INLINE u64 neonSaturateUnsigned(s64 v, u32 esize, u32* sat) {
  s64 max = (s64)neonLaneMask(esize);
  if (v < 0) {
    *sat = 1;
    return 0;
  }
  if (v > max) {
    *sat = 1;
    return (u64)max;
  }
  return (u64)v;
}

// ---------------------------------------------------------------------------
// Common rules (neon_unit.cpp).

// The undefined-instruction rule: r15 back to the instruction, the
// interpreted-instruction address set to the address after it, and the
// guest's SIGTRAP for a breakpoint encoding or SIGILL. Flush-to-zero,
// denormals-are-zero and rounding come back as they were before the
// instruction.
VM_NORETURN void neonUndefinedInstruction(GuestCpuState* s, u32 length);
// The ARM condition (with the IT-state advance and the condition history),
// the register number of operand descriptor k of the row from the word, and
// a core-register write: the unit's names for the interpreter's own rules.
VM_INLINE u32 neonConditionPassed(u32 cond, GuestCpuState* s) { return conditionPassed(cond, s); }
VM_INLINE u32 neonOperandRegister(const DecodeInfo* row, u32 k, u32 word) { return operandRegisterNumber(row, k, word); }
VM_INLINE void neonSetCoreRegister(GuestCpuState* s, u32 n, u32 value) { s->r[n & 15] = value; }
// An element or structure transfer whose address is not a multiple of its
// alignment: the guest's SIGBUS (alignment fault), r15 at the instruction.
VM_NORETURN void neonAlignmentFault(GuestCpuState* s, u32 length, u32 address);

// Modified immediates (neon_immediate.cpp): the 64-bit constant of op,
// cmode and imm8; a reserved combination runs the undefined rule.
u64 expandSimdImmediate(u32 op, u32 cmode, u32 imm8, u32 length, GuestCpuState* s);
u64 expandSimdImmediateLogical(u32 cmode, u32 imm8, u32 length, GuestCpuState* s);

// ---------------------------------------------------------------------------
// Float lane rules (neon_float_rules.cpp).

// Loads MXCSR with its flush-to-zero and denormals-are-zero bits taken from
// mode (bits 15 and 6); returns the value found on entry.
u32 setSimdFpMode(u32 mode);
// The lane flush of an Advanced SIMD single-precision value: a zero or
// denormal becomes the zero of its sign, every NaN the default NaN (the
// standard FPSCR value has DN set).
VM_INLINE u32 neonFlushLane(u32 x) {
  if ((x & kNeonInfinity) == 0) return x & kNeonSign;
  if ((x & ~kNeonSign) > kNeonInfinity) return kNeonDefaultNaN;
  return x;
}
VM_INLINE bool neonIsNaN(u32 x) { return (x & ~kNeonSign) > kNeonInfinity; }
VM_INLINE bool neonIsInfinity(u32 x) { return (x & ~kNeonSign) == kNeonInfinity; }
VM_INLINE bool neonIsZeroOrDenormal(u32 x) { return (x & kNeonInfinity) == 0; }
// The greater-than test (greater-or-equal for VCGE.F32) of two lane pairs:
// each 32-bit lane all ones or zeros.
u64 neonFloatCompare(u32 id, u64 n, u64 m);

// The exceptions of a float instruction (FPSCR cumulative flag bits, the
// neon_flags values): IDC goes to GuestCpuState.fpIdc, the others to the
// live MXCSR, which holds the guest's flags while instructions are
// interpreted. neonSetFloatFlags is for the handlers inside the
// flush-to-zero bracket: it replaces whatever the handler's SSE operations
// raised with the instruction's own flags (the bracket puts back the flags
// from before the instruction); neonRaiseFloatFlags, for the handlers
// outside it, adds them.
void neonSetFloatFlags(GuestCpuState* s, u32 flags);
void neonRaiseFloatFlags(GuestCpuState* s, u32 flags);

// The packed single-precision SSE maximum and minimum of four lanes (VMAX,
// VMIN and their pairwise forms). asm volatile keeps them in order with the
// MXCSR loads of the bracket.
enum NeonPackedOp : u32 { kPackedMax, kPackedMin };
void neonPacked(u32 op, const u32* a, const u32* b, u32* out);

// ---------------------------------------------------------------------------
// Operands and lane routines shared between handler files.

// The scalar of the by-scalar multiplies, zero-extended: for 16-bit elements
// D0-D7 (bits 2-0) lane bit 5 : bit 3, for 32-bit elements D0-D15 (bits
// 3-0) lane bit 5.
u64 neonScalarOperand(const GuestCpuState* s, u32 w, u32 esize);

// Lane routines of the saturating integer handlers.
u64 neonSaturatingAddSubPair(u32 id, u32 u, GuestCpuState* s, u32 nLow, u32 nHigh, u32 mLow, u32 mHigh);
u64 neonSaturatingShiftLanes(u32 id, GuestCpuState* s, u32 u, u32 shiftLow, u32 shiftHigh, u32 dataLow,
                             u32 dataHigh, u32 width);

// ---------------------------------------------------------------------------
// Handlers, by the file that holds them.

// neon_loadstore.cpp
NeonHandler neonLoadStoreMultiple, neonLoadStoreLane, neonLoadAllLanes;
// neon_long.cpp
NeonHandler neonMultiplyLong, neonMultiplyAccumulateLong, neonAbsoluteDifferenceLong, neonAddSubHigh,
    neonSubtractLongWide, neonAddLongWide;
// neon_narrow_shift.cpp
NeonHandler neonConvertFixed, neonMoveLong, neonShiftLeftLong, neonSaturatingShiftRightNarrow,
    neonRoundingShiftRightNarrow;
// neon_float_convert.cpp
NeonHandler neonConvertFloatInt, neonReciprocalSqrtEstimate, neonReciprocalEstimate, neonConvertHalf;
// neon_permute.cpp
NeonHandler neonNarrow, neonSaturatingNarrow, neonUnzipZip, neonTranspose, neonReverse;
// neon_unary.cpp
NeonHandler neonNegate, neonAbsolute, neonCompareZero, neonCompareEqualZero, neonSaturatingNegate,
    neonSaturatingAbsolute, neonPairwiseAddLong, neonCountBits, neonCountLeading, neonRoundingAddSubHigh;
// neon_table.cpp
NeonHandler neonTableLookup;
// neon_float_arith.cpp
NeonHandler neonFloatAddSub, neonFloatPairwiseAdd, neonFloatMultiplyAccumulate, neonFloatMinMax,
    neonFloatPairwiseMinMax;
// neon_recip_step.cpp
NeonHandler neonReciprocalStep, neonReciprocalSqrtStep;
// neon_doubling.cpp
NeonHandler neonSaturatingDoublingMultiplyHigh, neonSaturatingDoublingMultiplyHighScalar,
    neonSaturatingDoublingMultiplyLong, neonSaturatingDoublingMultiplyAccumulateLong;
// neon_multiply.cpp
NeonHandler neonMultiply, neonMultiplyAccumulate, neonMultiplyScalar, neonMultiplyLongScalar;
// neon_pairwise.cpp
NeonHandler neonPairwiseAdd, neonPairwiseMinMax, neonBitwiseSelect, neonDuplicateScalar, neonExtract;
// neon_compare.cpp
NeonHandler neonCompareGreater, neonCompareEqual, neonAbsoluteCompare;
// neon_shift_imm.cpp
NeonHandler neonShiftImmediate, neonShiftRightAccumulate, neonRoundingShiftRight, neonShiftInsert,
    neonSaturatingShiftLeftImmediate;
// neon_shift_reg.cpp
NeonHandler neonShiftRegister, neonRoundingShiftRegister, neonSaturatingShiftRegister;
// neon_integer.cpp
NeonHandler neonAdd, neonSubtract, neonTestBits, neonAbsoluteDifference, neonMinMax, neonSaturatingAddSub,
    neonHalvingAddSub;
