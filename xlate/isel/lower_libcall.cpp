// Calls of recognised library routines, lowered in place: the string and
// memory routines as calls of the helper segment's own copies on the host
// stack, the rest (division, soft-float arithmetic, compares and
// conversions, 64-bit shifts, square roots, sine and cosine, the old
// atomics, the thread pointer) as inline x86 code on r0-r3.
#include "xlate/isel/isel.h"
#include "runtime/rtlibc.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

IrNode* flagged(IrNode* n, u32 f) {
  n->flags |= f;
  return n;
}

IrNode* cmov(IrBlock* block, u32 cls, u32 dst, u32 src) {
  return flagged(irDRR(block, cls, kSize32, dst, src, dst), kNodeReadsFlags | kNodeKeepsDestination);
}

u32 r(u32 n) { return guestRegId(n); }

IrBlock* guardSoftFloat(GuestInsn* insn, IrBlock* block, u32 slot);

// The return address a call (not a tail branch) leaves in r14.
void writeReturnAddress(GuestInsn* insn, IrBlock* block) {
  if (insn->kind0 >= 0x70000000) return;
  u32 ret = guestInsnAddress(insn) + insnLength(insn);
  emitMovImm(block, r(14), insnOpcodeId(insn) == 671 ? (ret | 1) : ret);
}

// The slots whose inline code tests its operands first (guardOperands): they
// write r14 after the tests and in the call of the guest routine, so that on
// the inline path r14 is not live at those exits and its write is dead when
// the next call writes it again.
bool slotHasGuards(u32 slot) { return (slot >= 16 && slot <= 27) || slot == 52 || slot == 53 || slot == 58 || slot == 59; }

u32 needOf(GuestInsn* insn) { return neededFlags(insn) & kGuestFlagNzcv; }

u32 captureForClobber(IrBlock* block, GuestInsn* insn, u32 clobber = 1) {
  u32 need = needOf(insn);
  materializeFlags(block, st()->lazyFlags, need, clobber, 1);
  return need;
}

// Pack x <- (lo, hi) (two MOVD and an unpack, a short chain to the
// operation); unpack x -> (lo, hi).
void packInto(IrBlock* block, u32 x, u32 lo, u32 hi) {
  u32 y = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, y, hi);
  irDR(block, X86_MOVD, kSize32, x, lo);
  irDRR(block, X86_PUNPCKLDQ, kSize128, x, x, y);
}

u32 pack(IrBlock* block, u32 lo, u32 hi) {
  u32 x = takeXmmTemp();
  packInto(block, x, lo, hi);
  return x;
}

void unpack(IrBlock* block, u32 x, u32 lo, u32 hi) {
  irDR(block, X86_MOVD, kSize32, lo, x);
  irDRI(block, X86_PSRLDQ, kSize128, x, x, 4);
  irDR(block, X86_MOVD, kSize32, hi, x);
}

// Double results stay whole in XMM temporaries of their own (the last
// four temporary numbers, taken in turn) for the later replaced calls of
// the same block that read them as double operands, from r0-r1 or from the
// registers that plain moves copied their words to: packing the two words
// again would put two register moves each way on the operations'
// dependence chain. The words go to r0-r1 as well. A kept value ends where
// a node writes its temporary or any host XMM register (a call), or where
// its words are overwritten; it is known only up to the block's last node
// (softFloatCursor), so a new block keeps nothing.
enum : u32 { kKeptDoubles = 4, kKeptFirstTemp = 12, kKeptHighShift = 16 };

u32 keptXmm(u32 k) { return RegIdXmmTemp0 + kRegIdStep * (kKeptFirstTemp + k); }

u32 guestCoreNumber(u32 id) {
  u32 n = regIdNumber(id) - kRegNumGuestR0;
  return regIdKind(id) == kRegKindGpr && n < 15 ? n : 32;
}

void forgetKeptDoubles(TranslatorThreadState* s) {
  s->softFloatCursor = nullptr;
  s->softFloatNextKept = 0;
  for (u32 k = 0; k < kKeptDoubles; k++) s->softFloatKept[k] = 0;
}

// Brings the kept values up to the end of BLOCK, through the nodes other
// lowerings made since the cursor.
void followKeptDoubles(IrBlock* block) {
  TranslatorThreadState* s = st();
  IrNode* cursor = s->softFloatCursor;
  IrListLink* l = block->nodes.prev;
  while (cursor && l != &block->nodes && nodeOfLink(l) != cursor) l = l->prev;
  if (!cursor || l == &block->nodes) {
    forgetKeptDoubles(s);
    return;
  }
  for (l = l->next; l != &block->nodes; l = l->next) {
    IrNode* n = nodeOfLink(l);
    u32 from = 32;
    if (n->x86Class == X86_MOV && !n->memDescriptor && !(n->flags & kNodeKeepsDestination) &&
        n->sizeCode == kSize32 && irDestinationCount(n) == 1)
      from = guestCoreNumber(n->operands[0]);
    for (u32 j = 0; j < irDestinationCount(n); j++) {
      u32 d = irDestination(n, j);
      if (regIdKind(d) == kRegKindVector) {
        if (!isVirtualRegId(d)) {
          forgetKeptDoubles(s);
          return;
        }
        for (u32 k = 0; k < kKeptDoubles; k++)
          if (d == keptXmm(k)) s->softFloatKept[k] = 0;
        continue;
      }
      u32 to = guestCoreNumber(d);
      if (to >= 15) continue;
      for (u32 k = 0; k < kKeptDoubles; k++) {
        u32 w = s->softFloatKept[k];
        u32 bits = from < 15 ? (w >> from) & (1u | 1u << kKeptHighShift) : 0;
        s->softFloatKept[k] = (w & ~(1u << to | 1u << (to + kKeptHighShift))) | bits << to;
      }
    }
  }
  s->softFloatCursor = lastNode(block);
}

