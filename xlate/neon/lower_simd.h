// NEON translation: instruction selection for every guest instruction of
// DecodeClass 32 (Advanced SIMD). lowerSimd appends the IrNodes that carry
// out one GuestInsn with SSE2/SSE3/SSSE3 operations on the XMM registers the
// back end gives the guest vector registers; it routes by the group bits of
// the opcode's OpcodePropertyTable row (bytes 7 and 8), then by opcode id.
//
// Every routine takes (GuestInsn, IrBlock) and returns nothing; the
// conventions they share are in simd_emit.h. A routine that splits the
// block (saturation fix-ups, the shift-by-register helper path, the
// alignment test of a hinted transfer) carries on in the block that the
// split leaves for the following nodes.
#pragma once

#include "xlate/front/ir_block.h"

void lowerSimd(GuestInsn* insn, IrBlock* block);

// Group routines (lowerSimd's routing).
void lowerSimdWidenNarrow(GuestInsn* insn, IrBlock* block);
void lowerSimdMinMaxCompare(GuestInsn* insn, IrBlock* block);
void lowerSimdBitwiseSelect(GuestInsn* insn, IrBlock* block);
void lowerSimdPermute(GuestInsn* insn, IrBlock* block);
void lowerSimdConvert(GuestInsn* insn, IrBlock* block);
void lowerSimdUnaryMisc(GuestInsn* insn, IrBlock* block);
void lowerSimdShift(GuestInsn* insn, IrBlock* block);
void lowerSimdMultiply(GuestInsn* insn, IrBlock* block);
void lowerSimdLoadStore(GuestInsn* insn, IrBlock* block);

// Three-register integer forms (the compare tree).
void lowerSimdVqaddVqsubNarrow(GuestInsn* insn, IrBlock* block, u32 saturatingClass, u32 wrappingClass);
void lowerSimdVqaddVqsubWide(GuestInsn* insn, IrBlock* block, u32 size, u32 wrappingClass);
void lowerSimdVhadd8or16(GuestInsn* insn, IrBlock* block, u32 size);
void lowerSimdVrhadd8or16(GuestInsn* insn, IrBlock* block, u32 size);
void lowerSimdVhsub8or16(GuestInsn* insn, IrBlock* block, u32 size);
void lowerSimdVhadd32(GuestInsn* insn, IrBlock* block);
void lowerSimdVrhadd32(GuestInsn* insn, IrBlock* block);
void lowerSimdVhsub32(GuestInsn* insn, IrBlock* block);
void lowerSimdAbsDiff(GuestInsn* insn, IrBlock* block);
void lowerSimdVabdF32(GuestInsn* insn, IrBlock* block);
void lowerSimdVaddwVsubw(GuestInsn* insn, IrBlock* block);
void lowerSimdVaddlVsubl(GuestInsn* insn, IrBlock* block);
void lowerSimdVpadd(GuestInsn* insn, IrBlock* block);
void lowerSimdVpadalVpaddl(GuestInsn* insn, IrBlock* block);
void lowerSimdNarrowAddSub(GuestInsn* insn, IrBlock* block);
// The widened absolute differences of the low (or high) halves of a and b
// into dst (narrowed back to the element size with narrow set).
void emitAbsDiffWidened(IrBlock* block, u32 a, u32 b, u32 dst, u32 size, u32 isUnsigned, u32 high, u32 narrow);
// The saturation test and fix-up of 32- and 64-bit VQADD/VQSUB; returns the
// block where the instruction's remaining nodes go.
IrBlock* emitSaturationFixupWide(GuestInsn* insn, IrBlock* block, u32 dForm, u32 size, u32 isUnsigned, u32 subtract,
                                 u32 result, u32 gpr, u32 a, u32 b);

// Permutes and table lookups.
void lowerSimdVext(GuestInsn* insn, IrBlock* block);
void lowerSimdVtbl(GuestInsn* insn, IrBlock* block);
void lowerSimdVtbx(GuestInsn* insn, IrBlock* block);
void lowerSimdVdupScalar(GuestInsn* insn, IrBlock* block);
void lowerSimdVrev64(GuestInsn* insn, IrBlock* block);
void lowerSimdVtrn(GuestInsn* insn, IrBlock* block);
void lowerSimdVuzp(GuestInsn* insn, IrBlock* block);

