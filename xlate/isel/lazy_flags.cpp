// Lazy guest flags. N, Z, C and V stay in host EFLAGS after the x86
// instruction that computed them, and are copied into their captured form
// (AH = LAHF's byte with the inverted carry in bit 0, AL = V as 0 or 1)
// only when something needs them there. The descriptor lazyFlags says
// where each current flag is; the carry register (RegId 4193) holds a
// logical instruction's shifter carry, inverted in bit 0, while
// carryPending is 1.
#include "xlate/isel/isel.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

bool hasAllCaptured(u32 d) { return (d & kLazyCaptured) == kLazyCaptured; }

IrNode* lahf(IrBlock* block) {
  IrNode* n = irD(block, X86_LAHF, kSize8, RegIdAh);
  n->flags |= kNodeReadsFlags;
  return n;
}

IrNode* sahf(IrBlock* block) {
  IrNode* n = irR(block, X86_SAHF, kSize8, RegIdAh);
  n->flags |= kNodeFlagsUsed;
  return n;
}

IrNode* btCarryRegister(IrBlock* block) {
  IrNode* n = irRI(block, X86_BT, kSize16, RegIdCarry, 0);
  n->flags |= kNodeFlagsUsed;
  return n;
}

IrNode* btCapturedCarry(IrBlock* block) {
  IrNode* n = irRI(block, X86_BT, kSize16, RegIdAx, 8);
  n->flags |= kNodeFlagsUsed;
  return n;
}

// The captured carry (AH bit 0) into CF for a descriptor d whose carry is
// neither in EFLAGS nor pending. With N and Z not in EFLAGS either, AH holds
// them too and SAHF loads all three (OF stays); the returned descriptor
// says so. Otherwise BT of AX, whose read of AX just after LAHF wrote AH
// costs a merge of the partial register.
u32 loadCapturedCarry(IrBlock* block, u32 d) {
  if (d & (kLazyN | kLazyZ)) {
    btCapturedCarry(block);
    return d | kLazyC;
  }
  sahf(block);
  return d | kLazyN | kLazyZ | kLazyC;
}

// The captured carry into CF just before a LAHF that writes the whole of AH
// again: ROR of AH by one moves bit 0 into CF and leaves SF and ZF as they
// are; the OF it changes holds no flag here (V is captured).
void rotateCapturedCarry(IrBlock* block) {
  IrNode* n = irDRI(block, X86_ROR, kSize8, RegIdAh, RegIdAh, 1);
  n->flags |= kNodeFlagsUsed;
}

// MOVZX t <- AL; ADD t, 0x7fffffff: OF becomes the captured V.
void rebuildOverflow(IrBlock* block) {
  u32 t = takeGprTemp();
  irDRMixed(block, X86_MOVZX, kSize32, t, kSize8, RegIdAl);
  IrNode* add = irDRI(block, X86_ADD, kSize32, t, t, 0x7FFFFFFF);
  add->flags |= kNodeFlagsUsed;
}

u32 normalized(u32 d) { return (d & kLazyCaptured) ? kLazyCaptured : 0; }

}  // namespace

u32 eflagsPartOf(u32 set) {
  u32 m = 0;
  if (set & kGuestFlagN) m |= kLazyN;
  if (set & kGuestFlagZ) m |= kLazyZ;
  if (set & kGuestFlagC) m |= kLazyC;
  if (set & kGuestFlagV) m |= kLazyV;
  return m;
}

u32 neededFlags(const GuestInsn* insn) {
  TranslatorThreadState* s = st();
  return (((u32)s->liveFlags & ~(u32)insn->flagsWritten) | insn->flagsRead) & kGuestFlagNzcv;
}

void recordBlockEndState(IrBlock* block) {
  block->endFlags = st()->lazyFlags;
  block->endCarryPending = st()->carryPending;
}

void resetLoweringTemporaries(TranslatorThreadState* s) {
  s->nextGprTemp = (u16)RegIdGprTemp0;
  s->nextXmmTemp = (u16)RegIdXmmTemp0;
  s->nextScratchSlot = 0;
  s->carrySource = 0;
  s->savedCarry = 0;
  s->complementCarry = 0;
}

void normalizeLazyFlagState() {
  TranslatorThreadState* s = st();
  s->lazyFlags = normalized(s->lazyFlags);
}

