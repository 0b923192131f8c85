// VFP arithmetic, multiply-accumulate, VABS, VNEG, VSQRT, the compares and
// the conversions.
//
// Inline SSE code gives the ARM result and flags for ordinary operands.
// Where SSE and the ARM rules part (a NaN result, which SSE makes the
// negative default NaN and ARM picks from the operands; a denormal operand,
// on which SSE raises DE without flushing and nothing with it, where ARM
// raises IDC only for a flushed one; a result at the smallest normal, where
// ARM detects underflow before rounding; a result flushed under FZ, where
// SSE raises inexact as well), each element tests its result (the
// arithmetic: under FZ every element goes to the slow block; DE without FZ
// is no IDC) or its operands and result and, when one is such a value, a
// block of its own restores the MXCSR saved before the attempt and lets the
// interpreter's routine redo the element on the register homes. The inline
// result goes to a temporary and reaches the destination only after the
// test, so the sources are still intact for the redo.
#include "interp/vfp_ops.h"
#include "xlate/isel/lower_vfp_internal.h"
#include "xlate/isel/vfp_helpers.h"

using namespace vfp_lowering;

namespace {

VM_INLINE u32 moveClass(bool dp) { return dp ? X86_MOVQ : X86_MOVD; }
VM_INLINE u32 sizeOf(bool dp) { return dp ? kSize64 : kSize32; }

// The S or D number of a vector RegId.
VM_INLINE u32 vfpNumber(u32 reg) {
  u32 n = regIdNumber(reg);
  return n >= kRegNumGuestD0 ? n - kRegNumGuestD0 : n - kRegNumGuestS0;
}
VM_INLINE bool isDReg(u32 reg) { return regIdNumber(reg) >= kRegNumGuestD0; }

// The instruction word naming the element's registers (0 leaves a field).
u32 elementWord(GuestInsn* insn, u32 d, u32 n, u32 m) {
  u32 w = insn->word;
  if (d) w = isDReg(d) ? vfpWordWithDd(w, vfpNumber(d)) : vfpWordWithSd(w, vfpNumber(d));
  if (n) w = isDReg(n) ? vfpWordWithDn(w, vfpNumber(n)) : vfpWordWithSn(w, vfpNumber(n));
  if (m) w = isDReg(m) ? vfpWordWithDm(w, vfpNumber(m)) : vfpWordWithSm(w, vfpNumber(m));
  return w;
}

// The slow path of one element: the sources to their homes, the
// interpreter's routine, and the result (into `into`, a temporary of the
// given size) from the destination's home. The routine writes that home
// alone of the vector registers' homes: the destination register (dest,
// destSize) is loaded from it as well, so that every guest vector register
// agrees with its home after the call as it did before (the call says so,
// and the register mapping then serves later reads from the registers).
void redoElement(IrBlock* slow, GuestInsn* insn, const u32* sources, u32 sourceCount, u32 sourceSize, u32 word,
                 u32 dest, u32 destSize, u32 into, u32 intoCls, u32 intoSize, bool keepEax) {
  for (u32 i = 0; i < sourceCount; i++) storeVectorHome(slow, sources[i], sourceSize);
  u32 a0 = newGpr(), a1 = newGpr(), a2 = newGpr();
  irDI(slow, X86_MOV, kSize32, a0, insnOpcodeId(insn));
  irDI(slow, X86_MOV, kSize32, a1, word);
  irDI(slow, X86_MOV, kSize32, a2, guestInsnAddress(insn));
  const u32 args[3] = {a0, a1, a2};
  callVfpHelper(slow, insn, (u32)(uptr)&vfpRedoScalar, 3, args, keepEax)->flags |= kNodeCallKeepsVectorHomes;
  IrNode* n = loadField(slow, intoCls, intoSize, into, homeOf(dest));
  if (intoCls != X86_MOV) n->subRegs[15] = kSubWhole;
  loadVectorHome(slow, dest, destSize);
}

// Per-instruction state of an element loop.
struct ElementLoop {
  u32 count;
  bool scalarDest;
  u32 stride;
  u32 mxcsrWord;
};
// The temporaries of one element (its special-value tests and its slow
// path) die with it: each element after the first takes the same numbers
// again, so that a long vector does not run the temporaries of one kind
// into the numbers of the guest registers that follow them.
struct ElementTemps {
  u16 gpr, xmm;
};
ElementTemps firstElementTemps() {
  TranslatorThreadState* s = state();
  return {s->nextGprTemp, s->nextXmmTemp};
}
void startElementTemps(const ElementTemps& t) {
  TranslatorThreadState* s = state();
  s->nextGprTemp = t.gpr;
  s->nextXmmTemp = t.xmm;
}

ElementLoop beginElements(GuestInsn* insn, IrBlock* b) {
  TranslatorThreadState* s = state();
  setVectorStateCheck();
  setFpUsed();
  captureFlags(b, insn);  // the element tests clobber EFLAGS
  return ElementLoop{s->vfpLength, isVfpScalarDest(insn, s) != 0, s->vfpStride, newScratchWord()};
}

}  // namespace

