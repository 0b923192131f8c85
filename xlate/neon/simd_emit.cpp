// The shared conventions of the NEON lowering (see simd_emit.h).
#include "xlate/neon/simd_emit.h"

#include "runtime/host_features.h"
#include "runtime/log.h"
#include "xlate/neon/simd_twins.h"

// Maps an operand code to a register id and records its class in the translator's register state
// as a side effect. Codes below kRegCodeS0 are core registers; a code at or past kRegCodeEnd is
// fatal.
u32 simdOperandRegId(u32 code) {
  TranslatorThreadState* s = currentTranslatorState();
  if (code < kRegCodeS0) {
    u32 id = guestCoreReg(code);
    setRegisterClass(s->registerState, regIdNumber(id), kRegisterClassGeneral);
    return id;
  }
  if (code >= kRegCodeEnd) fatalInternalError();
  u32 id = guestVectorReg(code);
  setRegisterClass(s->registerState, regIdNumber(id), kRegisterClassVector);
  return id;
}

// Gives the index within the register's own bank, so kRegCodeD0 + 5 gives 5. The banks ascend S,
// D, Q, which is why the tests run from the top down. A core register code is fatal.
u32 simdRegisterNumber(u32 code) {
  if (code >= kRegCodeQ0 && code < kRegCodeEnd) return code - kRegCodeQ0;
  if (code >= kRegCodeD0) return code - kRegCodeD0;
  if (code >= kRegCodeS0) return code - kRegCodeS0;
  fatalInternalError();
}

// Negative until the first query, then 0 or 1.
volatile s32 simdSse41Choice = -1;

bool simdHostSse41() {
  // Read once; threads that race here store the same answer.
  if (simdSse41Choice < 0) simdSse41Choice = (s32)((hostCpuidFeatures().ecx >> 19) & 1);
  return simdSse41Choice != 0;
}

bool simdWidenLowSse41(IrBlock* b, u32 dst, u32 src, u32 size, bool isUnsigned) {
  static const u16 kZero[3] = {X86_PMOVZXBW, X86_PMOVZXWD, X86_PMOVZXDQ};
  static const u16 kSign[3] = {X86_PMOVSXBW, X86_PMOVSXWD, X86_PMOVSXDQ};
  // On false nothing has been emitted, and the caller has to widen by another sequence. Size 3 is
  // refused because there is no wider lane to extend into.
  if (size > 2 || !simdHostSse41()) return false;
  irDRV(b, (isUnsigned ? kZero : kSign)[size], kSize128, dst, src);
  return true;
}

// Temporaries come from a counter that only moves forward, so each call gives a fresh id until a
// SimdTempScope rewinds it. The unit is also marked as using vector registers.
u32 simdXmmTemp() {
  TranslatorThreadState* s = currentTranslatorState();
  u32 id = s->nextXmmTemp;
  s->nextXmmTemp = (u16)(id + kRegIdStep);
  s->unitFlags |= kUnitVectorRegs;
  return id;
}

SimdTempScope::SimdTempScope() {
  TranslatorThreadState* s = currentTranslatorState();
  xmm = s->nextXmmTemp;
  gpr = s->nextGprTemp;
}

// Rewinds both counters, so ids handed out since the scope began will be given out again. Call it
// only when none of those values is read by a later node.
void SimdTempScope::release() const {
  TranslatorThreadState* s = currentTranslatorState();
  s->nextXmmTemp = xmm;
  s->nextGprTemp = gpr;
}

u32 simdGprTemp() {
  TranslatorThreadState* s = currentTranslatorState();
  u32 id = s->nextGprTemp;
  s->nextGprTemp = (u16)(id + kRegIdStep);
  return id;
}

// Works on all 128 bits, for D forms too; a caller with a D operand first copies it with vmovq or
// limits what it writes back.
IrNode* vop(IrBlock* b, u32 cls, u32 dst, u32 src1, u32 src2) { return irDRRV(b, cls, kSize128, dst, src1, src2); }

IrNode* vopImm(IrBlock* b, u32 cls, u32 dst, u32 src, u32 imm) { return irDRIV(b, cls, kSize128, dst, src, imm); }

