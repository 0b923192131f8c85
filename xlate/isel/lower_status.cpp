// The application status register (MRS, MSR), the coprocessor transfers
// that user code uses (the thread-ID register, the CP15 barrier) and the
// kernel-helper compare-and-swap.
#include "xlate/isel/isel.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

IrNode* flagged(IrNode* n, u32 f) {
  n->flags |= f;
  return n;
}

// EAX's flag bytes from the value's bits 31-28: N, Z, C (inverted), V.
void flagsFromBits(IrBlock* block, u32 v, u32 g) {
  // AH takes the layout of LAHF, with N in bit 7, Z in bit 6 and the inverted carry in bit 0. The
  // carry passes through AL first, because V then overwrites AL. For 0x60000000 (Z and C) AH
  // becomes 0x40 and AL 0.
  flagged(irRI(block, X86_TEST, kSize32, v, 0x20000000), kNodeFlagsUsed);
  flagged(irD(block, X86_SETZ, kSize8, RegIdAl), kNodeReadsFlags);
  irDRI(block, X86_SHL, kSize32, RegIdEax, RegIdEax, 8);
  irDRI(block, X86_AND, kSize32, g, v, 0xC0000000);
  irDRI(block, X86_SHR, kSize32, g, g, 16);
  irDRR(block, X86_OR, kSize32, RegIdEax, RegIdEax, g);
  flagged(irRI(block, X86_TEST, kSize32, v, 0x10000000), kNodeFlagsUsed);
  flagged(irD(block, X86_SETNZ, kSize8, RegIdAl), kNodeReadsFlags);
}

// Rebuilds the status word in d from its separate places: N, Z and V from EAX, the carry through
// guestCarryToRegister, Q and GE from the thread block.
void lowerMrs(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
  u32 d = operandReg(insn, 0);
  u32 e = takeGprTemp();
  u32 x = takeXmmTemp();
  irDRI(block, X86_AND, kSize32, d, RegIdEax, 0xC000);
  irDRI(block, X86_SHL, kSize32, d, d, 16);
  guestCarryToRegister(block, e);
  // SETZ wrote just the low byte of e; the shift by 29 also pushes out what the upper bytes held.
  irDRI(block, X86_SHL, kSize32, e, e, 29);
  irDRR(block, X86_OR, kSize32, d, d, e);
  irDRI(block, X86_AND, kSize32, e, RegIdEax, 1);
  irDRI(block, X86_SHL, kSize32, e, e, 28);
  irDRR(block, X86_OR, kSize32, d, d, e);
  loadFromThreadBlock(block, e, kTbQ);
  irDRI(block, X86_SHL, kSize32, e, e, 27);
  irDRR(block, X86_OR, kSize32, d, d, e);
  IrNode* ge = irDM(block, X86_MOVD, kSize32, x, RegIdEbp, 0, 0, kTbGe, RegIdSegDs);
  ge->subRegs[15] = kSubWhole;
  // Takes the top bit of each GE byte: 0x0000FFFF gives 3, which goes to bits 16 and 17.
  irDR(block, X86_PMOVMSKB, kSize32, e, x);
  irDRI(block, X86_AND, kSize32, e, e, 15);
  irDRI(block, X86_SHL, kSize32, e, e, 16);
  irDRR(block, X86_OR, kSize32, d, d, e);
  irDRI(block, X86_OR, kSize32, d, d, 0x10);
}

// Bit 1 of the mask selects NZCV and Q, bit 0 the GE flags; either part can be written alone.
void lowerMsrRegister(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 mask = insn->imm0;
  u32 n = sourceReg(block, insn, 0);
  u32 g = takeGprTemp(), h = takeGprTemp();
  // With GE alone the guest's NZCV must survive the arithmetic below, so they go to EAX first;
  // with bit 1 set they are replaced and need no saving.
  if ((mask & 1) && !(mask & 2)) materializeFlags(block, s->lazyFlags, kGuestFlagNzcv, 1, 1);
  if (mask & 2) {
    flagged(irRI(block, X86_TEST, kSize32, n, 0x20000000), kNodeFlagsUsed);
    flagged(irD(block, X86_SETZ, kSize8, RegIdAl), kNodeReadsFlags);
    irDRI(block, X86_SHL, kSize32, RegIdEax, RegIdEax, 8);
    irDRI(block, X86_AND, kSize32, g, n, 0xC0000000);
    irDRI(block, X86_SHR, kSize32, g, g, 16);
    irDRR(block, X86_OR, kSize32, RegIdEax, RegIdEax, g);
    flagged(irRI(block, X86_TEST, kSize32, n, 0x10000000), kNodeFlagsUsed);
    flagged(irD(block, X86_SETNZ, kSize8, RegIdAl), kNodeReadsFlags);
    // SETNZ writes one byte, so g is cleared beforehand, and ahead of the TEST so that nothing
    // comes between the test and its reader.
    emitMovImm(block, g, 0);
    flagged(irRI(block, X86_TEST, kSize32, n, 0x08000000), kNodeFlagsUsed);
    flagged(irD(block, X86_SETNZ, kSize8, g), kNodeReadsFlags);
    storeToThreadBlock(block, kTbQ, g);
    // From here on the carry is read from AH, not from RegIdCarry.
    s->lazyFlags = kLazyCaptured;
    s->carryPending = 0;
  }
  if (mask & 1) {
    u32 x = takeXmmTemp(), y = takeXmmTemp();
    // Moves GE bits 16 to 19 into one byte each, at bits 0, 9, 18 and 27. The compare marks the
    // empty bytes and the NOT inverts that: 0x50000 becomes 0x00040001, then 0xFF00FF00, then
    // 0x00FF00FF.
    irDRI(block, X86_AND, kSize32, h, n, 0x10000);
    irDRI(block, X86_SHR, kSize32, h, h, 16);
    irDRI(block, X86_AND, kSize32, g, n, 0x20000);
    irDRI(block, X86_SHR, kSize32, g, g, 8);
    irDRR(block, X86_OR, kSize32, h, h, g);
    irDRI(block, X86_AND, kSize32, g, n, 0x40000);
    irDRR(block, X86_OR, kSize32, h, h, g);
    irDRI(block, X86_AND, kSize32, g, n, 0x80000);
    irDRI(block, X86_SHL, kSize32, g, g, 8);
    irDRR(block, X86_OR, kSize32, h, h, g);
    emitMovImm(block, g, 0);
    irDR(block, X86_MOVD, kSize32, x, g);
    irDR(block, X86_MOVD, kSize32, y, h);
    irDRR(block, X86_PCMPEQB, kSize128, x, x, y);
    irDR(block, X86_MOVD, kSize32, g, x);
    irDR(block, X86_NOT, kSize32, g, g);
    storeToThreadBlock(block, kTbGe, g);
    // The GE sequence overwrote EFLAGS.
    normalizeLazyFlagState();
  }
}