void lowerVfpArithmetic(GuestInsn* insn, IrBlock** ref) {
  u32 id = insnOpcodeId(insn);
  u32 cls;
  bool dp = isDouble(insn);
  if (id == 371 || id == 892) cls = dp ? X86_MULSD : X86_MULSS;
  else if (id == 373 || id == 895) cls = dp ? X86_ADDSD : X86_ADDSS;
  else if (id == 374 || id == 897) cls = dp ? X86_SUBSD : X86_SUBSS;
  else if (id == 375 || id == 898) cls = dp ? X86_DIVSD : X86_DIVSS;
  else fatalInternalError();
  u32 d = insnReg(insn, 0), n = insnReg(insn, 1), m = insnReg(insn, 2);
  u32 scalarM = isVfpScalarOperand(insn, 2);
  ElementLoop loop = beginElements(insn, *ref);
  u32 w = newXmm();
  ElementTemps temps = firstElementTemps();
  for (u32 i = 0; i < loop.count; i++) {
    startElementTemps(temps);
    u32 g = newGpr();
    IrBlock* fz = jumpOnFlushToZero(ref, insn);
    IrBlock* b = *ref;
    irDRV(b, moveClass(dp), sizeOf(dp), w, n);
    irDRRV(b, cls, sizeOf(dp), w, w, m);
    bool sum = cls == X86_ADDSS || cls == X86_ADDSD || cls == X86_SUBSS || cls == X86_SUBSD;
    IrBlock* slow = splitOnSpecialResult(ref, insn, w, dp, fz, nullptr, g, !sum);
    RetryTemps exact = beginRetry(slow, loop.mxcsrWord, g);
    retryOperandTest(&slow, insn, exact, n, dp);
    retryOperandTest(&slow, insn, exact, m, dp);
    if (sum) {
      exactWhenSameMagnitude(&slow, insn, exact, n, m, dp, true);
    } else {
      exactWhenZero(&slow, insn, exact, n, dp, true);
      if (cls == X86_MULSS || cls == X86_MULSD)
        exactWhenZero(&slow, insn, exact, m, dp, false);
      else
        exactWhenInfinite(&slow, insn, exact, m, dp);
    }
    endZeroExactness(&slow, insn, exact);
    irDRV(slow, moveClass(dp), sizeOf(dp), w, n);
    irDRRV(slow, cls, sizeOf(dp), w, w, m);
    retryZeroTest(&slow, insn, exact, w, dp);
    retrySpecialTest(&slow, insn, exact, w, dp);
    IrBlock* redo = endRetry(&slow, insn, exact, loop.mxcsrWord, *ref);
    const u32 sources[2] = {n, m};
    redoElement(redo, insn, sources, 2, sizeOf(dp), elementWord(insn, d, n, m), d, sizeOf(dp), w, moveClass(dp),
                sizeOf(dp), false);
    irDRV(*ref, moveClass(dp), sizeOf(dp), d, w);
    if (loop.scalarDest) break;
    d = vfpBankStep(d, loop.stride);
    n = vfpBankStep(n, loop.stride);
    if (!scalarM) m = vfpBankStep(m, loop.stride);
  }
}

