// Data-processing lowering: additions and subtractions, logical operations,
// tests, compares, moves and shifts, with the ARM shifter operand and its
// carry. All arithmetic is 32-bit.
#include "xlate/isel/isel.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

// The ALU class of each data-processing opcode id, as rows of ids.
struct AluRow {
  u16 cls;
  u16 ids[24];
};
constexpr AluRow kAluRows[] = {
    // ADD and CMN
    {X86_ADD, {78, 85, 105, 112, 153, 161, 694, 696, 700, 715, 720, 721, 722, 753, 757, 843, 844, 1087, 1088, 1089,
               1098, 1099}},
    {X86_ADC, {79, 106, 155, 709, 845, 1090}},
    // SUB, RSB and NEG
    {X86_SUB, {76, 77, 103, 104, 150, 152, 695, 697, 701, 713, 758, 847, 849, 1092, 1093, 1095, 1102, 1103}},
    // SBC and RSC
    {X86_SBB, {80, 81, 107, 108, 156, 157, 710, 846, 1091}},
    // AND and BIC
    {X86_AND, {74, 93, 101, 118, 148, 165, 704, 718, 833, 835, 1078, 1080}},
    // ORR and ORN
    {X86_OR, {86, 113, 162, 716, 836, 838, 1081, 1083}},
    // EOR and TEQ
    {X86_XOR, {75, 83, 102, 110, 149, 159, 705, 840, 841, 1085, 1086}},
    {X86_CMP, {84, 111, 160, 699, 714, 723, 848, 1094}},
    {X86_TEST, {82, 109, 158, 712, 834, 1079}},
};

struct AluTable {
  u16 v[kOpcodeRowCount];
  constexpr AluTable() : v() {
    for (const AluRow& r : kAluRows)
      for (u16 id : r.ids)
        if (id) v[id] = r.cls;
  }
};
constexpr AluTable kAluTable;

bool isTst(u32 id) { return id == 82 || id == 109 || id == 158 || id == 712 || id == 834 || id == 1079; }

bool flagsLive(const GuestInsn* insn) { return (insn->liveAfter & insn->flagsWritten & kGuestFlagNzcv) != 0; }
bool hasCarryIn(u32 id) { return (DecodeInfoTable[id].attributes & kAttrReadsCarry) != 0; }
bool hasDestination(u32 id) { return !hasOpcodeProperty(id, kPropFlagsOnly); }

// The operand that holds the immediate of an immediate form.
const GuestOperand* immediateOperand(const GuestInsn* insn) {
  for (u32 i = 0; i < 6; i++) {
    const GuestOperand& op = insn->operands[i];
    if (!(op.flags & (kOperandRegister | kOperandShift)) && i > 0) return &op;
  }
  return &insn->operands[5];
}
bool immediateRotated(const GuestInsn* insn) {
  for (u32 i = 0; i < 6; i++)
    if (insn->operands[i].flags & kOperandRotated) return true;
  return false;
}

// The carry register keeps the incoming carry: a copy of savedCarry, which
// saveIncomingCarry must have taken for every instruction that has a carry
// source; a copy without it means the decode and the lowering disagree.
void copySavedCarry(IrBlock* block) {
  TranslatorThreadState* s = st();
  if (!s->savedCarry) fatalInternalError();
  emitMovReg(block, RegIdCarry, s->savedCarry);
}

// The carry register for an immediate operand: the inverse of bit 31 of a
// rotated immediate, else the incoming carry.
void setCarryFromImmediate(IrBlock* block, GuestInsn* insn) {
  TranslatorThreadState* s = st();
  if (!s->carrySource) return;
  if (immediateRotated(insn)) {
    u32 v = ((insn->imm1 * 2) + (insn->imm0 >> 31)) ^ 1;
    emitMovImm(block, RegIdCarry, v);
  } else {
    copySavedCarry(block);
  }
}

// Operand index of the shifter's source register m.
u32 shifterSourceIndex(const GuestInsn* insn) {
  u32 cls = insn->decodeClass;
  u32 i = (cls == kClassMove || cls == kClassExtend || cls == kClassMiscellaneous) ? 1 : 2;
  if (!hasDestination(insnOpcodeId(insn))) i--;
  return i;
}

