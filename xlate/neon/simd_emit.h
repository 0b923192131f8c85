// The conventions every NEON lowering routine follows: how guest registers
// become RegIds (and get their class in the unit's register-state record),
// where temporaries come from, the shorthand for the SSE nodes of the
// sequences, SimdConstantPool operands, the sticky saturation flag QC, the
// protection of the lazy guest flags, and the call sequence of a SimdHelper.
//
// Notation of the sequences: an SSE node "t <- a, b" is one three-operand
// IrNode (the back end brings it into two-operand form, a becoming t); a
// D-register source is first copied with MOVQ into a fresh XMM temporary
// (MOVQ clears bits 64-127), the 128-bit work happens on the temporaries
// and the result goes to Dd with MOVQ, so the upper half of the XMM
// register of a D register never receives anything but zero.
#pragma once

#include "runtime/thread_block.h"
#include "xlate/front/translator_state.h"
#include "xlate/neon/neon_services.h"
#include "xlate/neon/simd_pool.h"
#include "xlate/neon/simd_twins.h"

// ---------------------------------------------------------------------------
// ThreadBlock displacements from EBP that NEON sequences address.

enum : u32 {
  kTbGuestR13 = CPU_OFF(r) + 13 * 4,        // 100
  kTbVectorFile = CPU_OFF(d),               // 144: Sn at +4n, Dn at +8n, Qn at +16n
  kTbQc = CPU_OFF(qc),                      // 406
  kTbXmmSaveBase = AREA_OFF(xmmCallSave) - 16,  // XMMi (1..7) at 1152 + 16i
  kTbForceInterpret = AREA_OFF(forceInterpret),
};
static_assert(kTbGuestR13 == 100, "guest r13");
static_assert(kTbVectorFile == 144, "vector register file");
static_assert(kTbQc == 406, "QC");
static_assert(kTbSavedEax == 608 && kTbSavedEdx == 616, "EAX and EDX save words");
static_assert(kTbXmmSaveBase == 1152, "XMM1-XMM7 save slots at 1168 to 1264");
static_assert(kTbHostStack == 1332 && kTbOnHostStack == 1336 && kTbGuestSpSaved == 1340, "helper-call words");

// RegId of guest r13, the guest stack pointer that translated code keeps
// in ESP.
enum : u32 { kGuestSpRegId = 3681 };

// ---------------------------------------------------------------------------
// Operands and temporaries.

// The RegId of a GuestInsn register code (below 16 a core register, 16-95
// a vector register), with its class recorded in the unit's
// register-state record: 1 for S, D and Q registers, 0 for core registers.
u32 simdOperandRegId(u32 code);
// The RegId of operand slot k.
VM_INLINE u32 simdOperand(const GuestInsn* insn, u32 k) { return simdOperandRegId(insn->operands[k].reg); }
VM_INLINE u32 simdOperandCode(const GuestInsn* insn, u32 k) { return insn->operands[k].reg; }
// Width codes of an operand slot (byte 1 bits 2-5): 3 a D, 4 a Q register.
VM_INLINE bool simdIsD(const GuestInsn* insn, u32 k) { return (insn->operands[k].flags & 0x3C) == 0x0C; }
VM_INLINE bool simdIsQ(const GuestInsn* insn, u32 k) { return (insn->operands[k].flags & 0x3C) == 0x10; }
// The guest number of a vector register code: Sn, Dn or Qn gives n.
u32 simdRegisterNumber(u32 code);
// Guest D and Q registers as RegIds.
VM_INLINE u32 simdD(u32 n) { return guestDReg(n); }
VM_INLINE u32 simdQ(u32 n) { return guestQReg(n); }
// The guest D number of a D RegId.
VM_INLINE u32 simdDNumberOf(u32 id) { return regIdNumber(id) - kRegNumGuestD0; }

VM_INLINE u32 simdSizeField(const GuestInsn* insn) { return insn->imm0 & 3; }
VM_INLINE u32 simdUnsigned(const GuestInsn* insn) { return (insn->attributes >> 28) & 1; }
VM_INLINE u32 simdFloat(const GuestInsn* insn) { return (insn->attributes >> 29) & 1; }
VM_INLINE bool simdIsArmId(u32 id) { return id < 886; }

// Whether the host has SSE4.1: the lowering then takes its single
// instructions (PMINSD, PMAXUW, ...) where SSE2 needs a compare and a
// select; without it the SSE2 sequences stay. simdSse41Choice is -1 until
// the processor is asked (tests set 0 or 1 to pin the lowering).
bool simdHostSse41();
extern volatile s32 simdSse41Choice;
// With SSE4.1: the elements of the low half of src (8 << size bits each),
// zero- or sign-extended to twice their width, into dst (PMOVZX, PMOVSX);
// false without it (the caller's SSE2 sequence then does it).
bool simdWidenLowSse41(IrBlock* b, u32 dst, u32 src, u32 size, bool isUnsigned);