// The kept slot whose value guest registers n (low word) and n + 1 hold,
// or -1.
s32 keptSlotOf(u32 n) {
  TranslatorThreadState* s = st();
  if (!s->softFloatCursor) return -1;
  for (u32 k = 0; k < kKeptDoubles; k++)
    if (((s->softFloatKept[k] >> n) & 1) && ((s->softFloatKept[k] >> (kKeptHighShift + n + 1)) & 1)) return (s32)k;
  return -1;
}

// The slot for a new result: the first operand's own (the operation
// overwrites it), else the next in turn that is not the second operand's.
u32 keptSlotForResult(s32 first, s32 second) {
  TranslatorThreadState* s = st();
  if (first >= 0) return (u32)first;
  u32 k = s->softFloatNextKept++ % kKeptDoubles;
  if ((s32)k == second) k = s->softFloatNextKept++ % kKeptDoubles;
  return k;
}

// The result in X (slot k's temporary) to r0-r1; r0, r1 and r14 (the call's
// return address) are the only guest registers the call's inline path
// writes.
void unpackKeeping(IrBlock* block, u32 k) {
  u32 x = keptXmm(k), y = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, r(0), x);
  irDRIV(block, X86_PSHUFD, kSize128, y, x, 0xE5);
  irDR(block, X86_MOVD, kSize32, r(1), y);
  TranslatorThreadState* s = st();
  u32 written = 1u | 2u | 1u << 14;
  for (u32 j = 0; j < kKeptDoubles; j++) s->softFloatKept[j] &= ~(written | written << kKeptHighShift);
  s->softFloatKept[k] = 1u | 2u << kKeptHighShift;
  s->softFloatCursor = lastNode(block);
}

// The soft-float routines round to nearest, never flush and leave the
// guest's floating-point state alone: their SSE code runs under a MXCSR of
// its own (round to nearest, no FZ/DAZ, all masked), and the unit's MXCSR,
// with the flags it has accumulated, comes back afterwards.
struct SoftFloatMxcsr {
  u32 saved;
};

u32 scratchSlot() {
  TranslatorThreadState* s = st();
  u32 slot = s->nextScratchSlot++;
  if (slot >= 8) fatalInternalError();
  return AREA_OFF(loweringScratch) + 4 * slot;
}

// A unit of fixed MXCSR runs all of its soft-float code under
// SoftFloatMxcsr already (or, under GuestMxcsr, keeps none of its flags).
SoftFloatMxcsr enterSoftFloat(IrBlock* block) {
  SoftFloatMxcsr m;
  if (st()->unitFlags & kUnitFixedSoftFloatMxcsr) {
    m.saved = 0;
    return m;
  }
  m.saved = scratchSlot();
  u32 own = scratchSlot();
  irSR(block, X86_STMXCSR, kSize32, RegIdEbp, 0, 0, m.saved, RegIdSegDs, RegIdMxcsr);
  storeImmToThreadBlock(block, own, 0x1F80);
  irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, RegIdEbp, 0, 0, own, RegIdSegDs);
  return m;
}

void leaveSoftFloat(IrBlock* block, const SoftFloatMxcsr& m) {
  if (!m.saved) return;
  irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, RegIdEbp, 0, 0, m.saved, RegIdSegDs);
}

// ---------------------------------------------------------------------------
// Helper calls (slots 0-9).

void helperCall(GuestInsn* insn, IrBlock* block, u32 slot) {
  TranslatorThreadState* s = st();
  enterHelperCall(block, insn);
  u32 xmmSaves = 0;
  if (s->unitFlags & kUnitFpUsed) {
    switch (slot) {
      case 0: case 1: case 7: case 8: xmmSaves = 7; break;
      case 4: case 6: xmmSaves = 2; break;
      case 5: xmmSaves = 1; break;
      default: break;
    }
  }
  for (u32 i = 0; i < xmmSaves; i++)
    irSR(block, X86_MOVDQA, kSize128, RegIdEbp, 0, 0, kTbXmmCallSave + 16 * i, RegIdSegDs, hostXmm(i + 1));
  switch (slot) {
    case 3: case 4:
      emitPushReg(block, r(1));
      emitPushReg(block, r(0));
      break;
    case 9:
      emitPushReg(block, r(1));
      emitPushReg(block, r(2));
      emitPushReg(block, r(0));
      break;
    default:
      emitPushReg(block, r(2));
      emitPushReg(block, r(1));
      emitPushReg(block, r(0));
      break;
  }
  void (*routine)() = nullptr;
  switch (slot) {
    case 0: case 7: routine = helperMemcpy; break;
    case 1: case 8: routine = helperMemmove; break;
    case 2: case 9: routine = helperMemset; break;
    case 3: routine = helperBzero; break;
    case 4: routine = helperStrcmp; break;
    case 5: routine = helperMemcmp; break;
    default: routine = helperStrncmp; break;
  }
  IrNode* call = emitHelperCall(block, helperCodeAddress(routine));
  if (s->unitFlags & kUnitFpUsed)
    for (u32 x = 1; x < 8; x++) setIrDestination(call, 2 + x, hostXmm(x));
  if (slot <= 2 || (slot >= 4 && slot <= 6)) emitMovReg(block, r(0), RegIdEax);
  for (u32 i = 0; i < xmmSaves; i++) {
    IrNode* n = irDM(block, X86_MOVDQA, kSize128, hostXmm(i + 1), RegIdEbp, 0, 0, kTbXmmCallSave + 16 * i, RegIdSegDs);
    n->subRegs[15] = kSubWhole;
  }
  leaveHelperCall(block, insn);
}