void carryOut(IrBlock* block, IrNode* lastShift) {
  if (!st()->carrySource) return;
  lastShift->flags |= kNodeFlagsUsed;
  irD(block, X86_SETNB, kSize8, RegIdCarry)->flags |= kNodeReadsFlags;
}

IrNode* cmp8(IrBlock* block, u32 reg, u32 imm) {
  IrNode* n = irRI(block, X86_CMP, kSize8, reg, imm);
  n->flags |= kNodeFlagsUsed;
  return n;
}

const u32 kCl = makeRegId(67, kRegKindGpr);  // CL

// The register-shift sequences of the shifter operand, from m by s into t.
void registerShift(IrBlock* block, u32 type, u32 t, u32 m, u32 s) {
  TranslatorThreadState* ts = st();
  bool withCarry = ts->carrySource != 0;
  switch (type) {
    case kGuestShiftLsl:
    case kGuestShiftLsr: {
      u32 cls = type == kGuestShiftLsl ? X86_SHL : X86_SHR;
      if (withCarry) {
        emitRegisterShiftWithCarry(block, t, m, s, cls);
        return;
      }
      emitMovReg(block, RegIdEcx, s);
      irDRR(block, cls, kSize32, t, m, kCl);
      cmp8(block, kCl, 32);
      u32 u = takeGprTemp();
      emitMovImm(block, u, 0);
      emitCmov(block, X86_CMOVNB, t, u);
      return;
    }
    case kGuestShiftAsr: {
      if (withCarry) {
        emitRegisterAsrWithCarry(block, t, m, s);
        return;
      }
      emitMovReg(block, RegIdEcx, s);
      cmp8(block, s, 32);
      u32 u = takeGprTemp();
      emitMovImm(block, u, 31);
      emitCmov(block, X86_CMOVNB, RegIdEcx, u);
      irDRR(block, X86_SAR, kSize32, t, m, kCl);
      return;
    }
    case kGuestShiftRor:
      if (!withCarry) {
        emitMovReg(block, RegIdEcx, s);
        irDRR(block, X86_ROR, kSize32, t, m, kCl);
        return;
      } else {
        u32 u = takeGprTemp();
        irDRI(block, X86_AND, kSize32, u, s, 0xFF);
        irDRI(block, X86_AND, kSize32, RegIdEcx, s, 0x1F);
        irDRR(block, X86_ROR, kSize32, t, m, kCl);
        irRI(block, X86_BT, kSize32, t, 31)->flags |= kNodeFlagsUsed;
        irD(block, X86_SETNB, kSize8, RegIdCarry)->flags |= kNodeReadsFlags;
        cmp8(block, u, 0);
        emitCmov(block, X86_CMOVZ, RegIdCarry, ts->savedCarry);
        return;
      }
    default:
      fatalInternalError();
  }
}

// The shift descriptor following m, or null (an unshifted register).
const GuestOperand* shiftDescriptor(const GuestInsn* insn, u32 mIndex) {
  if (mIndex + 1 >= 6) return nullptr;
  const GuestOperand* op = &insn->operands[mIndex + 1];
  return (op->flags & kOperandShift) ? op : nullptr;
}

u32 pcOrReg(IrBlock* block, const GuestInsn* insn, u32 index) { return sourceReg(block, insn, index); }

// A shift by an immediate whose x86 form sets SF and ZF from the result and
// CF to the last bit shifted out: LSL by 1-31, LSR and ASR by 1-32.
bool shiftSetsAllFlags(const GuestInsn* insn) {
  const GuestOperand* sh = shiftDescriptor(insn, shifterSourceIndex(insn));
  if (!sh || (sh->flags & kOperandRegister)) return false;
  if (sh->shiftType == kGuestShiftLsl) return insn->imm0 != 0;
  return sh->shiftType == kGuestShiftLsr || sh->shiftType == kGuestShiftAsr;
}

