// Routines that translated VFP code calls on the host stack (cdecl, every
// argument one 32-bit word, nothing returned). They work on the calling
// thread's GuestCpuState, reached through the thread's segment, and do
// exactly what the interpreter does for the same instruction, so a
// translated conversion leaves the registers and the FPSCR as an
// interpreted one: the fixed-point routines round fixed point to floating
// point to nearest and raise IOC and IXC on the way to fixed point, the
// half-precision routines follow FPSCR.AHP, DN and RMode, and every flag
// lands in the live MXCSR, which holds the guest's image while translated
// code runs.
#pragma once

#include "runtime/types.h"

extern "C" {
// VCVT between single (S number reg) or double (D number reg) precision
// and fixed point, in place; the instruction word gives direction, size,
// signedness and fraction bits. An encoding with a negative number of
// fraction bits leaves the register unchanged.
void vfpCvtFixedSingle(u32 reg, u32 word);
void vfpCvtFixedDouble(u32 reg, u32 word);
// VCVTB/VCVTT: the half at bit offset shift (0 or 16) of S m into all of
// S d; and S m into the half of S d that shift selects (16 the top half,
// any other value the bottom one), the other half kept.
void vfpCvtHalfToSingle(u32 m, u32 d, u32 shift);
void vfpCvtSingleToHalf(u32 m, u32 d, u32 shift);
// One scalar VFP data-processing or conversion instruction (opcode id,
// instruction word with the element's registers in its fields, guest
// address) carried out by the interpreter on the register homes. Translated
// code calls it where an operand or a result is one of the values on which
// SSE and ARM differ (NaN, denormal, zero or infinity, the smallest normal),
// after restoring the MXCSR it had before the inline attempt; the vector
// length and stride count as 0 during the call.
void vfpRedoScalar(u32 opcodeId, u32 word, u32 address);
}

// Instruction-word register fields as the VFP encodings place them.
u32 vfpWordWithSd(u32 word, u32 s);
u32 vfpWordWithDd(u32 word, u32 d);
u32 vfpWordWithSn(u32 word, u32 s);
u32 vfpWordWithDn(u32 word, u32 d);
u32 vfpWordWithSm(u32 word, u32 s);
u32 vfpWordWithDm(u32 word, u32 d);
