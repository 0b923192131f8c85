// Helpers that every lowering shares: guest register operands and their
// kinds, temporaries, the pc value, ThreadBlock operands addressed from
// EBP, the condition tables, the exit jumps and the MXCSR switches around
// calls into host code.
#include "xlate/isel/isel.h"
#include "runtime/fpscr.h"
#include "xlate/isel/isel_externals.h"

namespace {
TranslatorThreadState* st() { return currentTranslatorState(); }
}  // namespace

u32 guestRegId(u32 code) {
  TranslatorThreadState* s = st();
  u32 id = code < 16 ? guestCoreReg(code) : guestVectorReg(code);
  if (s->registerState)
    setRegisterClass(s->registerState, regIdNumber(id), code < 16 ? kRegisterClassGeneral : kRegisterClassVector);
  if (code >= 16) s->unitFlags |= kUnitFpUsed;
  return id;
}

u32 operandReg(const GuestInsn* insn, u32 index) { return guestRegId(insn->operands[index].reg); }

u32 takeGprTemp() {
  TranslatorThreadState* s = st();
  u32 t = s->nextGprTemp;
  // A temporary that would take the carry register's number while the
  // carry is pending would destroy it.
  if (t == RegIdCarry && s->carryPending) fatalInternalError();
  s->nextGprTemp = (u16)(t + kRegIdStep);
  return t;
}

u32 takeXmmTemp() {
  TranslatorThreadState* s = st();
  u32 t = s->nextXmmTemp;
  s->nextXmmTemp = (u16)(t + kRegIdStep);
  s->unitFlags |= kUnitFpUsed;
  return t;
}

u32 isThumbUnit() {
  u32 t = st()->thumb;
  if (t > 1) fatalInternalError();
  return t;
}

u32 pcValueOf(const GuestInsn* insn) { return guestInsnAddress(insn) + (isThumbUnit() ? 4 : 8); }

u32 sourceRegOfCode(IrBlock* block, const GuestInsn* insn, u32 code) {
  if (code != 15) return guestRegId(code);
  guestRegId(15);
  u32 t = takeGprTemp();
  emitMovImm(block, t, pcValueOf(insn));
  return t;
}

u32 sourceReg(IrBlock* block, const GuestInsn* insn, u32 index) {
  return sourceRegOfCode(block, insn, insn->operands[index].reg);
}

IrNode* storeToThreadBlock(IrBlock* block, u32 disp, u32 src) {
  return irSR(block, X86_MOV, kSize32, RegIdEbp, 0, 0, disp, RegIdSegDs, src);
}

IrNode* loadFromThreadBlock(IrBlock* block, u32 dst, u32 disp) {
  return irDM(block, X86_MOV, kSize32, dst, RegIdEbp, 0, 0, disp, RegIdSegDs);
}

IrNode* storeImmToThreadBlock(IrBlock* block, u32 disp, u32 imm) {
  return irSI(block, X86_MOV, kSize32, RegIdEbp, 0, 0, disp, RegIdSegDs, imm);
}

void appendIrSource(IrNode* node, u32 id, u32 size) {
  u32 i = irSourceCount(node);
  u32 code = foldRegisterOperand(&id, size);
  node->operands[i] = (u16)id;
  if (i < kIrMaxSources) node->subRegs[i] = (u8)code;
}

u32 widenHostRegister(u32 id) {
  u32 w = id;
  foldRegisterOperand(&w, kSize32);
  return w;
}

void setIrDestination(IrNode* node, u32 slot, u32 id) {
  u32 size = regIdKind(id) == kRegKindVector ? kSize128 : kSize32;
  u32 code = foldRegisterOperand(&id, size);
  node->operands[kIrOperandSlots - 1 - slot] = (u16)id;
  if (slot < 2) node->subRegs[15 - slot] = (u8)code;
}

u32 hostStackPointerReg() { return RegIdEsp; }

IrNode* emitMovImm(IrBlock* block, u32 dst, u32 imm) { return irDI(block, X86_MOV, kSize32, dst, imm); }
IrNode* emitMovReg(IrBlock* block, u32 dst, u32 src) { return irDR(block, X86_MOV, kSize32, dst, src); }

namespace {

// Jcc, inverse Jcc, CMOVcc by ARM condition. CF holds the inverse of the
// guest C, so CS is "not below" and HI "neither below nor equal".
const u16 kConditionClasses[14][3] = {
    {X86_JZ, X86_JNZ, X86_CMOVZ},       // EQ
    {X86_JNZ, X86_JZ, X86_CMOVNZ},      // NE
    {X86_JNB, X86_JB, X86_CMOVNB},      // CS
    {X86_JB, X86_JNB, X86_CMOVB},       // CC
    {X86_JS, X86_JNS, X86_CMOVS},       // MI
    {X86_JNS, X86_JS, X86_CMOVNS},      // PL
    {X86_JO, X86_JNO, X86_CMOVO},       // VS
    {X86_JNO, X86_JO, X86_CMOVNO},      // VC
    {X86_JNBE, X86_JBE, X86_CMOVNBE},   // HI
    {X86_JBE, X86_JNBE, X86_CMOVBE},    // LS
    {X86_JNL, X86_JL, X86_CMOVNL},      // GE
    {X86_JL, X86_JNL, X86_CMOVL},       // LT
    {X86_JNLE, X86_JLE, X86_CMOVNLE},   // GT
    {X86_JLE, X86_JNLE, X86_CMOVLE},    // LE
};

u32 conditionClass(u32 cond, u32 column) {
  if (cond > 13) fatalInternalError();
  return kConditionClasses[cond][column];
}

}  // namespace