// MOVS (LSLS, LSRS, ASRS) by an immediate with its carry live: the shift
// leaves N, Z and the carry in EFLAGS, and CMC turns CF into the inverted
// carry that the lazy flags keep there. The carry never goes through the
// carry register, so a later condition or capture reads it from EFLAGS
// without a byte store and a wider load of it.
void lowerFlagSettingShift(GuestInsn* insn, IrBlock* block, u32 d) {
  TranslatorThreadState* s = st();
  u32 mIndex = shifterSourceIndex(insn);
  u32 m = pcOrReg(block, insn, mIndex);
  const GuestOperand* sh = shiftDescriptor(insn, mIndex);
  u32 amount = insn->imm0;
  IrNode* last;
  if (sh->shiftType == kGuestShiftLsl) {
    last = irDRI(block, X86_SHL, kSize32, d, m, amount);
  } else {
    u32 cls = sh->shiftType == kGuestShiftLsr ? X86_SHR : X86_SAR;
    if (amount == 0) {
      irDRI(block, cls, kSize32, d, m, 31);
      last = irDRI(block, cls, kSize32, d, d, 1);
    } else {
      last = irDRI(block, cls, kSize32, d, m, amount);
    }
  }
  last->flags |= kNodeFlagsUsed;
  irOp(block, X86_CMC)->flags |= kNodeReadsFlags | kNodeFlagsUsed;
  s->carrySource = 0;
}

}  // namespace

const u16 AluClassTable[kOpcodeRowCount] = {
#define A(i) kAluTable.v[i]
#define R8(i) A(i), A(i + 1), A(i + 2), A(i + 3), A(i + 4), A(i + 5), A(i + 6), A(i + 7)
#define R64(i) R8(i), R8(i + 8), R8(i + 16), R8(i + 24), R8(i + 32), R8(i + 40), R8(i + 48), R8(i + 56)
    R64(0),    R64(64),   R64(128),  R64(192),  R64(256),  R64(320),  R64(384),  R64(448),  R64(512),  R64(576),
    R64(640),  R64(704),  R64(768),  R64(832),  R64(896),  R64(960),  R64(1024), R64(1088), R64(1152), R64(1216),
    R8(1280),  R8(1288),  R8(1296),  R8(1304),  A(1312),   A(1313),   A(1314),   A(1315),   A(1316),   A(1317),
#undef R64
#undef R8
#undef A
};

void emitImmediateShift(IrBlock* block, u32 type, u32 src, u32 amount, u32 dst) {
  TranslatorThreadState* s = st();
  if (type == kGuestShiftLsl && amount == 0) {
    if (s->carrySource) copySavedCarry(block);
    emitMovReg(block, dst, src);
    return;
  }
  if (type != kGuestShiftRrx) materializeFlags(block, s->lazyFlags, kGuestFlagNzcv, 1, 0);
  switch (type) {
    case kGuestShiftLsl:
      carryOut(block, irDRI(block, X86_SHL, kSize32, dst, src, amount));
      return;
    case kGuestShiftLsr:
    case kGuestShiftAsr: {
      u32 cls = type == kGuestShiftLsr ? X86_SHR : X86_SAR;
      if (amount == 0) {
        irDRI(block, cls, kSize32, dst, src, 31);
        carryOut(block, irDRI(block, cls, kSize32, dst, dst, 1));
      } else {
        carryOut(block, irDRI(block, cls, kSize32, dst, src, amount));
      }
      return;
    }
    case kGuestShiftRor:
      carryOut(block, irDRI(block, X86_ROR, kSize32, dst, src, amount));
      return;
    case kGuestShiftRrx: {
      loadCarryIntoHostCarry(block);
      irOp(block, X86_CMC)->flags |= kNodeReadsFlags | kNodeFlagsUsed;
      materializeFlags(block, s->lazyFlags, kGuestFlagNzcv, 1, 0);
      IrNode* rcr = irDRI(block, X86_RCR, kSize32, dst, src, 1);
      rcr->flags |= kNodeReadsFlags;
      if (s->carrySource) {
        rcr->flags |= kNodeFlagsUsed;
        irD(block, X86_SETNB, kSize8, RegIdCarry)->flags |= kNodeReadsFlags;
      }
      return;
    }
    default:
      fatalInternalError();
  }
}