void materializeFlags(IrBlock* block, u32 d, u32 need, u32 clobber, u32 clearPending) {
  TranslatorThreadState* s = st();
  u32 result;
  if (hasAllCaptured(d)) {
    if (clearPending && s->carryPending) {
      // Fold the pending carry into AH bit 0.
      if ((s->lazyFlags & (kLazyN | kLazyZ)) == (kLazyN | kLazyZ)) {
        btCarryRegister(block);
        lahf(block);
        result = s->lazyFlags | kLazyC;
      } else {
        result = normalized(s->lazyFlags);
        irDRI(block, X86_AND, kSize8, RegIdAh, RegIdAh, 0xFE);
        irDRR(block, X86_OR, kSize8, RegIdAh, RegIdAh, RegIdCarry);
      }
      s->carryPending = 0;
    } else {
      result = d;
    }
  } else {
    u32 e = d & kLazyEflagsMask;
    result = kLazyCaptured | e;
    switch (e) {
      case 0:
        return;  // nothing in EFLAGS and nothing asserted: lazyFlags stays as it is
      case 0xC101:
        s->carryPending = 0;
        if (need & (kGuestFlagN | kGuestFlagZ | kGuestFlagC)) lahf(block);
        if (need & kGuestFlagV) irD(block, X86_SETO, kSize8, RegIdAl)->flags |= kNodeReadsFlags;
        break;
      case 0xC100:
        s->carryPending = 0;
        if (need & (kGuestFlagN | kGuestFlagZ | kGuestFlagC)) lahf(block);
        break;
      case 0xC000:
        if (need & kGuestFlagC) {
          if (s->carryPending && clearPending) {
            btCarryRegister(block);
            s->carryPending = 0;
            result |= kLazyC;
          } else if (!s->carryPending) {
            rotateCapturedCarry(block);
            result |= kLazyC;
          }
        }
        if ((need & (kGuestFlagN | kGuestFlagZ)) || ((need & kGuestFlagC) && !s->carryPending)) lahf(block);
        if (clearPending) s->carryPending = 0;
        break;
      case 0x0001:
      case 0x0100:
      case 0x0101:
        break;
      default:
        fatalInternalError();
    }
  }
  if (clobber) result &= ~kLazyEflagsMask;
  s->lazyFlags = result;
}

void materializeFlagsClearingCarry(IrBlock* block, u32 d, u32 need, u32 clobber) {
  materializeFlags(block, d, need, clobber, 1);
}

void prepareConditionFlags(IrBlock* block, u32 cond) {
  TranslatorThreadState* s = st();
  u32 d = s->lazyFlags;
  bool pending = s->carryPending != 0;
  switch (cond) {
    case 0: case 1: case 4: case 5: {
      u32 bit = cond < 2 ? kLazyZ : kLazyN;
      if (d & bit) return;
      sahf(block);
      s->lazyFlags = d | (pending ? 0xC000u : 0xC100u);
      return;
    }
    case 2: case 3:
      if (d & kLazyC) return;
      if (!pending) {
        s->lazyFlags = loadCapturedCarry(block, d);
      } else {
        btCarryRegister(block);
      }
      return;
    case 6: case 7:
      if (d & kLazyV) return;
      if (d == 0xC000 || d == 0xC100) materializeFlagsClearingCarry(block, d, s->liveFlags, 0);
      rebuildOverflow(block);
      s->lazyFlags = normalized(s->lazyFlags) | kLazyV;
      return;
    case 8: case 9:
      if ((d & (kLazyZ | kLazyC)) == (kLazyZ | kLazyC)) return;
      if ((d & (kLazyN | kLazyZ)) && pending) {
        btCarryRegister(block);
        s->lazyFlags = d | 0xC100;
        return;
      }
      if (d == 0xC000) materializeFlagsClearingCarry(block, d, s->liveFlags, 0);
      sahf(block);
      if (s->carryPending) btCarryRegister(block);
      s->lazyFlags |= 0xC100;
      return;
    case 10: case 11: case 12: case 13:
      if ((d & (kLazyN | kLazyZ | kLazyV)) == (kLazyN | kLazyZ | kLazyV)) return;
      if (d == 0xC000 || d == 0xC100) materializeFlagsClearingCarry(block, d, s->liveFlags, 0);
      rebuildOverflow(block);
      sahf(block);
      if (s->carryPending) btCarryRegister(block);
      s->lazyFlags = normalized(s->lazyFlags) | 0xC101;
      return;
    case 14:
      return;
    default:
      fatalInternalError();
  }
}

void loadCarryIntoHostCarry(IrBlock* block) {
  TranslatorThreadState* s = st();
  if (s->lazyFlags & kLazyC) return;
  if (!s->carryPending) {
    s->lazyFlags = loadCapturedCarry(block, s->lazyFlags);
  } else {
    btCarryRegister(block);
  }
}

