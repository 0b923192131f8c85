// Address, bit-field, reverse and miscellaneous instructions: ADR, SBFX,
// UBFX, BFC, BFI, REV, REV16, RBIT, REVSH, CLZ, SWP, SWPB, MOVT, PKHBT,
// PKHTB, the supervisor call, the barriers and IT.
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

// Callers run this ahead of their first host instruction that overwrites EFLAGS, such as AND, SHL
// or CMP. Guest flags that are needed and still tracked lazily would otherwise be lost.
void captureClobber(IrBlock* block, GuestInsn* insn) {
  materializeFlags(block, st()->lazyFlags, neededFlags(insn), 1, 1);
}

// Computes dst = ((src >> k) & mask) | ((src & mask) << k), which exchanges neighbouring groups of
// k bits. The shifted half goes to e before dst is first written, so dst may be src, but e must
// differ from both. With k = 8 and mask 0x00FF00FF, src 0x11223344 gives e = 0x00110033 and dst =
// 0x22004400, which combine to 0x22114433.
void swapStep(IrBlock* block, u32 e, u32 k, u32 mask, u32 src, u32 dst) {
  irDRI(block, X86_SHR, kSize32, e, src, k);
  irDRI(block, X86_AND, kSize32, e, e, mask);
  irDRI(block, X86_AND, kSize32, dst, src, mask);
  irDRI(block, X86_SHL, kSize32, dst, dst, k);
  irDRR(block, X86_OR, kSize32, dst, dst, e);
}

// An x86 rotate takes a variable count from CL only, so lowerSwap builds the count in RegIdEcx and
// passes this id to the ROR.
const u32 kCl = makeRegId(67, kRegKindGpr);

// Reads the count from the exponent of s converted to a double. A double holds each 32-bit integer
// exactly; a rounding conversion could carry 0x01FFFFFF up to the next power of two and give a
// count one too small. Zero and values with bit 31 set yield no usable exponent and are replaced
// at the end.
void lowerClz(GuestInsn* insn, IrBlock* block) {
  captureClobber(block, insn);
  u32 d = operandReg(insn, 0);
  u32 s = sourceReg(block, insn, 1);
  u32 u = takeGprTemp();
  u32 x = takeXmmTemp();
  u32 c = s;
  // PEXTRW overwrites d before the CMP below reads the input, so a shared register needs a copy.
  if (d == s) {
    c = takeGprTemp();
    emitMovReg(block, c, s);
  }
  irDRMixed(block, X86_CVTSI2SD, kSize64, x, kSize32, s);
  // Word 3 of the double holds the sign, the 11 exponent bits and the top 4 fraction bits; the
  // shift by 4 drops the fraction.
  irDRIExtract(block, X86_PEXTRW, kSize16, d, x, 3);
  irDRI(block, X86_SHR, kSize32, d, d, 4);
  // 1054 is the exponent bias 1023 plus 31, so the negated difference is 31 minus the position of
  // the highest set bit. For 0x00010000 the exponent is 1039, the difference is -15 and d becomes
  // 15.
  irDRI(block, X86_SUB, kSize32, d, d, 1054);
  irDR(block, X86_NEG, kSize32, d, d);
  // This one CMP feeds both conditional moves, so the constants loaded in between must not disturb
  // EFLAGS. Zero selects 32; less-than selects 0, because the signed conversion took an input with
  // bit 31 set as negative.
  irRI(block, X86_CMP, kSize32, c, 0)->flags |= kNodeFlagsUsed;
  emitMovImm(block, u, 32);
  emitCmov(block, X86_CMOVZ, d, u);
  emitMovImm(block, u, 0);
  emitCmov(block, X86_CMOVL, d, u);
}

