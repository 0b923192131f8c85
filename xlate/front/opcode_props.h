// The opcode property table: ten bytes of property bits per opcode id,
// filled once at translator start-up from rows that the compiler builds out
// of fixed lists of opcode ids, and read
// by region selection, guest decoding, flag liveness, instruction selection
// and NEON translation to classify guest instructions.
#pragma once

#include "interp/decode/decode_tables.h"
#include "runtime/locks.h"

// One row: byte b of row n lies at byte 10n + b of the table.
struct OpcodeProperties {
  u8 bytes[10];
};
static_assert(sizeof(OpcodeProperties) == 10, "OpcodeProperties size");

extern OpcodeProperties OpcodePropertyTable[kOpcodeRowCount];

// Property bits, numbered byte * 8 + bit.
enum OpcodeProperty : u32 {
  kPropSetsSaturation = 0,  // 0.0: can set the sticky saturation flag (Q or the SIMD QC): QADD, QSUB, QDADD, QDSUB, SSAT, USAT, SSAT16, USAT16, VCVT (floating-point and integer), VQADD, VQSUB, VSHL/VQSHL/VRSHL/VQRSHL (register), the saturating doubling multiplies
  kPropFlagsOnly = 1,  // 0.1: sets flags without writing a register: TST, TEQ, CMP, CMN in every form, CBZ, CBNZ
  kPropInvertedOperand = 2,  // 0.2: second operand inverted: BIC, ORN
  kPropCompareAndBranch = 3,  // 0.3: CBZ, CBNZ (conditional although their condition field is "always")
  kPropMvn = 4,  // 0.4: MVN
  kPropTestImmediate = 5,  // 0.5: TST, TEQ with an immediate
  kPropLogicalImmediate = 6,  // 0.6: AND, EOR, ORR, BIC, ORN with an immediate
  kPropAddSubImmediate = 7,  // 0.7: add and subtract with an immediate (ADD, SUB, RSB, ADC, SBC, RSC, ADDW, SUBW, the SP forms)
  kPropAddImmediate = 8,  // 1.0: ADD with an immediate
  kPropAddRegister = 9,  // 1.1: ADD with a register
  kPropSubImmediate = 10,  // 1.2: SUB with an immediate
  kPropSubRegister = 11,  // 1.3: SUB with a register
  kPropRsbImmediate = 12,  // 1.4: RSB, RSC with an immediate
  kPropRsbRegister = 13,  // 1.5: RSB, RSC with a register
  kPropCompareImmediate = 14,  // 1.6: CMP, CMN with an immediate
  kPropCompareRegister = 15,  // 1.7: CMP, CMN with a register
  kPropTestRegister = 16,  // 2.0: TST, TEQ with a register
  kPropLogicalRegister = 17,  // 2.1: AND, EOR, ORR, BIC, ORN with a register
  kPropThumbCompareTest = 18,  // 2.2: Thumb compares and tests
  kPropAddSubRegister = 19,  // 2.3: add and subtract with a register (ADD, SUB, RSB, ADC, SBC, RSC)
  kPropShiftByRegister = 20,  // 2.4: shift amount taken from a register
  kPropShifterCarry = 21,  // 2.5: logical operation whose carry comes from an immediate shift or a modified immediate
  kPropShiftMove = 22,  // 2.6: moves with a shift (LSL, LSR, ASR, ROR, RRX) and MVN
  kPropMoveImmediate = 23,  // 2.7: move of an immediate: MOV, MOVW, MVN
  kPropMoveRegister = 24,  // 3.0: MOV of a register
  kPropMsr = 25,  // 3.1: MSR
  kPropDualMultiplyAccumulate = 26,  // 3.2: dual multiply with accumulate: SMLAD, SMLSD, SMLALD, SMLSLD
  kPropUnsignedExtend = 27,  // 3.3: unsigned extends (UXTB16, UXTAB16, UXTB, UXTAB, UXTH, UXTAH)
  kPropByteExtend = 28,  // 3.4: byte extends (SXTB16, SXTAB16, SXTB, SXTAB, UXTB16, UXTAB16, UXTB, UXTAB)
  kPropExtendAdd = 29,  // 3.5: extend and add
  kPropDualExtend = 30,  // 3.6: dual 16-bit extends
  kPropVfpLoadMultiple = 31,  // 3.7: VFP multiple loads (VLDM, VPOP, VLDMDB)
  kPropVfpStoreMultiple = 32,  // 4.0: VFP multiple stores (VSTM, VPUSH, VSTMDB)
  kPropVldr = 33,  // 4.1: VLDR
  kPropVstr = 34,  // 4.2: VSTR
  kPropVmsrVmrs = 35,  // 4.3: VMSR, VMRS
  kPropVfpConvert = 36,  // 4.4: VFP conversions
  kPropVfpCompare = 37,  // 4.5: VFP compares (VCMP, VCMPE)
  kPropVfpMove = 38,  // 4.6: VFP moves (VMOV immediate, register, core register to and from S, D or scalar)
  kPropVfpArithmetic = 39,  // 4.7: VMUL, VADD, VSUB, VDIV (VFP)
  kPropVfpMultiplyAccumulate = 40,  // 5.0: VFP multiply-accumulate forms and VNMUL
  kPropVfpUnary = 41,  // 5.1: VABS, VNEG, VSQRT (VFP)
  kPropLongMultiply = 42,  // 5.2: 64-bit result multiplies (UMAAL, UMULL, UMLAL, SMULL, SMLAL)
  kPropMostSignificantMultiply = 43,  // 5.3: SMMUL, SMMLA, SMMLS
  kPropHalfwordMultiply = 44,  // 5.4: halfword multiplies (SMLA<x><y>, SMLAW<y>, SMULW<y>, SMLAL<x><y>, SMUL<x><y>)
  kPropDualMultiply = 45,  // 5.5: dual multiplies (SMUAD, SMLAD, SMUSD, SMLSD, SMLALD, SMLSLD)
  kPropHalfwordByHalfword = 46,  // 5.6: halfword by halfword (SMLA<x><y>, SMLAL<x><y>, SMUL<x><y>)
  kPropMultiplyNoAccumulate = 47,  // 5.7: multiplies without accumulation
  kPropHalvingParallel = 48,  // 6.0: halving parallel add and subtract
  kPropGeParallel = 49,  // 6.1: parallel add and subtract that set the GE flags
  kPropSaturatingArith = 50,  // 6.2: saturating scalar and parallel arithmetic
  kPropHalvingExchange = 51,  // 6.3: halving exchange forms (ASX, SAX)
  kPropGeExchange = 52,  // 6.4: GE-setting exchange forms (ASX, SAX)
  kPropSumAbsoluteDifference = 53,  // 6.5: USAD8, USADA8
  kPropSelect = 54,  // 6.6: SEL
  kPropTableBranch = 55,  // 6.7: TBB, TBH
  kPropScalarGroup = 56,  // 7.0: the register data-processing forms that instruction selection treats as one group (AND, EOR, SUB, RSB, ADD, ADC, RSC, TST, TEQ, ORR, ORN in their register forms)
  kPropSimdAddSub = 57,  // 7.1: Advanced SIMD add and subtract family (halving, saturating, absolute difference, pairwise, long, wide, narrow)
  kPropSimdMove = 58,  // 7.2: Advanced SIMD moves (VMOV and VMVN immediate and register, VMOVL, VMOVN, VQMOVN, VQMOVUN)
  kPropSimdFloat = 59,  // 7.3: Advanced SIMD floating-point
  kPropSimdBitwise = 60,  // 7.4: Advanced SIMD bitwise (VAND, VBIC, VORR, VORN, VEOR, VBSL, VBIT, VBIF, VTST, VORR and VBIC immediate)
  kPropSimdPermute = 61,  // 7.5: element permutes (VDUP, VEXT, VTBL, VTBX, VREV, VSWP, VTRN, VUZP, VZIP)
  kPropSimdConvert = 62,  // 7.6: Advanced SIMD conversions
  kPropSimdUnary = 63,  // 7.7: estimates and one-operand operations (VRECPS, VRSQRTS, VCLS, VCLZ, VCNT, VQABS, VQNEG, VNEG, VABS, VRECPE, VRSQRTE)
  kPropSimdCompare = 64,  // 8.0: Advanced SIMD compares, minimum and maximum
  kPropSimdShift = 65,  // 8.1: Advanced SIMD shifts
  kPropSimdMultiply = 66,  // 8.2: Advanced SIMD multiplies (including by scalar and long forms)
  kPropSimdLoadStore = 67,  // 8.3: Advanced SIMD element and structure loads and stores (VLD1-VLD4, VST1-VST4)
  kPropServiceExit = 68,  // 8.4: leaves for a service: SVC and the library-call pseudo ids with a guest return address; counts as writing all flags
  kPropThumb2ShiftedRegister = 69,  // 8.5: 32-bit Thumb shifted-register data-processing (and TST immediate, SSAT, USAT)
  kPropModImmLogical = 70,  // 8.6: EOR immediate and the 32-bit Thumb modified-immediate logical group
  kPropSimdFloatBit8 = 71,  // 8.7: among the rows with `DecodeInfo` attribute bit 23, the floating-point form is selected by instruction word bit 8 (bit 10 for the others); the translator's guest decoder tests it
  kPropThumb2PlainImmediate = 72,  // 9.0: 32-bit Thumb plain binary immediates (ADDW, SUBW, ADR, MOVW)
  kPropMrs = 73,  // 9.1: MRS
  kPropDirectCall = 74,  // 9.2: direct calls (BL, BLX immediate)
  kPropBlxImmediate = 75,  // 9.3: BLX immediate (changes instruction set)
  kPropDirectBranch = 76,  // 9.4: direct branches B and B<c>
  kPropThumbDirectBranch = 77,  // 9.5: Thumb direct branches and calls
};