void lowerVfpMultiplyAccumulate(GuestInsn* insn, IrBlock** ref) {
  u32 id = insnOpcodeId(insn);
  enum { kMla, kMls, kNmla, kNmls, kNmul } kind;
  if (id == 367 || id == 887) kind = kMla;
  else if (id == 368 || id == 889) kind = kMls;
  else if (id == 369 || id == 890) kind = kNmla;
  else if (id == 370 || id == 891) kind = kNmls;
  else if (id == 372 || id == 893) kind = kNmul;
  else fatalInternalError();
  bool dp = isDouble(insn);
  u32 xorCls = dp ? X86_XORPD : X86_XORPS, mulCls = dp ? X86_MULSD : X86_MULSS, addCls = dp ? X86_ADDSD : X86_ADDSS;
  u32 d = insnReg(insn, 0), n = insnReg(insn, 1), m = insnReg(insn, 2);
  u32 scalarM = isVfpScalarOperand(insn, 2);
  ElementLoop loop = beginElements(insn, *ref);
  u32 mask = newXmm(), p = newXmm(), f = newXmm();
  if (kind != kMla)
    loadPool(*ref, moveClass(dp), sizeOf(dp), mask, dp ? (const void*)SimdPool.f64SignMask : SimdPool.f32SignMask)
        ->subRegs[15] = kSubWhole;
  ElementTemps temps = firstElementTemps();
  for (u32 i = 0; i < loop.count; i++) {
    startElementTemps(temps);
    u32 g = newGpr();
    IrBlock* fz = jumpOnFlushToZero(ref, insn);
    IrBlock* b = *ref;
    irDRV(b, moveClass(dp), sizeOf(dp), p, n);
    irDRRV(b, mulCls, sizeOf(dp), p, p, m);
    u32 result = f;
    IrBlock* product = nullptr;
    if (kind == kNmul) {
      // The sign changes before the test, which reads the magnitude alone
      // (a NaN keeps its payload either way).
      irDRRV(b, xorCls, kSize128, p, p, mask);
      result = p;
    } else {
      product = jumpOnSpecialValue(ref, insn, p, dp, g);
      b = *ref;
      if (kind == kMls || kind == kNmla) irDRRV(b, xorCls, kSize128, p, p, mask);
      irDRV(b, moveClass(dp), sizeOf(dp), f, d);
      if (kind == kNmla || kind == kNmls) irDRRV(b, xorCls, kSize128, f, f, mask);
      irDRRV(b, addCls, sizeOf(dp), f, f, p);
    }
    // The product's own test saw the smallest normal's exponent; the sum's
    // needs none.
    IrBlock* slow = splitOnSpecialResult(ref, insn, result, dp, fz, product, g, kind == kNmul);
    // The retry: the same steps with exact tests of every value.
    RetryTemps exact = beginRetry(slow, loop.mxcsrWord, g);
    retryOperandTest(&slow, insn, exact, n, dp);
    retryOperandTest(&slow, insn, exact, m, dp);
    if (kind != kNmul) retryOperandTest(&slow, insn, exact, d, dp);
    exactWhenZero(&slow, insn, exact, n, dp, true);
    exactWhenZero(&slow, insn, exact, m, dp, false);
    endZeroExactness(&slow, insn, exact);
    irDRV(slow, moveClass(dp), sizeOf(dp), p, n);
    irDRRV(slow, mulCls, sizeOf(dp), p, p, m);
    retryZeroTest(&slow, insn, exact, p, dp);
    if (kind != kNmul) retrySpecialTest(&slow, insn, exact, p, dp);
    if (kind == kNmul || kind == kMls || kind == kNmla) irDRRV(slow, xorCls, kSize128, p, p, mask);
    if (kind != kNmul) {
      irDRV(slow, moveClass(dp), sizeOf(dp), f, d);
      if (kind == kNmla || kind == kNmls) irDRRV(slow, xorCls, kSize128, f, f, mask);
      exactWhenSameMagnitude(&slow, insn, exact, f, p, dp, true);
      endZeroExactness(&slow, insn, exact);
      irDRRV(slow, addCls, sizeOf(dp), f, f, p);
      retryZeroTest(&slow, insn, exact, f, dp);
    }
    retrySpecialTest(&slow, insn, exact, result, dp);
    IrBlock* redo = endRetry(&slow, insn, exact, loop.mxcsrWord, *ref);
    const u32 sources[3] = {n, m, d};
    redoElement(redo, insn, sources, 3, sizeOf(dp), elementWord(insn, d, n, m), d, sizeOf(dp), result,
                moveClass(dp), sizeOf(dp), false);
    irDRV(*ref, moveClass(dp), sizeOf(dp), d, result);
    if (loop.scalarDest) break;
    d = vfpBankStep(d, loop.stride);
    n = vfpBankStep(n, loop.stride);
    if (!scalarM) m = vfpBankStep(m, loop.stride);
  }
}