IrNode* vopImm2(IrBlock* b, u32 cls, u32 dst, u32 src1, u32 src2, u32 imm) {
  return irDRRIV(b, cls, kSize128, dst, src1, src2, imm);
}

// The row's address becomes an absolute displacement without a base register, after helperAddress
// has mapped it.
u32 simdRowAddress(const void* row) { return helperAddress((u32)(uptr)row); }

IrNode* vopRow(IrBlock* b, u32 cls, u32 dst, u32 src, const void* row) {
  return irDRMV(b, cls, kSize128, 0, 0, 0, simdRowAddress(row), RegIdSegDs, dst, src);
}

IrNode* vopRowImm(IrBlock* b, u32 cls, u32 dst, u32 src, const void* row, u32 imm) {
  return irDRMIV(b, cls, kSize128, 0, 0, 0, simdRowAddress(row), RegIdSegDs, dst, src, imm);
}

IrNode* vmov(IrBlock* b, u32 dst, u32 src) { return irDRV(b, X86_MOVDQA, kSize128, dst, src); }

// Between XMM registers MOVQ also clears the upper half of the destination, which the D forms rely
// on to keep unused lanes at zero.
IrNode* vmovq(IrBlock* b, u32 dst, u32 src) { return irDRV(b, X86_MOVQ, kSize64, dst, src); }

IrNode* vjoinLowHalves(IrBlock* b, u32 dst, u32 low, u32 high) {
  // PUNPCKLQDQ, not MOVLHPS: every node defines its whole destination.
  return vop(b, X86_PUNPCKLQDQ, dst, low, high);
}

// MOVDQA faults on an address that is not a multiple of 16, so a row must be 16-byte aligned.
IrNode* vloadRow(IrBlock* b, u32 dst, const void* row) {
  return irDMWidth(b, X86_MOVDQA, kSize128, dst, kSize128, 0, 0, 0, simdRowAddress(row), RegIdSegDs);
}

// In the Q form the guest register itself comes back, so the caller may read the result but must
// not change it; only the D form yields a private copy.
u32 simdSourceCopy(IrBlock* b, u32 reg, bool dForm) {
  if (!dForm) return reg;
  u32 t = simdXmmTemp();
  vmovq(b, t, reg);
  return t;
}

void simdWriteResult(IrBlock* b, u32 dst, u32 result, bool dForm) {
  if (dForm)
    vmovq(b, dst, result);
  else if (dst != result)
    vmov(b, dst, result);
}

// A D register that is the high half of a Q register is written by rebuilding the whole Q. For d5,
// d4 is fetched, result is placed above it and q2 is written, so d4 keeps its value.
void simdWriteNarrowed(IrBlock* b, u32 d, u32 result) {
  if (isLowDOfQ(d)) {
    vmovq(b, d, result);
    return;
  }
  // (the low half's D register, result), read with an 8-byte load that
  // takes its value from the store that may have just written it.
  u32 t = simdXmmTemp();
  vmovq(b, t, simdD(simdDNumberOf(d) - 1));
  vjoinLowHalves(b, t, t, result);
  vmov(b, qRegisterOfD(d), t);
}

// x is consumed: the shift brings its high half down for the second write, so the low half has to
// be stored first.
void simdWriteHalves(IrBlock* b, u32 x, u32 low, u32 high) {
  vmovq(b, low, x);
  vopImm(b, X86_PSRLDQ, x, x, 8);
  vmovq(b, high, x);
}

void simdWritePair(IrBlock* b, u32 x, u32 low, u32 high) {
  // One move is enough when the pair forms a whole Q register: d4 and d5 are q2. The pair d5 and
  // d6 is adjacent but spans two Q registers and takes the two-write path, which changes x, so
  // callers should treat x as used up.
  if (isLowDOfQ(low) && simdDNumberOf(high) == simdDNumberOf(low) + 1) {
    vmov(b, qRegisterOfD(low), x);
    return;
  }
  simdWriteHalves(b, x, low, high);
}