void emitRegisterShiftWithCarry(IrBlock* block, u32 dst, u32 src, u32 s, u32 cls) {
  TranslatorThreadState* ts = st();
  u32 a = takeGprTemp();
  u32 b = takeGprTemp();
  emitMovReg(block, b, s);
  cmp8(block, b, 33);
  emitMovImm(block, a, 33);
  emitCmov(block, X86_CMOVNB, b, a);
  cmp8(block, b, 32);
  emitMovImm(block, RegIdEcx, 0);
  emitMovImm(block, a, 31);
  emitCmov(block, X86_CMOVNB, RegIdEcx, a);
  irDRR(block, cls, kSize32, dst, src, kCl);
  irDRR(block, X86_SUB, kSize32, RegIdEcx, b, RegIdEcx);
  irDRR(block, cls, kSize32, dst, dst, kCl)->flags |= kNodeFlagsUsed;
  irD(block, X86_SETNB, kSize8, RegIdCarry)->flags |= kNodeReadsFlags;
  cmp8(block, b, 0);
  emitCmov(block, X86_CMOVZ, RegIdCarry, ts->savedCarry);
}

void emitRegisterAsrWithCarry(IrBlock* block, u32 dst, u32 src, u32 s) {
  emitRegisterShiftWithCarry(block, dst, src, s, X86_SAR);
}

u32 getShifterOperand(IrBlock* block, GuestInsn* insn, u32 t) {
  TranslatorThreadState* s = st();
  u32 mIndex = shifterSourceIndex(insn);
  u32 m = pcOrReg(block, insn, mIndex);
  const GuestOperand* sh = shiftDescriptor(insn, mIndex);
  u32 id = insnOpcodeId(insn);
  if (!sh || !(sh->flags & kOperandRegister)) {
    u32 type = sh ? sh->shiftType : (u32)kGuestShiftLsl;
    u32 amount = sh ? insn->imm0 : 0;
    // An unshifted register is the operand itself: for the scalar group
    // (whose carry then stays as it was) and for CMP and CMN, which take
    // their carry from the subtraction or addition.
    bool plain = hasOpcodeProperty(id, kPropScalarGroup) || hasOpcodeProperty(id, kPropCompareRegister);
    if (type == kGuestShiftLsl && amount == 0 && plain) {
      if (s->carrySource) copySavedCarry(block);
      return m;
    }
    emitImmediateShift(block, type, m, amount, t);
    return t;
  }
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
  registerShift(block, sh->shiftType, t, m, guestRegId(sh->reg));
  return t;
}