// A fresh XMM temporary (also marks the unit as using XMM registers) and a
// fresh general temporary.
u32 simdXmmTemp();
u32 simdGprTemp();

// An instruction has sixteen temporaries of each kind. A scope gives back
// the temporaries taken since it began, for values that are dead by then.
struct SimdTempScope {
  u16 xmm, gpr;
  SimdTempScope();
  void release() const;
};

// ---------------------------------------------------------------------------
// Node shorthand (128-bit packed operations unless said otherwise).

IrNode* vop(IrBlock* b, u32 cls, u32 dst, u32 src1, u32 src2);             // dst <- src1, src2
IrNode* vopImm(IrBlock* b, u32 cls, u32 dst, u32 src, u32 imm);            // dst <- src, #imm
IrNode* vopImm2(IrBlock* b, u32 cls, u32 dst, u32 src1, u32 src2, u32 imm); // dst <- src1, src2, #imm
IrNode* vopRow(IrBlock* b, u32 cls, u32 dst, u32 src, const void* row);    // dst <- src, [row]
IrNode* vopRowImm(IrBlock* b, u32 cls, u32 dst, u32 src, const void* row, u32 imm);
IrNode* vmov(IrBlock* b, u32 dst, u32 src);                                // MOVDQA
IrNode* vmovq(IrBlock* b, u32 dst, u32 src);                               // MOVQ (64 bits)
IrNode* vjoinLowHalves(IrBlock* b, u32 dst, u32 low, u32 high);          // low halves of low, then high
IrNode* vloadRow(IrBlock* b, u32 dst, const void* row);                    // MOVDQA dst <- [row]
// The copy of a D source in a fresh temporary (MOVQ), or the register itself
// for a Q source.
u32 simdSourceCopy(IrBlock* b, u32 reg, bool dForm);
// The result to the destination: MOVQ in a D form, MOVDQA in a Q form
// (nothing when the result already is the destination).
void simdWriteResult(IrBlock* b, u32 dst, u32 result, bool dForm);
// A narrowed result (the low half of result) into D register d. Compiled
// code narrows into both halves of a Q register, low half first, and then
// reads the Q; a 16-byte read of a home slot whose half an 8-byte store has
// just written cannot take its value from the store (the processor waits
// for the store to complete). So the high half is written as the whole Q,
// joined to the low half's D register (an 8-byte read, which can).
void simdWriteNarrowed(IrBlock* b, u32 d, u32 result);
// The low half of x into D register low, its high half into D register
// high (x is shifted down by 8 bytes).
void simdWriteHalves(IrBlock* b, u32 x, u32 low, u32 high);
// The same, as the one Q register when low and high are its two halves.
void simdWritePair(IrBlock* b, u32 x, u32 low, u32 high);
// Integer lane classes by element size (index: 0 8-bit, 1 16, 2 32, 3 64).
// The 64-bit equality is PCMPEQD: callers combine the two halves' results.
extern const u16 kSimdAddBySize[4];
extern const u16 kSimdSubBySize[4];
extern const u16 kSimdCompareEqualBySize[4];
extern const u16 kSimdUnpackLowBySize[3];
// Scalar general-register nodes (32 bits).
IrNode* gmovImm(IrBlock* b, u32 dst, u32 imm);
IrNode* gop(IrBlock* b, u32 cls, u32 dst, u32 src, u32 imm);
// MOVD between an XMM register and a general register.
IrNode* movdToXmm(IrBlock* b, u32 xmm, u32 gpr);
IrNode* movdToGpr(IrBlock* b, u32 gpr, u32 xmm);
// PMOVMSKB of an XMM register into a general register.
IrNode* pmovmskb(IrBlock* b, u32 gpr, u32 xmm);

// The memory operand of a pool row: no base and index, displacement the
// row's address through the helperAddress rule, segment DS.
u32 simdRowAddress(const void* row);

// Home slots of guest vector registers in the GuestCpuState (EBP-relative
// displacement); a register that is not an S, D or Q register is an
// internal error.
u32 simdHomeSlot(u32 regId);

// ---------------------------------------------------------------------------
// Guest flags and QC.

// The guest flags that are still needed when this instruction changes the
// host flags: (live flags without those the instruction writes) plus those
// it reads, low four bits.
u32 simdLiveFlagMask(const GuestInsn* insn);
// materializeFlags with that mask; emitted before the first node of an
// instruction that changes the host flags.
void simdMaterializeFlags(IrBlock* b, const GuestInsn* insn);
// OR of a general register (the saturation mask) or of 1 into the 16-bit QC.
void simdOrIntoQc(IrBlock* b, u32 gpr);
void simdOrOneIntoQc(IrBlock* b);
// PMOVMSKB of the vector, XOR 0xFFFF when it marks the unsaturated bytes,
// AND 0xFF in the D form, OR into QC.
void simdMaskIntoQc(IrBlock* b, u32 mask, bool invert, bool dForm);