const u16 kSimdAddBySize[4] = {X86_PADDB, X86_PADDW, X86_PADDD, X86_PADDQ};
const u16 kSimdSubBySize[4] = {X86_PSUBB, X86_PSUBW, X86_PSUBD, X86_PSUBQ};
// SSE2 has no quadword compare, so the size 3 entry compares dwords; a user of it must combine
// both halves to learn whether a 64-bit lane is equal.
const u16 kSimdCompareEqualBySize[4] = {X86_PCMPEQB, X86_PCMPEQW, X86_PCMPEQD, X86_PCMPEQD};
const u16 kSimdUnpackLowBySize[3] = {X86_PUNPCKLBW, X86_PUNPCKLWD, X86_PUNPCKLDQ};

IrNode* gmovImm(IrBlock* b, u32 dst, u32 imm) { return irDI(b, X86_MOV, kSize32, dst, imm); }

IrNode* gop(IrBlock* b, u32 cls, u32 dst, u32 src, u32 imm) { return irDRI(b, cls, kSize32, dst, src, imm); }

IrNode* movdToXmm(IrBlock* b, u32 xmm, u32 gpr) { return irDRV(b, X86_MOVD, kSize32, xmm, gpr); }

IrNode* movdToGpr(IrBlock* b, u32 gpr, u32 xmm) { return irDRV(b, X86_MOVD, kSize32, gpr, xmm); }

// Gives one bit per byte, so a matching dword lane shows as four set bits and a full vector as
// 0xFFFF.
IrNode* pmovmskb(IrBlock* b, u32 gpr, u32 xmm) { return irDRMixed(b, X86_PMOVMSKB, kSize32, gpr, kSize128, xmm); }

// The three banks are views of one vector file: s4, d2 and q1 all start at offset 16. A spill
// through one view can therefore be read through another. Temporaries have no home, and asking for
// one is fatal.
u32 simdHomeSlot(u32 regId) {
  u32 n = regIdNumber(regId);
  if (regIdKind(regId) != kRegKindVector) fatalInternalError();
  if (n >= kRegNumGuestS0 && n < kRegNumGuestS0 + 32) return kTbVectorFile + 4 * (n - kRegNumGuestS0);
  if (n >= kRegNumGuestD0 && n < kRegNumGuestD0 + 32) return kTbVectorFile + 8 * (n - kRegNumGuestD0);
  if (n >= kRegNumGuestQ0 && n < kRegNumGuestQ0 + 16) return kTbVectorFile + 16 * (n - kRegNumGuestQ0);
  fatalInternalError();
}

// ---------------------------------------------------------------------------
// Flags and QC.

u32 simdLiveFlagMask(const GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  // A guest flag matters if later code needs it and this instruction does not overwrite it, or if
  // the instruction reads it itself. Zero means that no NZCV flag has to survive the emitted code.
  return (((u32)s->liveFlags & ~(u32)insn->flagsWritten) | insn->flagsRead) & kGuestFlagNzcv;
}

// Must run before the first node that changes EFLAGS, because pending guest flags may not have
// been stored elsewhere yet.
void simdMaterializeFlags(IrBlock* b, const GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  materializeFlags(b, s->lazyFlags, simdLiveFlagMask(insn), 1, 1);
}

// QC is sticky: the OR can set bits but never clears them. Callers pass a whole byte mask or 1, so
// a set QC may be any nonzero value. The OR changes EFLAGS.
void simdOrIntoQc(IrBlock* b, u32 gpr) { irSMR(b, X86_OR, kSize16, RegIdEbp, 0, 0, kTbQc, RegIdSegDs, gpr); }

void simdOrOneIntoQc(IrBlock* b) { irSMI(b, X86_OR, kSize16, RegIdEbp, 0, 0, kTbQc, RegIdSegDs, 1); }

void simdMaskIntoQc(IrBlock* b, u32 mask, bool invert, bool dForm) {
  u32 g = simdGprTemp();
  pmovmskb(b, g, mask);
  // With invert, mask marks the lanes that did not saturate. The AND must follow the XOR: for a D
  // form without saturation, 0x00FF becomes 0xFF00 and then 0, whereas the other order would leave
  // 0xFF00 and set QC wrongly.
  if (invert) gop(b, X86_XOR, g, g, 0xFFFF);
  if (dForm) gop(b, X86_AND, g, g, 0xFF);
  simdOrIntoQc(b, g);
}

