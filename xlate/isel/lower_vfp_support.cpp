// Registers, temporaries, homes, memory operands, the helper-call sequence
// and the special-value tests of the VFP lowerings.
#include "codecache/helper_segment.h"
#include "xlate/isel/lower_vfp_internal.h"

namespace vfp_lowering {

u32 operandReg(u32 code) {
  TranslatorThreadState* s = state();
  u32 id = code < kRegCodeS0 ? guestCoreReg(code) : guestVectorReg(code);
  if (code >= kRegCodeEnd) fatalInternalError();
  if (code >= kRegCodeS0) setFpUsed();
  if (s->registerState)
    setRegisterClass(s->registerState, regIdNumber(id),
                     code < kRegCodeS0 ? kRegisterClassGeneral : kRegisterClassVector);
  return id;
}

u32 newGpr() {
  TranslatorThreadState* s = state();
  u32 id = s->nextGprTemp;
  s->nextGprTemp = (u16)(id + kRegIdStep);
  return id;
}

u32 newXmm() {
  TranslatorThreadState* s = state();
  u32 id = s->nextXmmTemp;
  s->nextXmmTemp = (u16)(id + kRegIdStep);
  setFpUsed();
  return id;
}

u32 newScratchWord() {
  TranslatorThreadState* s = state();
  if (s->nextScratchSlot >= 8) fatalInternalError();
  return kLoweringScratch + 4 * s->nextScratchSlot++;
}

u32 homeOf(u32 reg) {
  u32 n = regIdNumber(reg);
  u32 base = VFP_CPU(d);
  if (n >= kRegNumGuestS0 && n < kRegNumGuestD0) return base + 4 * (n - kRegNumGuestS0);
  if (n >= kRegNumGuestD0 && n < kRegNumGuestQ0) return base + 8 * (n - kRegNumGuestD0);
  if (n >= kRegNumGuestQ0 && n < kRegNumXmmTemp0) return base + 16 * (n - kRegNumGuestQ0);
  fatalInternalError();
}

IrNode* loadField(IrBlock* b, u32 cls, u32 size, u32 dst, u32 disp) {
  return irDM(b, cls, size, dst, RegIdEbp, 0, 0, disp, RegIdSegDs);
}
IrNode* loadFieldWidth(IrBlock* b, u32 cls, u32 dst, u32 access, u32 disp) {
  return irDMExtend(b, cls, kSize32, dst, access, RegIdEbp, 0, 0, disp, RegIdSegDs);
}
IrNode* storeField(IrBlock* b, u32 cls, u32 size, u32 disp, u32 src) {
  return irSR(b, cls, size, RegIdEbp, 0, 0, disp, RegIdSegDs, src);
}
IrNode* storeFieldImm(IrBlock* b, u32 size, u32 disp, u32 imm) {
  return irSI(b, X86_MOV, size, RegIdEbp, 0, 0, disp, RegIdSegDs, imm);
}
IrNode* loadPool(IrBlock* b, u32 cls, u32 size, u32 dst, const void* entry) {
  return irDM(b, cls, size, dst, 0, 0, 0, simdConstAddress(entry), RegIdSegDs);
}
IrNode* opPool(IrBlock* b, u32 cls, u32 size, u32 dst, const void* entry) {
  return irDRM(b, cls, size, 0, 0, 0, simdConstAddress(entry), RegIdSegDs, dst, dst);
}

u32 liveMask(GuestInsn* insn) {
  return ((insn->liveAfter & ~(u32)insn->flagsWritten) | insn->flagsRead) & 0xF;
}

void captureFlags(IrBlock* b, GuestInsn* insn) {
  materializeFlags(b, state()->lazyFlags, liveMask(insn), 1, 1);
  normalizeLazyFlagState();
}

namespace {

void addSource(IrNode* n, u32 id, u32 sub) {
  u32 i = irSourceCount(n);
  n->operands[i] = (u16)id;
  n->subRegs[i] = (u8)sub;
}
void addDestination(IrNode* n, u32 id, u32 sub) {
  u32 j = irDestinationCount(n);
  n->operands[kIrOperandSlots - 1 - j] = (u16)id;
  n->subRegs[15 - j] = (u8)sub;
}

}  // namespace

IrNode* callVfpHelper(IrBlock* b, GuestInsn* insn, u32 address, u32 argCount, const u32* args, bool keepEax) {
  u32 eaxWord = keepEax ? newScratchWord() : 0;
  enterHelperCall(b, insn);
  if (keepEax) storeField(b, X86_MOV, kSize32, eaxWord, RegIdEax);
  for (u32 k = 1; k <= 7; k++) storeField(b, X86_MOVDQA, kSize128, kXmmCallSave + 16 * (k - 1), hostXmm(k));
  for (u32 i = argCount; i-- > 0;) irRR(b, X86_PUSH, kSize32, args[i], RegIdEsp);
  // The VFP routines lie outside the helper segment: libvelmora reaches
  // them through their forwarders while the segment's copy is in use.
  IrNode* call = irI(b, X86_CALL_NEAR, outwardCallAddress(address));
  call->flags |= kNodeRelocate;
  addSource(call, RegIdEsp, kSubWhole32);
  addDestination(call, RegIdEdx, kSubWhole32);
  addDestination(call, RegIdEsp, kSubWhole32);
  addDestination(call, RegIdEax, kSubWhole32);
  leaveHelperCall(b, insn);
  for (u32 k = 1; k <= 7; k++) loadField(b, X86_MOVDQA, kSize128, hostXmm(k), kXmmCallSave + 16 * (k - 1));
  if (keepEax) loadField(b, X86_MOV, kSize32, RegIdEax, eaxWord);
  return call;
}

void compareSpecial(IrBlock* b, u32 value, bool dp, u32 test, u32 g) {
  if (!g) g = newGpr();
  if (test == kSpecialArith || test == kSpecialMinNormal) {
    // The same tests in one instruction less: the doubling and the addition
    // as one LEA. For a double, the top 16 bits doubled drop the sign out of
    // the low 16 bits, which hold the exponent (shifted by 5) and three
    // fraction bits: the 16-bit compare of (2 * top16 + add) against bound,
    // both the rows' values shifted right by 16, is the 32-bit compare of
    // the shifted word below.
    if (dp)
      irDRIExtract(b, X86_PEXTRW, kSize16, g, value, 3);
    else
      irDRV(b, X86_MOVD, kSize32, g, value);
    const u32 add = test == kSpecialArith ? (dp ? 0x20u : 0x01000000u) : (dp ? 0xFFE0u : 0xFF000000u);
    const u32 bound = test == kSpecialArith ? (dp ? 0x60u : 0x03000000u) : (dp ? 0x20u : 0x01000000u);
    irDM(b, X86_LEA, kSize32, g, 0, g, 2, add, 0);
    irRI(b, X86_CMP, dp ? kSize16 : kSize32, g, bound)->flags |= kNodeFlagsUsed;
    return;
  }
  if (dp) {
    // The top 16 bits of the double (sign, exponent, four fraction bits) at
    // the top of g: what the tests below read of the high word.
    irDRIExtract(b, X86_PEXTRW, kSize16, g, value, 3);
    irDRI(b, X86_SHL, kSize32, g, g, test == kSpecialUnsigned ? 16 : 17);
  } else {
    irDRV(b, X86_MOVD, kSize32, g, value);
  }
  // {add, bound}: the value is special when (word shifted left by one, plus
  // add) is below bound, or for the unsigned test (word plus add).
  static const u32 kTest[][2][2] = {
      {{0x01000000u, 0x03000000u}, {0x00200000u, 0x00600000u}},  // exponent 0, 1 or all ones
      {{0xFFFFFFFFu, 0x00FFFFFFu}, {0, 0x00200000u}},             // denormal (double: exponent 0)
      {{0x7FFFFFFFu, 0x807FFFFFu}, {0x80000000u, 0x80100000u}},  // denormal, zero or negative
      {{0xFF000000u, 0x01000000u}, {0xFFE00000u, 0x00200000u}},  // exponent 1
  };
  static_assert(sizeof kTest / sizeof kTest[0] == kSpecialMinNormal + 1, "a row per test");
  const u32* t = kTest[test][dp ? 1 : 0];
  if (test != kSpecialUnsigned && !dp) irDRR(b, X86_ADD, kSize32, g, g, g);
  if (t[0]) irDRI(b, X86_ADD, kSize32, g, g, t[0]);
  irRI(b, X86_CMP, kSize32, g, t[1])->flags |= kNodeFlagsUsed;
}

u32 orSpecialTest(IrBlock* b, u32 acc, u32 value, bool dp, u32 test) {
  bool first = !acc;
  if (first) {
    acc = newGpr();
    newGpr();
  }
  compareSpecial(b, value, dp, test, acc + kRegIdStep);
  if (first)
    irD(b, X86_SETB, kSize8, acc)->flags |= kNodeReadsFlags;
  else
    irDRI(b, X86_ADC, kSize8, acc, acc, 0)->flags |= kNodeReadsFlags;  // at most a few hits: no wrap
  return acc;
}

void saveMxcsrBeforeAttempt(IrBlock* b, u32 disp) { storeField(b, X86_STMXCSR, kSize32, disp, RegIdMxcsr); }

IrBlock* splitOnSpecial(IrBlock** ref, GuestInsn* insn, u32 acc, u32 savedMxcsr) {
  irRR(*ref, X86_TEST, kSize8, acc, acc)->flags |= kNodeFlagsUsed;
  IrBlock* slow = splitBlockOnCondition(ref, insn, 1, 1, 0);
  loadField(slow, X86_LDMXCSR, kSize32, RegIdMxcsr, savedMxcsr);
  return slow;
}

IrBlock* jumpOnSpecialValue(IrBlock** ref, GuestInsn* insn, u32 value, bool dp, u32 g) {
  compareSpecial(*ref, value, dp, kSpecialMinNormal, g);
  return endBlockWithOpenJump(ref, insn, kCondBelow);
}

IrBlock* jumpOnFlushToZero(IrBlock** ref, GuestInsn* insn) {
  // MXCSR bit 15 (FZ), the guest's flush-to-zero, is the top bit of the
  // image's second byte: the byte is 0x80 or above (no carry) with FZ set.
  irMI(*ref, X86_CMP, kSize8, RegIdEbp, 0, 0, VFP_CPU(mxcsrImage) + 1, RegIdSegDs, 0x80)->flags |= kNodeFlagsUsed;
  return endBlockWithOpenJump(ref, insn, kCondNotBelow);
}

IrBlock* splitOnSpecialResult(IrBlock** ref, GuestInsn* insn, u32 value, bool dp, IrBlock* fzJump,
                              IrBlock* stepJump, u32 g, bool roundsTiny) {
  // A NaN: the value compared with itself is unordered, which sets the
  // carry flag (an ordered value equals itself, carry clear). A quiet NaN,
  // the only kind an operation gives, raises no flag; the DE that a
  // denormal raises means nothing without FZ, where this path runs.
  irRRV(*ref, dp ? X86_UCOMISD : X86_UCOMISS, dp ? kSize64 : kSize32, value, value)->flags |= kNodeFlagsUsed;
  IrBlock* nan = nullptr;
  if (roundsTiny) {
    nan = endBlockWithOpenJump(ref, insn, kCondBelow);
    compareSpecial(*ref, value, dp, kSpecialMinNormal, g);
  }
  IrBlock* slow = splitBlockOnCondition(ref, insn, kCondBelow, 1, 0);
  if (nan) linkOpenJump(nan, slow);
  if (fzJump) linkOpenJump(fzJump, slow);
  if (stepJump) linkOpenJump(stepJump, slow);
  return slow;
}

RetryTemps beginRetry(IrBlock* slow, u32 mxcsrWord, u32 fastG) {
  saveMxcsrBeforeAttempt(slow, mxcsrWord);
  RetryTemps t = {};
  t.g = fastG;
  t.h = newGpr();
  t.fz = newGpr();
  t.exact = newGpr();
  t.x = newXmm();
  t.y = newXmm();
  // The guest's flush-to-zero mode: the image byte is 0x80 or above.
  irMI(slow, X86_CMP, kSize8, RegIdEbp, 0, 0, VFP_CPU(mxcsrImage) + 1, RegIdSegDs, 0x80)->flags |= kNodeFlagsUsed;
  irD(slow, X86_SETNB, kSize8, t.fz)->flags |= kNodeReadsFlags;
  return t;
}

namespace {

// The jump of the test before, ahead of code that changes EFLAGS.
void flushRetryJump(IrBlock** ref, GuestInsn* insn, RetryTemps& t) {
  if (!t.pending) return;
  if (t.jumpCount >= sizeof t.jumps / sizeof t.jumps[0]) fatalInternalError();
  t.jumps[t.jumpCount++] = endBlockWithOpenJump(ref, insn, t.pendingCond);
  t.pending = false;
}
void setRetryJump(RetryTemps& t, u32 cond) {
  t.pending = true;
  t.pendingCond = cond;
}

// ORs ZF into t.exact (first: sets it).
void orZeroIntoExact(IrBlock* b, const RetryTemps& t, bool first) {
  if (first) {
    irD(b, X86_SETZ, kSize8, t.exact)->flags |= kNodeReadsFlags;
    return;
  }
  irD(b, X86_SETZ, kSize8, t.h)->flags |= kNodeReadsFlags;
  irDRR(b, X86_OR, kSize8, t.exact, t.exact, t.h);
}

enum : u32 { kCondEqual = 0, kCondNotEqual = 1 };

}  // namespace

IrNode* compareMagnitudeWithZero(IrBlock* b, u32 g, u32 h, u32 value, bool dp) {
  irDRV(b, X86_MOVD, kSize32, g, value);
  if (!dp) return irDRR(b, X86_ADD, kSize32, g, g, g);
  // PEXTRW zero-extends: the whole of h is written.
  irDRIExtract(b, X86_PEXTRW, kSize16, h, value, 2)->subRegs[15] = kSubWhole32;
  irDRR(b, X86_OR, kSize32, g, g, h);
  irDRIExtract(b, X86_PEXTRW, kSize16, h, value, 3)->subRegs[15] = kSubWhole32;
  irDRI(b, X86_AND, kSize32, h, h, 0x7FFF);
  return irDRR(b, X86_OR, kSize32, g, g, h);
}

void retryOperandTest(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 value, bool dp) {
  flushRetryJump(ref, insn, t);
  if (!dp) {
    compareSpecial(*ref, value, dp, kSpecialDenormal, t.g);
    setRetryJump(t, kCondBelow);
    return;
  }
  // A double's magnitude doubled, less one (a zero wraps to all ones), is
  // below 2^53 for a denormal or the smallest normal: shifted right by 53
  // it leaves nothing. SSE integer operations: no MXCSR flag.
  IrBlock* b = *ref;
  irDRV(b, X86_MOVDQA, kSize128, t.x, value);
  irDRIV(b, X86_PSLLQ, kSize128, t.x, t.x, 1);
  irDRRV(b, X86_PCMPEQD, kSize128, t.y, t.y, t.y);
  irDRRV(b, X86_PADDQ, kSize128, t.x, t.x, t.y);
  irDRIV(b, X86_PSRLQ, kSize128, t.x, t.x, 53);
  irDRV(b, X86_MOVD, kSize32, t.g, t.x);
  irRR(b, X86_TEST, kSize32, t.g, t.g)->flags |= kNodeFlagsUsed;
  setRetryJump(t, kCondEqual);
}

void retryZeroTest(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 value, bool dp) {
  flushRetryJump(ref, insn, t);
  IrBlock* b = *ref;
  compareMagnitudeWithZero(b, t.g, t.h, value, dp)->flags |= kNodeFlagsUsed;
  irD(b, X86_SETZ, kSize8, t.h)->flags |= kNodeReadsFlags;
  irRR(b, X86_TEST, kSize8, t.h, t.exact)->flags |= kNodeFlagsUsed;
  setRetryJump(t, kCondNotEqual);
}

void retrySpecialTest(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 value, bool dp) {
  flushRetryJump(ref, insn, t);
  irRRV(*ref, dp ? X86_UCOMISD : X86_UCOMISS, dp ? kSize64 : kSize32, value, value)->flags |= kNodeFlagsUsed;
  setRetryJump(t, kCondBelow);
  flushRetryJump(ref, insn, t);
  compareSpecial(*ref, value, dp, kSpecialMinNormal, t.g);
  setRetryJump(t, kCondBelow);
}

void exactWhenSameMagnitude(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 x, u32 y, bool dp, bool first) {
  flushRetryJump(ref, insn, t);
  IrBlock* b = *ref;
  // The operands' bits XORed: one magnitude leaves at most the sign.
  if (dp) {
    irDRV(b, X86_MOVDQA, kSize128, t.x, x);
    irDRRV(b, X86_PXOR, kSize128, t.x, t.x, y);
    compareMagnitudeWithZero(b, t.g, t.h, t.x, dp)->flags |= kNodeFlagsUsed;
  } else {
    irDRV(b, X86_MOVD, kSize32, t.g, x);
    irDRV(b, X86_MOVD, kSize32, t.h, y);
    irDRR(b, X86_XOR, kSize32, t.g, t.g, t.h);
    irDRR(b, X86_ADD, kSize32, t.g, t.g, t.g)->flags |= kNodeFlagsUsed;
  }
  orZeroIntoExact(b, t, first);
}

void exactWhenZero(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 x, bool dp, bool first) {
  flushRetryJump(ref, insn, t);
  IrBlock* b = *ref;
  if (dp) {
    // The exponent zero: no denormal gets here.
    irDRIExtract(b, X86_PEXTRW, kSize16, t.g, x, 3);
    irDRI(b, X86_AND, kSize32, t.g, t.g, 0x7FF0)->flags |= kNodeFlagsUsed;
  } else {
    irDRV(b, X86_MOVD, kSize32, t.g, x);
    irDRR(b, X86_ADD, kSize32, t.g, t.g, t.g)->flags |= kNodeFlagsUsed;
  }
  orZeroIntoExact(b, t, first);
}

void exactWhenInfinite(IrBlock** ref, GuestInsn* insn, RetryTemps& t, u32 x, bool dp) {
  flushRetryJump(ref, insn, t);
  // The exponent all ones: a NaN there gives no zero result.
  if (dp) {
    irDRIExtract(*ref, X86_PEXTRW, kSize16, t.g, x, 3);
    irDRR(*ref, X86_ADD, kSize32, t.g, t.g, t.g);
    irRI(*ref, X86_CMP, kSize16, t.g, 0xFFE0)->flags |= kNodeFlagsUsed;
  } else {
    irDRV(*ref, X86_MOVD, kSize32, t.g, x);
    irDRR(*ref, X86_ADD, kSize32, t.g, t.g, t.g);
    irRI(*ref, X86_CMP, kSize32, t.g, 0xFF000000u)->flags |= kNodeFlagsUsed;
  }
  irD(*ref, X86_SETNB, kSize8, t.h)->flags |= kNodeReadsFlags;
  irDRR(*ref, X86_OR, kSize8, t.exact, t.exact, t.h);
}

void endZeroExactness(IrBlock** ref, GuestInsn* insn, RetryTemps& t) {
  flushRetryJump(ref, insn, t);
  irDRI(*ref, X86_XOR, kSize8, t.exact, t.exact, 1);
  irDRR(*ref, X86_AND, kSize8, t.exact, t.exact, t.fz);
}

IrBlock* endRetry(IrBlock** slowRef, GuestInsn* insn, RetryTemps& t, u32 mxcsrWord, IrBlock* main) {
  if (!t.pending) fatalInternalError();
  // Both rejoin the slow block's one successor.
  IrBlock* redo = splitBlockOnCondition(slowRef, insn, t.pendingCond, 0, 0);
  for (u32 i = 0; i < t.jumpCount; i++) linkOpenJump(t.jumps[i], redo);
  loadField(redo, X86_LDMXCSR, kSize32, RegIdMxcsr, mxcsrWord);
  setCurrentLoweringBlock(main);
  return redo;
}

}  // namespace vfp_lowering

void storeVectorHome(IrBlock* b, u32 reg, u32 sizeCode) {
  using namespace vfp_lowering;
  u32 cls = sizeCode == kSize32 ? X86_MOVD : sizeCode == kSize64 ? X86_MOVQ : sizeCode == kSize128 ? X86_MOVDQA : 0;
  if (!cls) fatalInternalError();
  storeField(b, cls, sizeCode, homeOf(reg), reg);
}

void loadVectorHome(IrBlock* b, u32 reg, u32 sizeCode) {
  using namespace vfp_lowering;
  u32 cls = sizeCode == kSize32 ? X86_MOVD : sizeCode == kSize64 ? X86_MOVQ : sizeCode == kSize128 ? X86_MOVDQA : 0;
  if (!cls) fatalInternalError();
  IrNode* n = loadField(b, cls, sizeCode, reg, homeOf(reg));
  n->subRegs[15] = kSubWhole;  // the whole XMM register
}
