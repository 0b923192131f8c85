// The SimdHelper routines: plain x86 routines in the code part of the
// helper segment that translated NEON (and VFP) code calls for operations
// without a short SSE sequence. Contract, for every one of them:
// - cdecl: 32-bit stack arguments, the first at [ESP+4]; a plain RET (the
//   caller leaves the arguments on the stack);
// - EBX, ESI, EDI and EBP preserved; EAX, ECX, EDX, the flags, XMM0-XMM4
//   and the x87 stack not (the integer routines use no XMM register);
// - any ESP alignment, at most 256 bytes of stack;
// - the GuestCpuState found once through FS:4; every source register read
//   before the destination is written;
// - MXCSR's rounding, flush-to-zero, denormals-are-zero and mask bits as
//   on entry;
// - no call, and no jump or relative reference out of the routine, and no
//   absolute reference at all: the routines work unchanged in any copy of
//   the segment.
// The routines are compiled from simd_helpers_int.cpp and simd_helpers_fp.cpp
// into position-independent code that the helper segment carries.
#pragma once

#include "runtime/types.h"

extern "C" {
// Polynomial multiplies: (n, m, d).
void simdVmulP8D();
void simdVmulP8Q();
void simdVmullP8();
// Estimates: (m, d); Newton steps: (n, m, d).
void simdVrecpeU32D();
void simdVrecpeU32Q();
void simdVrsqrteU32D();
void simdVrsqrteU32Q();
void simdVrsqrteF32D();
void simdVrsqrteF32Q();
void simdVrecpeF32D();
void simdVrecpeF32Q();
void simdVrecpsF32D();
void simdVrecpsF32Q();
void simdVrsqrtsF32D();
void simdVrsqrtsF32Q();
// Half precision: (source, destination, instruction word).
void simdVcvtHalfSingle();
// Shifts by register: VSHL and VRSHL (n, m, d); VQSHL and VQRSHL
// (opcode id, n, m, d).
void simdVshlS8D();
void simdVshlS16D();
void simdVshlS32D();
void simdVshlU8D();
void simdVshlU16D();
void simdVshlU32D();
void simdVshlS8Q();
void simdVshlS16Q();
void simdVshlS32Q();
void simdVshlU8Q();
void simdVshlU16Q();
void simdVshlU32Q();
void simdVrshlS8D();
void simdVrshlS16D();
void simdVrshlS32D();
void simdVrshlU8D();
void simdVrshlU16D();
void simdVrshlU32D();
void simdVrshlS8Q();
void simdVrshlS16Q();
void simdVrshlS32Q();
void simdVrshlU8Q();
void simdVrshlU16Q();
void simdVrshlU32Q();
void simdVqshlS8D();
void simdVqshlS16D();
void simdVqshlS32D();
void simdVqshlU8D();
void simdVqshlU16D();
void simdVqshlU32D();
void simdVqshlS8Q();
void simdVqshlS16Q();
void simdVqshlS32Q();
void simdVqshlU8Q();
void simdVqshlU16Q();
void simdVqshlU32Q();

// The extent of the routines in the segment.
extern const u8 SimdHelpersStart[], SimdHelpersEnd[];
}

// Calling a routine from C++ (tests): the argument words as a cdecl call.
typedef void (*SimdHelper2)(u32, u32);
typedef void (*SimdHelper3)(u32, u32, u32);
typedef void (*SimdHelper4)(u32, u32, u32, u32);