// x86 passes a NaN operand's payload on, while Advanced SIMD arithmetic returns the default NaN.
// The mask selects per lane between the constant and reg, which is changed in place; lanes that
// are not NaN keep their bits.
void simdDefaultNaNLanes(IrBlock* b, u32 reg) {
  u32 nan = simdXmmTemp(), fill = simdXmmTemp();
  vopImm2(b, X86_CMPPS, nan, reg, reg, 3);  // unordered with itself: the NaN lanes
  vmov(b, fill, nan);
  vopRow(b, X86_PAND, fill, fill, SimdConstF32DefaultNaNVec);
  vop(b, X86_PANDN, nan, nan, reg);
  vop(b, X86_POR, reg, nan, fill);
}

void simdDefaultNaNLanesOffPath(IrBlock** ref, const GuestInsn* insn, u32 reg) {
  IrBlock* b = *ref;
  // A small unit's allocator works block by block: the split would send
  // the result through its home, which costs more than the fix in line.
  if (simdLiveFlagMask(insn) || !currentTranslatorState()->largeUnit) {
    simdDefaultNaNLanes(b, reg);
    return;
  }
  simdMaterializeFlags(b, insn);
  u32 nan = simdXmmTemp(), g = simdGprTemp();
  vopImm2(b, X86_CMPPS, nan, reg, reg, 3);
  pmovmskb(b, g, nan);
  irRI(b, X86_CMP, kSize32, g, 0)->flags |= kNodeFlagsUsed;
  // Condition 1 is not-equal, so the fix block runs only if some lane was NaN and then rejoins.
  // The split moves *ref to the join, and the caller must append its remaining nodes there.
  IrBlock* fix = splitBlockOnCondition(ref, const_cast<GuestInsn*>(insn), 1, 1, 0);
  simdDefaultNaNLanes(fix, reg);
  // The join may follow the test in a trace: the fix block, which must stay
  // before its join in the block order, is then laid out apart.
  (*ref)->entryFlags &= (u8)~kBlockSelectionTime;
}

namespace {

// The end of a guard: the lanes that mask marks (the high word of each
// dword) leave for the interpreter.
void leaveOnSpecialLanes(IrBlock** ref, GuestInsn* insn, u32 mask) {
  u32 g = simdGprTemp();
  pmovmskb(*ref, g, mask);
  // Each dword owns four mask bits, and 0xCC.. picks the upper two. The compares work on words,
  // and the result for a low word, which holds only low fraction bits, means nothing.
  irRI(*ref, X86_TEST, kSize32, g, 0xCCCC)->flags |= kNodeFlagsUsed;
  exitToInterpreterIfNonZero(ref, insn);
}

}  // namespace

void simdFloatGuard(IrBlock** ref, GuestInsn* insn, const u32* sources, u32 count, u32 dMask, u32 kind,
                    bool nans) {
  IrBlock* b = *ref;
  SimdTempScope scope;  // the guard's values are dead once it has branched
  // Flags are settled before the test overwrites EFLAGS, and on the exit path too, which stores
  // EAX as the guest flag word.
  simdMaterializeFlags(b, insn);
  // v = 2x + 0x7fffffff: the sign dropped, zero the largest value, every
  // other lane ordered by magnitude from the most negative; the smallest
  // high word of all sources against the limit.
  u32 low = 0, nan = 0;
  for (u32 i = 0; i < count; i++) {
    u32 t = simdXmmTemp();
    if (dMask & (1u << i))
      vmovq(b, t, sources[i]);
    else
      vmov(b, t, sources[i]);
    // NaNs need a test of their own, since the transform below puts them among the large values,
    // above the limit. It reads t before the doubling destroys it.
    if (nans) {
      u32 n = simdXmmTemp();
      vopImm2(b, X86_CMPPS, n, t, t, 3);
      if (nan)
        vop(b, X86_POR, nan, nan, n);
      else
        nan = n;
    }
    // Doubling shifts the sign out. 1.0 (0x3F800000) becomes 0xFEFFFFFF, the smallest denormal
    // 0x80000001 and zero 0x7FFFFFFF. The zeroed upper lanes of a D source are thus the largest
    // value and never trigger this guard.
    vop(b, X86_PADDD, t, t, t);
    vopRow(b, X86_PADDD, t, t, simdRow(SimdConstLaneMaxBySize, 2));
    // Zero stands for no source yet. Keeping a running minimum lets a single compare cover all the
    // sources.
    if (low)
      vop(b, X86_PMINSW, low, low, t);
    else
      low = t;
  }
  u32 k = simdXmmTemp();
  vloadRow(b, k, kind == kGuardSmall ? SimdConstF32GuardSmall : SimdConstF32GuardDenormal);
  vop(b, X86_PCMPGTW, k, k, low);
  if (nan) vop(b, X86_POR, k, k, nan);
  leaveOnSpecialLanes(ref, insn, k);
  scope.release();
}