namespace {

// VABS and VNEG: a mask operation on the bits, no flags, a NaN's payload
// kept.
void lowerVfpSignOperation(GuestInsn* insn, IrBlock* b, bool isAbs) {
  TranslatorThreadState* s = state();
  bool dp = isDouble(insn);
  u32 d = insnReg(insn, 0), m = insnReg(insn, 1);
  u32 scalarDest = isVfpScalarDest(insn, s), scalarM = isVfpScalarOperand(insn, 1);
  u32 t = newXmm();
  const void* entry = isAbs ? (dp ? (const void*)SimdPool.f64AbsMask : SimdPool.f32AbsMask)
                            : (dp ? (const void*)SimdPool.f64SignMask : SimdPool.f32SignMask);
  loadPool(b, moveClass(dp), sizeOf(dp), t, entry)->subRegs[15] = kSubWhole;
  u32 u = newXmm();
  setVectorStateCheck();
  u32 cls = isAbs ? X86_PAND : dp ? X86_XORPD : X86_XORPS;
  for (u32 i = 0; i < s->vfpLength; i++) {
    irDRV(b, moveClass(dp), sizeOf(dp), u, m);
    irDRRV(b, cls, kSize128, u, u, t);
    irDRV(b, moveClass(dp), sizeOf(dp), d, u);
    if (scalarDest) break;
    d = vfpBankStep(d, s->vfpStride);
    if (!scalarM) m = vfpBankStep(m, s->vfpStride);
  }
}

}  // namespace

void lowerVfpVabs(GuestInsn* insn, IrBlock** ref) { lowerVfpSignOperation(insn, *ref, true); }
void lowerVfpVneg(GuestInsn* insn, IrBlock** ref) { lowerVfpSignOperation(insn, *ref, false); }

void lowerVfpVsqrt(GuestInsn* insn, IrBlock** ref) {
  bool dp = isDouble(insn);
  u32 d = insnReg(insn, 0), m = insnReg(insn, 1);
  u32 scalarM = isVfpScalarOperand(insn, 1);
  ElementLoop loop = beginElements(insn, *ref);
  u32 w = newXmm();
  ElementTemps temps = firstElementTemps();
  for (u32 i = 0; i < loop.count; i++) {
    startElementTemps(temps);
    u32 g = newGpr();
    IrBlock* fz = jumpOnFlushToZero(ref, insn);
    IrBlock* b = *ref;
    irDRV(b, dp ? X86_SQRTSD : X86_SQRTSS, sizeOf(dp), w, m);
    IrBlock* slow = splitOnSpecialResult(ref, insn, w, dp, fz, nullptr, g, false);
    // The retry: a root of an operand that is no denormal is never tiny, so
    // that its zero (the root of a zero) is exact under flush-to-zero too.
    RetryTemps exact = beginRetry(slow, loop.mxcsrWord, g);
    retryOperandTest(&slow, insn, exact, m, dp);
    irDRV(slow, dp ? X86_SQRTSD : X86_SQRTSS, sizeOf(dp), w, m);
    retrySpecialTest(&slow, insn, exact, w, dp);
    IrBlock* redo = endRetry(&slow, insn, exact, loop.mxcsrWord, *ref);
    const u32 sources[1] = {m};
    redoElement(redo, insn, sources, 1, sizeOf(dp), elementWord(insn, d, 0, m), d, sizeOf(dp), w, moveClass(dp),
                sizeOf(dp), false);
    irDRV(*ref, moveClass(dp), sizeOf(dp), d, w);
    if (loop.scalarDest) break;
    d = vfpBankStep(d, loop.stride);
    if (!scalarM) m = vfpBankStep(m, loop.stride);
  }
}

