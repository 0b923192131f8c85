// VFP lowering: the dispatcher of DecodeClass 30, the register moves and
// transfers, and the two FPSCR transfers VMSR and VMRS.
#include "xlate/isel/lower_vfp_internal.h"

using namespace vfp_lowering;

// Members in the other VFP files.
void lowerVfpArithmetic(GuestInsn* insn, IrBlock** block);
void lowerVfpMultiplyAccumulate(GuestInsn* insn, IrBlock** block);
void lowerVfpVabs(GuestInsn* insn, IrBlock** block);
void lowerVfpVneg(GuestInsn* insn, IrBlock** block);
void lowerVfpVsqrt(GuestInsn* insn, IrBlock** block);
void lowerVfpVcmp(GuestInsn* insn, IrBlock** block);
void lowerVfpVcmpToApsr(GuestInsn* insn, GuestInsn* next, IrBlock** block);
void lowerVfpVcvtToInteger(GuestInsn* insn, IrBlock** block);
void lowerVfpVcvtFromInteger(GuestInsn* insn, IrBlock** block);
void lowerVfpVcvtPrecision(GuestInsn* insn, IrBlock** block);
void lowerVfpVcvtFixed(GuestInsn* insn, IrBlock** block);
void lowerVfpVcvtHalf(GuestInsn* insn, IrBlock** block);

