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

#include "runtime/fpscr.h"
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