void simdConvertGuard(IrBlock** ref, GuestInsn* insn, u32 source, bool dForm, u32 fbits, bool isUnsigned) {
  IrBlock* b = *ref;
  SimdTempScope scope;  // the guard's values are dead once it has branched
  simdMaterializeFlags(b, insn);
  u32 t = simdXmmTemp(), k = simdXmmTemp(), big = simdXmmTemp(), g = simdGprTemp();
  if (dForm)
    vmovq(b, t, source);
  else
    vmov(b, t, source);
  u32 sign = 0;
  if (isUnsigned) {
    sign = simdXmmTemp();
    // Has to be taken before the doubling drops the sign. Every lane with the sign bit set leaves
    // for the interpreter, -0.0 included.
    vopImm(b, X86_PSRAD, sign, t, 31);
  }
  vop(b, X86_PADDD, t, t, t);
  vopRow(b, X86_PADDD, t, t, simdRow(SimdConstLaneMaxBySize, 2));
  vloadRow(b, k, SimdConstF32GuardDenormal);
  vop(b, X86_PCMPGTW, k, k, t);
  // The smallest magnitude that leaves the range, 2^(31 - fbits) or
  // 2^(32 - fbits), as a high-word limit of the same transform (NaNs and
  // infinities lie above it).
  u32 exponent = (isUnsigned ? 159u : 158u) - fbits;
  // With fbits 0 and a signed target the exponent is 158 and the limit 0x1DFE. 2^31 (0x4F000000)
  // transforms to 0x1DFFFFFF, whose high word 0x1DFF exceeds it. Values just under 2^31 share that
  // word and leave too. The mask wraps smaller exponents into negative words, matching the
  // transform.
  u32 limit = ((exponent << 8) - 0x8002u) & 0xFFFF;
  // The limit depends on fbits, so it is built in a general register, in both words, and then
  // spread to all four dwords.
  gmovImm(b, g, limit | (limit << 16));
  movdToXmm(b, big, g);
  vopImm(b, X86_PSHUFD, big, big, 0);
  vop(b, X86_PCMPGTW, t, t, big);
  vop(b, X86_POR, k, k, t);
  if (sign) vop(b, X86_POR, k, k, sign);
  leaveOnSpecialLanes(ref, insn, k);
  scope.release();
}

// ---------------------------------------------------------------------------
// SimdHelper calls.

void spillSimdRegister(IrBlock* b, u32 regId) {
  // The access width follows the bank: 16 bytes for Q, 8 for D, 4 for S, so a D or S spill leaves
  // the neighbouring registers' homes untouched.
  u32 n = regIdNumber(regId), slot = simdHomeSlot(regId);
  if (n >= kRegNumGuestQ0)
    irSRWidth(b, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, slot, RegIdSegDs, kSize128, regId);
  else if (n >= kRegNumGuestD0)
    irSR(b, X86_MOVQ, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs, regId);
  else
    irSR(b, X86_MOVD, kSize32, RegIdEbp, 0, 0, slot, RegIdSegDs, regId);
}

void reloadSimdRegister(IrBlock* b, u32 regId) {
  u32 n = regIdNumber(regId), slot = simdHomeSlot(regId);
  if (n >= kRegNumGuestQ0) {
    irDMWidth(b, X86_MOVDQA, kSize128, regId, kSize128, RegIdEbp, 0, 0, slot, RegIdSegDs);
  } else if (n >= kRegNumGuestD0) {
    IrNode* node = irDMExtend(b, X86_MOVQ, kSize64, regId, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs);
    node->subRegs[15] = kSubWhole;
  } else {
    irDMExtend(b, X86_MOVD, kSize32, regId, kSize32, RegIdEbp, 0, 0, slot, RegIdSegDs);
  }
}