namespace {

VM_INLINE bool compareAgainstZero(u32 id) { return id == 386 || id == 388 || id == 907 || id == 909; }
VM_INLINE bool compareSignals(u32 id) { return id == 387 || id == 388 || id == 908 || id == 909; }

// The compare's second operand: the register, or z (made zero by the
// compare's steps) for a compare with zero.
u32 compareSecond(GuestInsn* insn, u32 z) { return compareAgainstZero(insnOpcodeId(insn)) ? z : insnReg(insn, 1); }

// Steps shared by both compare forms: the compare node (its EFLAGS read
// later).
void emitCompare(GuestInsn* insn, IrBlock* b, u32 z) {
  u32 id = insnOpcodeId(insn);
  bool dp = isDouble(insn);
  if (compareAgainstZero(id)) irDRRV(b, X86_PXOR, kSize128, z, z, z);
  u32 cls = compareSignals(id) ? (dp ? X86_COMISD : X86_COMISS) : (dp ? X86_UCOMISD : X86_UCOMISS);
  irRRV(b, cls, sizeOf(dp), insnReg(insn, 0), compareSecond(insn, z))->flags |= kNodeFlagsUsed;
}

void conditionalLoad(IrBlock* b, u32 cls, u32 dst, u32 word) {
  irDRM(b, cls, kSize32, 0, 0, 0, simdConstAddress(&SimdPool.vfpCompareResultFlags[word]), RegIdSegDs, dst, dst)
      ->flags |= kNodeReadsFlags | kNodeKeepsDestination;
}

void storeCompareNibble(IrBlock* b, u32 g) {
  conditionalLoad(b, X86_CMOVZ, g, 0);
  conditionalLoad(b, X86_CMOVB, g, 1);
  conditionalLoad(b, X86_CMOVNBE, g, 2);
  conditionalLoad(b, X86_CMOVP, g, 3);
  storeField(b, X86_MOV, kSize8, VFP_CPU(fpscrNzcv), g);
}

// The compare and what reads its EFLAGS: the FPSCR nibble, and for a
// compare whose VMRS APSR_nzcv follows (vmrs non-null) the guest flags in
// EAX.
void emitCompareResults(GuestInsn* insn, GuestInsn* vmrs, IrBlock* b, u32 g, u32 z) {
  emitCompare(insn, b, z);
  GuestInsn* last = vmrs ? vmrs : insn;
  if (last->liveAfter & kGuestFlagFpscr) storeCompareNibble(b, g);
  if (!vmrs) return;
  if (vmrs->liveAfter & (kGuestFlagN | kGuestFlagZ | kGuestFlagC)) {
    conditionalLoad(b, X86_CMOVZ, RegIdEax, 4);
    conditionalLoad(b, X86_CMOVB, RegIdEax, 5);
    irDI(b, X86_MOV, kSize32, g, 0);
    irDRR(b, X86_CMOVNBE, kSize32, RegIdEax, g, RegIdEax)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
    irDRR(b, X86_CMOVP, kSize32, RegIdEax, g, RegIdEax)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
  }
  if (vmrs->liveAfter & kGuestFlagV) irD(b, X86_SETP, kSize8, RegIdAl)->flags |= kNodeReadsFlags;
}

// A compare tests its operands for denormals before it, without reading
// MXCSR (STMXCSR waits for every SSE operation before it): SSE raises DE on
// a denormal operand, where ARM raises IDC only for a flushed one, and the
// flags of NaN operands are the same on both (IE and IOC). A denormal
// operand takes the slow block, which makes the compare under a saved
// MXCSR (its EFLAGS and FPSCR results are right either way: under DAZ a
// denormal compares as the zero that FZ makes of it), restores the MXCSR
// and lets the interpreter's routine raise the flags. The fast path tests
// the accumulator again after its compare (always clear there) for the
// split that makes the slow block.
void lowerCompare(GuestInsn* insn, GuestInsn* vmrs, IrBlock** ref) {
  bool dp = isDouble(insn);
  u32 g = newGpr(), z = newXmm();
  captureFlags(*ref, insn);
  u32 mx = newScratchWord();
  u32 first = insnReg(insn, 0), second = compareSecond(insn, z);
  bool hasSecond = !compareAgainstZero(insnOpcodeId(insn));
  u32 acc = orSpecialTest(*ref, 0, first, dp, kSpecialDenormal);
  if (hasSecond) orSpecialTest(*ref, acc, second, dp, kSpecialDenormal);
  irRR(*ref, X86_TEST, kSize8, acc, acc)->flags |= kNodeFlagsUsed;
  IrBlock* operands = endBlockWithOpenJump(ref, insn, 1);
  emitCompareResults(insn, vmrs, *ref, g, z);
  irRR(*ref, X86_TEST, kSize8, acc, acc)->flags |= kNodeFlagsUsed;
  IrBlock* slow = splitBlockOnCondition(ref, insn, 1, 1, 0);
  linkOpenJump(operands, slow);
  saveMxcsrBeforeAttempt(slow, mx);
  emitCompareResults(insn, vmrs, slow, g, z);
  loadField(slow, X86_LDMXCSR, kSize32, RegIdMxcsr, mx);
  const u32 sources[2] = {first, second};
  for (u32 i = 0; i < (hasSecond ? 2u : 1u); i++) storeVectorHome(slow, sources[i], sizeOf(dp));
  u32 a0 = newGpr(), a1 = newGpr(), a2 = newGpr();
  irDI(slow, X86_MOV, kSize32, a0, insnOpcodeId(insn));
  irDI(slow, X86_MOV, kSize32, a1, insn->word);
  irDI(slow, X86_MOV, kSize32, a2, guestInsnAddress(insn));
  const u32 args[3] = {a0, a1, a2};
  // A compare writes the FPSCR alone: every vector home stays.
  callVfpHelper(slow, insn, (u32)(uptr)&vfpRedoScalar, 3, args, vmrs != nullptr)->flags |= kNodeCallKeepsVectorHomes;
}

}  // namespace