// ---------------------------------------------------------------------------
// Division.

void unsignedDivide(GuestInsn* insn, IrBlock* block) {
  u32 need = captureForClobber(block, insn);
  u32 saves = saveCallRegisters(block, need);
  emitMovImm(block, RegIdEdx, 0);
  emitMovReg(block, RegIdEax, r(0));
  flagged(irRI(block, X86_CMP, kSize32, r(1), 0), kNodeFlagsUsed);
  u32 t = takeGprTemp();
  emitMovImm(block, t, 0);
  cmov(block, X86_CMOVZ, RegIdEax, t);
  emitMovImm(block, t, 1);
  cmov(block, X86_CMOVZ, r(1), t);
  irDERRR(block, X86_DIV, kSize32, RegIdEdx, RegIdEax, r(1), RegIdEdx, RegIdEax);
  emitMovReg(block, r(0), RegIdEax);
  restoreCallRegisters(block, saves);
}

void unsignedDivideRemainder(GuestInsn* insn, IrBlock* block) {
  u32 need = captureForClobber(block, insn);
  u32 t = takeGprTemp();
  flagged(irRR(block, X86_CMP, kSize32, r(0), r(1)), kNodeFlagsUsed);
  IrBlock* cur = block;
  IrBlock* c = splitBlockOnCondition(&cur, insn, 2, 1, 0);
  u32 saves = saveCallRegisters(c, need);
  emitMovImm(c, RegIdEdx, 0);
  emitMovReg(c, RegIdEax, r(0));
  // Whether the divisor is 0, kept across the DIV (which leaves the flags
  // undefined).
  u32 z = takeGprTemp();
  emitMovImm(c, z, 0);
  flagged(irRI(c, X86_CMP, kSize32, r(1), 0), kNodeFlagsUsed);
  flagged(irD(c, X86_SETZ, kSize8, z), kNodeReadsFlags);
  u32 sreg = takeGprTemp();
  emitMovImm(c, sreg, 1);
  cmov(c, X86_CMOVZ, r(1), sreg);
  irDERRR(c, X86_DIV, kSize32, RegIdEdx, RegIdEax, r(1), RegIdEdx, RegIdEax);
  emitMovReg(c, r(0), RegIdEax);
  emitMovReg(c, r(1), RegIdEdx);
  flagged(irRR(c, X86_TEST, kSize32, z, z), kNodeFlagsUsed);
  cmov(c, X86_CMOVNZ, r(1), RegIdEax);
  emitMovImm(c, sreg, 1);
  flagged(irRI(c, X86_CMP, kSize32, sreg, 0), kNodeFlagsUsed);
  restoreCallRegisters(c, saves);
  emitMovReg(cur, t, r(0));
  cmov(cur, X86_CMOVB, r(1), t);
  emitMovImm(cur, t, 0);
  cmov(cur, X86_CMOVB, r(0), t);
}

void divisorGuard(IrBlock* block, u32 t) {
  emitMovImm(block, t, 1);
  flagged(irRI(block, X86_CMP, kSize32, r(0), 0x80000000), kNodeFlagsUsed);
  cmov(block, X86_CMOVNZ, t, r(1));
  flagged(irRI(block, X86_CMP, kSize32, r(1), 0xFFFFFFFF), kNodeFlagsUsed);
  cmov(block, X86_CMOVNZ, t, r(1));
  flagged(irRI(block, X86_CMP, kSize32, r(1), 0), kNodeFlagsUsed);
  emitMovImm(block, RegIdEdx, 1);
  cmov(block, X86_CMOVZ, t, RegIdEdx);
  cmov(block, X86_CMOVZ, r(0), r(1));
}

void signedDivide(GuestInsn* insn, IrBlock* block) {
  u32 need = captureForClobber(block, insn);
  u32 saves = saveCallRegisters(block, need);
  u32 t = takeGprTemp();
  divisorGuard(block, t);
  emitMovReg(block, RegIdEax, r(0));
  emitMovReg(block, RegIdEdx, RegIdEax);
  irDRI(block, X86_SAR, kSize32, RegIdEdx, RegIdEdx, 31);
  irDERRR(block, X86_IDIV, kSize32, RegIdEdx, RegIdEax, t, RegIdEdx, RegIdEax);
  emitMovReg(block, r(0), RegIdEax);
  restoreCallRegisters(block, saves);
}

void signedDivideRemainder(GuestInsn* insn, IrBlock* block) {
  u32 need = captureForClobber(block, insn);
  flagged(irRR(block, X86_CMP, kSize32, r(0), r(1)), kNodeFlagsUsed);
  IrBlock* cur = block;
  IrBlock* old = endBlockWithOpenJump(&cur, insn, 10);
  flagged(irRI(cur, X86_CMP, kSize32, r(0), 0), kNodeFlagsUsed);
  IrBlock* d = splitBlockOnCondition(&cur, insn, 13, 1, 0);
  linkOpenJump(old, d);
  u32 saves = saveCallRegisters(d, need);
  u32 s = takeGprTemp();
  divisorGuard(d, s);
  emitMovReg(d, RegIdEax, r(0));
  emitMovReg(d, RegIdEdx, RegIdEax);
  irDRI(d, X86_SAR, kSize32, RegIdEdx, RegIdEdx, 31);
  irDERRR(d, X86_IDIV, kSize32, RegIdEdx, RegIdEax, s, RegIdEdx, RegIdEax);
  emitMovReg(d, r(0), RegIdEax);
  emitMovReg(d, r(1), RegIdEdx);
  emitMovImm(d, s, 0);
  flagged(irRI(d, X86_CMP, kSize32, s, 1), kNodeFlagsUsed);
  restoreCallRegisters(d, saves);
  cmov(cur, X86_CMOVNLE, r(1), r(0));
  emitMovImm(cur, s, 0);
  cmov(cur, X86_CMOVNLE, r(0), s);
}