void lowerAddSub(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 op = AluClassTable[id];
  u32 complement = (op == X86_ADD || op == X86_ADC) ? 1 : 0;
  u32 d = operandReg(insn, 0);
  u32 nCode = operandCode(insn, 1);
  bool live = flagsLive(insn);
  bool carryIn = hasCarryIn(id);
  bool reverse = hasOpcodeProperty(id, kPropRsbImmediate) || hasOpcodeProperty(id, kPropRsbRegister);
  bool subtract = hasOpcodeProperty(id, kPropSubImmediate);

  if (hasOpcodeProperty(id, kPropAddSubImmediate)) {
    u32 imm = insn->imm0;
    u32 cond = insn->condition & 0xF;
    if (cond < 14) {
      // Left in its block by the front end (no flags, no carry in, not RSB,
      // r0-r12): the sum into a temporary, then a CMOV.
      if (live || carryIn || reverse || nCode > 12 || operandCode(insn, 0) > 12) fatalInternalError();
      u32 t = takeGprTemp();
      irDM(block, X86_LEA, kSize32, t, guestRegId(nCode), 0, 0, subtract ? 0u - imm : imm, 0);
      prepareConditionFlags(block, cond);
      emitCmov(block, cmovOfCondition(cond), d, t);
      return;
    }
    if (!live && !carryIn) {
      if (nCode == 15) {
        u32 pc = pcValueOf(insn);
        guestRegId(15);
        emitMovImm(block, d, reverse ? imm - pc : subtract ? pc - imm : pc + imm);
        return;
      }
      if (!reverse) {
        u32 n = guestRegId(nCode);
        if (imm == 0)
          emitMovReg(block, d, n);
        else
          irDM(block, X86_LEA, kSize32, d, n, 0, 0, subtract ? 0u - imm : imm, 0);
        return;
      }
    }
    u32 n = sourceRegOfCode(block, insn, nCode);
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
    if (carryIn) {
      loadCarryIntoHostCarry(block);
      if (op == X86_ADC) irOp(block, X86_CMC)->flags |= kNodeReadsFlags | kNodeFlagsUsed;
    }
    normalizeLazyFlagState();
    IrNode* node;
    if (reverse) {
      if (imm != 0 || carryIn) {
        u32 u = takeGprTemp();
        emitMovImm(block, u, imm);
        node = irDRR(block, op, kSize32, d, u, n);
      } else {
        node = irDR(block, X86_NEG, kSize32, d, n);
      }
    } else {
      node = irDRI(block, op, kSize32, d, n, imm);
    }
    if (carryIn) node->flags |= kNodeReadsFlags;
    if (live) node->flags |= kNodeFlagsUsed;
    s->complementCarry = complement;
    return;
  }

  if (!hasOpcodeProperty(id, kPropAddSubRegister)) fatalInternalError();
  u32 mIndex = shifterSourceIndex(insn);
  u32 mCode = operandCode(insn, mIndex);
  const GuestOperand* sh = shiftDescriptor(insn, mIndex);
  u32 k = sh ? insn->imm0 : 0;
  bool lslImm = !sh || (!(sh->flags & kOperandRegister) && sh->shiftType == kGuestShiftLsl);
  if (!hasOpcodeProperty(id, kPropSubRegister) && !carryIn && lslImm && k <= 3 && !live) {
    u32 pc = (nCode == 15 || mCode == 15) ? pcValueOf(insn) : 0;
    if (nCode == 15) {
      u32 e = reverse ? 0u - pc : pc;
      guestRegId(15);
      if (mCode == 15)
        emitMovImm(block, d, (pc << k) + e);
      else
        irDM(block, X86_LEA, kSize32, d, 0, guestRegId(mCode), 1u << k, e, 0);
      return;
    }
    if (!reverse && ((s->lazyFlags & kLazyEflagsMask) || k > 0)) {
      u32 n = guestRegId(nCode);
      if (mCode == 15)
        irDM(block, X86_LEA, kSize32, d, n, 0, 0, pc << k, 0);
      else
        irDM(block, X86_LEA, kSize32, d, n, guestRegId(mCode), 1u << k, 0, 0);
      return;
    }
  }
  selectCarrySource(insn);
  saveIncomingCarry(block, insn);
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
  u32 t = takeGprTemp();
  u32 m = getShifterOperand(block, insn, t);
  u32 n = sourceRegOfCode(block, insn, nCode);
  if (carryIn) {
    loadCarryIntoHostCarry(block);
    if (op == X86_ADC) irOp(block, X86_CMC)->flags |= kNodeReadsFlags | kNodeFlagsUsed;
  }
  normalizeLazyFlagState();
  IrNode* node = reverse ? irDRR(block, op, kSize32, d, m, n) : irDRR(block, op, kSize32, d, n, m);
  if (carryIn) node->flags |= kNodeReadsFlags;
  if (live) node->flags |= kNodeFlagsUsed;
  s->complementCarry = complement;
}

namespace {

// A conditional logical operation left in its block by the front end (no
// flags, r0-r12 written, r0-r14 read, an immediate or an unshifted
// register): t := the operand when the condition holds, else the
// operation's identity; d := n when it holds; then d := d op t, which leaves
// d as it was otherwise. Only the CMOVs read the condition; the lazy flags
// learn that the operation changes EFLAGS (the front end leaves no flag
// live past it).
void lowerConditionalLogical(GuestInsn* insn, IrBlock* block, u32 op, bool inverted) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 cond = insn->condition & 0xF;
  u32 dCode = operandCode(insn, 0), nCode = operandCode(insn, 1);
  if (flagsLive(insn) || insn->flagsWritten || dCode > 12 || nCode > 14) fatalInternalError();
  u32 t = takeGprTemp();
  emitMovImm(block, t, op == X86_AND ? 0xFFFFFFFFu : 0u);
  u32 operand = takeGprTemp();
  if (hasOpcodeProperty(id, kPropLogicalImmediate)) {
    emitMovImm(block, operand, inverted ? ~insn->imm0 : insn->imm0);
  } else {
    u32 mCode = operandCode(insn, shifterSourceIndex(insn));
    if (mCode > 14) fatalInternalError();
    if (inverted)
      irDR(block, X86_NOT, kSize32, operand, guestRegId(mCode));
    else
      emitMovReg(block, operand, guestRegId(mCode));
  }
  prepareConditionFlags(block, cond);
  u32 cc = cmovOfCondition(cond);
  emitCmov(block, cc, t, operand);
  u32 d = guestRegId(dCode);
  if (dCode != nCode) emitCmov(block, cc, d, guestRegId(nCode));
  materializeFlags(block, s->lazyFlags, s->liveFlags & kGuestFlagNzcv, 1, 1);
  irDRR(block, op, kSize32, d, d, t);
}

}  // namespace

