// Exclusive loads and stores: calls of the exclusive-access helpers on the
// host stack, so that translated and interpreted exclusive accesses of all
// threads share one monitor; and the entry and exit sequences of every
// call from translated code into host code.
#include "runtime/exclusive_monitor.h"
#include "xlate/isel/isel.h"
#include "xlate/isel/isel_externals.h"

namespace {

TranslatorThreadState* st() { return currentTranslatorState(); }

enum : u32 { kSavedEax = 1, kSavedEdx = 2 };

u32 sizeOf(const GuestInsn* insn) {
  return (DecodeInfoTable[insnOpcodeId(insn)].attributes & kAttrSizeMask) >> 28;  // 0 word 1 byte 2 half 3 double
}

bool isThumb32Exclusive(const GuestInsn* insn) { return insnLength(insn) == 4 && isThumbUnit(); }

// A register that is the guest SP is read from its GuestCpuState slot once
// ESP holds the host stack.
u32 readableAfterSwitch(IrBlock* block, u32 reg) {
  if (reg != guestRegId(13)) return reg;
  u32 t = takeGprTemp();
  loadFromThreadBlock(block, t, tbGuestReg(13));
  return t;
}

void writeResult(IrBlock* block, u32 reg, u32 host) {
  if (reg == guestRegId(13))
    storeToThreadBlock(block, tbGuestReg(13), host);
  else
    emitMovReg(block, reg, host);
}

// The address register: Rn, or for the Thumb-32 word forms Rn + imm in a
// temporary.
u32 addressRegister(IrBlock* block, GuestInsn* insn, u32 rnIndex, bool word) {
  TranslatorThreadState* s = st();
  u32 rn = sourceReg(block, insn, rnIndex);
  if (word && isThumb32Exclusive(insn)) {
    materializeFlags(block, s->lazyFlags, s->liveFlags, 1, 1);
    u32 t = takeGprTemp();
    irDRI(block, X86_ADD, kSize32, t, rn, insn->imm0);
    return t;
  }
  return rn;
}

u32 helperOf(bool load, u32 size) {
  static void* const loads[4] = {(void*)&guestLoadExclusive, (void*)&guestLoadExclusiveByte,
                                 (void*)&guestLoadExclusiveHalf, (void*)&guestLoadExclusiveDouble};
  static void* const stores[4] = {(void*)&guestStoreExclusive, (void*)&guestStoreExclusiveByte,
                                  (void*)&guestStoreExclusiveHalf, (void*)&guestStoreExclusiveDouble};
  return helperAddress((u32)(uptr)(load ? loads[size] : stores[size]));
}

}  // namespace

u32 saveCallRegisters(IrBlock* block, u32 need) {
  TranslatorThreadState* s = st();
  u32 saves = 0;
  if (need) {
    storeToThreadBlock(block, kTbSavedEax, RegIdEax)->memAccess |= kMemSavesEax;
    saves |= kSavedEax;
  }
  if (!s->largeUnit) {
    storeToThreadBlock(block, kTbSavedEdx, RegIdEdx)->memAccess |= kMemSavesEdx;
    saves |= kSavedEdx;
  }
  return saves;
}

void restoreCallRegisters(IrBlock* block, u32 saves) {
  if (saves & kSavedEax) loadFromThreadBlock(block, RegIdEax, kTbSavedEax)->memAccess |= kMemRestoresEax;
  if (saves & kSavedEdx) loadFromThreadBlock(block, RegIdEdx, kTbSavedEdx)->memAccess |= kMemRestoresEdx;
}

u32 helperCallSaves(u32 need) { return (need ? kSavedEax : 0) | (st()->largeUnit ? 0 : kSavedEdx); }

void enterHelperCall(IrBlock* block, GuestInsn* insn) {
  TranslatorThreadState* s = st();
  u32 need = neededFlags(insn);
  materializeFlags(block, s->lazyFlags, need, 1, 1);
  storeToThreadBlock(block, tbGuestReg(13), guestRegId(13));
  storeImmToThreadBlock(block, kTbGuestSpSaved, 1);
  loadFromThreadBlock(block, RegIdEsp, kTbHostStack);
  storeImmToThreadBlock(block, kTbOnHostStack, 1);
  saveCallRegisters(block, need);
}