// ---------------------------------------------------------------------------
// Floating point.

void singleArith(GuestInsn* insn, IrBlock* block, u32 op, bool reversed) {
  captureForClobber(block, insn);
  block = guardSoftFloat(insn, block, insn->kind0 & 0xFFFF);
  u32 a = takeXmmTemp(), b = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, a, r(reversed ? 1 : 0));
  irDR(block, X86_MOVD, kSize32, b, r(reversed ? 0 : 1));
  SoftFloatMxcsr m = enterSoftFloat(block);
  irDRR(block, op, kSize32, a, a, b);
  leaveSoftFloat(block, m);
  irDR(block, X86_MOVD, kSize32, r(0), a);
}

void doubleArith(GuestInsn* insn, IrBlock* block, u32 op, bool reversed) {
  followKeptDoubles(block);
  u32 second = reversed ? 0 : 2;
  u32 first = reversed ? 2 : 0;
  s32 ka = keptSlotOf(first), kb = keptSlotOf(second);
  captureForClobber(block, insn);
  block = guardSoftFloat(insn, block, insn->kind0 & 0xFFFF);
  // Operands not kept are put together in registers: a 64-bit load of the
  // two words just stored to their homes would wait for the stores. Both
  // may be one kept value (x * x): the operation reads both before it
  // writes the first.
  u32 k = keptSlotForResult(ka, kb);
  u32 a = keptXmm(k);
  if (ka < 0) packInto(block, a, r(first), r(first + 1));
  u32 b = kb >= 0 ? keptXmm((u32)kb) : pack(block, r(second), r(second + 1));
  SoftFloatMxcsr m = enterSoftFloat(block);
  irDRR(block, op, kSize64, a, a, b);
  leaveSoftFloat(block, m);
  unpackKeeping(block, k);
}

void convert(GuestInsn* insn, IrBlock* block, u32 slot) {
  captureForClobber(block, insn);
  block = guardSoftFloat(insn, block, slot);
  u32 a = takeXmmTemp();
  SoftFloatMxcsr m;
  switch (slot) {
    case 21: {
      u32 b = takeXmmTemp();
      irDR(block, X86_MOVD, kSize32, a, r(0));
      m = enterSoftFloat(block);
      irDRMixed(block, X86_CVTSS2SD, kSize64, b, kSize32, a);
      leaveSoftFloat(block, m);
      unpack(block, b, r(0), r(1));
      return;
    }
    case 27: {
      u32 p = pack(block, r(0), r(1));
      u32 b = takeXmmTemp();
      m = enterSoftFloat(block);
      irDRMixed(block, X86_CVTSD2SS, kSize32, b, kSize64, p);
      leaveSoftFloat(block, m);
      irDR(block, X86_MOVD, kSize32, r(0), b);
      return;
    }
    case 28:
      irDRMixed(block, X86_CVTSI2SD, kSize64, a, kSize32, r(0));
      unpack(block, a, r(0), r(1));
      return;
    case 29:
      m = enterSoftFloat(block);
      irDRMixed(block, X86_CVTSI2SS, kSize32, a, kSize32, r(0));
      leaveSoftFloat(block, m);
      irDR(block, X86_MOVD, kSize32, r(0), a);
      return;
    default: {
      // 64-bit integers through the x87 unit.
      storeToThreadBlock(block, tbGuestReg(0), r(0));
      storeToThreadBlock(block, tbGuestReg(1), r(1));
      u32 st0 = makeRegId(2, kRegKindVector);
      irDM(block, X86_FILD, kSize64, st0, RegIdEbp, 0, 0, tbGuestReg(0), RegIdSegDs);
      if (slot == 30) {
        irSR(block, X86_FSTP, kSize32, RegIdEbp, 0, 0, tbGuestReg(0), RegIdSegDs, st0);
        loadFromThreadBlock(block, r(0), tbGuestReg(0));
      } else {
        irSR(block, X86_FSTP, kSize64, RegIdEbp, 0, 0, tbGuestReg(0), RegIdSegDs, st0);
        loadFromThreadBlock(block, r(0), tbGuestReg(0));
        loadFromThreadBlock(block, r(1), tbGuestReg(1));
      }
      return;
    }
  }
}