namespace {

VM_INLINE u32 idIs(u32 id, u32 arm, u32 thumb) { return id == arm || id == thumb; }

void lowerVfpVmovSinglesFromCore(GuestInsn* insn, IrBlock* b) {
  u32 sm = insnReg(insn, 0), rt = insnReg(insn, 1), rt2 = insnReg(insn, 2);
  irDRV(b, X86_MOVD, kSize32, sm, rt);
  irDRV(b, X86_MOVD, kSize32, sm + kRegIdStep, rt2);
  // The operands name just the first single of the pair, so the class of the second is recorded
  // here.
  setRegisterClass(state()->registerState, regIdNumber(sm) + 1, kRegisterClassVector);
}

void lowerVfpVmovCoreFromSingles(GuestInsn* insn, IrBlock* b) {
  u32 rt = insnReg(insn, 0), rt2 = insnReg(insn, 1), sm = insnReg(insn, 2);
  irDRV(b, X86_MOVD, kSize32, rt, sm);
  irDRV(b, X86_MOVD, kSize32, rt2, sm + kRegIdStep);
  setRegisterClass(state()->registerState, regIdNumber(sm) + 1, kRegisterClassVector);
}

// imm0 is the low word, or the whole value of a single, and imm1 the high word. The constant goes
// to each register of a short vector; a scalar destination ends the loop after one pass.
void lowerVfpVmovImmediate(GuestInsn* insn, IrBlock* b) {
  TranslatorThreadState* s = state();
  bool dp = isDouble(insn);
  u32 d = insnReg(insn, 0);
  u32 scalarDest = isVfpScalarDest(insn, s);
  u32 g = newGpr();
  // The number of copies is fixed at translation time from the current length and stride, so the
  // code depends on that state staying the same.
  setVectorStateCheck();
  setFpUsed();
  for (u32 i = 0; i < s->vfpLength; i++) {
    if (!dp) {
      irDI(b, X86_MOV, kSize32, g, insn->imm0);
      irDRV(b, X86_MOVD, kSize32, d, g);
    } else if (insn->imm0 == insn->imm1) {
      u32 x = newXmm();
      if (insn->imm0 == 0 || insn->imm0 == 0xFFFFFFFFu) {
        // The old value of d drops out: PXOR or PCMPEQD of a register with itself gives zeros or
        // ones whatever it held.
        irDRV(b, X86_MOVQ, kSize64, x, d);
        irDRRV(b, insn->imm0 ? X86_PCMPEQD : X86_PXOR, kSize128, x, x, x);
      } else {
        u32 g2 = newGpr();
        irDI(b, X86_MOV, kSize32, g2, insn->imm0);
        irDRV(b, X86_MOVD, kSize32, x, g2);
        // 0xF0 copies the low word into the second word, so MOVQ delivers both equal halves.
        irDRIV(b, X86_PSHUFD, kSize128, x, x, 0xF0);
      }
      irDRV(b, X86_MOVQ, kSize64, d, x);
    } else {
      // The two words put together in registers (a 64-bit load of two
      // words just stored would wait for the stores).
      u32 lo = newGpr(), hi = newGpr(), x = newXmm(), y = newXmm();
      irDI(b, X86_MOV, kSize32, lo, insn->imm0);
      irDI(b, X86_MOV, kSize32, hi, insn->imm1);
      irDR(b, X86_MOVD, kSize32, x, lo);
      irDR(b, X86_MOVD, kSize32, y, hi);
      irDRR(b, X86_PUNPCKLDQ, kSize128, x, x, y);
      irDRV(b, X86_MOVQ, kSize64, d, x);
    }
    if (scalarDest) break;
    d = vfpBankStep(d, s->vfpStride);
  }
}

void lowerVfpVmovRegister(GuestInsn* insn, IrBlock* b) {
  TranslatorThreadState* s = state();
  bool dp = isDouble(insn);
  u32 d = insnReg(insn, 0), m = insnReg(insn, 1);
  u32 scalarDest = isVfpScalarDest(insn, s);
  // A scalar source is copied to each register of a vector destination; otherwise both step
  // together through their banks.
  u32 scalarM = isVfpScalarOperand(insn, 1);
  setVectorStateCheck();
  setFpUsed();
  for (u32 i = 0; i < s->vfpLength; i++) {
    irDRV(b, dp ? X86_MOVQ : X86_MOVD, dp ? kSize64 : kSize32, d, m);
    if (scalarDest) break;
    d = vfpBankStep(d, s->vfpStride);
    if (!scalarM) m = vfpBankStep(m, s->vfpStride);
  }
}

// Element size and index of VMOV to or from a D-register scalar, from the
// instruction word.
void scalarElement(u32 w, u32* bytes, u32* index) {
  // Bit 22 has to be tested first, because for bytes bit 5 is part of the index. A byte access
  // with bits 21 and 6 set and bit 5 clear has index 1 * 4 + 2 = 6.
  if (w & (1u << 22)) {
    *bytes = 1;
    *index = ((w >> 21) & 1) * 4 + ((w >> 5) & 3);
  } else if (w & (1u << 5)) {
    *bytes = 2;
    *index = ((w >> 21) & 1) * 2 + ((w >> 6) & 1);
  } else {
    *bytes = 4;
    *index = (w >> 21) & 1;
  }
}

void lowerVfpVmovToScalar(GuestInsn* insn, IrBlock* b) {
  u32 d = insnReg(insn, 0), rt = insnReg(insn, 1);
  u32 bytes, index;
  scalarElement(insn->word, &bytes, &index);
  setFpUsed();
  // PINSRW replaces one halfword and keeps the rest; bytes and words go through the register's
  // home in memory.
  if (bytes == 2) {
    irDRRIMixed(b, X86_PINSRW, kSize64, d, d, kSize16, rt, index);
    return;
  }
  // The whole register is stored before the element overwrites its part, so the reload brings back
  // the other bytes unchanged.
  storeField(b, X86_MOVQ, kSize64, homeOf(d), d);
  storeField(b, X86_MOV, bytes == 1 ? kSize8 : kSize32, homeOf(d) + index * bytes, rt);
  loadVectorHome(b, d, kSize64);
}

void lowerVfpVmovFromScalar(GuestInsn* insn, IrBlock* b) {
  u32 rt = insnReg(insn, 0), d = insnReg(insn, 1);
  u32 bytes, index;
  scalarElement(insn->word, &bytes, &index);
  bool isUnsigned = (insn->word >> 23) & 1;
  setFpUsed();
  if (bytes == 4 && index == 0 && (homeOf(d) & 15) == (VFP_CPU(d) & 15)) {
    irDRV(b, X86_MOVD, kSize32, rt, d);
    return;
  }
  // PEXTRW zero-extends, so signed halfwords take the memory path, where MOVSX does the widening.
  if (bytes == 2 && isUnsigned) {
    irDRIExtract(b, X86_PEXTRW, kSize16, rt, d, index);
    return;
  }
  storeField(b, X86_MOVQ, kSize64, homeOf(d), d);
  u32 at = homeOf(d) + index * bytes;
  if (bytes == 4)
    loadField(b, X86_MOV, kSize32, rt, at);
  else
    loadFieldWidth(b, isUnsigned ? X86_MOVZX : X86_MOVSX, rt, bytes == 1 ? kSize8 : kSize16, at);
}

void lowerVfpMove(GuestInsn* insn, IrBlock* b) {
  u32 id = insnOpcodeId(insn);
  if (idIs(id, 338, 857)) return lowerVfpVmovSinglesFromCore(insn, b);
  if (idIs(id, 339, 858)) return lowerVfpVmovCoreFromSingles(insn, b);
  if (idIs(id, 340, 859)) {  // Dm <- Rt2:Rt
    u32 dm = insnReg(insn, 0), rt = insnReg(insn, 1), rt2 = insnReg(insn, 2);
    u32 t1 = newXmm(), t2 = newXmm();
    // The two words are joined in temporaries, rt2 moved up four bytes and ORed with rt, so dm is
    // written by a single MOVQ.
    irDRV(b, X86_MOVD, kSize32, t1, rt2);
    irDRIV(b, X86_PSLLDQ, kSize128, t1, t1, 4);
    irDRV(b, X86_MOVD, kSize32, t2, rt);
    irDRRV(b, X86_POR, kSize128, t2, t2, t1);
    irDRV(b, X86_MOVQ, kSize64, dm, t2);
    return;
  }
  if (idIs(id, 341, 860)) {  // Rt, Rt2 <- Dm
    u32 rt = insnReg(insn, 0), rt2 = insnReg(insn, 1), dm = insnReg(insn, 2);
    u32 t = newXmm();
    // MOVD reads only the low word, so the high word is brought down in a copy, which leaves dm
    // intact.
    irDRV(b, X86_MOVQ, kSize64, t, dm);
    irDRIV(b, X86_PSRLDQ, kSize128, t, t, 4);
    irDRV(b, X86_MOVD, kSize32, rt, dm);
    irDRV(b, X86_MOVD, kSize32, rt2, t);
    return;
  }
  if (idIs(id, 395, 915) || idIs(id, 396, 916)) {
    setFpUsed();
    irDRV(b, X86_MOVD, kSize32, insnReg(insn, 0), insnReg(insn, 1));
    return;
  }
  if (idIs(id, 379, 900)) return lowerVfpVmovRegister(insn, b);
  if (idIs(id, 378, 899)) return lowerVfpVmovImmediate(insn, b);
  if (idIs(id, 398, 920)) return lowerVfpVmovToScalar(insn, b);
  if (idIs(id, 401, 921)) return lowerVfpVmovFromScalar(insn, b);
  fatalInternalError();
}

// VMSR FPSCR, Rt: the MXCSR image of the FPSCR's rounding mode, FZ and
// cumulative flags, with every exception kept masked whatever the enable
// bits say (as the interpreter keeps them: ARMv7 cores without traps), then
// the other pieces (IDC also as fpIdc).
void lowerVfpVmsr(GuestInsn* insn, IrBlock* b) {
  u32 rt = insnReg(insn, 0);
  u32 t0 = newGpr(), t1 = newGpr(), t2 = newGpr();
  irDRI(b, X86_AND, kSize32, t0, rt, 0x01000000);  // FZ -> flush-to-zero and denormals-are-zero
  // Bit 24 goes to bit 15 (0x8000) with the first shift and to bit 6 (0x40) with the second.
  irDRI(b, X86_SHR, kSize32, t0, t0, 9);
  irDRI(b, X86_SHR, kSize32, t1, t0, 9);
  irDRR(b, X86_OR, kSize32, t0, t0, t1);
  // The two bits change places because the encodings of rounding up and down are swapped: ARM 01,
  // towards plus infinity, is 0x00400000 and becomes 0x4000, the x86 10.
  irDRI(b, X86_AND, kSize32, t1, rt, 0x00800000);  // RMode bits 23, 22 -> RC bits 13, 14
  irDRI(b, X86_AND, kSize32, t2, rt, 0x00400000);
  irDRI(b, X86_SHR, kSize32, t1, t1, 1);
  irDRI(b, X86_SHL, kSize32, t2, t2, 1);
  irDRR(b, X86_OR, kSize32, t1, t1, t2);
  irDRI(b, X86_SHR, kSize32, t1, t1, 9);
  irDRR(b, X86_OR, kSize32, t0, t0, t1);
  irDRI(b, X86_OR, kSize32, t0, t0, 0x1F80);  // all exceptions masked
  irDRI(b, X86_AND, kSize32, t1, rt, 0x80);  // IDC -> DE
  irDRI(b, X86_SHR, kSize32, t1, t1, 6);
  irDRR(b, X86_OR, kSize32, t0, t0, t1);
  irDRI(b, X86_AND, kSize32, t1, rt, 0x1E);  // IXC UFC OFC DZC -> PE UE OE ZE
  irDRI(b, X86_SHL, kSize32, t1, t1, 1);
  irDRR(b, X86_OR, kSize32, t0, t0, t1);
  irDRI(b, X86_AND, kSize32, t1, rt, 1);  // IOC -> IE
  irDRR(b, X86_OR, kSize32, t0, t0, t1);
  storeField(b, X86_MOV, kSize32, VFP_CPU(mxcsrImage), t0);
  // LDMXCSR takes its value from memory and faults on reserved bits; the masks above let through
  // only bits 0 to 15.
  loadField(b, X86_LDMXCSR, kSize32, RegIdMxcsr, VFP_CPU(mxcsrImage));
  // The flags are stored as a nibble, N = 8 down to V = 1, and only when something reads the FPSCR
  // later.
  if (insn->liveAfter & kGuestFlagFpscr) {
    irDRI(b, X86_SHR, kSize32, t0, rt, 28);
    storeField(b, X86_MOV, kSize8, VFP_CPU(fpscrNzcv), t0);
  }
  struct Piece {
    u32 mask, shift, size, disp;
  };
  // Each field is stored shifted down to bit 0; VMRS applies the same shifts the other way.
  const Piece pieces[] = {
      {0x300000, 20, kSize8, VFP_CPU(fpStride)}, {0x70000, 16, kSize8, VFP_CPU(fpLen)},
      {0x8000000, 27, kSize16, VFP_CPU(qc)},     {0x4000000, 26, kSize32, VFP_CPU(fpAhp)},
      {0x2000000, 25, kSize32, VFP_CPU(fpDn)},   {0x80, 7, kSize8, VFP_CPU(fpIdc)},
  };
  for (const Piece& p : pieces) {
    irDRI(b, X86_AND, kSize32, t0, rt, p.mask);
    irDRI(b, X86_SHR, kSize32, t0, t0, p.shift);
    storeField(b, X86_MOV, p.size, p.disp, t0);
  }
}

// For a core register the FPSCR is put together in t2 from the live MXCSR and the stored fields.
// Register 15 as destination means that just NZCV go to the guest flags.
void lowerVfpVmrs(GuestInsn* insn, IrBlock* b) {
  u32 rt = insnReg(insn, 0);
  if (rt != guestCoreReg(15)) {
    u32 t0 = newGpr(), t1 = newGpr(), t2 = newGpr(), t3 = newGpr();
    u32 sw = newScratchWord();
    storeField(b, X86_STMXCSR, kSize32, sw, RegIdMxcsr);
    loadField(b, X86_MOV, kSize32, t3, sw);
    irDRI(b, X86_AND, kSize32, t2, t3, 0x8000);
    irDRI(b, X86_SHL, kSize32, t2, t2, 9);
    struct Bit {
      u32 mask, cls, shift;
    };
    // Undoes the mapping of VMSR: RC bit 14 goes to bit 22 and bit 13 to bit 23, the flags in 0x3C
    // move down by one, and IE stays in bit 0. A cls of 0 means no shift.
    const Bit bits[] = {{0x4000, X86_SHL, 8}, {0x2000, X86_SHL, 10}, {0x3C, X86_SHR, 1}, {1, 0, 0}};
    for (const Bit& x : bits) {
      irDRI(b, X86_AND, kSize32, t0, t3, x.mask);
      if (x.cls) irDRI(b, x.cls, kSize32, t0, t0, x.shift);
      irDRR(b, X86_OR, kSize32, t2, t2, t0);
    }
    // IDC: DE counts only under FZ (without it DE may come from translated
    // arithmetic on a denormal operand); else the bit as last written.
    irDRI(b, X86_SHR, kSize32, t0, t3, 14);
    // The shift by 14 lays bit 15 (FZ) over bit 1 (DE), so the AND keeps DE only with FZ set:
    // 0x8002 gives 2, and the shift by 6 makes it 0x80.
    irDRR(b, X86_AND, kSize32, t0, t0, t3);
    irDRI(b, X86_AND, kSize32, t0, t0, 2);
    irDRI(b, X86_SHL, kSize32, t0, t0, 6);
    irDRR(b, X86_OR, kSize32, t2, t2, t0);
    struct Field {
      u32 disp, access, shift;
    };
    const Field fields[] = {{VFP_CPU(fpStride), kSize8, 20},
                            {VFP_CPU(fpLen), kSize8, 16},
                            {VFP_CPU(fpscrNzcv), kSize8, 28},
                            {VFP_CPU(fpIdc), kSize8, 7}};
    for (const Field& f : fields) {
      loadFieldWidth(b, X86_MOVZX, t0, f.access, f.disp);
      irDRI(b, X86_SHL, kSize32, t0, t0, f.shift);
      irDRR(b, X86_OR, kSize32, t2, t2, t0);
    }
    // A nonzero value anywhere in the 16-bit field counts as QC, so it is reduced to 0 or 1 before
    // the shift.
    loadFieldWidth(b, X86_MOVZX, t0, kSize16, VFP_CPU(qc));
    irRI(b, X86_CMP, kSize32, t0, 0)->flags |= kNodeFlagsUsed;
    // MOV leaves EFLAGS alone, so these two can stand between the CMP and the CMOVNZ; clearing t0
    // with XOR would break the test.
    irDI(b, X86_MOV, kSize32, t0, 0);
    irDI(b, X86_MOV, kSize32, t1, 1);
    irDRR(b, X86_CMOVNZ, kSize32, t0, t1, t0)->flags |= kNodeReadsFlags | kNodeKeepsDestination;
    irDRI(b, X86_SHL, kSize32, t0, t0, 27);
    irDRR(b, X86_OR, kSize32, t2, t2, t0);
    const Field flags[] = {{VFP_CPU(fpAhp), kSize8, 26}, {VFP_CPU(fpDn), kSize8, 25}};
    for (const Field& f : flags) {
      loadFieldWidth(b, X86_MOVZX, t0, f.access, f.disp);
      irDRI(b, X86_SHL, kSize32, t0, t0, f.shift);
      irDRR(b, X86_OR, kSize32, t2, t2, t0);
    }
    irDR(b, X86_MOV, kSize32, rt, t2);
    return;
  }
  // VMRS APSR_nzcv, FPSCR: the guest flag word in EAX.
  u32 live = insn->liveAfter & kGuestFlagNzcv;
  if (!live) return;
  u32 t0 = newGpr(), t1 = newGpr(), t2 = newGpr();
  (void)t1;
  loadFieldWidth(b, X86_MOVZX, t0, kSize8, VFP_CPU(fpscrNzcv));
  if (live & (kGuestFlagN | kGuestFlagZ | kGuestFlagC)) {
    // The nibble holds N, Z, C, V as 8, 4, 2, 1. The inverted carry goes through AL into AH bit 0,
    // and N and Z land in AH bits 7 and 6. For 6 (Z and C) AH becomes 0x40.
    irRI(b, X86_TEST, kSize32, t0, 2)->flags |= kNodeFlagsUsed;
    irD(b, X86_SETZ, kSize8, RegIdAl)->flags |= kNodeReadsFlags;
    irDRI(b, X86_SHL, kSize32, RegIdEax, RegIdEax, 8);
    irDRI(b, X86_AND, kSize32, t2, t0, 0xC);
    irDRI(b, X86_SHL, kSize32, t2, t2, 12);
    irDRR(b, X86_OR, kSize32, RegIdEax, RegIdEax, t2);
  }
  // V is written last, because the shift above moves AL into AH.
  if (live & kGuestFlagV) {
    irRI(b, X86_TEST, kSize32, t0, 1)->flags |= kNodeFlagsUsed;
    irD(b, X86_SETNZ, kSize8, RegIdAl)->flags |= kNodeReadsFlags;
  }
}

}  // namespace