// A compare whose FPSCR result nothing reads still runs for its flags (a
// signalling NaN raises IOC).
void lowerVfpVcmp(GuestInsn* insn, IrBlock** ref) { lowerCompare(insn, nullptr, ref); }

void lowerVfpVcmpToApsr(GuestInsn* insn, GuestInsn* vmrs, IrBlock** ref) { lowerCompare(insn, vmrs, ref); }

void lowerVfpVcvtPrecision(GuestInsn* insn, IrBlock** ref) {
  u32 id = insnOpcodeId(insn);
  u32 d = insnReg(insn, 0), m = insnReg(insn, 1);
  bool toDouble = id == 389 || id == 910;
  if (!toDouble && id != 390 && id != 911) fatalInternalError();
  setFpUsed();
  captureFlags(*ref, insn);
  u32 mx = newScratchWord();
  u32 w = newXmm();
  IrBlock* b = *ref;
  saveMxcsrBeforeAttempt(b, mx);
  storeVectorHome(b, m, toDouble ? kSize32 : kSize64);
  irDMWidth(b, toDouble ? X86_CVTSS2SD : X86_CVTSD2SS, toDouble ? kSize64 : kSize32, w, toDouble ? kSize32 : kSize64,
            RegIdEbp, 0, 0, homeOf(m), RegIdSegDs);
  // A NaN source takes the slow path (the NaN ARM gives, or the default
  // one): compared with itself it is unordered (carry set). To double
  // precision, a denormal source too (IDC under FZ; without FZ the exact
  // conversion is ARM's, rare enough for the slow path); a zero or infinite
  // one converts alike.
  u32 acc = newGpr(), g = newGpr();
  irRRV(b, toDouble ? X86_UCOMISS : X86_UCOMISD, toDouble ? kSize32 : kSize64, m, m)->flags |= kNodeFlagsUsed;
  irD(b, X86_SETB, kSize8, acc)->flags |= kNodeReadsFlags;
  if (toDouble) {
    compareSpecial(b, m, false, kSpecialDenormal, g);
    irDRI(b, X86_ADC, kSize8, acc, acc, 0)->flags |= kNodeReadsFlags;
  } else {
    // To single precision: the smallest normal's exponent (ARM detects
    // tininess before rounding), and a zero result of a nonzero source (an
    // underflow: flushed under FZ, where SSE raises inexact as well; or a
    // denormal source, IDC under FZ). A zero of a zero is exact.
    u32 h = newGpr();
    compareSpecial(b, w, false, kSpecialMinNormal, g);
    irDRI(b, X86_ADC, kSize8, acc, acc, 0)->flags |= kNodeReadsFlags;
    compareMagnitudeWithZero(b, g, h, w, false)->flags |= kNodeFlagsUsed;
    irD(b, X86_SETZ, kSize8, h)->flags |= kNodeReadsFlags;
    irDRR(b, X86_OR, kSize8, acc, acc, h);
    // The source's magnitude zero; a zero result of a zero source takes
    // back the hit just counted.
    compareMagnitudeWithZero(b, g, h, m, true);
    irRI(b, X86_CMP, kSize32, g, 1)->flags |= kNodeFlagsUsed;  // carry: the source is a zero
    irDRI(b, X86_SBB, kSize8, acc, acc, 0)->flags |= kNodeReadsFlags;
  }
  IrBlock* slow = splitOnSpecial(ref, insn, acc, mx);
  redoElement(slow, insn, nullptr, 0, 0, insn->word, d, sizeOf(toDouble), w, moveClass(toDouble), sizeOf(toDouble),
              false);
  irDRV(*ref, moveClass(toDouble), sizeOf(toDouble), d, w);
}

namespace {

// The S register that a VCVT integer operand names when the decoder gave it
// as a D-register number.
u32 integerOperandS(GuestInsn* insn, u32 k) {
  u32 code = insn->operands[k].reg;
  if (code < kRegCodeD0) return insnReg(insn, k);
  u32 number = firstSOfD(kRegNumGuestD0 + (code - kRegCodeD0));
  return operandReg(kRegCodeS0 + (number - kRegNumGuestS0));
}

}  // namespace

