// What the NEON lowering takes from its neighbours: instruction selection
// (the lazy guest flags, block splits, the D/Q register relation, the exit
// that hands an instruction back to the interpreter) and the code cache
// (the helperAddress rule). Until those stages land, weak stand-ins in
// neon_standins.cpp keep the lowering linkable and testable; each is
// replaced by the real routine, never grown beside it.
#pragma once

#include "xlate/front/ir_block.h"

// Brings the guest N, Z, C and V bits named by the low four bits of need out
// of the lazy host-flag state into their captured registers, so that the
// nodes that follow may change the host flags; nothing when nothing is
// pending.
void materializeFlags(IrBlock* block, u32 descriptor, u32 need, u32 clobber, u32 clearPending);

// Ends *ref with the conditional jump of cond (ARM numbering) into a new
// block, which it returns. withJoin 1: a continuation block for the path not
// taken is made and stored through ref; with skip also 1 the new block goes
// on to the old successor instead of the continuation. withJoin 0: the new
// block goes on to the old successor and *ref stays.
IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn* insn, u32 cond, u32 withJoin, u32 skip);

// 1 when the guest D register (a RegId) is the low half of a Q register.
u32 isLowDOfQ(u32 dReg);
// The RegId of the Q register that holds the guest D register.
u32 qRegisterOfD(u32 dReg);

// An address handed to generated code: moved into the helper-segment copy
// when that copy is in use, else unchanged.
u32 helperAddress(u32 address);

// Ends the block with a departure from the unit that leaves the instruction
// to the interpreter: the guest state written back as at any exit, r15 at
// the instruction, the interpret-next-run flag set, then the run loop
// (exitToRedispatch). The interpreter then executes the instruction with
// everything it checks (used for the alignment fault of a hinted element or
// structure transfer, which the interpreter reports as the guest's SIGBUS).
void emitExitToInterpreter(IrBlock* block, GuestInsn* insn);