// Moves, narrowing and conversions.
void lowerSimdVqmovn(GuestInsn* insn, IrBlock* block);
void lowerSimdCvtFloatInt(GuestInsn* insn, IrBlock* block);
void lowerSimdCvtHalf(GuestInsn* insn, IrBlock* block);

// Unary miscellaneous.
void lowerSimdAbsNeg(GuestInsn* insn, IrBlock* block);
void lowerSimdRecipEstimate(GuestInsn* insn, IrBlock* block);
void lowerSimdRecipStep(GuestInsn* insn, IrBlock* block);
// The leading-zero count of every lane of src into result (src is changed).
void lowerSimdClsClz(IrBlock* block, u32 src, u32 size, u32 result);

// Shifts.
void lowerSimdVshr(GuestInsn* insn, IrBlock* block);
void lowerSimdVsra(GuestInsn* insn, IrBlock* block);
void lowerSimdVrshr(GuestInsn* insn, IrBlock* block);
void lowerSimdVrsra(GuestInsn* insn, IrBlock* block);
void lowerSimdVsri(GuestInsn* insn, IrBlock* block);
void lowerSimdVshlImm(GuestInsn* insn, IrBlock* block);
void lowerSimdVsli(GuestInsn* insn, IrBlock* block);
void lowerSimdVshll(GuestInsn* insn, IrBlock* block);
void lowerSimdVrshrn(GuestInsn* insn, IrBlock* block);
void lowerSimdVqshlImm(GuestInsn* insn, IrBlock* block);
void lowerSimdVqshrn(GuestInsn* insn, IrBlock* block);
void lowerSimdVqrshrn(GuestInsn* insn, IrBlock* block);
void lowerSimdShiftByRegister(GuestInsn* insn, IrBlock* block);
void lowerSimdVshlRegister(GuestInsn* insn, IrBlock* block);
void lowerSimdVrshlRegister(GuestInsn* insn, IrBlock* block);
void lowerSimdVqshlRegister(GuestInsn* insn, IrBlock* block);

// Multiplies.
void lowerSimdVmulInt(GuestInsn* insn, IrBlock* block);
void lowerSimdVmlaVmls(GuestInsn* insn, IrBlock* block);
void lowerSimdVmullInt(GuestInsn* insn, IrBlock* block);
void lowerSimdVmlalVmlsl(GuestInsn* insn, IrBlock* block);
void lowerSimdMulByScalar(GuestInsn* insn, IrBlock* block);
void lowerSimdPolyMultiply(GuestInsn* insn, IrBlock* block);
void lowerSimdVqdmulh(GuestInsn* insn, IrBlock* block);
void lowerSimdVqdmulLong(GuestInsn* insn, IrBlock* block);
// The signed 32x32->64 products of doubleword lanes 0 and 2 of a and b: in
// place (into a, returned) or into scratch (returned).
u32 emitSimdSignedMulEven(IrBlock* block, u32 a, u32 b, u32 scratch, u32 inPlace);
// The low 32 bits of the four signed doubleword products of a and b into out.
void emitSimdMulLowDwords(IrBlock* block, u32 out, u32 tmp, u32 a, u32 b, u32 x, u32 y);

// Element and structure loads and stores.
void lowerSimdVld1Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVld2Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVld3Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVld4Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVld1AllLanes(GuestInsn* insn, IrBlock* block);
void lowerSimdVld2Lane(GuestInsn* insn, IrBlock* block);
void lowerSimdVld2AllLanes(GuestInsn* insn, IrBlock* block);
void lowerSimdVld3Lane(GuestInsn* insn, IrBlock* block);
void lowerSimdVld3AllLanes(GuestInsn* insn, IrBlock* block);
void lowerSimdVld4Lane(GuestInsn* insn, IrBlock* block);
void lowerSimdVld4AllLanes(GuestInsn* insn, IrBlock* block);
void lowerSimdVst1Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVst2Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVst3Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVst4Multiple(GuestInsn* insn, IrBlock* block);
void lowerSimdVst3Lane(GuestInsn* insn, IrBlock* block);
void lowerSimdVst4Lane(GuestInsn* insn, IrBlock* block);
