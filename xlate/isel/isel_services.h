// What the VFP and parallel-arithmetic lowerings use of the rest of
// instruction selection: the lazy-flag routines, the conditional split of a
// block, the helper-call entry and exit, and the short-vector register
// arithmetic. The routines are the driver's (xlate/isel/isel.h).
#pragma once

#include "xlate/front/translator_state.h"

// Lazy guest flags.
void materializeFlags(IrBlock* block, u32 descriptor, u32 need, u32 clobber, u32 clearPending);
void normalizeLazyFlagState();

// Gives the conditional code of an instruction a block of its own: the
// block in *ref ends with a Jcc of cond (ARM condition) to the returned
// block; with a join block, *ref becomes the block where code continues.
IrBlock* splitBlockOnCondition(IrBlock** ref, GuestInsn* insn, u32 cond, u32 withJoin, u32 zero);
// Ends the block in *ref with a Jcc of cond whose target linkOpenJump gives
// later; code continues in a new block that *ref then names. Returns the
// block with the jump.
IrBlock* endBlockWithOpenJump(IrBlock** ref, GuestInsn* insn, u32 cond);
void linkOpenJump(IrBlock* from, IrBlock* target);
// The block that the lowering of the following instructions goes on in
// (a split of a side block makes its own join current).
void setCurrentLoweringBlock(IrBlock* block);

// The host-stack call sequence around a call of a helper routine.
void enterHelperCall(IrBlock* block, GuestInsn* insn);
void leaveHelperCall(IrBlock* block, GuestInsn* insn);

// The VFP loads and stores (VLDM, VSTM, VPUSH, VPOP; VLDR; VSTR).
void lowerVfpLoadMultiple(GuestInsn* insn, IrBlock* block);
void lowerVfpStoreMultiple(GuestInsn* insn, IrBlock* block);
void lowerVfpLoad(GuestInsn* insn, IrBlock* block);
void lowerVfpStore(GuestInsn* insn, IrBlock* block);

// The helper-segment stub that leaves translated code for the run loop
// (ExitReason 0, continue at the guest pc).
extern "C" void exitToRedispatch();

// Short-vector rules.
u32 isVfpScalarDest(GuestInsn* insn, TranslatorThreadState* state);
u32 isVfpScalarOperand(GuestInsn* insn, u32 n);
u32 vfpBankStep(u32 regId, u32 step);
u32 firstSOfD(u32 number);