void saveIncomingCarry(IrBlock* block, GuestInsn* insn) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 need = ((u32)insn->liveAfter & ~(u32)insn->flagsWritten) & kGuestFlagNzcv;
  if (hasOpcodeProperty(id, kPropShiftByRegister)) need |= kGuestFlagC;
  if (!(DecodeInfoTable[id].attributes & kAttrLogical)) return;
  if (!(insn->flagsWritten & kGuestFlagC) || !(need & kGuestFlagC)) return;
  u32 t = takeGprTemp();
  s->savedCarry = (u16)t;
  if (s->lazyFlags & kLazyC) {
    irD(block, X86_SETB, kSize8, t)->flags |= kNodeReadsFlags;
  } else if (s->carryPending) {
    irDRMixed(block, X86_MOVZX, kSize32, t, kSize8, RegIdCarry);
  } else {
    if (s->lazyFlags & kLazyCaptured)
      s->lazyFlags = kLazyCaptured;
    else
      materializeFlagsClearingCarry(block, s->lazyFlags, need, 1);
    irDRI(block, X86_SHR, kSize32, t, RegIdEax, 8);
    irDRI(block, X86_AND, kSize32, t, t, 1);
  }
}

void recordWrittenFlags(IrBlock* block, GuestInsn* insn, u32 complement, u32 carrySource) {
  TranslatorThreadState* s = st();
  u32 w = insn->flagsWritten & kGuestFlagNzcv;
  switch (w) {
    case 0:
      return;
    case kGuestFlagN | kGuestFlagZ:
      s->lazyFlags = 0xC000;
      return;
    case kGuestFlagN | kGuestFlagZ | kGuestFlagC:
      if (carrySource) {
        s->carryPending = 1;
        s->lazyFlags = 0xC000;
      } else {
        s->carryPending = 0;
        s->lazyFlags = 0xC100;
      }
      return;
    case kGuestFlagNzcv: {
      if (complement) irOp(block, X86_CMC)->flags |= kNodeReadsFlags | kNodeFlagsUsed;
      u32 id = insnOpcodeId(insn);
      // VMRS to APSR_nzcv and MRC with r15 as destination put the flags
      // into AH and AL themselves.
      bool capturedByLowering = (id == 400 || id == 917 || id == 323 || id == 923) && insn->operands[0].reg == 15;
      s->lazyFlags = capturedByLowering ? kLazyCaptured : 0xC101;
      s->carryPending = 0;
      return;
    }
    default:
      fatalInternalError();
  }
}

void meetPredecessorFlags(IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 live = block->liveFlags & kGuestFlagNzcv;
  u32 need = eflagsPartOf(live);
  // The descriptor that a predecessor end state m leaves usable as it is.
  auto usable = [&](u32 m) {
    if (hasAllCaptured(m)) return true;
    if ((m & need) != need) return false;
    if ((m & ~kLazyC) == kLazyV && (live & kGuestFlagV)) return false;
    if ((m & ~kLazyV) == kLazyC && (live & kGuestFlagC)) return false;
    return true;
  };
  u32 savedLazy = s->lazyFlags;
  (void)savedLazy;

  // 1. The pending carry.
  u32 pending = 0;
  if ((live & kGuestFlagC) && block->firstInEdge) {
    u32 i = 0, j = 0, m = kLazyNeutral;
    for (u32 e = block->firstInEdge; e; e = s->edges[e].nextIn) {
      IrBlock* p = &s->blocks[s->edges[e].source];
      i++;
      if (p->endCarryPending) {
        j++;
        m &= p->endFlags;
      }
    }
    if (j == 0) {
      pending = 0;
    } else if (j == i && usable(m)) {
      pending = 1;
    } else {
      for (u32 e = block->firstInEdge; e; e = s->edges[e].nextIn) {
        IrBlock* p = &s->blocks[s->edges[e].source];
        if (!p->endCarryPending) continue;
        s->carryPending = 1;
        s->lazyFlags = p->endFlags;
        materializeFlags(p, p->endFlags, live, 0, 1);
        p->endCarryPending = 0;
        p->endFlags = s->lazyFlags;
      }
      pending = 0;
    }
  }
  s->carryPending = pending;

  // 2. The descriptor.
  u32 m = kLazyNeutral;
  for (u32 e = block->firstInEdge; e; e = s->edges[e].nextIn) m &= s->blocks[s->edges[e].source].endFlags;
  s->lazyFlags = m;
  if (usable(m)) return;
  for (u32 e = block->firstInEdge; e; e = s->edges[e].nextIn) {
    IrBlock* p = &s->blocks[s->edges[e].source];
    if (hasAllCaptured(p->endFlags)) continue;
    resetLoweringTemporaries(s);
    s->lazyFlags = p->endFlags;
    s->carryPending = p->endCarryPending;
    materializeFlags(p, p->endFlags, live, 0, p->endCarryPending);
    p->endFlags = s->lazyFlags;
    p->endCarryPending = s->carryPending;
  }
  m = kLazyNeutral;
  u32 anyPending = 0;
  for (u32 e = block->firstInEdge; e; e = s->edges[e].nextIn) {
    m &= s->blocks[s->edges[e].source].endFlags;
    anyPending |= s->blocks[s->edges[e].source].endCarryPending;
  }
  s->lazyFlags = m;
  s->carryPending = pending && anyPending ? 1 : 0;
}
