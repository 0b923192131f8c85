// The constants that translated code reads as absolute memory operands:
// sign and magnitude masks, conversion limits, the VFP compare results, the
// lane masks of the parallel arithmetic and the saturation rows. One
// read-only, 16-byte aligned record; every entry is reached through
// simdConstAddress, which applies the helper-segment rule to it.
#pragma once

#include "runtime/types.h"

struct alignas(16) SimdConstantPool {
  u32 guestMxcsr[4];                 // GuestMxcsr: 0x9fc0 (FZ, DAZ, all masked, nearest)
  u32 f32SignMask[4];                // SimdConstF32SignMask
  u64 f64SignMask[2];                // SimdConstF64SignMask
  u32 f32AbsMask[4];                 // SimdConstF32AbsMask
  u64 f64AbsMask[2];                 // SimdConstF64AbsMask
  u32 f32Int32Limit[4];              // SimdConstF32Int32Limit: 2147483520.0
  u64 f64Zero[2];                    // SimdConstF64Zero
  u64 f64Int32Max[2];                // SimdConstF64Int32Max: 2147483647.0
  u64 f64TwoPow31[2];                // SimdConstF64TwoPow31: 2147483648.0
  u32 vfpCompareResultFlags[8];      // VfpCompareResultFlags: six words
  u8 zero128[16];                    // SimdConstZero128
  u8 byteOnes[16];                   // SimdConstByteOnes
  u16 wordOnes[8];                   // SimdConstWordOnes
  u8 byteSignMask[16];               // SimdConstByteSignMask
  u16 wordSignMask[8];               // SimdConstWordSignMask
  u16 wordSignBit[8];                // SimdConstWordSignBit: the two low lanes
  u16 wordLowByteMask[8];            // SimdConstWordLowByteMask
  u32 dwordLowWordMask[4];           // SimdConstDwordLowWordMask
  u32 dwordHighWordMask[4];          // SimdConstDwordHighWordMask
  u32 lowDwordOne[4];                // SimdConstLowDwordOne
  u16 sat16Max[16][8];               // SimdConstSat16Max
  u16 sat16MinPlusOne[16][8];        // SimdConstSat16MinPlusOne
  u64 parallelArithMaskWindows[6];   // ParallelArithMaskWindows W0..W5
};

extern const SimdConstantPool SimdPool;

// The address of a pool entry as generated code must name it.
u32 simdConstAddress(const void* entry);

// An address handed to generated code: moved into the helper-segment copy
// when that copy is in use, unchanged otherwise.
u32 helperAddress(u32 address);