void lowerMsrImmediate(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 imm = insn->imm0, mask = insn->imm1;
  if (mask & 2) {
    // The captured EAX layout, computed at translation time. 0x100 is the inverted carry, so an
    // immediate of 0 gives 0x100 and 0xF0000000 gives 0xC001.
    u32 word = (((imm >> 29) & 1) ? 0 : 0x100) | ((imm >> 28) & 1) | (((imm >> 31) & 1) << 15) | (((imm >> 30) & 1) << 14);
    emitMovImm(block, RegIdEax, word);
    storeImmToThreadBlock(block, kTbQ, (imm >> 27) & 1);
    s->lazyFlags = kLazyCaptured;
    s->carryPending = 0;
  }
  if (mask & 1) {
    u32 ge = 0;
    for (u32 k = 0; k < 4; k++)
      if (imm & (1u << (16 + k))) ge |= 0xFFu << (8 * k);
    storeImmToThreadBlock(block, kTbGe, ge);
  }
}

}  // namespace

void lowerStatusRegister(GuestInsn* insn, IrBlock* block) {
  switch (insnOpcodeId(insn)) {
    case 39: case 40: case 1135:
      lowerMrs(insn, block);
      return;
    case 41: case 42: case 1118:
      lowerMsrRegister(insn, block);
      return;
    case 173:
      lowerMsrImmediate(insn, block);
      return;
    default:
      fatalInternalError();
  }
}

void lowerCoprocessorTransfer(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  switch (insnOpcodeId(insn)) {
    case 322: case 922:
      // The only MCR that reaches translation is the CP15 data memory
      // barrier: it orders memory like DMB.
      irOp(block, X86_MFENCE);
      return;
    case 323: case 923: case 328: case 628: case 882: case 1014: {
      if (operandCode(insn, 0) != 15) {
        loadFromThreadBlock(block, operandReg(insn, 0), kTbTls);
        return;
      }
      // MRC to APSR_nzcv: the flags come captured into AH and AL.
      u32 c = takeGprTemp(), e = takeGprTemp();
      loadFromThreadBlock(block, c, kTbTls);
      flagsFromBits(block, c, e);
      s->lazyFlags = kLazyCaptured;
      s->carryPending = 0;
      return;
    }
    default:
      fatalInternalError();
  }
}

void lowerKuserCmpxchg(GuestInsn* insn, IrBlock* block) {
  (void)insn;
  u32 t = takeGprTemp();
  u32 r0 = guestRegId(0), r1 = guestRegId(1), r2 = guestRegId(2);
  // CMPXCHG compares [r2] with EAX, stores r1 on a match and otherwise loads the memory value into
  // EAX.
  emitMovReg(block, RegIdEax, r0);
  IrNode* x = irMRR(block, X86_CMPXCHG, kSize32, r2, 0, 0, 0, RegIdSegDs, r1, RegIdEax);
  setIrDestination(x, 0, RegIdEax);
  x->prefix = kPrefixLock;
  x->flags |= kNodeKeepsDestination;
  x->memAccess |= kMemWrites;
  // Zero on success, since EAX still equals r0; on failure EAX holds the differing memory value
  // and the result is nonzero.
  irDRR(block, X86_SUB, kSize32, r0, r0, RegIdEax);
  emitMovImm(block, t, 0);
  // 0 - r0 borrows exactly when r0 is nonzero, and the guest carry is the inverse of the x86 one,
  // so C is set on success.
  flagged(irRR(block, X86_CMP, kSize32, t, r0), kNodeFlagsUsed);
}