void emitHelperCallEntry(IrBlock* b, const GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  // Live guest flags are brought into EAX first, which the call overwrites, hence the save further
  // down. The guest SP goes home and is marked as saved before ESP moves to the host stack;
  // kTbOnHostStack is set only after the move.
  u32 live = simdLiveFlagMask(insn);
  materializeFlags(b, s->lazyFlags, live, 1, 1);
  irSR(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbGuestR13, RegIdSegDs, kGuestSpRegId);
  irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbGuestSpSaved, RegIdSegDs, 1);
  irDM(b, X86_MOV, kSize32, RegIdEsp, RegIdEbp, 0, 0, kTbHostStack, RegIdSegDs);
  irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbOnHostStack, RegIdSegDs, 1);
  if (live) irSR(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbSavedEax, RegIdSegDs, RegIdEax)->memAccess |= kMemSavesEax;
  if (!s->largeUnit)
    irSR(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbSavedEdx, RegIdSegDs, RegIdEdx)->memAccess |= kMemSavesEdx;
}

void emitHelperCallExit(IrBlock* b, const GuestInsn* insn) {
  TranslatorThreadState* s = currentTranslatorState();
  // Tests the same conditions as emitHelperCallEntry, so each register saved there is restored
  // here and no stale slot is read. The pushed arguments are not popped, since the next entry
  // loads ESP from kTbHostStack again.
  if (simdLiveFlagMask(insn))
    irDM(b, X86_MOV, kSize32, RegIdEax, RegIdEbp, 0, 0, kTbSavedEax, RegIdSegDs)->memAccess |= kMemRestoresEax;
  if (!s->largeUnit)
    irDM(b, X86_MOV, kSize32, RegIdEdx, RegIdEbp, 0, 0, kTbSavedEdx, RegIdSegDs)->memAccess |= kMemRestoresEdx;
  irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbOnHostStack, RegIdSegDs, 0);
  irDM(b, X86_MOV, kSize32, kGuestSpRegId, RegIdEbp, 0, 0, kTbGuestR13, RegIdSegDs);
  irSI(b, X86_MOV, kSize32, RegIdEbp, 0, 0, kTbGuestSpSaved, RegIdSegDs, 0);
}

// The 32-bit calling convention preserves no XMM register. XMM0 is not in the loop, so a value
// held there does not survive the call.
void saveXmmRegisters(IrBlock* b) {
  for (u32 i = 1; i <= 7; i++)
    irSRWidth(b, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, kTbXmmSaveBase + 16 * i, RegIdSegDs, kSize128, hostXmm(i));
}

void reloadXmmRegisters(IrBlock* b) {
  for (u32 i = 1; i <= 7; i++)
    irDMWidth(b, X86_MOVDQA, kSize128, hostXmm(i), kSize128, RegIdEbp, 0, 0, kTbXmmSaveBase + 16 * i, RegIdSegDs);
}

void pushHelperArguments(IrBlock* b, const u32* args, u32 count) {
  // Pushed from last to first, so args[0] ends nearest the top of the stack, where a C function
  // expects its first parameter.
  for (u32 i = count; i-- > 0;) irDRR(b, X86_PUSH, kSize32, RegIdEsp, args[i], RegIdEsp);
}

void pushHelperArguments4(IrBlock* b, u32 a0, u32 a1, u32 a2, u32 a3) {
  const u32 args[4] = {a0, a1, a2, a3};
  pushHelperArguments(b, args, 4);
}

IrNode* emitSimdHelperCall(IrBlock* b, void (*helper)()) {
  IrNode* n = irI(b, X86_CALL_NEAR, helperAddress((u32)(uptr)helper));
  n->flags |= kNodeRelocate;
  n->operands[1] = RegIdEsp;
  n->subRegs[1] = kSubWhole32;
  // Destinations fill the operand slots from the last one down. Naming EDX, ESP and EAX tells
  // later stages that the call overwrites them.
  const u32 destinations[3] = {RegIdEdx, RegIdEsp, RegIdEax};
  for (u32 j = 0; j < 3; j++) {
    n->operands[kIrOperandSlots - 1 - j] = (u16)destinations[j];
    n->subRegs[15 - j] = kSubWhole32;
  }
  return n;
}

