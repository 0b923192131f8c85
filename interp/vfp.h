// The VFP interpreter: execVfp, the handler of DecodeClass 30, and its
// helpers. Floating-point arithmetic is SSE scalar arithmetic under the
// guest's MXCSR image (loaded for the whole interpreted run); NaN results,
// the integer, fixed-point and half-precision conversions follow the ARM
// rules in software where SSE differs.
//
// Register numbers are taken from the architectural fields of the word (the
// same in ARM words and swapped 32-bit Thumb words); core-register values are
// read from the guest state, r15 as the pc read value, which is what the
// operand-value frame holds for them.
#pragma once

#include "runtime/types.h"

struct DecodeInfo;
struct GuestCpuState;

// What a helper did: the instruction completed, or it must take the
// undefined-instruction path (execVfp then raises SIGILL/SIGTRAP).
enum VfpResult : u32 { kVfpDone = 0, kVfpUndefined = 1 };

// The class-30 handler: (instruction address, opcode id, DecodeInfo row,
// instruction word, operand-value frame, guest state).
void execVfp(u32 insnAddr, u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);

// The instruction kinds execVfp dispatches on; one per VFP opcode id pair.
enum VfpOp : u8 {
  kVfpOpNone = 0,
  kVfpOpMoveTwoCoreToTwoSingle,
  kVfpOpMoveTwoSingleToTwoCore,
  kVfpOpMoveTwoCoreToDouble,
  kVfpOpMoveDoubleToTwoCore,
  kVfpOpStoreMultiple,
  kVfpOpLoadMultiple,
  kVfpOpStore,
  kVfpOpLoad,
  kVfpOpArithmetic,
  kVfpOpMoveImmediate,
  kVfpOpMoveRegister,
  kVfpOpAbsolute,
  kVfpOpNegate,
  kVfpOpSqrt,
  kVfpOpConvertHalf,
  kVfpOpCompare,
  kVfpOpConvertSingleDouble,
  kVfpOpConvertFixed,
  kVfpOpConvertInteger,
  kVfpOpMoveCoreToSingle,
  kVfpOpMoveSingleToCore,
  kVfpOpWriteFpscr,
  kVfpOpMoveScalar,
  kVfpOpReadFpscr,
};
// The kind of an opcode id; kVfpOpNone for ids that are not VFP.
VfpOp vfpOpOfId(u32 id);

// Executes a VFP instruction whose condition has passed: kVfpUndefined when
// it takes the undefined-instruction path (nothing has changed then, except
// the write-back of a multiple transfer whose register list is bad).
u32 vfpExecute(u32 insnAddr, u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);

// The helpers (opcode id, row, word, frame, state, then what each needs).
// Each returns kVfpUndefined when the instruction is undefined.
u32 vfpLoad(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 isa, u32 insnAddr);
u32 vfpStore(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 insnAddr);
u32 vfpLoadMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 insnAddr);
u32 vfpStoreMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 insnAddr);
u32 vfpArithmetic(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpMoveImmediate(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpMoveRegister(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpAbsolute(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpNegate(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpSqrt(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpCompare(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpConvertHalf(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpConvertFixed(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s);
u32 vfpConvertInteger(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s,
                      u32 insnAddr, u32 sizeBit);
u32 vfpMoveScalar(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s, u32 insnAddr);

// The FPSCR <-> MXCSR map. The FPSCR is never stored whole: it is composed
// from an MXCSR value (the live one during a run) and the FPSCR pieces of the
// guest state. The trap-enable bits (IDE, IXE, UFE, OFE, DZE, IOE) read as
// zero and ignore writes, as on ARMv7 cores without floating-point traps: the
// MXCSR image always keeps every exception masked, so guest floating point
// never raises a host SIGFPE.
u32 composeFpscr(const GuestCpuState* s, u32 mxcsr);
// The MXCSR image that stands for an FPSCR value: rounding mode, FZ (as FZ
// and DAZ), the cumulative flags, all exceptions masked.
u32 fpscrToMxcsr(u32 fpscr);
// Splits an FPSCR value into the guest state's pieces, mxcsrImage included
// (the live MXCSR is not touched).
void writeFpscrFields(GuestCpuState* s, u32 fpscr);

VM_INLINE u32 readHostMxcsr() {
  u32 m;
  __asm__ volatile("stmxcsr %0" : "=m"(m));
  return m;
}
VM_INLINE void loadHostMxcsr(u32 m) { __asm__ volatile("ldmxcsr %0" : : "m"(m) : "memory"); }
