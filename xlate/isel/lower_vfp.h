// Lowering of VFP instructions (DecodeClass 30) and of the parallel and
// saturating arithmetic (DecodeClass 19 and 20) into IrNodes. Each entry
// takes the block being filled by reference: a lowering that needs
// conditional code splits the block and leaves the block where code
// continues in *block.
#pragma once

#include "xlate/front/translator_state.h"

// Lowers insn (and, for a compare followed by VMRS APSR_nzcv, that VMRS)
// and returns the last instruction it consumed.
GuestInsn* lowerVfp(GuestInsn* insn, IrBlock** block);
void lowerParallelArith(GuestInsn* insn, IrBlock** block);

// The path a unit's entry takes when the guest's vector length and stride
// are not the ones it was translated for: the flag word (EAX) and the guest
// SP (ESP) go to their homes, the guest pc becomes the block's start and the
// run loop takes over (interpreting, as the entry set the interpret-next-run
// flag).
void lowerVectorStateCheckExit(IrBlock* block, u32 guestPc);

// Store and reload of a guest S, D or Q register at its home in the
// GuestCpuState (size code 3, 4 or 6).
void storeVectorHome(IrBlock* block, u32 reg, u32 sizeCode);
void loadVectorHome(IrBlock* block, u32 reg, u32 sizeCode);