void flagCompare(GuestInsn* insn, IrBlock* block, bool dbl, bool reversed) {
  TranslatorThreadState* s = st();
  u32 p = takeXmmTemp(), q = takeXmmTemp(), rr = takeXmmTemp();
  u32 g = takeGprTemp();
  materializeFlags(block, s->lazyFlags, kGuestFlagNzcv, 1, 1);
  if (!dbl) {
    irDR(block, X86_MOVD, kSize32, p, r(0));
    irDR(block, X86_MOVD, kSize32, q, r(1));
  } else {
    irDR(block, X86_MOVD, kSize32, rr, r(1));
    irDRI(block, X86_PSLLDQ, kSize128, rr, rr, 4);
    irDR(block, X86_MOVD, kSize32, p, r(0));
    irDRR(block, X86_POR, kSize128, p, p, rr);
    irDR(block, X86_MOVD, kSize32, rr, r(3));
    irDRI(block, X86_PSLLDQ, kSize128, rr, rr, 4);
    irDR(block, X86_MOVD, kSize32, q, r(2));
    irDRR(block, X86_POR, kSize128, q, q, rr);
  }
  // The guest routine's flags: those of CMP of -1, 0 or 1 with 0, with C
  // cleared for -1: less gives N and not C, equal Z and C, greater and
  // unordered C alone; V is clear. In the flag word N is bit 15, Z bit 14,
  // the inverse of C bit 8 and V the low byte.
  irDRI(block, X86_AND, kSize32, RegIdEax, RegIdEax, 0xFFFF3E00);
  u32 x = reversed ? q : p, y = reversed ? p : q;
  // The compares run under the soft-float MXCSR: the guest routine neither
  // reads nor sets the FPSCR (no flush of denormal operands, no flags).
  SoftFloatMxcsr m = enterSoftFloat(block);
  irDR(block, dbl ? X86_MOVSD_XMM : X86_MOVSS, kSize128, rr, x);
  irDRRI(block, dbl ? X86_CMPSD_XMM : X86_CMPSS, kSize128, x, x, y, 1);
  irDRRI(block, dbl ? X86_CMPSD_XMM : X86_CMPSS, kSize128, rr, rr, y, 0);
  leaveSoftFloat(block, m);
  irDR(block, X86_MOVD, kSize32, g, x);
  irDRI(block, X86_AND, kSize32, g, g, 0x8100);
  irDRR(block, X86_OR, kSize32, RegIdEax, RegIdEax, g);
  irDR(block, X86_MOVD, kSize32, g, rr);
  irDRI(block, X86_AND, kSize32, g, g, 0x4000);
  irDRR(block, X86_OR, kSize32, RegIdEax, RegIdEax, g);
  s->lazyFlags = kLazyCaptured;
  s->carryPending = 0;
  // The reversed routines swap their operands in place and leave them so.
  if (reversed) {
    u32 t = takeGprTemp();
    for (u32 i = 0; i < (dbl ? 2u : 1u); i++) {
      u32 a = r(i), b = r(dbl ? i + 2 : 1);
      emitMovReg(block, t, a);
      emitMovReg(block, a, b);
      emitMovReg(block, b, t);
    }
  }
}

void booleanCompare(GuestInsn* insn, IrBlock* block, u32 slot) {
  captureForClobber(block, insn);
  bool dbl = slot < 44;
  u32 which = (slot - (dbl ? 38 : 44));  // eq lt le ge gt un
  static const u8 kPredicate[6] = {0, 1, 2, 2, 1, 3};
  bool swap = which == 3 || which == 4;
  u32 a, b;
  if (!dbl) {
    a = takeXmmTemp();
    b = takeXmmTemp();
    irDR(block, X86_MOVD, kSize32, a, r(0));
    irDR(block, X86_MOVD, kSize32, b, r(1));
  } else {
    a = pack(block, r(0), r(1));
    b = pack(block, r(2), r(3));
  }
  u32 d = swap ? b : a, e = swap ? a : b;
  // Under the soft-float MXCSR, as the guest routine leaves the FPSCR alone.
  SoftFloatMxcsr m = enterSoftFloat(block);
  irDRRI(block, dbl ? X86_CMPSD_XMM : X86_CMPSS, kSize128, d, d, e, kPredicate[which]);
  leaveSoftFloat(block, m);
  irDRM(block, X86_PAND, kSize128, 0, 0, 0, helperDataAddress(SimdPool.lowDwordOne), RegIdSegDs, d, d);
  irDR(block, X86_MOVD, kSize32, r(0), d);
}

void shift64(GuestInsn* insn, IrBlock* block, bool left) {
  captureForClobber(block, insn);
  u32 a = pack(block, r(0), r(1));
  u32 b = takeXmmTemp();
  irDR(block, X86_MOVD, kSize32, b, r(2));
  irDRR(block, left ? X86_PSLLQ : X86_PSRLQ, kSize128, a, a, b);
  unpack(block, a, r(0), r(1));
}

void squareRoot(GuestInsn* insn, IrBlock* block, bool dbl) {
  s32 kept = -1;
  if (dbl) {
    followKeptDoubles(block);
    kept = keptSlotOf(0);
  }
  captureForClobber(block, insn);
  block = guardSoftFloat(insn, block, dbl ? 53 : 52);
  if (!dbl) {
    u32 a = takeXmmTemp();
    irDR(block, X86_MOVD, kSize32, a, r(0));
    SoftFloatMxcsr m = enterSoftFloat(block);
    irDR(block, X86_SQRTSS, kSize32, a, a);
    leaveSoftFloat(block, m);
    irDR(block, X86_MOVD, kSize32, r(0), a);
  } else {
    u32 k = keptSlotForResult(-1, kept);
    u32 a = kept >= 0 ? keptXmm((u32)kept) : pack(block, r(0), r(1));
    u32 b = keptXmm(k);
    SoftFloatMxcsr m = enterSoftFloat(block);
    irDR(block, X86_SQRTSD, kSize64, b, a);
    leaveSoftFloat(block, m);
    unpackKeeping(block, k);
  }
}

