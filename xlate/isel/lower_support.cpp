// Support routines of the lowerings: bit-field extraction, the arithmetic
// between guest S, D and Q register numbers, the VFP short-vector rules,
// the guest carry as a register value and the choice of the carry
// register, and the bookkeeping of the unit's exits.
#include "xlate/isel/isel.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

// Needs lsb <= msb <= 31, as a width of 0 would shift by 32. For msb 11 and lsb 4 the steps are
// 0xFFF00000, 0xFF and 0xFF0.
u32 fieldMask(u32 msb, u32 lsb) {
  u32 w = msb - lsb + 1;
  return ((0xFFFFFFFFu << (31 - msb)) >> (32 - w)) << lsb;
}

// Width 16 on a halfword boundary: MOVD + PEXTRW (zero-extends the word).
void extractAlignedHalf(IrBlock* block, u32 dst, u32 src, u32 lsb) {
  // MOVD and PEXTRW leave EFLAGS alone, so unlike maskAndShift this path needs no flag
  // normalization.
  u32 x = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, x, src);
  irDRIExtract(block, X86_PEXTRW, kSize16, dst, x, lsb / 16);
}

void maskAndShift(IrBlock* block, u32 dst, u32 src, u32 msb, u32 lsb) {
  normalizeLazyFlagState();
  irDRI(block, X86_AND, kSize32, dst, src, fieldMask(msb, lsb));
  irDRI(block, X86_SHR, kSize32, dst, dst, lsb);
}

// Registers of the first bank act as scalars in VFP short-vector operations; a bank is eight
// singles or four doubles.
bool inFirstBank(u32 code) {
  return (code >= 16 && code <= 23) || (code >= 48 && code <= 51) || (code >= 64 && code <= 67);
}

}  // namespace

void lowerUnsignedBitfieldExtract(IrBlock* block, u32 dst, u32 src, u32 msb, u32 lsb) {
  u32 w = msb - lsb + 1;
  if (w == 32) {
    emitMovReg(block, dst, src);
  } else if (w == 16 && lsb % 16 == 0) {
    extractAlignedHalf(block, dst, src, lsb);
  } else {
    maskAndShift(block, dst, src, msb, lsb);
  }
}

void lowerSignedBitfieldExtract(IrBlock* block, u32 dst, u32 src, u32 msb, u32 lsb) {
  u32 w = msb - lsb + 1;
  if (w == 32) {
    emitMovReg(block, dst, src);
    return;
  }
  if (w == 16 && lsb % 16 == 0) {
    extractAlignedHalf(block, dst, src, lsb);
    irDRMixed(block, X86_MOVSX, kSize32, dst, kSize16, dst);
    return;
  }
  maskAndShift(block, dst, src, msb, lsb);
  if (w == 8) {
    irDRMixed(block, X86_MOVSX, kSize32, dst, kSize8, dst);
  } else if (w == 16) {
    irDRMixed(block, X86_MOVSX, kSize32, dst, kSize16, dst);
  } else {
    u32 t = takeGprTemp();
    // The field has zeros above it, so the XOR builds its negative reading. It precedes the TEST,
    // whose flags it would overwrite. For width 5 and field 0x13, t is 0xFFFFFFF3 and bit 4 is
    // set, giving -13.
    irDRI(block, X86_XOR, kSize32, t, dst, (0xFFFFFFFFu >> w) << w);
    irRI(block, X86_TEST, kSize32, dst, 1u << (w - 1))->flags |= kNodeFlagsUsed;
    irDRR(block, X86_CMOVNZ, kSize32, dst, t, dst)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
  }
}

u32 isLowDOfQ(u32 dReg) { return ((regIdNumber(dReg) - kRegNumGuestD0) & 1) == 0; }

u32 qRegisterOfD(u32 dReg) { return guestQReg((regIdNumber(dReg) - kRegNumGuestD0) / 2); }

