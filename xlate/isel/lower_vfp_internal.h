// Pieces shared by the VFP and parallel-arithmetic lowering files.
#pragma once

#include "runtime/log.h"
#include "runtime/thread_block.h"
#include "xlate/front/opcode_props.h"
#include "xlate/isel/isel_services.h"
#include "xlate/isel/lower_vfp.h"
#include "xlate/isel/simd_pool.h"

namespace vfp_lowering {

// ThreadBlock positions of the fields generated code addresses.
VM_INLINE constexpr u32 cpuField(u32 offset) { return (u32)offsetof(ThreadBlock, cpu) + offset; }
#define VFP_CPU(field) cpuField((u32)offsetof(GuestCpuState, field))
enum : u32 {
  // The runtime area's XMM save slots follow the 16-byte borrowed-register
  // slot at the end of the XMM spill area; the per-instruction scratch
  // words follow them.
  kXmmScratchSave = AREA_OFF(xmmScratchSave),
  kXmmCallSave = AREA_OFF(xmmCallSave),  // slot k (1..7) at + 16 (k - 1)
  kLoweringScratch = AREA_OFF(loweringScratch),
};
static_assert(kXmmCallSave + 7 * 16 == kLoweringScratch, "XMM call slots end at the scratch words");

VM_INLINE TranslatorThreadState* state() { return currentTranslatorState(); }

// RegId of a GuestInsn operand's register code, with its register class
// recorded in the unit's RegisterStateRecord.
u32 operandReg(u32 code);
VM_INLINE u32 insnReg(GuestInsn* insn, u32 k) { return operandReg(insn->operands[k].reg); }
// Operand 0's type bits: single or double precision.
VM_INLINE bool isDouble(GuestInsn* insn) { return (insn->operands[0].flags & 0x3C) == 12; }

u32 newGpr();
u32 newXmm();
u32 newScratchWord();  // displacement of a loweringScratch word
VM_INLINE void setFpUsed() { state()->unitFlags |= kUnitVectorRegs; }
VM_INLINE void setVectorStateCheck() { state()->unitFlags |= kUnitVectorStateCheck; }

// Home displacement (from EBP) of a guest S, D or Q register.
u32 homeOf(u32 reg);

// Memory operands.
IrNode* loadField(IrBlock* b, u32 cls, u32 size, u32 dst, u32 disp);
IrNode* loadFieldWidth(IrBlock* b, u32 cls, u32 dst, u32 access, u32 disp);
IrNode* storeField(IrBlock* b, u32 cls, u32 size, u32 disp, u32 src);
IrNode* storeFieldImm(IrBlock* b, u32 size, u32 disp, u32 imm);
IrNode* loadPool(IrBlock* b, u32 cls, u32 size, u32 dst, const void* entry);
IrNode* opPool(IrBlock* b, u32 cls, u32 size, u32 dst, const void* entry);

// The flags mask of the VFP lowerings: live past the instruction or read.
u32 liveMask(GuestInsn* insn);
// Captures the guest flags that stay live and drops EFLAGS.
void captureFlags(IrBlock* b, GuestInsn* insn);

// Helper call on the host stack with up to three 32-bit arguments; XMM1 to
// XMM7 are saved around it. keepEax also keeps EAX (the compare that
// wrote the guest flags into it). Returns the call node.
IrNode* callVfpHelper(IrBlock* b, GuestInsn* insn, u32 address, u32 argCount, const u32* args, bool keepEax);

// Special-value tests. Each ORs into the 8-bit accumulator acc (a general
// temporary) 1 when the value is one on which the inline SSE code and the
// ARM rules may differ.
enum SpecialTest : u32 {
  kSpecialArith,     // exponent all zeros, all ones, or the smallest normal's
  kSpecialDenormal,  // a denormal (double: exponent zero)
  kSpecialUnsigned,  // a denormal, zero or a negative value (double: zero exponent or sign)
  kSpecialMinNormal, // exponent the smallest normal's
};
// The first test (acc 0) takes the accumulator and the temporary after it
// and returns the accumulator; every later test of the instruction works
// in that temporary again (it dies within its test) and adds its carry to
// the accumulator, so that an instruction's tests name two general
// temporaries however many values they test (only the accumulator as
// bytes), and those few win host registers. EFLAGS are clobbered: the
// caller has captured the guest flags.
u32 orSpecialTest(IrBlock* b, u32 acc, u32 value, bool dp, u32 test);
// The test's compare alone: the carry flag (below) is set for a hit. It
// works in the general temporary g (0: a new one).
void compareSpecial(IrBlock* b, u32 value, bool dp, u32 test, u32 g = 0);
// The value's magnitude against zero (every bit but the sign clear) in the
// general registers g (and h for a double): the last node's ZF, which the
// caller marks used when it reads it.
IrNode* compareMagnitudeWithZero(IrBlock* b, u32 g, u32 h, u32 value, bool dp);
// The ARM conditions whose x86 jumps are JB (carry clear after an ARM
// compare) and JNB.
enum : u32 { kCondNotBelow = 2, kCondBelow = 3 };
// Saves the live MXCSR in the scratch word at disp before an inline attempt.
void saveMxcsrBeforeAttempt(IrBlock* b, u32 disp);
// Ends the tests: TEST acc and a block entered when any test hit; returns
// that block (code continues in *ref). Its first node restores the MXCSR
// saved before the attempt.
IrBlock* splitOnSpecial(IrBlock** ref, GuestInsn* insn, u32 acc, u32 savedMxcsr);

// The arithmetic elements' tests, made without reading MXCSR (STMXCSR waits
// for every SSE operation before it). Under flush-to-zero every element
// takes the slow path before its operation. Without it only the result
// needs a test, and only for a NaN (SSE and ARM pick different NaNs) and
// for the smallest normal's exponent (ARM detects tininess before
// rounding, SSE after it). Every other result is ARM's, flags included: a
// NaN or infinite operand gives a NaN or infinite result; on a denormal
// operand SSE computes what ARM does (the DE it raises is no IDC without
// FZ); a zero or denormal result is exact (a zero of either sign, as
// IEEE rounding gives it in every rounding mode) or is tiny for both rules
// and raises underflow with inexact on both; overflow and division by zero
// raise the same flags. The flags the SSE operation raises are then among
// those the ARM operation raises, so the result's slow path need not undo
// them. The slow path reads the original operands: the inline result goes
// to a temporary, the destination is written after the test.
// The flush-to-zero test: a conditional jump to the element's slow block,
// which splitOnSpecialResult makes; code continues in *ref. Returns the
// block with the open jump.
IrBlock* jumpOnFlushToZero(IrBlock** ref, GuestInsn* insn);
// An operation of two steps (a multiply and an accumulate) tests its
// intermediate value before the second step for the smallest normal's
// exponent, where ARM may find it tiny before rounding and SSE does not:
// a conditional jump to the slow block as above. Its other special values
// need no test (the fast path runs without FZ): a zero or denormal product
// was rounded alike and is an ordinary operand of the addition, and a NaN
// or infinite one gives a special result.
IrBlock* jumpOnSpecialValue(IrBlock** ref, GuestInsn* insn, u32 value, bool dp, u32 g = 0);
// Tests the result value (a NaN; with roundsTiny the smallest normal's
// exponent) and makes the slow block, entered from here and from the open
// jumps of the flush-to-zero test and of an intermediate step's test (or
// null); returns it (code continues in *ref). The tests of the
// intermediate value and of the result work in g as compareSpecial does.
// A sum or difference needs no smallest-normal test (roundsTiny false):
// one whose exact value lies below the smallest normal is a multiple of
// the smallest denormal, exact, tiny for neither rule's underflow; nor
// does a square root, never below 2^-75.
IrBlock* splitOnSpecialResult(IrBlock** ref, GuestInsn* insn, u32 value, bool dp, IrBlock* fzJump,
                              IrBlock* stepJump = nullptr, u32 g = 0, bool roundsTiny = true);

// The slow block tries the element again with exact tests before it lets
// the interpreter's routine redo it: under flush-to-zero the fast path
// sends every element here before its operation, and the retry makes it
// unless a value is one on which SSE and ARM part. The retry saves the
// MXCSR in mxcsrWord first (its own operation may raise flags that the redo
// must not see). Each test ends in a conditional jump to the redo block
// (the last one is its split), so that the tests keep no accumulator and
// need few temporaries: a byte temporary in a spill slot would chain every
// test through a memory read-modify-write. g is the fast path's result
// test's temporary (dead in the slow block and, used on every element,
// likely in a host register).
struct RetryTemps {
  u32 g, h, fz, exact, x, y;
  IrBlock* jumps[12];
  u32 jumpCount;
  u32 pendingCond;  // the last test's jump, made by the next test or the split
  bool pending;
};
RetryTemps beginRetry(IrBlock* slow, u32 mxcsrWord, u32 fastG);
// An operand: to the redo when it is a denormal (IDC under FZ, which SSE
// flushes silently; a double's smallest normal too). A NaN operand gives a
// NaN result and an infinite one a result that SSE and ARM agree on, or a
// NaN; the result tests see both.
void retryOperandTest(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 value, bool dp);
// A zero result or intermediate value that endZeroExactness left marked as
// possibly flushed: to the redo (SSE raises underflow and inexact for a
// flushed result where ARM raises underflow alone).
void retryZeroTest(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 value, bool dp);
// A result or an intermediate value: to the redo when it is a NaN or has
// the smallest normal's exponent.
void retrySpecialTest(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 value, bool dp);
// What makes a zero result of one step exact (no flushed tiny value), from
// operands that passed the operand tests (no denormal among them, so that
// SSE and ARM see the same values under flush-to-zero): a sum or difference
// is zero exactly when its operands have one magnitude (x - x, x + -x, the
// zeros), or else it was a nonzero value flushed; a product is an exact
// zero when an operand is zero; a quotient when the dividend is zero or the
// divisor infinite. Each call ORs its case into t.exact (first: sets it);
// endZeroExactness turns t.exact into what retryZeroTest reads: 1 when the
// step runs under flush-to-zero and its zero was not shown exact. Integer
// operations only: they raise no MXCSR flag.
void exactWhenSameMagnitude(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 x, u32 y, bool dp, bool first);
void exactWhenZero(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 x, bool dp, bool first);
void exactWhenInfinite(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 x, bool dp);
void endZeroExactness(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t);
// Ends the retry: the returned block, entered from any test that hit,
// restores the MXCSR and is where the element is redone; both rejoin the
// code after the slow block. Lowering goes on in main.
IrBlock* endRetry(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 mxcsrWord, IrBlock* main);

}  // namespace vfp_lowering