void lowerLogical(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 op = AluClassTable[id];
  bool inverted = hasOpcodeProperty(id, kPropInvertedOperand);
  if ((insn->condition & 0xF) < 14) {
    lowerConditionalLogical(insn, block, op, inverted);
    return;
  }
  u32 d = operandReg(insn, 0);
  selectCarrySource(insn);
  saveIncomingCarry(block, insn);
  IrNode* node;
  if (hasOpcodeProperty(id, kPropLogicalImmediate)) {
    u32 n = sourceReg(block, insn, 1);
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    if ((insn->flagsWritten & kGuestFlagC)) setCarryFromImmediate(block, insn);
    u32 imm = inverted ? ~insn->imm0 : insn->imm0;
    node = irDRI(block, op, kSize32, d, n, imm);
  } else if (hasOpcodeProperty(id, kPropLogicalRegister)) {
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    u32 n = sourceReg(block, insn, 1);
    u32 t = takeGprTemp();
    u32 m = getShifterOperand(block, insn, t);
    if (inverted) {
      u32 u = takeGprTemp();
      irDR(block, X86_NOT, kSize32, u, m);
      m = u;
    }
    node = irDRR(block, op, kSize32, d, n, m);
  } else {
    fatalInternalError();
  }
  if (flagsLive(insn)) node->flags |= kNodeFlagsUsed;
}

void lowerTest(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool tst = isTst(id);
  selectCarrySource(insn);
  saveIncomingCarry(block, insn);
  IrNode* node;
  if (hasOpcodeProperty(id, kPropTestImmediate)) {
    u32 n = sourceReg(block, insn, 0);
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    if ((insn->flagsWritten & kGuestFlagC)) setCarryFromImmediate(block, insn);
    if (tst) {
      node = irRI(block, X86_TEST, kSize32, n, insn->imm0);
    } else {
      u32 u = takeGprTemp();
      node = irDRI(block, X86_XOR, kSize32, u, n, insn->imm0);
    }
  } else if (hasOpcodeProperty(id, kPropTestRegister)) {
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    u32 n = sourceReg(block, insn, 0);
    u32 t = takeGprTemp();
    u32 m = getShifterOperand(block, insn, t);
    if (tst) {
      node = irRR(block, X86_TEST, kSize32, n, m);
    } else {
      u32 u = takeGprTemp();
      node = irDRR(block, X86_XOR, kSize32, u, n, m);
    }
  } else {
    fatalInternalError();
  }
  if (flagsLive(insn)) node->flags |= kNodeFlagsUsed;
}

void lowerCompare(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  bool cmn = AluClassTable[id] == X86_ADD;
  IrNode* node;
  if (hasOpcodeProperty(id, kPropCompareImmediate)) {
    u32 n = sourceReg(block, insn, 0);
    normalizeLazyFlagState();
    if (cmn) {
      u32 u = takeGprTemp();
      node = irDRI(block, X86_ADD, kSize32, u, n, insn->imm0);
      s->complementCarry = 1;
    } else {
      node = irRI(block, X86_CMP, kSize32, n, insn->imm0);
    }
  } else if (hasOpcodeProperty(id, kPropCompareRegister)) {
    saveIncomingCarry(block, insn);
    u32 n = sourceReg(block, insn, 0);
    u32 t = takeGprTemp();
    u32 m = getShifterOperand(block, insn, t);
    normalizeLazyFlagState();
    if (cmn) {
      u32 u = takeGprTemp();
      node = irDRR(block, X86_ADD, kSize32, u, n, m);
      s->complementCarry = 1;
    } else {
      node = irRR(block, X86_CMP, kSize32, n, m);
    }
  } else {
    fatalInternalError();
  }
  node->flags |= kNodeFlagsUsed;
}

