// The class handlers of the table path and the two shared ways of writing
// r15. Each handler applies the instruction's condition first and does
// nothing when it fails.
#pragma once

#include "interp/guest_access.h"

#include "interp/interp_step.h"

// r15 with interworking (bit 0 Thumb, bits 1-0 = 00 ARM, 10 SIGILL) and the
// IndirectTargetTable record.
void writePcInterworking(GuestCpuState* state, u32 value);
// r15 from a data-processing result: interworking in ARM state, bit 0
// cleared in Thumb state; 0xFFFF0FC0 marks the site.
void writePcFromAlu(GuestCpuState* state, u32 value);

// Data processing and branches.
void execAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 setsFlags, GuestCpuState* state);
void execLogical(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, u32 setsFlags,
                 GuestCpuState* state);
void execMoveShift(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, u32 setsFlags,
                   GuestCpuState* state);
void execCompareTest(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, u32 setsFlags,
                     GuestCpuState* state);
void execBranch(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state, u32 isa);
void execSignedExtend(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);

// Loads and stores.
void execLoad(u32 insnAddress, u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state,
              u32 isa);
void execLoadUnprivileged(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execStore(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state, u32 isa);
void execStoreUnprivileged(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state,
                           u32 isa);
void execLoadMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execStoreMultiple(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state, u32 isa);
void execPush(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state, u32 isa);
void execPop(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);

// Multiply and media.
void execUnsignedLongMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 setsFlags,
                              GuestCpuState* state);
void execSignedMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 setsFlags,
                        GuestCpuState* state);
void execDualMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 setsFlags,
                      GuestCpuState* state);
void execParallelAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 setsFlags,
                        GuestCpuState* state);
void execHalvingAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execBitfield(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execReverse(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execSaturate(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execAdr(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, GuestCpuState* state,
             u32 isa);
void execTwoRegisterMisc(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);

// Status register, exclusive access, coprocessor.
void execStatusRegister(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
void execLoadExclusive(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state,
                       ThreadRuntimeArea* area);
void execStoreExclusive(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state,
                        ThreadRuntimeArea* area);
void execCoprocessor(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);
VM_NORETURN void interpUndefined32(GuestCpuState* state);
// The MRS view of the status register.
u32 guestStatusWord(const GuestCpuState* state);

// The VFP interpreter (class 30).
void execVfp(u32 insnAddress, u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* state);