void lowerVfpVcvtToInteger(GuestInsn* insn, IrBlock** ref) {
  bool dp = isDouble(insn);  // the source's precision (bit 8)
  bool isSigned = insn->imm0 & 1;
  bool truncate = (insn->word >> 7) & 1;
  u32 sd = integerOperandS(insn, 0);
  u32 src = insnReg(insn, 1);
  if (dp && !isDReg(src)) src = operandReg(kRegCodeD0 + vfpNumber(src));
  u32 x0 = newXmm(), x1 = newXmm(), g0 = newGpr(), g1 = newGpr();
  captureFlags(*ref, insn);
  u32 mx = newScratchWord();
  IrBlock* b = *ref;
  saveMxcsrBeforeAttempt(b, mx);
  // x1: all ones unless the source is a NaN.
  irDRRV(b, X86_PXOR, kSize128, x1, x1, x1);
  irDRRIV(b, dp ? X86_CMPSD_XMM : X86_CMPSS, sizeOf(dp), x1, x1, src, 7);
  if (isSigned) {
    u32 cvt = dp ? (truncate ? X86_CVTTSD2SI : X86_CVTSD2SI) : (truncate ? X86_CVTTSS2SI : X86_CVTSS2SI);
    irDRMixed(b, cvt, kSize32, g0, sizeOf(dp), src);
    loadPool(b, moveClass(dp), sizeOf(dp), x0, dp ? (const void*)SimdPool.f64Int32Max : SimdPool.f32Int32Limit)
        ->subRegs[15] = kSubWhole;
    irDRRIV(b, dp ? X86_CMPSD_XMM : X86_CMPSS, sizeOf(dp), x0, x0, src, 1);
    irDRV(b, X86_MOVD, kSize32, g1, x0);
    irDRI(b, X86_AND, kSize32, g1, g1, 0x7FFFFFFF)->flags |= kNodeFlagsUsed;
    irDRR(b, X86_CMOVNZ, kSize32, g0, g1, g0)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
  } else {
    u32 x2 = newXmm(), x3 = newXmm();
    u32 cvt = truncate ? X86_CVTTSD2SI : X86_CVTSD2SI;
    if (dp)
      irDRV(b, X86_MOVDQA, kSize128, x0, src);
    else
      irDRMixed(b, X86_CVTSS2SD, kSize64, x0, kSize32, src);
    // The flags before the direct conversion: for a value that the part
    // below takes, its overflow (invalid operation) does not count.
    u32 beforeSub = newScratchWord();
    storeField(b, X86_STMXCSR, kSize32, beforeSub, RegIdMxcsr);
    irDRMixed(b, cvt, kSize32, g0, kSize64, x0);
    // A truncation takes the values from 2^31 on (one just below 2^31 less
    // 2^31 would truncate toward zero, up to 0, and give 2^31 instead of
    // 2^31 - 1); a rounding conversion those above 2147483647, which may
    // round to 2^31 (the direct conversion would overflow there).
    loadPool(b, X86_MOVQ, kSize64, x3, truncate ? SimdPool.f64TwoPow31 : SimdPool.f64Int32Max)->subRegs[15] =
        kSubWhole;
    irDRV(b, X86_MOVDQA, kSize128, x2, x3);
    irDRRIV(b, X86_CMPSD_XMM, kSize64, x2, x2, x0, truncate ? 2 : 1);
    irDRV(b, X86_MOVD, kSize32, g1, x2);
    irRI(b, X86_CMP, kSize32, g1, 0)->flags |= kNodeFlagsUsed;
    // Above that: convert the value less 2^31 (exact, and even, so
    // that rounding to nearest keeps its ties-to-even) and add 2^31 back; a
    // conversion that overflows gives 0x80000000, which the addition turns
    // into 0: the result saturates to 0xFFFFFFFF. The subtraction's own
    // flags are dropped: it is exact for every value in range, and for a
    // value far out of range it would raise the inexact flag where the
    // guest raises invalid operation alone (which the conversion raises).
    IrBlock* big = splitBlockOnCondition(ref, insn, 1, 1, 0);
    loadPool(big, X86_MOVQ, kSize64, x3, SimdPool.f64TwoPow31)->subRegs[15] = kSubWhole;
    irDRRV(big, X86_SUBSD, kSize64, x0, x0, x3);
    loadField(big, X86_LDMXCSR, kSize32, RegIdMxcsr, beforeSub);
    irDRMixed(big, cvt, kSize32, g0, kSize64, x0);
    irDRI(big, X86_ADD, kSize32, g0, g0, 0x80000000u)->flags |= kNodeFlagsUsed;
    irDI(big, X86_MOV, kSize32, g1, 0xFFFFFFFFu);
    irDRR(big, X86_CMOVZ, kSize32, g0, g1, g0)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
    b = *ref;
  }
  irDRV(b, X86_MOVD, kSize32, g1, x1);
  irDRR(b, X86_AND, kSize32, g0, g0, g1);
  // Denormal sources (IDC under FZ, where DAZ raises nothing), and for the
  // unsigned forms zero and negative values (ARM raises IOC for a value that
  // rounds below 0 and nothing else), go to the interpreter's conversion.
  u32 acc = orSpecialTest(b, 0, src, dp, isSigned ? kSpecialDenormal : kSpecialUnsigned);
  IrBlock* slow = splitOnSpecial(ref, insn, acc, mx);
  const u32 sources[1] = {src};
  redoElement(slow, insn, sources, 1, sizeOf(dp), insn->word, sd, kSize32, g0, X86_MOV, kSize32, false);
  irDRV(*ref, X86_MOVD, kSize32, sd, g0);
}

