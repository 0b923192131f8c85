// Single and multiple loads and stores: every guest access becomes x86
// accesses with one memory operand {base, index * scale, displacement} in
// DS; guest addresses are host addresses. Literal loads from read-only
// library memory become constants.
#include "runtime/mem_syscalls.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

u32 accessCode(u32 id) {
  switch ((DecodeInfoTable[id].attributes & kAttrSizeMask) >> 28) {
    case 0: return kSize32;
    case 1: return kSize8;
    case 2: return kSize16;
    default: return kSize64;
  }
}

bool indexP(const GuestInsn* insn) { return (insn->attributes & kInsnIndexP) != 0; }
bool addU(const GuestInsn* insn) { return (insn->attributes & kInsnAddSubU) != 0; }
bool writeBackW(const GuestInsn* insn) { return (insn->attributes & kInsnWriteBackW) != 0; }
bool registerOffset(const GuestInsn* insn) {
  return (DecodeInfoTable[insnOpcodeId(insn)].attributes & kAttrRegisterOffset) != 0;
}
bool literalForm(const GuestInsn* insn) {
  return (DecodeInfoTable[insnOpcodeId(insn)].attributes & kAttrPcRelative) != 0;
}

const GuestOperand* offsetShift(const GuestInsn* insn) {
  u32 i = baseOperandIndex(insn) + 2;
  if (i >= 6) return nullptr;
  const GuestOperand* op = &insn->operands[i];
  return (op->flags & kOperandShift) ? op : nullptr;
}

bool hasRrx(const GuestInsn* insn) {
  for (u32 i = 0; i < 6; i++)
    if ((insn->operands[i].flags & kOperandShift) && insn->operands[i].shiftType == kGuestShiftRrx) return true;
  return false;
}

// The pc value for an address: aligned down for literal loads and VLDR.
u32 addressPcValue(const GuestInsn* insn, bool aligned) {
  u32 pc = pcValueOf(insn);
  return aligned ? (pc & ~3u) : pc;
}

GuestAddress formAddress(IrBlock* block, GuestInsn* insn, bool load, bool alignedPc) {
  GuestAddress a = {0, 0, 0, 0};
  u32 bi = baseOperandIndex(insn);
  u32 nCode = operandCode(insn, bi);
  u32 n = guestRegId(nCode);
  bool through = false;
  if (!indexP(insn)) {
    a.base = n;
    if (nCode == 15) {
      a.base = 0;
      a.disp = addressPcValue(insn, alignedPc);
    }
    return a;
  }
  if (!isX86Addressable(insn)) through = true;
  if (load && accessCode(insnOpcodeId(insn)) == kSize64 && operandCode(insn, 0) == nCode) through = true;
  if (through) {
    u32 t = takeGprTemp();
    computeOffsetAddress(block, insn, t);
    a.base = t;
    return a;
  }
  if (!registerOffset(insn)) {
    a.base = n;
    a.disp = addU(insn) ? insn->imm0 : 0u - insn->imm0;
  } else {
    a.base = n;
    a.index = guestRegId(operandCode(insn, bi + 1));
    const GuestOperand* sh = offsetShift(insn);
    a.scale = sh ? (1u << insn->imm0) : 1;
    if (a.index == guestRegId(13) && a.scale == 1) {
      a.index = a.base;
      a.base = guestRegId(13);
    }
  }
  if (nCode == 15 && a.base == n) {
    a.disp += addressPcValue(insn, alignedPc);
    a.base = 0;
  } else if (a.index == guestRegId(15)) {
    // r15 as the offset register: its value joins the displacement.
    a.disp += pcValueOf(insn) * a.scale;
    a.index = 0;
    a.scale = 0;
  }
  return a;
}

// The writeback after the access.
void writeBack(IrBlock* block, GuestInsn* insn, const GuestAddress& a) {
  u32 n = guestRegId(operandCode(insn, baseOperandIndex(insn)));
  if (!indexP(insn)) {
    computeOffsetAddress(block, insn, n);
  } else if (writeBackW(insn)) {
    if (a.base == 0 || a.base == n)
      irDM(block, X86_LEA, kSize32, n, a.base, a.index, a.scale, a.disp, 0);
    else
      emitMovReg(block, n, a.base);
  }
}

// Count of registers and the first address of a block transfer.
struct BlockSetup {
  u32 base;
  u32 disp;
  u32 count;
};