// The call of the guest's own routine for the cases that the inline code
// does not reproduce: a block of its own that writes no return address (the
// pseudo-instruction's lowering did) and leaves through a direct exit to
// the routine. The open jumps of the guards are linked to it.
IrBlock* guestRoutineCall(GuestInsn* insn, IrBlock* after) {
  TranslatorThreadState* s = st();
  IrBlock* call = newBlockAtPc(guestInsnAddress(insn));
  call->stateFlags &= (u8)~kBlockPendingLowering;
  call->entryFlags |= kBlockSelectionTime;
  listInit(&call->nodes);
  rtMemcpy(call->dominators, after->dominators, sizeof call->dominators);
  setIdBit(call->dominators, call->id);
  call->weight = 1;
  call->next = after->next;
  call->prev = after;
  after->next->prev = call;
  after->next = call;
  u32 target = insn->branchTarget;
  if (isThumbUnit() != (insn->kind1 == 1)) target |= 1;
  u32 lazy = s->lazyFlags, pending = s->carryPending;
  writeReturnAddress(insn, call);
  materializeFlags(call, s->lazyFlags, kGuestFlagNzcv, 1, 1);
  if (insn->branchTarget) {
    emitExitSlotJump(call, target);
  } else {
    // The unit holds the routine's own first instruction (no branch led to
    // it): the interpreter runs the routine, at its own address, for one
    // run without looking up this translation again. The redispatch stub
    // saves nothing: the flag word, the pc and the guest SP go home first.
    u32 pc = guestInsnAddress(insn) | (isThumbUnit() ? 1 : 0);
    storeToThreadBlock(call, kTbFlags, RegIdEax);
    storeImmToThreadBlock(call, tbGuestReg(15), pc);
    storeToThreadBlock(call, tbGuestReg(13), r(13));
    storeImmToThreadBlock(call, kTbGuestSpSaved, 1);
    irSI(call, X86_MOV, kSize8, RegIdEbp, 0, 0, AREA_OFF(forceInterpret), RegIdSegDs, 1);
    emitGuestMxcsrReload(call);
    IrNode* j = irI(call, X86_JMP, helperCodeAddress(exitToRedispatch));
    j->flags |= kNodeFixedBranch | kNodeRelocate;
    closeBlock(call);
  }
  recordBlockEndState(call);
  s->lazyFlags = lazy;
  s->carryPending = pending;
  return call;
}

// Guards before an inline sequence: each (register, mask, value, condition,
// addend) jumps to the guest routine when (register AND mask) + addend
// compared with value meets the condition. Returns with *cur the block of
// the inline code.
struct Guard {
  u32 reg, mask, value, cond, addend;
};

void guardOperands(GuestInsn* insn, IrBlock** cur, const Guard* guards, u32 count) {
  IrBlock* opens[8];
  for (u32 i = 0; i < count; i++) {
    u32 t = guards[i].reg;
    if (guards[i].mask != 0xFFFFFFFF || guards[i].addend) {
      t = takeGprTemp();
      if (guards[i].mask == 0xFFFFFFFF)
        emitMovReg(*cur, t, guards[i].reg);
      else
        irDRI(*cur, X86_AND, kSize32, t, guards[i].reg, guards[i].mask);
      if (guards[i].addend) irDRI(*cur, X86_ADD, kSize32, t, t, guards[i].addend);
    }
    flagged(irRI(*cur, X86_CMP, kSize32, t, guards[i].value), kNodeFlagsUsed);
    opens[i] = endBlockWithOpenJump(cur, insn, guards[i].cond);
  }
  IrBlock* call = guestRoutineCall(insn, *cur);
  for (u32 i = 0; i < count; i++) linkOpenJump(opens[i], call);
  writeReturnAddress(insn, *cur);
}

enum : u32 { kCondEq = 0, kCondCs = 2, kCondHi = 8 };

// The special-value test of a soft-float operand: its high word doubled
// (the sign shifted out, the exponent at the top) plus a bias, compared
// with a bound, unsigned. Doubled, an exponent of all ones is a value of at
// least 0xFFE00000 (a double's) or 0xFF000000 (a float's); a divisor's
// exponent of all ones or zero, less 2^21 (2^24), wraps to at least
// 0xFFC00000 (0xFE000000). Each test takes one temporary for one LEA and
// one compare: a single branch for two operands (their unsigned greatest
// through CMP and CMOV) kept two temporaries live and spilled more under
// the pressure of the soft-float loops than the second branch costs.
struct ExponentTest {
  u32 reg, bias, bound;
};

enum : u32 {
  kDoubleAllOnes = 0xFFE00000,
  kDoubleDivisorBias = 0xFFE00000,  // -2^21
  kDoubleDivisorBound = 0xFFC00000,
  kSingleAllOnes = 0xFF000000,
  kSingleDivisorBias = 0xFF000000,  // -2^24
  kSingleDivisorBound = 0xFE000000,
};

IrBlock* guardExponents(GuestInsn* insn, IrBlock* block, const ExponentTest* tests, u32 count) {
  IrBlock* cur = block;
  IrBlock* opens[2];
  if (count > 2) fatalInternalError();
  for (u32 i = 0; i < count; i++) {
    u32 t = takeGprTemp();
    irDM(cur, X86_LEA, kSize32, t, tests[i].reg, tests[i].reg, 1, tests[i].bias, 0);
    flagged(irRI(cur, X86_CMP, kSize32, t, tests[i].bound), kNodeFlagsUsed);
    opens[i] = endBlockWithOpenJump(&cur, insn, kCondCs);
  }
  IrBlock* call = guestRoutineCall(insn, cur);
  for (u32 i = 0; i < count; i++) linkOpenJump(opens[i], call);
  writeReturnAddress(insn, cur);
  return cur;
}