void lowerSwap(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  u32 d = operandReg(insn, 0);
  u32 v = sourceReg(block, insn, 1);
  u32 a = sourceReg(block, insn, 2);
  bool byte = ((DecodeInfoTable[id].attributes & kAttrSizeMask) >> 28) == 1;
  if (byte) {
    if (d != v) emitMovReg(block, d, v);
    // d carries the new value into the exchange and the old memory byte out of it, which is why v
    // is copied to d first.
    IrNode* x = irDMR(block, X86_XCHG, kSize8, a, 0, 0, 0, RegIdSegDs, d, d);
    x->prefix = kPrefixLock;
    extendRegister(block, (DecodeInfoTable[id].attributes & kAttrSigned) != 0, d, d, kSize8);
    return;
  }
  // Only the word form captures flags, because its AND, SHL and ROR overwrite EFLAGS while XCHG
  // does not.
  captureClobber(block, insn);
  if (d != v) emitMovReg(block, d, v);
  IrNode* x = irDMR(block, X86_XCHG, kSize32, a, 0, 0, 0, RegIdSegDs, d, d);
  x->prefix = kPrefixLock;
  irDRI(block, X86_AND, kSize32, RegIdEcx, a, 3);
  irDRI(block, X86_SHL, kSize32, RegIdEcx, RegIdEcx, 3);
  irDRR(block, X86_ROR, kSize32, d, d, kCl);
}

void lowerPack(GuestInsn* insn, IrBlock* block) {
  captureClobber(block, insn);
  u32 d = operandReg(insn, 0);
  u32 n = sourceReg(block, insn, 1);
  u32 m = sourceReg(block, insn, 2);
  u32 type = (insn->operands[3].flags & kOperandShift) ? insn->operands[3].shiftType : (u32)kGuestShiftLsl;
  bool tb = insn->imm1 == 1;
  u32 t = takeGprTemp();
  // The shifted operand goes to t before d is written, so d may be the same register as m.
  emitImmediateShift(block, type, m, insn->imm0, t);
  emitMovReg(block, d, n);
  // The two masks are complementary, so the XOR below merges the halves like an OR. With n =
  // 0x11112222 and shifted operand 0x33334444, the result is 0x11114444 when tb is set and
  // 0x33332222 otherwise.
  irDRI(block, X86_AND, kSize32, d, d, tb ? 0xFFFF0000u : 0x0000FFFFu);
  irDRI(block, X86_AND, kSize32, t, t, tb ? 0x0000FFFFu : 0xFFFF0000u);
  irDRR(block, X86_XOR, kSize32, d, d, t);
}

IrNode* exitJump(IrBlock* block, void (*stub)()) {
  IrNode* j = irI(block, X86_JMP, helperCodeAddress(stub));
  j->flags |= kNodeFixedBranch | kNodeRelocate;
  return j;
}

}  // namespace

// Keeps bits lsb to msb of value in place and clears the rest. It needs lsb <= msb <= 31, or a
// shift count leaves the range of a u32. For all ones, msb 15 and lsb 8, the steps give
// 0xFFFF0000, 0xFF and 0xFF00.
u32 bitFieldMask(u32 value, u32 msb, u32 lsb) { return ((value << (31 - msb)) >> (31 - msb + lsb)) << lsb; }

void lowerAdr(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  u32 d = operandReg(insn, 0);
  // The base is the PC value rounded down to a word, so the whole address is a constant at
  // translation time: a PC value of 0x8006 with offset 8 gives 0x800C.
  u32 base = pcValueOf(insn) & ~3u;
  u32 value = (id == 151 || id == 1104) ? base - insn->imm0 : base + insn->imm0;
  emitMovImm(block, d, value);
}

