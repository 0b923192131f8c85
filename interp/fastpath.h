// The interpreter's fast paths: the most frequent ARM, 16-bit Thumb and
// 32-bit Thumb encodings executed straight from their bits, without the
// decode-table scan, the operand-value frame or a class handler. Each
// returns the opcode id it executed (1318 for a skipped instruction and a
// few forms without an id of their own) or 0 to hand the instruction to the
// table path (interpretStep), in which case nothing has changed.
//
// What a fast path accepts it executes exactly as the table path would:
// same registers, flags, IT state, memory and profile records. Everything
// with awkward corners is declined instead of approximated.
#pragma once

#include "interp/guest_access.h"
#include "interp/interp_step.h"

enum : u32 {
  kFastPathSkipped = 1318,  // executed or skipped without an id of its own
};

// ARM: armFastPath (declared with the table path's hook in interp_step.h)
// reads the word at r15, sets currentInsnAddr and advances r15 by 4; on a 0
// result the caller sets r15 back.

// Thumb: thumbFastPath (interp_step.h) takes 16-bit instructions and BL/BLX
// and hands the other 32-bit ones to thumb32FastPath. Both run only
// outside IT blocks; on a 0 result r15 is back at the instruction.
u32 thumb32FastPath(u32 hw1, u32 hw2, GuestCpuState* state, u32* length, ThreadRuntimeArea* area);

// 16-bit Thumb helpers (state->r[15] is the fall-through address,
// currentInsnAddr the instruction).
u32 thumb16ShiftImmediate(u32 hw1, GuestCpuState* state, u32 shiftType, u32 id);
u32 thumb16DataProcessing(u32 hw1, GuestCpuState* state);
u32 thumb16HighRegisterBranch(u32 hw1, GuestCpuState* state);
// The operation kinds of execAddSub; only the ADD kind (ADD Rd, SP, #imm)
// is used.
enum Thumb16ImmediateKind : u32 { kThumb16ImmAdd = 0 };
u32 thumb16ImmediateOp(u32 hw1, GuestCpuState* state, u32 kind, u32 id);
u32 thumb32BranchLink(u32 hw1, u32 hw2, GuestCpuState* state, u32 id);

// Thumb load/store helpers.
u32 thumb16LoadStoreRegister(u32 hw1, GuestCpuState* state);
u32 thumb16LoadStoreImmediate(u32 hw1, GuestCpuState* state);
// Stores the listed registers (bit 15 = the pc read value of the given
// instruction set) below r13, lowest-numbered lowest, and lowers r13.
void pushRegisterList(u32 list, GuestCpuState* state, u32 isa);
// Loads the listed registers upwards from address (r15 last, with
// interworking) and sets r13 past the last word.
void popRegisterListWithPc(u32 address, u32 list, GuestCpuState* state);
// As popRegisterListWithPc without touching r13; *baseLoaded is set when
// register base is in the list. Returns the address after the last word.
u32 loadRegisterList(u32 base, u32 address, u32 list, GuestCpuState* state, u32* baseLoaded);
u32 thumb32LoadWord(u32 hw1, u32 hw2, GuestCpuState* state);

// Thumb-2 data-processing helpers. The logical ones take the ARM
// data-processing opcode number of the operation (0 AND, 1 EOR, 12 ORR,
// 14 BIC) and return the given id.
enum : u32 { kDpAnd = 0, kDpEor = 1, kDpOrr = 12, kDpBic = 14 };
// DecodeImmShift of hw2's type (bits 5-4) and imm3:imm2 (bits 14-12, 7-6)
// applied to y, with the shifter's carry-out.
u32 thumb32ShiftedOperand(u32 hw2, u32 y, u32 carryIn, u32* carryOut);
u32 thumb32LogicalShifted(u32 hw1, u32 hw2, GuestCpuState* state, u32 operation, u32 id);
u32 thumb32LogicalImmediate(u32 hw1, u32 hw2, GuestCpuState* state, u32 operation, u32 id);
u32 thumb32AddShifted(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32SubShifted(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32RsbShifted(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32AddImmediate(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32SubImmediate(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32RsbImmediate(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32AdcShifted(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32SbcShifted(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32AdcImmediate(u32 hw1, u32 hw2, GuestCpuState* state);
u32 thumb32SbcImmediate(u32 hw1, u32 hw2, GuestCpuState* state);

// ---------------------------------------------------------------------------
// What the fast paths share.

namespace fastpath {


// The two kernel-helper words whose loads the table path emulates.
VM_INLINE bool isKernelHelperWord(u32 a) { return a == kKernelTlsWord || a == kKernelVersionWord; }

// Alignment: with the start-up bytes (alignCheck 0, alignStrict set) every
// access is made at its address, as the table path does. Under any other
// setting an access whose address is not a multiple of 4 goes to the table
// path, which refuses or performs it by its own rules; so the fast paths
// never refuse and never differ from the table path.
VM_INLINE bool alignmentDeclines(const GuestCpuState* s, u32 a) {
  return (a & 3) != 0 && (s->alignCheck != 0 || s->alignStrict == 0);
}

VM_INLINE void setNzcv(GuestCpuState* s, u32 r, u32 carry, u32 overflow) {
  s->n = (u8)(r >> 31);
  s->z = r == 0;
  s->c = (u8)carry;
  s->v = (u8)overflow;
}

VM_INLINE u32 countRegisters(u32 list) { return (u32)__builtin_popcount(list & 0xFFFF); }

// SIGILL for the instruction being executed: r15 back at it, flags packed.
VM_NORETURN void raiseSigillHere(GuestCpuState* s);

// ThumbExpandImm_C of i:imm3:imm8 (hw1 bit 10, hw2 bits 14-12 and 7-0):
// the constant and its carry-out; a replicated pattern with a zero imm8
// raises SIGILL before anything is written.
u32 thumbExpandImmediate(u32 hw1, u32 hw2, GuestCpuState* s, u32* carryOut);

}  // namespace fastpath