BlockSetup setupBlock(IrBlock* block, GuestInsn* insn, u32 count, bool load) {
  BlockSetup b;
  b.count = count;
  bool p = indexP(insn), u = addU(insn);
  s32 start = u ? (p ? 4 : 0) : (p ? -4 * (s32)count : -4 * (s32)count + 4);
  u32 nCode = operandCode(insn, baseOperandIndex(insn));
  b.disp = (u32)start;
  if (nCode == 15) {
    guestRegId(15);
    b.base = 0;
    b.disp += pcValueOf(insn);
    return b;
  }
  b.base = guestRegId(nCode);
  if (load && (insn->imm0 & (1u << nCode))) {
    u32 t = takeGprTemp();
    emitMovReg(block, t, b.base);
    b.base = t;
  }
  return b;
}

void blockWriteBack(IrBlock* block, GuestInsn* insn, u32 bytes) {
  TranslatorThreadState* s = st();
  u32 n = guestRegId(operandCode(insn, baseOperandIndex(insn)));
  u32 amount = addU(insn) ? bytes : 0u - bytes;
  if ((s->lazyFlags & kLazyEflagsMask) == 0)
    irDRI(block, X86_ADD, kSize32, n, n, amount);
  else
    irDM(block, X86_LEA, kSize32, n, n, 0, 0, amount, 0);
}

u32 popcount16(u32 list) { return (u32)__builtin_popcount(list & 0xFFFF); }

void loadMultiple(GuestInsn* insn, IrBlock* block, bool alwaysWriteBack) {
  u32 list = insn->imm0 & 0xFFFF;
  u32 nCode = operandCode(insn, baseOperandIndex(insn));
  BlockSetup b = setupBlock(block, insn, popcount16(list), true);
  bool loadsBase = false;
  for (u32 r = 0; r < 16; r++) {
    if (!(list & (1u << r))) continue;
    irDM(block, X86_MOV, kSize32, guestRegId(r), b.base, 0, 0, b.disp, RegIdSegDs);
    b.disp += 4;
    if (r == nCode) loadsBase = true;
  }
  if (loadsBase && !alwaysWriteBack) return;
  if (writeBackW(insn)) blockWriteBack(block, insn, 4 * b.count);
}

}  // namespace

u32 baseOperandIndex(const GuestInsn* insn) {
  u32 id = insnOpcodeId(insn);
  if (insn->decodeClass == kClassStoreMultiple) return 0;
  // ARM STMDB SP!, Thumb-16 PUSH, Thumb-32 PUSH.W.
  if (id == 304 || id == 764 || id == 825) return 0;
  // The Thumb-32 doubleword forms name Rt2 as operand 1.
  if (id == 816 || id == 820 || id == 821) return 2;
  return 1;
}

u32 isX86Addressable(const GuestInsn* insn) {
  if (!registerOffset(insn)) return 1;
  if (!addU(insn)) return 0;
  const GuestOperand* sh = offsetShift(insn);
  if (sh && (sh->shiftType != kGuestShiftLsl || insn->imm0 > 3)) return 0;
  return 1;
}

IrNode* extendLoad(IrBlock* block, u32 isSigned, u32 dst, u32 base, u32 index, u32 scale, u32 disp, u32 seg,
                   u32 accessSize) {
  return irDMExtend(block, isSigned ? X86_MOVSX : X86_MOVZX, kSize32, dst, accessSize, base, index, scale, disp, seg);
}

IrNode* extendRegister(IrBlock* block, u32 isSigned, u32 dst, u32 src, u32 srcSize) {
  return irDRMixed(block, isSigned ? X86_MOVSX : X86_MOVZX, kSize32, dst, srcSize, src);
}

void computeOffsetAddress(IrBlock* block, GuestInsn* insn, u32 dst) {
  TranslatorThreadState* s = st();
  u32 bi = baseOperandIndex(insn);
  u32 n = sourceReg(block, insn, bi);
  bool flagsFree = (s->lazyFlags & kLazyEflagsMask) == 0;
  if (!registerOffset(insn)) {
    u32 off = addU(insn) ? insn->imm0 : 0u - insn->imm0;
    if (flagsFree && dst == n)
      irDRI(block, X86_ADD, kSize32, dst, n, off);
    else
      irDM(block, X86_LEA, kSize32, dst, n, 0, 0, off, 0);
    return;
  }
  u32 m = sourceReg(block, insn, bi + 1);
  const GuestOperand* sh = offsetShift(insn);
  if (sh && (sh->shiftType != kGuestShiftLsl || insn->imm0 != 0)) {
    if (isX86Addressable(insn)) {
      irDM(block, X86_LEA, kSize32, dst, n, m, 1u << insn->imm0, 0, 0);
      return;
    }
    u32 t = takeGprTemp();
    if (sh->shiftType == kGuestShiftRrx) {
      emitImmediateShift(block, kGuestShiftRrx, m, 1, t);
    } else {
      emitImmediateShift(block, sh->shiftType, m, insn->imm0, t);
    }
    m = t;
    flagsFree = (s->lazyFlags & kLazyEflagsMask) == 0;
  }
  if (addU(insn)) {
    irDM(block, X86_LEA, kSize32, dst, n, m, 1, 0, 0);
    return;
  }
  if (flagsFree) {
    irDRR(block, X86_SUB, kSize32, dst, n, m);
    return;
  }
  u32 t = isVirtualRegId(m) && regIdNumber(m) >= kRegNumGprTemp0 ? m : takeGprTemp();
  irDR(block, X86_NOT, kSize32, t, m);
  irDM(block, X86_LEA, kSize32, dst, n, t, 1, 1, 0);
}