void lowerBitfield(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 d = operandReg(insn, 0);
  switch (id) {
    case 186: case 1108:
    case 189: case 1113: {
      u32 n = sourceReg(block, insn, 1);
      u32 lsb = insn->imm0;
      // Here imm1 is the field width minus one: lsb 8 and imm1 7 select bits 8 to 15. A field
      // running past the register is cut at bit 31.
      u32 msb = lsb + insn->imm1;
      if (msb > 31) msb = 31;
      materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
      if (id == 186 || id == 1108)
        lowerSignedBitfieldExtract(block, d, n, msb, lsb);
      else
        lowerUnsignedBitfieldExtract(block, d, n, msb, lsb);
      return;
    }
    case 187: case 1109:
    case 188: case 1110: {
      u32 msb = insn->imm0, lsb = insn->imm1;
      // In this group imm0 and imm1 are the msb and lsb themselves. Raising msb to lsb keeps the
      // shift counts in bitFieldMask valid and leaves a one-bit field.
      if (msb < lsb) msb = lsb;
      captureClobber(block, insn);
      bool bfi = id == 188 || id == 1110;
      u32 t = 0, n = 0;
      if (bfi) {
        // The source is the last register among operands 1 to 5, since it does not sit at one
        // fixed index; index 1 is the fallback.
        u32 last = 1;
        for (u32 i = 1; i < 6; i++)
          if (insn->operands[i].flags & kOperandRegister) last = i;
        n = sourceReg(block, insn, last);
        t = takeGprTemp();
        // The AND below clears the field in d, so a source that is also d must be copied first.
        // With d = n = 0x12345678, msb 15 and lsb 8, d becomes 0x12340078, t goes from 0x78 to
        // 0x7800, and the XOR gives 0x12347878.
        if (n == d) emitMovReg(block, t, d);
      }
      irDRI(block, X86_AND, kSize32, d, d, ~bitFieldMask(0xFFFFFFFF, msb, lsb));
      if (bfi) {
        irDRI(block, X86_AND, kSize32, t, n == d ? t : n, bitFieldMask(0xFFFFFFFF, msb - lsb, 0));
        irDRI(block, X86_SHL, kSize32, t, t, lsb);
        irDRR(block, X86_XOR, kSize32, d, d, t);
      }
      return;
    }
    default:
      fatalInternalError();
  }
}

void lowerReverse(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  captureClobber(block, insn);
  u32 d = operandReg(insn, 0);
  u32 m = sourceReg(block, insn, 1);
  u32 e = takeGprTemp();
  switch (id) {
    case 277: case 766: case 1283:
      irDR(block, X86_BSWAP, kSize32, d, m);
      return;
    case 289: case 768: case 1286:
      irDR(block, X86_BSWAP, kSize32, d, m);
      // BSWAP leaves the swapped low halfword in the top half, so it is shifted down before the
      // sign extension: 0x00003480 becomes 0x80340000, then 0x8034, then 0xFFFF8034.
      irDRI(block, X86_SHR, kSize32, d, d, 16);
      irDRMixed(block, X86_MOVSX, kSize32, d, kSize16, d);
      return;
    case 280: case 767: case 1284:
      swapStep(block, e, 8, 0x00FF00FF, m, d);
      return;
    case 286: case 1285:
      // BSWAP reverses the byte order and the three steps reverse the bits within each byte. An
      // input of 1 goes through 0x01000000, 0x02000000 and 0x08000000 to 0x80000000.
      irDR(block, X86_BSWAP, kSize32, d, m);
      swapStep(block, e, 1, 0x55555555, d, d);
      swapStep(block, e, 2, 0x33333333, d, d);
      swapStep(block, e, 4, 0x0F0F0F0F, d, d);
      return;
    default:
      fatalInternalError();
  }
}

void lowerMiscellaneous(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  switch (id) {
    case 44: case 1288:
      lowerClz(insn, block);
      return;
    case 62: case 63:
      lowerSwap(insn, block);
      return;
    case 175: case 1105: {
      captureClobber(block, insn);
      u32 d = operandReg(insn, 0);
      // The upper half must be zero before the XOR can insert the immediate: 0x12345678 with
      // 0xABCD gives 0xABCD5678.
      irDRI(block, X86_AND, kSize32, d, d, 0x0000FFFF);
      irDRI(block, X86_XOR, kSize32, d, d, insn->imm0 << 16);
      return;
    }
    case 268: case 842:
      lowerPack(insn, block);
      return;
    case 320: case 781:
      lowerSupervisorCall(insn, block);
      return;
    case 623: case 624: case 1130: case 1131:
      irOp(block, X86_MFENCE);
      return;
    case 756:
      return;
    default:
      fatalInternalError();
  }
}