void lowerMoveShift(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 cond = insn->condition & 0xF;
  u32 dCode = operandCode(insn, 0);
  bool writesFlags = (insn->flagsWritten & kGuestFlagNzcv) != 0;
  if (hasOpcodeProperty(id, kPropMoveRegister) && cond < 14 && !writesFlags && dCode < 13 &&
      operandCode(insn, 1) < 13) {
    if (dCode != operandCode(insn, 1)) {
      prepareConditionFlags(block, cond);
      emitCmov(block, cmovOfCondition(cond), guestRegId(dCode), operandReg(insn, 1));
    }
    return;
  }
  if (hasOpcodeProperty(id, kPropMoveImmediate) && cond < 14 && !writesFlags && dCode < 13) {
    prepareConditionFlags(block, cond);
    u32 t = takeGprTemp();
    emitMovImm(block, t, hasOpcodeProperty(id, kPropMvn) ? ~insn->imm0 : insn->imm0);
    emitCmov(block, cmovOfCondition(cond), guestRegId(dCode), t);
    return;
  }
  selectCarrySource(insn);
  saveIncomingCarry(block, insn);
  if (hasOpcodeProperty(id, kPropMoveImmediate) || hasOpcodeProperty(id, kPropMoveRegister)) {
    lowerMove(insn, block);
    return;
  }
  if (!hasOpcodeProperty(id, kPropShiftMove)) fatalInternalError();
  if (hasOpcodeProperty(id, kPropMvn)) {
    lowerMvnRegister(insn, block);
    return;
  }
  u32 d = guestRegId(dCode);
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
  if (s->carrySource && shiftSetsAllFlags(insn)) {
    lowerFlagSettingShift(insn, block, d);
    return;
  }
  u32 r = getShifterOperand(block, insn, d);
  if (r != d) emitMovReg(block, d, r);
  if (flagsLive(insn)) irRI(block, X86_TEST, kSize32, d, 0xFFFFFFFF)->flags |= kNodeFlagsUsed;
}

void lowerMove(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  u32 d = operandReg(insn, 0);
  bool reg = (insn->operands[1].flags & kOperandRegister) != 0;
  u32 imm = hasOpcodeProperty(id, kPropMvn) ? ~insn->imm0 : insn->imm0;
  if (reg)
    emitMovReg(block, d, sourceReg(block, insn, 1));
  else
    emitMovImm(block, d, imm);
  if (!flagsLive(insn)) return;
  materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
  if (reg) {
    irRI(block, X86_TEST, kSize32, d, 0xFFFFFFFF)->flags |= kNodeFlagsUsed;
  } else {
    if (insn->flagsWritten & kGuestFlagC) setCarryFromImmediate(block, insn);
    u32 u = takeGprTemp();
    emitMovImm(block, u, imm);
    irRI(block, X86_TEST, kSize32, u, 0xFFFFFFFF)->flags |= kNodeFlagsUsed;
  }
}

void lowerMvnRegister(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 dCode = operandCode(insn, 0);
  u32 d = guestRegId(dCode);
  u32 m = sourceReg(block, insn, 1);
  const GuestOperand* sh = shiftDescriptor(insn, 1);
  bool byReg = sh && (sh->flags & kOperandRegister);
  if (sh && !byReg && sh->shiftType == kGuestShiftAsr) {
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    u32 u = (operandCode(insn, 1) == dCode) ? takeGprTemp() : d;
    irDR(block, X86_NOT, kSize32, u, m);
    u32 k = insn->imm0;
    IrNode* last;
    if (k == 0) {
      irDRI(block, X86_SAR, kSize32, d, u, 31);
      last = irDRI(block, X86_SAR, kSize32, d, d, 1);
    } else {
      last = irDRI(block, X86_SAR, kSize32, d, u, k);
    }
    s->carrySource = 0;
    if (flagsLive(insn)) last->flags |= kNodeFlagsUsed;
    return;
  }
  if (byReg) {
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 1, 1);
    registerShift(block, sh->shiftType, d, m, guestRegId(sh->reg));
  } else {
    materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
    emitImmediateShift(block, sh ? sh->shiftType : (u32)kGuestShiftLsl, m, sh ? insn->imm0 : 0, d);
  }
  irDR(block, X86_NOT, kSize32, d, d);
  if (flagsLive(insn)) {
    irRI(block, X86_TEST, kSize32, d, 0xFFFFFFFF)->flags |= kNodeFlagsUsed;
    normalizeLazyFlagState();
  }
}
