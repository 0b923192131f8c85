// The SimdConstantPool: read-only 16-byte vector constants (lane masks,
// sign and limit patterns, shift counts, PSHUFB controls, nibble tables,
// conversion limits) and the constants of the VFP, parallel-arithmetic and
// integer lowerings, at the end of the helper segment so that its copy
// carries them. Translated code reads a row as an absolute memory operand
// whose displacement is the row's address through the helperAddress rule
// (simdRowAddress). The rows themselves are in simd_pool.inc, the one pool
// of the translator: these names, and instruction selection's view of its
// own entries (SimdPool, xlate/isel/simd_pool.h). Nothing writes them.
#pragma once

#include "runtime/types.h"

extern "C" {
// Whole rows.
extern const u8 SimdConstF32Int32LimitVec[16];  // 0x4effffff: the largest single below 2^31
extern const u8 SimdConstF64Int32MaxVec[16];    // 2147483647.0 (double)
extern const u8 SimdConstF64Two31Vec[16];       // 2^31 (double)
extern const u8 SimdConstF64Two32Vec[16];       // 2^32 (double)
extern const u8 SimdConstF32DefaultNaNVec[16];  // 0x7fc00000
extern const u8 SimdConstZero[16];
extern const u8 SimdConstAllOnes[16];
extern const u8 SimdConstShiftCounts[10 * 16];  // low qword 1, 7, 8, 9, 15, 16, 31, 32, 63, 64
extern const u8 SimdConstLowByteMask[16];       // 0xff in byte 0
extern const u8 SimdConstLowQwordMask[16];
extern const u8 SimdConstHighQwordMask[16];
extern const u8 SimdConstNibbleMask[16];
extern const u8 SimdConstWordLowByteMask[16];
extern const u8 SimdConstWordHighByteMask[16];
extern const u8 SimdConstDwordLowWordMask[16];
extern const u8 SimdConstDwordHighWordMask[16];
extern const u8 SimdConstQwordLowDwordMask[16];
extern const u8 SimdConstQwordHighDwordMask[16];
extern const u8 SimdConstDeinterleave2Bytes[16];
extern const u8 SimdConstDeinterleave2Words[16];
extern const u8 SimdConstSwapBytesInWords[16];
extern const u8 SimdConstDup8Bytes01[16];
extern const u8 SimdConstDup8Bytes23[16];
extern const u8 SimdConstNibbleLeadingZeros[16];
extern const u8 SimdConstNibblePopCount[16];
extern const u8 SimdConstByteSixteen[16];
extern const u8 SimdConstReverseBytesInDwords[16];
extern const u8 SimdConstReverseBytesInQwords[16];
extern const u8 SimdConstVld3GatherLow[16];
extern const u8 SimdConstVld3GatherHigh[16];
extern const u8 SimdConstDeinterleave4Bytes[16];

// Tables: row k at the table's address + 16k.
extern const u8 SimdConstLaneMaxBySize[4 * 16];
extern const u8 SimdConstSignBitBySize[4 * 16];
extern const u8 SimdConstByteSignMask[16];   // SimdConstSignBitBySize row 0
extern const u8 SimdConstDwordSignMask[16];  // SimdConstSignBitBySize row 2
extern const u8 SimdConstLaneMinimumBySize[4 * 16];
extern const u8 SimdConstByteMinimum[16];
extern const u8 SimdConstWordMinimum[16];
extern const u8 SimdConstDwordMinimum[16];
extern const u8 SimdConstQwordMinimum[16];
extern const u8 SimdConstSplatByteRows[8 * 16];
extern const u8 SimdConstSplatByte0[16];
extern const u8 SimdConstSplatByte1[16];
extern const u8 SimdConstSplatByte2[16];
extern const u8 SimdConstSplatWordRows[4 * 16];
extern const u8 SimdConstByteLowBitMasks[9 * 16];
extern const u8 SimdConstByteHighBitMasks[9 * 16];
extern const u8 SimdConstByteShlMasks[9 * 16];
extern const u8 SimdConstByteShrMasks[9 * 16];
extern const u8 SimdConstByteBitRows[8 * 16];
extern const u8 SimdConstRoundHalves[3 * 16];
extern const u8 SimdConstTableIndexLimits[4 * 16];
extern const u8 SimdConstTableControlBias[16];
extern const u8 SimdConstClzLimits[3 * 16];
extern const u8 SimdConstOneBySize[3 * 16];
extern const u8 SimdConstVld3ByteMasks[6 * 16];
extern const u8 SimdConstVst3Scatter[4 * 16];
extern const u8 SimdConstSat16Max[16 * 16];
extern const u8 SimdConstSat16MinPlusOne[16 * 16];

// Constants of the VFP and integer lowerings (rows of SimdPool; GuestMxcsr,
// the MXCSR image 0x9fc0 of Advanced SIMD float units, is the helper
// segment's own word).
extern const u8 SimdConstWordSignBit[16];
extern const u8 SimdConstF64SignMask[8];
extern const u8 SimdConstF32SignMask[4];
extern const u8 SimdConstF64AbsMask[8];
extern const u8 SimdConstF32AbsMask[4];
extern const u8 SimdConstF64Zero[8];
extern const u8 SimdConstF64Int32Max[8];
extern const u8 SimdConstF64Two31[8];
extern const u8 SimdConstF32Int32Limit[4];
extern const u8 VfpCompareResultFlags[24];
extern const u8 ParallelArithMaskWindows[48];

// The limits of the float lane guards (simdFloatGuard).
extern const u8 SimdConstF32GuardSmall[16];
extern const u8 SimdConstF32GuardDenormal[16];

// The extent of the pool.
extern const u8 SimdConstantPoolStart[], SimdConstantPoolEnd[];
}

enum : u32 { kSimdConstantPoolBytes = 3024 };

// Row k of a table.
VM_INLINE const u8* simdRow(const u8* table, u32 k) { return table + 16 * k; }