// Rotates the five-bit D number left by one: D3 gives S6 and D17 gives S3.
u32 firstSOfD(u32 number) {
  u32 d = number - kRegNumGuestD0;
  return kRegNumGuestS0 + 2 * (d % 16) + d / 16;
}

u32 isVfpScalarDest(GuestInsn* insn, TranslatorThreadState* state) {
  return state->vfpLength == 1 || inFirstBank(insn->operands[0].reg);
}

u32 isVfpScalarOperand(GuestInsn* insn, u32 n) {
  u32 id = insnOpcodeId(insn);
  if (hasOpcodeProperty(id, kPropFlagsOnly)) n = n ? n - 1 : 0;
  bool destFirst = inFirstBank(insn->operands[0].reg);
  if (hasOpcodeProperty(id, kPropVfpMove) || hasOpcodeProperty(id, kPropVfpUnary)) {
    if (destFirst) return 1;
    return inFirstBank(insn->operands[n].reg) ? 1 : 0;
  }
  if (hasOpcodeProperty(id, kPropVfpArithmetic) || hasOpcodeProperty(id, kPropVfpMultiplyAccumulate)) {
    if (destFirst) return 1;
    // With a vector destination the first source is a vector too; only the last operand can be a
    // scalar.
    if (n <= 1) return 0;
    return inFirstBank(insn->operands[n].reg) ? 1 : 0;
  }
  fatalInternalError();
}

// Steps within the bank and wraps at its end: S14 by 3 gives S9, D7 by 1 gives D4.
u32 vfpBankStep(u32 reg, u32 step) {
  u32 number = regIdNumber(reg);
  if (reg < guestDReg(0)) {
    u32 s = number - kRegNumGuestS0;
    s = (s & ~7u) | ((s + step) & 7);
    return makeRegId(kRegNumGuestS0 + s, kRegKindVector);
  }
  u32 d = number - kRegNumGuestD0;
  d = (d & ~3u) | ((d + step) & 3);
  return makeRegId(kRegNumGuestD0 + d, kRegKindVector);
}

// The carry is held inverted in bit 0, hence SETZ. Only the low byte of dst is written, and EFLAGS
// change.
IrNode* guestCarryToRegister(IrBlock* block, u32 dst) {
  u32 src = st()->carryPending ? (u32)RegIdCarry : (u32)RegIdAh;
  irRI(block, X86_TEST, kSize8, src, 1)->flags |= kNodeFlagsUsed;
  IrNode* set = irD(block, X86_SETZ, kSize8, dst);
  set->flags |= kNodeReadsFlags;
  return set;
}

// The carry of a logical instruction goes to RegIdCarry only if it is both written and live
// afterwards; otherwise 0 stands for no register.
void selectCarrySource(const GuestInsn* insn) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool shifter = (DecodeInfoTable[id].attributes & kAttrLogical) != 0;
  bool writesC = (insn->flagsWritten & kGuestFlagC) != 0;
  bool liveC = (insn->liveAfter & kGuestFlagC) != 0;
  s->carrySource = (shifter && writesC && liveC) ? (u16)RegIdCarry : 0;
}

u32 takeExitSlot(InstallRecord* record) {
  if (record->exitCount >= kInstallMaxExits) {
    TranslatorThreadState* s = st();
    checkLimit(1, s->options0, s->options1, kAbandonStack);
  }
  return record->exitCount++;
}

u32 addExitTarget(InstallRecord* record, u32 target) {
  u32 n = takeExitSlot(record);
  ExitDescriptor& e = record->exits[n];
  e.linkTemplate = 0;
  e.positionMask = 0;
  e.targetPc = target;
  // Clears the low two flag bits, sets kExitLive and keeps the other bits already in the slot.
  e.flags = (u8)((e.flags | kExitLive) & ~3u);
  return (n & kExitHandleNumberMask) | kExitHandleFirst;
}