// The soft-float routines give NaNs, infinities and division by zero their
// own results (default NaNs with the operands' signs, NaN payloads kept or
// dropped, an infinity plus a NaN giving the default NaN): a NaN or
// infinite operand, a zero divisor, a negative square-root argument, goes
// to the guest's routine, and what stays inline cannot produce a NaN. A
// subnormal divisor goes there too, as the test of a zero exponent is one
// with that of the all-ones one.
IrBlock* guardSoftFloat(GuestInsn* insn, IrBlock* block, u32 slot) {
  IrBlock* cur = block;
  Guard g[4];
  u32 n = 0;
  switch (slot) {
    case 16: case 18: case 19: case 20: {
      const ExponentTest t[2] = {{r(0), 0, kSingleAllOnes}, {r(1), 0, kSingleAllOnes}};
      return guardExponents(insn, block, t, 2);
    }
    case 17: {
      const ExponentTest t[2] = {{r(0), 0, kSingleAllOnes}, {r(1), kSingleDivisorBias, kSingleDivisorBound}};
      return guardExponents(insn, block, t, 2);
    }
    case 22: case 23: case 24: case 25: {
      const ExponentTest t[2] = {{r(1), 0, kDoubleAllOnes}, {r(3), 0, kDoubleAllOnes}};
      return guardExponents(insn, block, t, 2);
    }
    case 26: {
      const ExponentTest t[2] = {{r(1), 0, kDoubleAllOnes}, {r(3), kDoubleDivisorBias, kDoubleDivisorBound}};
      return guardExponents(insn, block, t, 2);
    }
    case 21: {
      const ExponentTest t = {r(0), 0, kSingleAllOnes};
      return guardExponents(insn, block, &t, 1);
    }
    case 27: {
      const ExponentTest t = {r(1), 0, kDoubleAllOnes};
      return guardExponents(insn, block, &t, 1);
    }
    case 52:
      g[n++] = {r(0), 0xFFFFFFFF, 0x7F800000, kCondCs, 0};
      break;
    case 53:
      g[n++] = {r(1), 0xFFFFFFFF, 0x7FF00000, kCondCs, 0};
      break;
    default:
      return block;
  }
  guardOperands(insn, &cur, g, n);
  return cur;
}

// Sine and cosine: the x87 FSIN and FCOS are exact enough only while no
// argument reduction is needed (and return x itself from 2^63 on), so an
// argument of magnitude above pi/4 (or a NaN or an infinity) calls the
// guest's own routine instead.
void sineCosine(GuestInsn* insn, IrBlock* block, bool cosine) {
  captureForClobber(block, insn);
  IrBlock* cur = block;
  Guard g = {r(1), 0x7FFFFFFF, 0x3FE921FB, kCondHi, 0};
  guardOperands(insn, &cur, &g, 1);
  storeToThreadBlock(cur, tbGuestReg(0), r(0));
  storeToThreadBlock(cur, tbGuestReg(1), r(1));
  u32 st0 = makeRegId(2, kRegKindVector);
  irDM(cur, X86_FLD, kSize64, st0, RegIdEbp, 0, 0, tbGuestReg(0), RegIdSegDs);
  irDR(cur, cosine ? X86_FCOS : X86_FSIN, kSize80, st0, st0);
  irSR(cur, X86_FSTP, kSize64, RegIdEbp, 0, 0, tbGuestReg(0), RegIdSegDs, st0);
  loadFromThreadBlock(cur, r(0), tbGuestReg(0));
  loadFromThreadBlock(cur, r(1), tbGuestReg(1));
}

void atomic(GuestInsn* insn, IrBlock* block, u32 slot) {
  if (slot == 57) {
    IrNode* x = irDMR(block, X86_XCHG, kSize32, r(1), 0, 0, 0, RegIdSegDs, r(0), r(0));
    x->prefix = kPrefixLock;
    return;
  }
  if (slot == 55 || slot == 56) {
    captureForClobber(block, insn, 0);
    normalizeLazyFlagState();
    u32 t = takeGprTemp();
    emitMovImm(block, t, slot == 56 ? 1 : 0xFFFFFFFF);
    IrNode* x = irSMR(block, X86_XADD, kSize32, r(0), 0, 0, 0, RegIdSegDs, t);
    setIrDestination(x, 1, t);
    x->prefix = kPrefixLock;
    emitMovReg(block, r(0), t);
    return;
  }
  u32 need = captureForClobber(block, insn);
  u32 saves = 0;
  if (need) {
    storeToThreadBlock(block, kTbSavedEax, RegIdEax)->memAccess |= kMemSavesEax;
    saves = 1;
  }
  emitMovReg(block, RegIdEax, r(0));
  IrNode* x = irMRR(block, X86_CMPXCHG, kSize32, r(2), 0, 0, 0, RegIdSegDs, r(1), RegIdEax);
  setIrDestination(x, 0, RegIdEax);
  x->prefix = kPrefixLock;
  x->flags |= kNodeKeepsDestination | kNodeFlagsUsed;
  x->memAccess |= kMemWrites;
  flagged(irD(block, X86_SETNZ, kSize8, r(0)), kNodeReadsFlags);
  irDRI(block, X86_AND, kSize32, r(0), r(0), 1);
  if (saves) loadFromThreadBlock(block, RegIdEax, kTbSavedEax)->memAccess |= kMemRestoresEax;
}