GuestAddress formLoadAddress(IrBlock* block, GuestInsn* insn) {
  return formAddress(block, insn, true, literalForm(insn) || insn->decodeClass == kClassVfp);
}
GuestAddress formStoreAddress(IrBlock* block, GuestInsn* insn) { return formAddress(block, insn, false, false); }

void lowerLoad(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  if (hasRrx(insn)) materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
  u32 size = accessCode(id);
  bool sub = size == kSize8 || size == kSize16;
  bool sign = (DecodeInfoTable[id].attributes & kAttrSigned) != 0;
  u32 tCode = operandCode(insn, 0);
  u32 rt = guestRegId(tCode);
  u32 rt2 = 0;
  if (size == kSize64) {
    u32 c2 = baseOperandIndex(insn) == 2 ? operandCode(insn, 1) : (tCode + 1 > 15 ? 15 : tCode + 1);
    rt2 = guestRegId(c2);
  }
  u32 bi = baseOperandIndex(insn);
  u32 nCode = operandCode(insn, bi);
  bool wb = !indexP(insn) || writeBackW(insn);
  bool viaTemp = false;
  if (size != kSize64 && wb) {
    if (tCode == nCode) viaTemp = true;
    if (registerOffset(insn) && operandCode(insn, bi + 1) == tCode) viaTemp = true;
  }
  u32 dst = viaTemp ? takeGprTemp() : rt;
  GuestAddress a = formLoadAddress(block, insn);
  if (!a.base && !a.index && size == kSize32 && !viaTemp) {
    u32 word;
    if (findReadOnlyWord(a.disp, &word)) {
      addPageRef(&s->installRecord, a.disp, 4);
      emitMovImm(block, rt, word);
      if (tCode == 15) {
        insn->knownTarget = 1;
        insn->branchTarget = word;
      }
      writeBack(block, insn, a);
      return;
    }
  }
  if (size == kSize64) {
    irDM(block, X86_MOV, kSize32, rt, a.base, a.index, a.scale, a.disp, RegIdSegDs);
    irDM(block, X86_MOV, kSize32, rt2, a.base, a.index, a.scale, a.disp + 4, RegIdSegDs);
  } else if (viaTemp) {
    irDM(block, X86_MOV, size, dst, a.base, a.index, a.scale, a.disp, RegIdSegDs);
  } else if (sub) {
    extendLoad(block, sign, rt, a.base, a.index, a.scale, a.disp, RegIdSegDs, size);
  } else {
    irDM(block, X86_MOV, kSize32, rt, a.base, a.index, a.scale, a.disp, RegIdSegDs);
  }
  writeBack(block, insn, a);
  if (viaTemp) {
    if (sub)
      extendRegister(block, sign, rt, dst, size);
    else
      emitMovReg(block, rt, dst);
  }
}

void lowerStore(GuestInsn* insn, IrBlock* block) {
  TranslatorThreadState* s = st();
  u32 id = insnOpcodeId(insn);
  if (hasRrx(insn)) materializeFlags(block, s->lazyFlags, neededFlags(insn), 0, 1);
  u32 size = accessCode(id);
  u32 tCode = operandCode(insn, 0);
  u32 rt = sourceReg(block, insn, 0);
  u32 rt2 = 0;
  if (size == kSize64) {
    u32 c2 = baseOperandIndex(insn) == 2 ? operandCode(insn, 1) : (tCode + 1 > 15 ? 15 : tCode + 1);
    rt2 = sourceRegOfCode(block, insn, c2);
  }
  GuestAddress a = formStoreAddress(block, insn);
  if (size == kSize64) {
    irSR(block, X86_MOV, kSize32, a.base, a.index, a.scale, a.disp, RegIdSegDs, rt);
    irSR(block, X86_MOV, kSize32, a.base, a.index, a.scale, a.disp + 4, RegIdSegDs, rt2);
  } else {
    irSR(block, X86_MOV, size, a.base, a.index, a.scale, a.disp, RegIdSegDs, rt);
  }
  writeBack(block, insn, a);
}