void lowerVfpVcvtFromInteger(GuestInsn* insn, IrBlock** ref) {
  IrBlock* b = *ref;
  bool dp = isDouble(insn);
  bool isSigned = insn->imm1 & 1;
  u32 d = insnReg(insn, 0);
  u32 sm = integerOperandS(insn, 1);
  setFpUsed();
  if (isSigned) {
    storeVectorHome(b, sm, kSize32);
    irDMWidth(b, dp ? X86_CVTSI2SD : X86_CVTSI2SS, sizeOf(dp), d, kSize32, RegIdEbp, 0, 0, homeOf(sm), RegIdSegDs);
    return;
  }
  u32 g0 = newGpr(), g1 = newGpr(), x0 = newXmm(), x1 = newXmm(), x2 = newXmm();
  captureFlags(b, insn);
  irDRV(b, X86_MOVD, kSize32, g0, sm);
  irDRI(b, X86_AND, kSize32, g1, g0, 0x7FFFFFFF);
  irDRMixed(b, X86_CVTSI2SD, kSize64, x0, kSize32, g1);
  irDRI(b, X86_AND, kSize32, g1, g0, 0x80000000u);
  irDRI(b, X86_SHR, kSize32, g1, g1, 31);
  irDRMixed(b, X86_CVTSI2SD, kSize64, x1, kSize32, g1);
  loadPool(b, X86_MOVQ, kSize64, x2, SimdPool.f64Int32Max)->subRegs[15] = kSubWhole;
  irDRRV(b, X86_ADDSD, kSize64, x1, x1, x2);
  irDRRIV(b, X86_CMPSD_XMM, kSize64, x2, x2, x1, 1);
  irDRRV(b, X86_ANDPD, kSize128, x2, x2, x1);
  irDRRV(b, X86_ADDSD, kSize64, x0, x0, x2);
  if (dp) {
    irDRV(b, X86_MOVQ, kSize64, d, x0);
  } else {
    irDRMixed(b, X86_CVTSD2SS, kSize32, x0, kSize64, x0);
    irDRV(b, X86_MOVD, kSize32, d, x0);
  }
}

void lowerVfpVcvtFixed(GuestInsn* insn, IrBlock** ref) {
  IrBlock* b = *ref;
  bool dp = isDouble(insn);
  u32 reg = insnReg(insn, 0);
  u32 a1 = newGpr(), a2 = newGpr();
  irDI(b, X86_MOV, kSize32, a2, insn->word);
  storeVectorHome(b, reg, sizeOf(dp));
  irDI(b, X86_MOV, kSize32, a1, insn->operands[0].reg - (dp ? kRegCodeD0 : kRegCodeS0));
  const u32 args[2] = {a1, a2};
  setFpUsed();
  callVfpHelper(b, insn, dp ? (u32)(uptr)&vfpCvtFixedDouble : (u32)(uptr)&vfpCvtFixedSingle, 2, args, false);
  loadVectorHome(b, reg, sizeOf(dp));
}

void lowerVfpVcvtHalf(GuestInsn* insn, IrBlock** ref) {
  IrBlock* b = *ref;
  u32 sd = insnReg(insn, 0), sm = insnReg(insn, 1);
  u32 a1 = newGpr(), a2 = newGpr(), a3 = newGpr();
  irDI(b, X86_MOV, kSize32, a1, insn->operands[1].reg - kRegCodeS0);
  irDI(b, X86_MOV, kSize32, a2, insn->operands[0].reg - kRegCodeS0);
  irDI(b, X86_MOV, kSize32, a3, (insn->word & 0x80) >> 3);
  storeVectorHome(b, sm, kSize32);
  bool toHalf = (insn->word >> 16) & 1;
  if (toHalf) storeVectorHome(b, sd, kSize32);
  const u32 args[3] = {a1, a2, a3};
  setFpUsed();
  callVfpHelper(b, insn, toHalf ? (u32)(uptr)&vfpCvtSingleToHalf : (u32)(uptr)&vfpCvtHalfToSingle, 3, args, false);
  loadVectorHome(b, sd, kSize32);
}