void slotHandler(GuestInsn* insn, IrBlock* block) {
  u32 slot = insn->kind0 & 0xFFFF;
  switch (slot) {
    case 2: case 3: case 9: helperCall(insn, block, slot); return;
    case 16: singleArith(insn, block, X86_ADDSS, false); return;
    case 17: singleArith(insn, block, X86_DIVSS, false); return;
    case 18: singleArith(insn, block, X86_MULSS, false); return;
    case 19: singleArith(insn, block, X86_SUBSS, true); return;
    case 20: singleArith(insn, block, X86_SUBSS, false); return;
    case 22: doubleArith(insn, block, X86_ADDSD, false); return;
    case 23: doubleArith(insn, block, X86_SUBSD, false); return;
    case 24: doubleArith(insn, block, X86_SUBSD, true); return;
    case 25: doubleArith(insn, block, X86_MULSD, false); return;
    case 26: doubleArith(insn, block, X86_DIVSD, false); return;
    case 21: case 27: case 28: case 29: case 30: case 31: convert(insn, block, slot); return;
    case 32: case 33: flagCompare(insn, block, true, false); return;
    case 34: flagCompare(insn, block, true, true); return;
    case 35: case 36: flagCompare(insn, block, false, false); return;
    case 37: flagCompare(insn, block, false, true); return;
    case 50: shift64(insn, block, true); return;
    case 51: shift64(insn, block, false); return;
    case 52: squareRoot(insn, block, false); return;
    case 53: squareRoot(insn, block, true); return;
    case 54: case 55: case 56: case 57: atomic(insn, block, slot); return;
    case 58: sineCosine(insn, block, false); return;
    case 59: sineCosine(insn, block, true); return;
    default:
      if (slot >= 38 && slot <= 49) {
        booleanCompare(insn, block, slot);
        return;
      }
      fatalInternalError();
  }
}

}  // namespace

const LibCallHandler LibCallHandlerTable[60] = {
    nullptr,     nullptr,     slotHandler, slotHandler, nullptr,     nullptr,     nullptr,     nullptr,      // 0-7
    nullptr,     slotHandler, nullptr,     nullptr,     nullptr,     nullptr,     nullptr,     nullptr,      // 8-15
    slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler,  // 16-23
    slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler,  // 24-31
    slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler,  // 32-39
    slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler,  // 40-47
    slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler, slotHandler,  // 48-55
    slotHandler, slotHandler, slotHandler, slotHandler,                                                      // 56-59
};

void lowerCall(GuestInsn* insn, IrBlock* block, u32 fpUsed, TranslatorThreadState* state) {
  (void)fpUsed;
  (void)state;
  u32 slot = insn->kind0 & 0xFFFF;
  if (!slotHasGuards(slot)) writeReturnAddress(insn, block);
  // Slot 10 names no routine and no slot lies above 59.
  if (slot == 10 || slot > 59) fatalInternalError();
  switch (slot) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9:
      helperCall(insn, block, slot);
      return;
    case 11:
      loadFromThreadBlock(block, r(0), kTbTls);
      return;
    case 12: unsignedDivide(insn, block); return;
    case 13: unsignedDivideRemainder(insn, block); return;
    case 14: signedDivide(insn, block); return;
    case 15: signedDivideRemainder(insn, block); return;
    default:
      LibCallHandlerTable[slot](insn, block);
  }
}

IrBlock* endBlockWithOpenJump(IrBlock** ref, GuestInsn* insn, u32 cond) {
  TranslatorThreadState* s = st();
  IrBlock* b = *ref;
  emitJcc(b, jccOfCondition(cond));
  IrBlock* n = newBlockAtPc(guestInsnAddress(insn));
  n->stateFlags &= (u8)~kBlockPendingLowering;
  n->entryFlags |= kBlockSelectionTime;
  listInit(&n->nodes);
  rtMemcpy(n->dominators, b->dominators, sizeof n->dominators);
  setIdBit(n->dominators, n->id);
  rtMemcpy(blockLoopMembers(n), blockLoopMembers(b), 16);
  setIdBit(blockLoopMembers(n), n->id);
  clearIdBit(blockLoopMembers(n), b->id);
  setIdBit(blockLoopMembers(b), n->id);
  n->loopByte = (u8)((n->loopByte & ~kLoopLevelMask) | (b->loopByte & kLoopLevelMask));
  n->weight = b->weight;
  n->liveFlags = s->liveFlags;
  auto placeAfter = [](IrBlock* nb, IrBlock* pos) {
    nb->next = pos->next;
    nb->prev = pos;
    pos->next->prev = nb;
    pos->next = nb;
  };
  if (!b->firstOutEdge) {
    IrEdge* e = addIrEdge(b, n);
    e->flags = kEdgeJump;
    e->probability = 128;
    placeAfter(n, b);
  } else if (!s->edges[b->firstOutEdge].nextOut && (s->edges[b->firstOutEdge].flags & kEdgeBack)) {
    IrEdge* old = &s->edges[b->firstOutEdge];
    IrBlock* t = &s->blocks[old->target];
    IrEdge* e = addIrEdge(n, t);
    e->flags = kEdgeJump | kEdgeBack;
    e->probability = 128;
    placeAfter(n, b);
    retargetIrEdge(old, n);
    old->flags &= (u8)~kEdgeBack;
  } else if (s->edges[b->firstOutEdge].nextOut) {
    // B still ends with its own conditional branch, lowered later into N:
    // all of B's exits go with it, and B falls into N.
    moveOutEdges(n, b);
    IrEdge* e = addIrEdge(b, n);
    e->flags = kEdgeJump;
    e->probability = 128;
    placeAfter(n, b);
  } else {
    IrEdge* first = &s->edges[b->firstOutEdge];
    IrBlock* t = &s->blocks[first->target];
    IrEdge* e = addIrEdge(n, t);
    e->flags = kEdgeJump;
    e->probability = 128;
    placeAfter(n, t->prev);
    retargetIrEdge(first, n);
  }
  *ref = n;
  setCurrentLoweringBlock(n);
  recordBlockEndState(b);
  recordBlockEndState(n);
  return b;
}

void linkOpenJump(IrBlock* from, IrBlock* target) {
  TranslatorThreadState* s = st();
  u32 previous = from->firstOutEdge;
  IrEdge* e = addIrEdge(from, target);
  e->flags = kEdgeJump;
  e->probability = 0;
  if (previous) s->edges[previous].flags &= (u8)~kEdgeJump;
  clearIdBit(target->dominators, s->edges[previous].target);
}