void leaveHelperCall(IrBlock* block, GuestInsn* insn) {
  restoreCallRegisters(block, helperCallSaves(neededFlags(insn)));
  storeImmToThreadBlock(block, kTbOnHostStack, 0);
  loadFromThreadBlock(block, guestRegId(13), tbGuestReg(13));
  storeImmToThreadBlock(block, kTbGuestSpSaved, 0);
}

IrNode* emitHelperCall(IrBlock* block, u32 address) {
  IrNode* call = irI(block, X86_CALL_NEAR, address);
  call->flags |= kNodeRelocate;
  appendIrSource(call, RegIdEsp, kSize32);
  setIrDestination(call, 0, RegIdEdx);
  setIrDestination(call, 1, RegIdEsp);
  setIrDestination(call, 2, RegIdEax);
  return call;
}

IrNode* emitPushReg(IrBlock* block, u32 reg) {
  return irDRR(block, X86_PUSH, kSize32, RegIdEsp, reg, RegIdEsp);
}

void pushHelperArguments3(IrBlock* block, u32 first, u32 second, u32 third) {
  emitPushReg(block, readableAfterSwitch(block, third));
  emitPushReg(block, readableAfterSwitch(block, second));
  emitPushReg(block, readableAfterSwitch(block, first));
}

// The second register of a doubleword exclusive access whose first is
// operand rtCode: the next operand in Thumb-32 (the base register then comes
// one slot later), the next register number in ARM.
static u32 secondTransferRegister(GuestInsn* insn, u32 rtCode, u32* rnIndex) {
  if (isThumb32Exclusive(insn)) return operandReg(insn, (*rnIndex)++);
  return guestRegId(rtCode + 1 > 15 ? 15 : rtCode + 1);
}

void callLoadExclusiveDouble(IrBlock* block, u32 address, u32 rt, u32 rt2) {
  emitHelperCall(block, address);
  writeResult(block, rt, RegIdEax);
  writeResult(block, rt2, RegIdEdx);
}

void lowerLoadExclusive(GuestInsn* insn, IrBlock* block) {
  u32 size = sizeOf(insn);
  u32 rtCode = operandCode(insn, 0);
  u32 rt = guestRegId(rtCode);
  u32 rt2 = 0, rnIndex = 1;
  if (size == 3) rt2 = secondTransferRegister(insn, rtCode, &rnIndex);
  u32 addr = addressRegister(block, insn, rnIndex, size == 0);
  enterHelperCall(block, insn);
  addr = readableAfterSwitch(block, addr);
  emitPushReg(block, addr);
  if (size == 3) {
    callLoadExclusiveDouble(block, helperOf(true, 3), rt, rt2);
  } else {
    emitHelperCall(block, helperOf(true, size));
    writeResult(block, rt, RegIdEax);
  }
  leaveHelperCall(block, insn);
}

void lowerStoreExclusive(GuestInsn* insn, IrBlock* block) {
  u32 size = sizeOf(insn);
  u32 rd = operandReg(insn, 0);
  u32 rtCode = operandCode(insn, 1);
  u32 rt = guestRegId(rtCode);
  u32 rt2 = 0, rnIndex = 2;
  if (size == 3) rt2 = secondTransferRegister(insn, rtCode, &rnIndex);
  u32 addr = addressRegister(block, insn, rnIndex, size == 0);
  enterHelperCall(block, insn);
  if (size == 3) {
    pushHelperArguments3(block, addr, rt, rt2);
    emitHelperCall(block, helperOf(false, 3));
  } else {
    addr = readableAfterSwitch(block, addr);
    rt = readableAfterSwitch(block, rt);
    emitPushReg(block, rt);
    emitPushReg(block, addr);
    emitHelperCall(block, helperOf(false, size));
  }
  writeResult(block, rd, RegIdEax);
  leaveHelperCall(block, insn);
}