// Single-precision result lanes that are NaNs become the default NaN
// 0x7FC00000 (x86 produces 0xFFC00000 or passes an input NaN on).
void simdDefaultNaNLanes(IrBlock* b, u32 reg);
// The same for an instruction whose guest flags are all dead, off the
// result's path: a NaN test (CMPPS, PMOVMSKB) branches to a block laid out
// apart that fixes the lanes and rejoins, so an operation that
// feeds the next (an accumulation in a loop) waits only for the arithmetic.
// *ref becomes the block where the instruction goes on. With live flags,
// or in a unit that is not large, the in-line fix.
void simdDefaultNaNLanesOffPath(IrBlock** ref, const GuestInsn* insn, u32 reg);

// The lane guard of a single-precision instruction. Its SSE operations
// raise the architecture's exception flags for ordinary lanes (MXCSR
// collects them and the unit's exits add them to the guest's), but not for
// the lanes that the guard finds among the instruction's sources: those
// leave for the interpreter, which runs the instruction with the
// architecture's flags, before anything is written. kGuardSmall: a
// non-zero lane of magnitude below 2^-50 (a flushed denormal raises IDC, a
// sum or product of such lanes may be tiny before rounding, UFC); the
// arithmetic of larger lanes cannot come near the tiny range.
// kGuardDenormal: a denormal lane (IDC); with nans also a NaN lane (MAXPS
// and MINPS signal on quiet NaNs). The sources whose bit is set in dMask
// are D registers, read with MOVQ so that their upper lanes are zeros.
// *ref becomes the block where the instruction goes on.
enum SimdGuardKind : u32 { kGuardSmall, kGuardDenormal };
void simdFloatGuard(IrBlock** ref, GuestInsn* insn, const u32* sources, u32 count, u32 dMask, u32 kind,
                    bool nans);
// The guard of a conversion from single precision to 32-bit (fixed-point)
// integers: a denormal lane (IDC), a NaN, infinite or out-of-range one
// (IOC alone, where the SSE sequences raise other flags too) and, for an
// unsigned result, a negative one.
void simdConvertGuard(IrBlock** ref, GuestInsn* insn, u32 source, bool dForm, u32 fbits, bool isUnsigned);
// After a TEST (or any node that sets the flags, kNodeFlagsUsed): where the
// result is non-zero the instruction leaves for the interpreter from a block
// of its own, laid out last, which does not go on to the join; *ref becomes
// the block where the instruction goes on. The guards and the alignment
// check of the element and structure transfers end with it.
void exitToInterpreterIfNonZero(IrBlock** ref, GuestInsn* insn);
// The same for sources that are all D (dForm) or all Q registers.
VM_INLINE void simdFloatGuardAll(IrBlock** ref, GuestInsn* insn, const u32* sources, u32 count, bool dForm,
                                 u32 kind, bool nans) {
  simdFloatGuard(ref, insn, sources, count, dForm ? 0xFu : 0u, kind, nans);
}

// ---------------------------------------------------------------------------
// SimdHelper calls.

// The store of a guest vector register to its GuestCpuState slot before a
// call, and its reload after it.
void spillSimdRegister(IrBlock* b, u32 regId);
void reloadSimdRegister(IrBlock* b, u32 regId);
// The switch to the host stack (with the flag materialisation and the EAX
// and EDX saves) and back.
void emitHelperCallEntry(IrBlock* b, const GuestInsn* insn);
void emitHelperCallExit(IrBlock* b, const GuestInsn* insn);
// Saves and reloads of XMM1-XMM7 around the floating-point routines.
void saveXmmRegisters(IrBlock* b);
void reloadXmmRegisters(IrBlock* b);
// PUSH of the arguments, the last one first.
void pushHelperArguments(IrBlock* b, const u32* args, u32 count);
void pushHelperArguments4(IrBlock* b, u32 a0, u32 a1, u32 a2, u32 a3);
// CALL_NEAR of a SimdHelper (relocated with the code; ESP a source; EDX,
// ESP and EAX destinations).
IrNode* emitSimdHelperCall(IrBlock* b, void (*helper)());
// The whole sequence of a call: general temporaries loaded with the
// argument words, the sources spilled, entry, (saves), pushes, call, exit,
// (reloads), the destination reloaded. withXmm selects the saves and
// reloads of XMM1-XMM7 (floating-point routines only).
struct SimdHelperCall {
  void (*helper)();
  u32 args[4];
  u32 argCount;
  u32 spills[3];
  u32 spillCount;
  u32 reload;
  bool withXmm;
  bool xmmReloadFirst;  // the XMM reloads before the exit steps instead of after them
};
void emitSimdHelperSequence(IrBlock* b, const GuestInsn* insn, const SimdHelperCall& call);