VM_INLINE bool hasOpcodeProperty(u32 id, u32 property) {
  return (OpcodePropertyTable[id].bytes[property >> 3] >> (property & 7)) & 1;
}

// Fills the table; every bit is a pure function of the opcode id.
void buildOpcodeProperties();
// Builds the table and sets the translator decode cache's try-lock free.
// Called once during translator start-up, before any translation.
void initDecoderTables();

// The try-lock word of the translator's decode cache.
extern LockWord TranslatorDecodeCacheLock;

// Membership of the twelve property bits that are kept as functions.
u32 isOpcodeInSaturating(u32 id);  // 0.0
u32 isOpcodeInCompareTest(u32 id);  // 0.1
u32 isOpcodeInShifterCarry(u32 id);  // 2.5
u32 isOpcodeInShiftMove(u32 id);  // 2.6
u32 isOpcodeInSaturatingArith(u32 id);  // 6.2
u32 isOpcodeInScalarGroup(u32 id);  // 7.0
u32 isOpcodeInSimdAddSub(u32 id);  // 7.1
u32 isOpcodeInSimdFloat(u32 id);  // 7.3
u32 isOpcodeInSimdBitwise(u32 id);  // 7.4
u32 isOpcodeInSimdCompare(u32 id);  // 8.0
u32 isOpcodeInSimdShift(u32 id);  // 8.1
u32 isOpcodeInSimdMultiply(u32 id);  // 8.2