// Returns the last instruction it has consumed, which is insn itself or the VMRS merged with the
// compare before it; the caller has to go on after that one.
GuestInsn* lowerVfp(GuestInsn* insn, IrBlock** block) {
  u32 id = insnOpcodeId(insn);
  IrBlock* b = *block;
  if (hasOpcodeProperty(id, kPropVfpLoadMultiple)) {
    lowerVfpLoadMultiple(insn, b);
  } else if (hasOpcodeProperty(id, kPropVfpStoreMultiple)) {
    lowerVfpStoreMultiple(insn, b);
  } else if (hasOpcodeProperty(id, kPropVldr)) {
    lowerVfpLoad(insn, b);
  } else if (hasOpcodeProperty(id, kPropVstr)) {
    lowerVfpStore(insn, b);
  } else if (hasOpcodeProperty(id, kPropVmsrVmrs)) {
    if (!idIs(id, 397, 918) && !idIs(id, 400, 917)) fatalInternalError();
    // The shifts and ORs of both transfers overwrite EFLAGS, so the guest flags are captured
    // first.
    captureFlags(b, insn);
    setFpUsed();  // the MXCSR
    if (idIs(id, 397, 918))
      lowerVfpVmsr(insn, b);
    else
      lowerVfpVmrs(insn, b);
  } else if (hasOpcodeProperty(id, kPropVfpMove)) {
    lowerVfpMove(insn, b);
  } else if (hasOpcodeProperty(id, kPropVfpArithmetic)) {
    lowerVfpArithmetic(insn, block);
  } else if (hasOpcodeProperty(id, kPropVfpMultiplyAccumulate)) {
    lowerVfpMultiplyAccumulate(insn, block);
  } else if (hasOpcodeProperty(id, kPropVfpUnary)) {
    if (idIs(id, 380, 901))
      lowerVfpVabs(insn, block);
    else if (idIs(id, 381, 902))
      lowerVfpVneg(insn, block);
    else if (idIs(id, 382, 903))
      lowerVfpVsqrt(insn, block);
    else
      fatalInternalError();
  } else if (hasOpcodeProperty(id, kPropVfpCompare)) {
    TranslatorThreadState* s = state();
    if (insn != s->loweredLast) {
      GuestInsn* next = insnOfLink(insn->link.next);
      u32 nid = insnOpcodeId(next);
      // A compare followed by VMRS to the guest flags (register 15) is lowered as a pair, and next
      // is returned so that the VMRS is not lowered again.
      if (idIs(nid, 400, 917) && operandReg(next->operands[0].reg) == guestCoreReg(15)) {
        lowerVfpVcmpToApsr(insn, next, block);
        return next;
      }
    }
    lowerVfpVcmp(insn, block);
  } else if (hasOpcodeProperty(id, kPropVfpConvert)) {
    if (idIs(id, 383, 904) || idIs(id, 384, 905))
      lowerVfpVcvtHalf(insn, block);
    else if (idIs(id, 389, 910) || idIs(id, 390, 911))
      lowerVfpVcvtPrecision(insn, block);
    else if (idIs(id, 391, 912))
      lowerVfpVcvtFixed(insn, block);
    else if (idIs(id, 392, 913) && (insn->imm0 & 4))
      lowerVfpVcvtToInteger(insn, block);
    else if (idIs(id, 392, 913))
      lowerVfpVcvtFromInteger(insn, block);
    else
      fatalInternalError();
  } else {
    fatalInternalError();
  }
  return insn;
}

// Writes the guest state that lives in host registers back to memory before leaving: the flag word
// from EAX, r13 from ESP at 13 * 4 = 52 bytes into r, and guestPc as r15. The stores must precede
// the jump, since nothing after it runs.
void lowerVectorStateCheckExit(IrBlock* b, u32 guestPc) {
  storeField(b, X86_MOV, kSize32, VFP_CPU(flags), RegIdEax);
  storeField(b, X86_MOV, kSize32, VFP_CPU(r) + 13 * 4, RegIdEsp);
  storeFieldImm(b, kSize32, AREA_OFF(guestSpSaved), 1);
  storeFieldImm(b, kSize32, VFP_CPU(r) + 15 * 4, guestPc);
  IrNode* j = irI(b, X86_JMP, helperAddress((u32)(uptr)&exitToRedispatch));
  // The displacement of the jump depends on where the code is finally placed, hence kNodeRelocate.
  j->flags |= kNodeFixedBranch | kNodeRelocate;
}