void lowerLoadMultiple(GuestInsn* insn, IrBlock* block) { loadMultiple(insn, block, false); }

void lowerStoreMultiple(GuestInsn* insn, IrBlock* block) {
  u32 list = insn->imm0 & 0xFFFF;
  BlockSetup b = setupBlock(block, insn, popcount16(list), false);
  for (u32 r = 0; r < 16; r++) {
    if (!(list & (1u << r))) continue;
    u32 v = sourceRegOfCode(block, insn, r);
    irSR(block, X86_MOV, kSize32, b.base, 0, 0, b.disp, RegIdSegDs, v);
    b.disp += 4;
  }
  if (writeBackW(insn)) blockWriteBack(block, insn, 4 * b.count);
}

namespace {
// ARM STMDB SP!, Thumb-16 PUSH, Thumb-32 PUSH.W; ARM LDMIA SP!, POP, POP.W.
bool isPushList(u32 id) { return id == 304 || id == 764 || id == 825; }
bool isPushSingle(u32 id) { return id == 193; }
bool isPopList(u32 id) { return id == 303 || id == 769 || id == 823; }
bool isPopSingleId(u32 id) { return id == 192 || id == 1154; }
}  // namespace

void lowerPush(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  if (isPushList(id))
    lowerStoreMultiple(insn, block);
  else if (isPushSingle(id))
    lowerStore(insn, block);
  else
    fatalInternalError();
}

void lowerPop(GuestInsn* insn, IrBlock* block) {
  u32 id = insnOpcodeId(insn);
  if (isPopList(id))
    loadMultiple(insn, block, true);
  else if (isPopSingleId(id))
    lowerLoad(insn, block);
  else
    fatalInternalError();
}

namespace {
void vfpBlockTransfer(GuestInsn* insn, IrBlock* block, bool load) {
  u32 words = insn->imm0;
  u32 first = operandCode(insn, 0);
  bool dList = first >= kRegCodeD0;
  u32 count = dList ? words / 2 : words;
  BlockSetup b = setupBlock(block, insn, words, false);
  u32 last = dList ? kRegCodeD0 + 31 : kRegCodeS0 + 31;
  for (u32 i = 0; i < count && first + i <= last; i++) {
    u32 r = guestRegId(first + i);
    u32 size = dList ? kSize64 : kSize32;
    u32 cls = dList ? X86_MOVQ : X86_MOVD;
    if (load) {
      IrNode* n = irDM(block, cls, size, r, b.base, 0, 0, b.disp, RegIdSegDs);
      n->subRegs[15] = kSubWhole;
    } else {
      irSR(block, cls, size, b.base, 0, 0, b.disp, RegIdSegDs, r);
    }
    b.disp += dList ? 8 : 4;
  }
  if (writeBackW(insn)) blockWriteBack(block, insn, 4 * words);
}

void vfpSingleTransfer(GuestInsn* insn, IrBlock* block, bool load) {
  u32 r = operandReg(insn, 0);
  bool d = operandCode(insn, 0) >= kRegCodeD0;
  GuestAddress a = load ? formLoadAddress(block, insn) : formStoreAddress(block, insn);
  u32 size = d ? kSize64 : kSize32;
  u32 cls = d ? X86_MOVQ : X86_MOVD;
  if (load) {
    IrNode* n = irDM(block, cls, size, r, a.base, a.index, a.scale, a.disp, RegIdSegDs);
    n->subRegs[15] = kSubWhole;
  } else {
    irSR(block, cls, size, a.base, a.index, a.scale, a.disp, RegIdSegDs, r);
  }
}
}  // namespace

void lowerVfpLoadMultiple(GuestInsn* insn, IrBlock* block) { vfpBlockTransfer(insn, block, true); }
void lowerVfpStoreMultiple(GuestInsn* insn, IrBlock* block) { vfpBlockTransfer(insn, block, false); }
void lowerVfpLoadSingle(GuestInsn* insn, IrBlock* block) { vfpSingleTransfer(insn, block, true); }
void lowerVfpStoreSingle(GuestInsn* insn, IrBlock* block) { vfpSingleTransfer(insn, block, false); }

void lowerVfpLoad(GuestInsn* insn, IrBlock* block) { lowerVfpLoadSingle(insn, block); }
void lowerVfpStore(GuestInsn* insn, IrBlock* block) { lowerVfpStoreSingle(insn, block); }
