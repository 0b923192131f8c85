// The interpreter's table path: one straight-line run of guest
// instructions (interpretRun), one instruction decoded through the decode
// tables and executed by the handler of its DecodeClass (interpretStep),
// and what every handler relies on: the condition test with the IT-state
// advance, the operand-value frame, the barrel shifter, the pc read value
// and the undefined-instruction path.
//
// Register convention while a handler runs: currentInsnAddr holds the
// instruction's address, r15 the fall-through address, isaState the
// instruction set; the pc read value is currentInsnAddr + 8 (ARM) or + 4
// (Thumb). A handler that leaves r15 elsewhere ends the run.
#pragma once

#include "interp/decode/decode_tables.h"
#include "runtime/thread_block.h"

enum : u32 {
  kOperandSlots = 6,
  kOperandUnset = 0xFFFFFFFF,
  kShiftLsl = 0,
  kShiftLsr = 1,
  kShiftAsr = 2,
  kShiftRor = 3,
  kShiftRrx = 4,
};

// The six operand values of one instruction, one per OperandDescriptor.
typedef u32 OperandFrame[kOperandSlots];

void interpretRun(u32 pc, GuestCpuState* state, ThreadRuntimeArea* area);
u32 interpretStep(u32 pc, GuestCpuState* state, u32* length, u32 isa, ThreadRuntimeArea* area);

u32 conditionPassed(u32 cond, GuestCpuState* state);
u32 instructionConditionPassed(u32 word, GuestCpuState* state, u32 id);
u32 loadOperandValues(u32 id, const DecodeInfo* row, u32 word, u32* frame, GuestCpuState* state);
u32 barrelShift(u32 value, u32 type, u32 amount, u32 carryIn, u32* carryOut);
// Register number of slot 0 or 2 (any slot works) of a row.
u32 operandRegisterNumber(const DecodeInfo* row, u32 slot, u32 word);
// The instruction-length argument is 2 or 4.
VM_NORETURN void interpUndefinedInstruction(GuestCpuState* state, u32 length);
// 1 when this execution writes the flags.
u32 setsFlags(u32 id, GuestCpuState* state, const DecodeInfo* row, u32 word);

// The pc read value of the instruction being executed.
VM_INLINE u32 pcReadValue(const GuestCpuState* state, const ThreadRuntimeArea* area) {
  return area->currentInsnAddr + (state->isaState ? 4 : 8);
}

// Fast paths of the two instruction sets: the opcode id executed, or 0 to
// hand the instruction to the table path.
u32 armFastPath(GuestCpuState* state, ThreadRuntimeArea* area);
u32 thumbFastPath(GuestCpuState* state, ThreadRuntimeArea* area, u32* length);
