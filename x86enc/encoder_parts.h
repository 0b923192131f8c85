// The shared parts that class bind and emit operations are built from:
// register binders, register tests, the memory-operand bind, the immediate,
// displacement and branch-displacement parts with their emit twins, and the
// bind rules. A bind part returns 1 when it accepts and 0 when it refuses (a
// refusing binder may already have written the fields it owns); an emit part
// returns 1 when the request's error is 0 after it has written.
#pragma once

#include "x86enc/encoder.h"

// Register binders: ModRM.reg with REX.R, or ModRM.rm with REX.B.
int bindRegXmm(EncoderRequest* r, u32 reg);
int bindRmXmm(EncoderRequest* r, u32 reg);
int bindRegYmm(EncoderRequest* r, u32 reg);
int bindRmYmm(EncoderRequest* r, u32 reg);
int bindVvvvXmm(EncoderRequest* r, u32 reg);  // the two VEX.vvvv fields
int bindVvvvYmm(EncoderRequest* r, u32 reg);
int bindRegMmx(EncoderRequest* r, u32 reg);
int bindRmMmx(EncoderRequest* r, u32 reg);
int bindRmX87(EncoderRequest* r, u32 reg);
int bindRegGpr8(EncoderRequest* r, u32 reg);
int bindRmGpr8(EncoderRequest* r, u32 reg);
int bindRegGpr16(EncoderRequest* r, u32 reg);
int bindRmGpr16(EncoderRequest* r, u32 reg);
int bindRegGpr32(EncoderRequest* r, u32 reg);
int bindRmGpr32(EncoderRequest* r, u32 reg);
int bindRegGpr64(EncoderRequest* r, u32 reg);
int bindRmGpr64(EncoderRequest* r, u32 reg);
int bindRegGprOpSize(EncoderRequest* r, u32 reg);
int bindRmGprOpSize(EncoderRequest* r, u32 reg);
int bindRegGprWide(EncoderRequest* r, u32 reg);
int bindRmGprWide(EncoderRequest* r, u32 reg);
int bindRegSegment(EncoderRequest* r, u32 reg);
int bindRegControl(EncoderRequest* r, u32 reg);
int bindRegDebug(EncoderRequest* r, u32 reg);

// Register and width tests: accept or refuse, write nothing.
int checkAccumulator(EncoderRequest* r, u32 reg);
int checkAccumulatorInOut(EncoderRequest* r, u32 reg);
int checkShiftByOne(EncoderRequest* r);
int checkMemoryWidth(EncoderRequest* r, u32 widthCode);

// Memory operand 0: ModRM.mod and .rm, SIB, REX.B and REX.X, displacement
// code and segment override.
int bindMemoryOperand(EncoderRequest* r);
int emitSibAndDisplacement(EncoderRequest* r);

// Immediate, displacement and branch-displacement parts and their twins.
int bindImm8(EncoderRequest* r);
int emitImm8(EncoderRequest* r);
int bindSimm8(EncoderRequest* r);
int emitSimm8(EncoderRequest* r);
int bindImm16(EncoderRequest* r);
int emitImm16(EncoderRequest* r);
int bindImmOpSize(EncoderRequest* r);
int emitImmOpSize(EncoderRequest* r);
int bindImmFull(EncoderRequest* r);
int emitImmFull(EncoderRequest* r);
int bindSecondImm8(EncoderRequest* r);
int emitSecondImm8(EncoderRequest* r);
int bindMemDispAddrSize(EncoderRequest* r);
int emitMemDispAddrSize(EncoderRequest* r);
int bindBranchDisp8(EncoderRequest* r);
int emitBranchDisp8(EncoderRequest* r);
int bindBranchDisp32(EncoderRequest* r);
int emitBranchDisp32(EncoderRequest* r);
int bindBranchDispOpSize(EncoderRequest* r);
int emitBranchDispOpSize(EncoderRequest* r);

// Bind rules (they write no bytes).
int bindRuleDefault64(EncoderRequest* r);
int bindRuleForce64(EncoderRequest* r);
int bindRuleModeWidth(EncoderRequest* r);
int bindRuleNoSegment(EncoderRequest* r);
int bindRuleSegmentOverride(EncoderRequest* r);
int bindRuleStringSegment(EncoderRequest* r);
int bindRuleScalarPrefix(EncoderRequest* r);
int bindRulePrefix66(EncoderRequest* r);
int bindRuleNearBranch(EncoderRequest* r);
int bindRuleJcc(EncoderRequest* r);
int bindRuleInOut(EncoderRequest* r);