u32 jccOfCondition(u32 cond) { return conditionClass(cond, 0); }
u32 inverseJccOfCondition(u32 cond) { return conditionClass(cond, 1); }
u32 cmovOfCondition(u32 cond) { return conditionClass(cond, 2); }

IrNode* emitCmov(IrBlock* block, u32 cls, u32 dst, u32 src, u32 size) {
  IrNode* n = irDRR(block, cls, size, dst, src, dst);
  n->flags |= kNodeReadsFlags | kNodeKeepsDestination;
  return n;
}

IrNode* emitJcc(IrBlock* block, u32 cls) {
  IrNode* n = irI(block, cls, 0);
  n->flags = (n->flags | kNodeReadsFlags) & ~kNodeFixedBranch;
  return n;
}

u32 fixedUnitMxcsr() {
  u32 flags = st()->unitFlags;
  if (flags & kUnitFixedSimdMxcsr) return helperDataAddress(SimdPool.guestMxcsr);
  if (flags & kUnitFixedSoftFloatMxcsr) return helperDataAddress(&SoftFloatMxcsr);
  return 0;
}

namespace {

// An Advanced SIMD float unit runs with GuestMxcsr, whose exception flags
// start clear at the unit's entry and collect what its SSE operations
// raise: where its lowering let them stand they are the guest's own, so
// they join the guest image's flags wherever the unit leaves for code that
// reads the image (no guest flag is live in the host flags there).
void foldUnitFlags(IrBlock* block) {
  if (!(st()->unitFlags & kUnitFixedSimdMxcsr)) return;
  u32 scratch = AREA_OFF(loweringScratch), g = takeGprTemp();
  irSR(block, X86_STMXCSR, kSize32, RegIdEbp, 0, 0, scratch, RegIdSegDs, RegIdMxcsr);
  irDM(block, X86_MOV, kSize32, g, RegIdEbp, 0, 0, scratch, RegIdSegDs);
  irDRI(block, X86_AND, kSize32, g, g, kMxFlagBits);
  irSMR(block, X86_OR, kSize32, RegIdEbp, 0, 0, kTbMxcsrImage, RegIdSegDs, g);
}

}  // namespace

void emitGuestMxcsrReload(IrBlock* block) {
  if (!fixedUnitMxcsr()) return;
  foldUnitFlags(block);
  irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, RegIdEbp, 0, 0, kTbMxcsrImage, RegIdSegDs);
}

IrNode* emitLookupJump(IrBlock* block) {
  emitGuestMxcsrReload(block);
  IrNode* j = irI(block, X86_JMP, helperCodeAddress(lookupIndirectBranch));
  j->flags |= kNodeFixedBranch | kNodeRelocate;
  closeBlock(block);
  recordBlockEndState(block);
  return j;
}

IrNode* emitExitSlotJump(IrBlock* block, u32 target) {
  u32 handle = addExitTarget(&st()->installRecord, target);
  emitGuestMxcsrReload(block);
  IrNode* j = irI(block, X86_JMP, handle);
  j->flags |= kNodePatchableExit | kNodeRelocate | kNodeFixedBranch;
  block->entryFlags |= kBlockDirectExit;
  closeBlock(block);
  recordBlockEndState(block);
  return j;
}

u32 unitUsesVectorState() { return (st()->unitFlags & kUnitFpUsed) != 0; }

void emitSwitchToHostMxcsr(IrBlock* block) {
  TranslatorThreadState* s = st();
  if (!(s->unitFlags & kUnitFpUsed)) return;
  // The unit's accumulated exception flags live in MXCSR: keep them in the
  // guest image before the host's MXCSR replaces them.
  if (!fixedUnitMxcsr())
    irSR(block, X86_STMXCSR, kSize32, RegIdEbp, 0, 0, kTbMxcsrImage, RegIdSegDs, RegIdMxcsr);
  else
    foldUnitFlags(block);
  irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, RegIdEbp, 0, 0, kTbHostMxcsr, RegIdSegDs);
}

void emitSwitchToGuestMxcsr(IrBlock* block) {
  TranslatorThreadState* s = st();
  if (!(s->unitFlags & kUnitFpUsed)) return;
  irSR(block, X86_STMXCSR, kSize32, RegIdEbp, 0, 0, kTbHostMxcsr, RegIdSegDs, RegIdMxcsr);
  if (fixedUnitMxcsr())
    irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, 0, 0, 0, fixedUnitMxcsr(), RegIdSegDs);
  else
    irDM(block, X86_LDMXCSR, kSize32, RegIdMxcsr, RegIdEbp, 0, 0, kTbMxcsrImage, RegIdSegDs);
}