// Takes at most four arguments, the size of regs. The spills come before the call because the
// helper reads its operands from the home slots.
void emitSimdHelperSequence(IrBlock* b, const GuestInsn* insn, const SimdHelperCall& call) {
  u32 regs[4];
  for (u32 i = 0; i < call.argCount; i++) {
    regs[i] = simdGprTemp();
    gmovImm(b, regs[i], call.args[i]);
  }
  for (u32 i = 0; i < call.spillCount; i++) spillSimdRegister(b, call.spills[i]);
  emitHelperCallEntry(b, insn);
  if (call.withXmm) saveXmmRegisters(b);
  pushHelperArguments(b, regs, call.argCount);
  emitSimdHelperCall(b, call.helper);
  if (call.withXmm && call.xmmReloadFirst) reloadXmmRegisters(b);
  emitHelperCallExit(b, insn);
  if (call.withXmm && !call.xmmReloadFirst) reloadXmmRegisters(b);
  // Must come last: reloading the saved XMM registers would otherwise put the old value back over
  // the helper's result.
  reloadSimdRegister(b, call.reload);
}

// ---------------------------------------------------------------------------
// Opcode ids.

namespace {

struct TwinMap {
  // Zero marks an id without a twin. The table is built at compile time, where a row whose Thumb
  // id lies outside the range fails to compile.
  u16 arm[kSimdThumbLast - kSimdThumbFirst + 1];
  constexpr TwinMap() : arm() {
    for (const SimdTwinRow& r : kSimdTwinRows) arm[r.thumb - kSimdThumbFirst] = r.arm;
  }
};
constexpr TwinMap kTwinMap;

}  // namespace

// Lets the group routines switch on one id per operation for both encodings. An id outside the
// Thumb range, or without a twin, comes back unchanged.
u32 simdArmId(u32 id) {
  if (id < kSimdThumbFirst || id > kSimdThumbLast) return id;
  u32 arm = kTwinMap.arm[id - kSimdThumbFirst];
  return arm ? arm : id;
}

// ---------------------------------------------------------------------------
// Leaving an instruction to the interpreter.

void emitExitToInterpreter(IrBlock* b, GuestInsn* insn) {
  // The address is that of the instruction itself, with bit 0 set in Thumb state. As it will be
  // executed from its start, the exit must be taken before any of its results reach guest state.
  u32 pc = guestInsnAddress(insn) | (currentTranslatorState()->thumb ? 1 : 0);
  // Requires the guest flags to be in EAX already; the guards see to this with
  // simdMaterializeFlags.
  storeToThreadBlock(b, kTbFlags, RegIdEax);
  storeImmToThreadBlock(b, tbGuestReg(15), pc);
  storeToThreadBlock(b, tbGuestReg(13), kGuestSpRegId);
  storeImmToThreadBlock(b, kTbGuestSpSaved, 1);
  irSI(b, X86_MOV, kSize8, RegIdEbp, 0, 0, kTbForceInterpret, RegIdSegDs, 1);
  emitGuestMxcsrReload(b);
  IrNode* j = irI(b, X86_JMP, helperCodeAddress(exitToRedispatch));
  j->flags |= kNodeFixedBranch | kNodeRelocate;
  closeBlock(b);
  recordBlockEndState(b);
}

void exitToInterpreterIfNonZero(IrBlock** ref, GuestInsn* insn) {
  // Branches on the zero flag left by the node just before. The caller carries on in the join,
  // through *ref.
  IrBlock* exit = splitBlockOnCondition(ref, insn, 1, 1, 0);
  // The exit block leaves the unit: it does not go on to the join.
  while (exit->firstOutEdge) {
    // Each edge is in two lists, its source's and its target's, and has to leave both, or the join
    // would still count the exit block as a predecessor.
    IrEdge* e = irEdge(exit->firstOutEdge);
    removeFromOutList(e);
    removeFromInList(e);
  }
  emitExitToInterpreter(exit, insn);
  // Placed at the end, so that the usual path falls through the untaken branch.
  placeBlockLast(exit);
}