IrNode* lowerSupervisorCall(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 address = guestInsnAddress(insn);
  bool thumb = isThumbUnit() != 0;
  u32 imm = insn->imm0;
  closeBlock(block);
  block->serviceExitBlock = 1;
  // ARM Linux keeps N, Z, C and V across a system call, and the service
  // stubs save no register: the flags go into the flag word here.
  materializeFlags(block, s->lazyFlags, kGuestFlagNzcv, 1, 1);
  // The flag word is taken from EAX, so this store has to follow the capture directly, before EAX
  // is reused.
  storeToThreadBlock(block, kTbFlags, RegIdEax);
  u32 low = imm & 0xF;
  bool known = imm == 0 || low == 9 || low == 10 || low == 12 || low == 13 || low == 14 || low == 15;
  // An immediate that is no service of its own is executed again by the
  // interpreter: the run loop continues at the SVC itself.
  u32 resume = known ? (thumb ? (address + 2) | 1 : address + 4) : (thumb ? (address | 1) : address);
  storeImmToThreadBlock(block, tbGuestReg(15), resume);
  storeToThreadBlock(block, tbGuestReg(13), guestRegId(13));
  storeImmToThreadBlock(block, kTbGuestSpSaved, 1);
  emitSwitchToHostMxcsr(block);
  IrNode* j;
  void (*stub)() = nullptr;
  switch (low) {
    case 9: stub = exitForXaCall; break;
    case 10: stub = exitGuestReturned; break;
    case 12: stub = exitForSlCall; break;
    case 13: stub = exitForJavaVmCall; break;
    case 15: stub = exitForJniEnvCall; break;
    default: break;
  }
  if (imm == 0) {
    storeToThreadBlock(block, kTbExitValue, guestRegId(7));
    j = exitJump(block, exitForSyscall);
  } else if (stub) {
    storeImmToThreadBlock(block, kTbExitValue, imm);
    j = exitJump(block, stub);
  } else if (low == 14) {
    // The index lies above the 4-bit service number, in bits 4 to 23: the ARM word 0xEF00123E
    // gives 0x123.
    u32 index = (insn->word >> 4) & 0xFFFFF;
    u32 trampoline = rtTrampolineForIndex(index);
    if (!trampoline) {
      storeImmToThreadBlock(block, kTbExitValue, imm);
      j = exitJump(block, exitForLibraryCall);
    } else {
      loadFromThreadBlock(block, RegIdEsp, kTbHostStack);
      storeImmToThreadBlock(block, kTbOnHostStack, 1);
      IrNode* push = irI(block, X86_PUSH, index);
      appendIrSource(push, RegIdEsp, kSize32);
      setIrDestination(push, 0, RegIdEsp);
      // Replaces the resume address stored earlier: during the call the guest PC slot names the
      // SVC itself.
      storeImmToThreadBlock(block, tbGuestReg(15), thumb ? (address | 1) : address);
      IrNode* call = irI(block, X86_CALL_NEAR, trampoline);
      call->flags |= kNodeRelocate;
      // The call node starts with only an immediate, so the registers it reads and overwrites are
      // attached by hand; a register left out would look preserved across the call.
      appendIrSource(call, RegIdEsp, kSize32);
      setIrDestination(call, 0, RegIdEdx);
      setIrDestination(call, 1, RegIdEsp);
      setIrDestination(call, 2, RegIdEax);
      for (u32 x = 1; x < 8; x++) setIrDestination(call, 2 + x, hostXmm(x));
      storeImmToThreadBlock(block, kTbOnHostStack, 0);
      // After the trampoline, execution continues at the guest's r14, reached through the indirect
      // branch lookup, not at the instruction after the SVC.
      loadFromThreadBlock(block, guestRegId(15), tbGuestReg(14));
      emitSwitchToGuestMxcsr(block);
      loadFromThreadBlock(block, guestRegId(13), tbGuestReg(13));
      storeImmToThreadBlock(block, kTbGuestSpSaved, 0);
      loadFromThreadBlock(block, RegIdEax, kTbFlags);
      emitGuestMxcsrReload(block);
      j = irI(block, X86_JMP, helperCodeAddress(lookupIndirectBranch));
      j->flags |= kNodeFixedBranch | kNodeRelocate;
    }
  } else {
    // Any other immediate leaves as the interpreter does (reason imm & 0xF,
    // exit value imm, which is no Linux system call).
    j = exitJump(block, exitToRedispatch);
  }
  // The flags are already in the flag word, so the lazy state is reset before the block's end
  // state is recorded.
  s->lazyFlags = kLazyCaptured;
  s->carryPending = 0;
  recordBlockEndState(block);
  return j;
}
