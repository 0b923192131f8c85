// Element and structure load and store lowering: VLD1-VLD4 and VST1-VST4
// of multiple structures, of one lane and to all lanes. Each form is a
// short fixed run of SSE2/SSSE3 moves, shuffles and unpacks on the guest D
// and Q registers, with guest memory addressed directly through the base
// register (guest addresses are host addresses), then the base-register
// write-back with LEA (which leaves the host flags alone).
//
// A transfer whose encoding asks for an alignment first tests the address:
// a misaligned one leaves the instruction to the interpreter, which raises
// the guest's SIGBUS (the alignment fault ARM Linux reports) with nothing of
// the instruction done; the transfers, MOVDQA included, then never fault on
// alignment in the host.
#include "runtime/log.h"
#include "xlate/neon/lower_simd.h"
#include "xlate/neon/simd_emit.h"

namespace {

// The decoded fields of a transfer.
struct Transfer {
  u32 dCode;  // register code of the first list register
  u32 rn, rm; // core register numbers
  u32 base;   // RegId of Rn, or 0 for r15
  u32 disp;   // the address's displacement (r15: the pc value)
  u32 imm;    // instruction bits 11:4 (all lanes: 7:4)
};

Transfer transferOf(GuestInsn* insn) {
  Transfer t;
  t.dCode = simdOperandCode(insn, 0);
  t.rn = simdOperandCode(insn, 1);
  t.rm = simdOperandCode(insn, 2);
  simdOperandRegId(t.rn);
  simdOperandRegId(t.rm);
  t.imm = insn->imm0 & 0xFF;
  if (t.rn == 15) {
    u32 thumb = currentTranslatorState()->thumb;
    if (thumb > 1) fatalInternalError();
    t.base = 0;
    t.disp = guestInsnAddress(insn) + (thumb ? 4 : 8);
  } else {
    t.base = guestCoreReg(t.rn);
    t.disp = 0;
  }
  return t;
}

// The k-th register of the list with spacing s (numbers above 31 are 31).
u32 listReg(const Transfer& t, u32 k, u32 s) {
  u32 n = t.dCode - kRegCodeD0 + k * s;
  return simdOperandRegId(kRegCodeD0 + (n > 31 ? 31 : n));
}

bool isEven(u32 dReg) { return isLowDOfQ(dReg) != 0; }

// Loads and stores of a register at [A + off].
void loadQword(IrBlock* b, const Transfer& t, u32 off, u32 reg) {
  irDMExtend(b, X86_MOVQ, kSize64, reg, kSize64, t.base, 0, 0, t.disp + off, RegIdSegDs)->subRegs[15] = kSubWhole;
}
void load128(IrBlock* b, const Transfer& t, u32 off, u32 reg, bool aligned) {
  irDMWidth(b, aligned ? X86_MOVDQA : X86_MOVDQU, kSize128, reg, kSize128, t.base, 0, 0, t.disp + off, RegIdSegDs);
}
void storeQword(IrBlock* b, const Transfer& t, u32 off, u32 reg) {
  irSR(b, X86_MOVQ, kSize64, t.base, 0, 0, t.disp + off, RegIdSegDs, reg);
}
void store128(IrBlock* b, const Transfer& t, u32 off, u32 reg, bool aligned) {
  irSRWidth(b, aligned ? X86_MOVDQA : X86_MOVDQU, kSize128, t.base, 0, 0, t.disp + off, RegIdSegDs, kSize128, reg);
}
void storeDword(IrBlock* b, const Transfer& t, u32 off, u32 xmm) {
  irSR(b, X86_MOVD, kSize32, t.base, 0, 0, t.disp + off, RegIdSegDs, xmm);
}
void storeGpr(IrBlock* b, const Transfer& t, u32 off, u32 size, u32 gpr) {
  irSR(b, X86_MOV, size, t.base, 0, 0, t.disp + off, RegIdSegDs, gpr);
}
// An element of esize bytes into a general register, zero-extended.
void loadElement(IrBlock* b, const Transfer& t, u32 off, u32 esize, u32 gpr) {
  if (esize == 4)
    irDM(b, X86_MOV, kSize32, gpr, t.base, 0, 0, t.disp + off, RegIdSegDs);
  else
    irDMExtend(b, X86_MOVZX, kSize32, gpr, esize == 1 ? kSize8 : kSize16, t.base, 0, 0, t.disp + off, RegIdSegDs);
}
// A register move whose destination is marked as the whole XMM register.
void movqWhole(IrBlock* b, u32 dst, u32 src) { vmovq(b, dst, src)->subRegs[15] = kSubWhole; }

// Lane inserts: PINSRW for 16-bit lanes, through the register's home slot
// for 8- and 32-bit lanes, which SSE2 cannot insert.
void wordInsert(IrBlock* b, u32 reg, u32 gpr, u32 lane) {
  irDRRIMixed(b, X86_PINSRW, kSize128, reg, reg, kSize16, gpr, lane);
}
void slotInsert(IrBlock* b, u32 reg, u32 gpr, u32 lane, u32 esize) {
  u32 slot = simdHomeSlot(reg);
  irSR(b, X86_MOVQ, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs, reg);
  irSR(b, X86_MOV, esize == 1 ? kSize8 : kSize32, RegIdEbp, 0, 0, slot + lane * esize, RegIdSegDs, gpr);
  IrNode* n = irDMExtend(b, X86_MOVQ, kSize64, reg, kSize64, RegIdEbp, 0, 0, slot, RegIdSegDs);
  n->subRegs[15] = kSubWhole;
}
void laneInsert(IrBlock* b, u32 reg, u32 gpr, u32 lane, u32 esize) {
  if (esize == 2)
    wordInsert(b, reg, gpr, lane);
  else
    slotInsert(b, reg, gpr, lane, esize);
}



// ---------------------------------------------------------------------------
// The alignment each encoding asks for (1: none), and the bytes transferred
// (the write-back amount of Rm = 13).

bool isLaneForm(u32 id) {
  return (id >= 638 && id <= 645) || (id >= 655 && id <= 665 && id != 657 && id != 660 && id != 663);
}
bool isAllLanesForm(u32 id) { return id == 657 || id == 660 || id == 663 || id == 666; }
// Elements per structure of the single-lane and all-lanes forms.
u32 structureElements(u32 id) {
  switch (id) {
    case 638: case 639: case 655: case 656: case 657: return 1;
    case 640: case 641: case 658: case 659: case 660: return 2;
    case 642: case 643: case 661: case 662: case 663: return 3;
    default: return 4;
  }
}

// VLD1/VST1 multiple: the registers of types 0111, 1010, 0110 and 0010.
u32 registersOfMultiple(u32 type) {
  switch (type) {
    case 7: return 1;
    case 10: return 2;
    case 6: return 3;
    case 2: return 4;
    default: fatalInternalError();
  }
}

// Bytes of a multiple-structure transfer by type (instruction bits 11:8).
const u8 kMultipleBytes[11] = {32, 32, 32, 32, 24, 24, 24, 8, 16, 16, 16};

u32 transferAlignment(u32 id, u32 imm) {
  if (isAllLanesForm(id)) {
    u32 size = (imm >> 2) & 3, a = imm & 1, ebytes = 1u << size;
    switch (structureElements(id)) {
      case 1: return a ? ebytes : 1;
      case 2: return a ? 2 * ebytes : 1;
      case 3: return 1;
      default:
        if (size == 3) return 16;
        if (size == 2) return a ? 8 : 1;
        return a ? 4 * ebytes : 1;
    }
  }
  if (isLaneForm(id)) {
    u32 size = (imm >> 6) & 3, ia = imm & 15, n = structureElements(id);
    switch (size) {
      case 0:
        if (ia & 1) return n == 2 ? 2 : n == 4 ? 4 : 1;
        return 1;
      case 1:
        if (ia & 1) return n == 1 ? 2 : n == 2 ? 4 : n == 4 ? 8 : 1;
        return 1;
      default: {
        u32 low = ia & 3;
        if (n == 1) return low ? 4 : 1;
        if (n == 2) return (ia & 1) ? 8 : 1;
        if (n == 3) return 1;
        return low ? 4u << low : 1;
      }
    }
  }
  u32 align = (imm >> 0) & 3;
  return align ? 4u << align : 1;
}

u32 transferBytes(u32 id, u32 imm) {
  if (isAllLanesForm(id)) {
    u32 size = (imm >> 2) & 3, n = structureElements(id);
    if (n == 4 && size == 3) return 16;
    return n * (1u << size);
  }
  if (isLaneForm(id)) return structureElements(id) * (1u << ((imm >> 6) & 3));
  if ((imm >> 4) > 10) fatalInternalError();
  return kMultipleBytes[imm >> 4];
}

void writeBack(IrBlock* b, const Transfer& t, u32 bytes) {
  if (t.rm == 15) return;
  u32 rn = guestCoreReg(t.rn);
  if (t.rm == 13)
    irDM(b, X86_LEA, kSize32, rn, rn, 0, 0, bytes, 0);
  else
    irDM(b, X86_LEA, kSize32, rn, rn, guestCoreReg(t.rm), 1, 0, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Multiple structures.

namespace {

// A D register (8 bytes) or a Q register (16) at [A + off], loaded or stored.
void transferQword(IrBlock* b, const Transfer& t, u32 off, u32 reg, bool store) {
  if (store)
    storeQword(b, t, off, reg);
  else
    loadQword(b, t, off, reg);
}
void transfer128(IrBlock* b, const Transfer& t, u32 off, u32 reg, bool aligned, bool store) {
  if (store)
    store128(b, t, off, reg, aligned);
  else
    load128(b, t, off, reg, aligned);
}

// VLD1 and VST1 of one to four registers: the pairs that start at an even D
// register as whole Q registers, the rest as D registers.
void transferOneMultiple(GuestInsn* insn, IrBlock* b, bool store) {
  Transfer t = transferOf(insn);
  u32 regs = registersOfMultiple(t.imm >> 4);
  bool aligned = (t.imm >> 1) & 1;
  u32 d0 = listReg(t, 0, 1), d1 = listReg(t, 1, 1), d2 = listReg(t, 2, 1), d3 = listReg(t, 3, 1);
  bool even = isEven(d0);
  switch (regs) {
    case 1: transferQword(b, t, 0, d0, store); break;
    case 2:
      if (even) {
        transfer128(b, t, 0, qRegisterOfD(d0), aligned, store);
      } else {
        transferQword(b, t, 0, d0, store);
        transferQword(b, t, 8, d1, store);
      }
      break;
    case 3:
      if (even) {
        transfer128(b, t, 0, qRegisterOfD(d0), aligned, store);
        transferQword(b, t, 16, d2, store);
      } else {
        transferQword(b, t, 0, d0, store);
        transfer128(b, t, 8, qRegisterOfD(d1), false, store);
      }
      break;
    default:
      if (even) {
        transfer128(b, t, 0, qRegisterOfD(d0), aligned, store);
        transfer128(b, t, 16, qRegisterOfD(d2), aligned, store);
      } else {
        transferQword(b, t, 0, d0, store);
        transfer128(b, t, 8, qRegisterOfD(d1), false, store);
        transferQword(b, t, 24, d3, store);
      }
      break;
  }
}

}  // namespace

void lowerSimdVld1Multiple(GuestInsn* insn, IrBlock* b) { transferOneMultiple(insn, b, false); }
void lowerSimdVst1Multiple(GuestInsn* insn, IrBlock* b) { transferOneMultiple(insn, b, true); }

namespace {

// Even elements to the low half, odd ones to the high half.
void deinterleave2(IrBlock* b, u32 x, u32 size) {
  if (size == 0) {
    vopRow(b, X86_PSHUFB, x, x, SimdConstDeinterleave2Bytes);
  } else if (size == 1) {
    vopImm(b, X86_PSHUFLW, x, x, 216);
    vopImm(b, X86_PSHUFHW, x, x, 216);
    vopImm(b, X86_PSHUFD, x, x, 216);
  } else {
    vopImm(b, X86_PSHUFD, x, x, 216);
  }
}

}  // namespace

void lowerSimdVld2Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 type = t.imm >> 4, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  bool aligned = (t.imm >> 1) & 1;
  u32 x0 = simdXmmTemp();
  load128(b, t, 0, x0, aligned);
  if (type == 8 || type == 9) {
    deinterleave2(b, x0, size);
    u32 first = listReg(t, 0, 1), second = listReg(t, 1, type == 8 ? 1 : 2);
    if (type == 8)
      simdWritePair(b, x0, first, second);
    else
      simdWriteHalves(b, x0, first, second);
    return;
  }
  if (type != 3) fatalInternalError();
  u32 x1 = simdXmmTemp();
  load128(b, t, 16, x1, aligned);
  deinterleave2(b, x0, size);
  deinterleave2(b, x1, size);
  u32 d0 = listReg(t, 0, 1), d1 = listReg(t, 1, 1), d2 = listReg(t, 2, 1), d3 = listReg(t, 3, 1);
  if (isEven(d0)) {
    u32 q0 = qRegisterOfD(d0), q1 = qRegisterOfD(d2);
    vmov(b, q0, x0);
    vop(b, X86_PUNPCKLQDQ, q0, q0, x1);
    vmov(b, q1, x0);
    vop(b, X86_PUNPCKHQDQ, q1, q1, x1);
  } else {
    simdWriteHalves(b, x0, d0, d2);
    simdWriteHalves(b, x1, d1, d3);
  }
}

void lowerSimdVst2Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 type = t.imm >> 4, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  bool aligned = (t.imm >> 1) & 1;
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  u32 first = listReg(t, 0, 1), second = listReg(t, 1, type == 8 ? 1 : 2);
  vmovq(b, x0, first);
  vmovq(b, x1, second);
  vop(b, kSimdUnpackLowBySize[size], x0, x0, x1);
  store128(b, t, 0, x0, aligned);
  if (type == 3) {
    vmovq(b, x0, listReg(t, 1, 1));
    vmovq(b, x1, listReg(t, 3, 1));
    vop(b, kSimdUnpackLowBySize[size], x0, x0, x1);
    store128(b, t, 16, x0, aligned);
  }
}

void lowerSimdVld3Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 spacing = (t.imm >> 4) == 5 ? 2 : 1, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  u32 d0 = listReg(t, 0, spacing), d1 = listReg(t, 1, spacing), d2 = listReg(t, 2, spacing);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp(), x3 = simdXmmTemp(), x4 = simdXmmTemp();
  load128(b, t, 0, x0, false);
  loadQword(b, t, 16, x1);
  if (size == 0) {
    vopRow(b, X86_PSHUFB, x0, x0, SimdConstVld3GatherLow);
    vopRow(b, X86_PSHUFB, x1, x1, SimdConstVld3GatherHigh);
    const u32 dst[3] = {d0, d1, d2};
    const u32 shiftLow[3] = {0, 6, 11}, shiftHigh[3] = {0, 4, 8};
    for (u32 k = 0; k < 3; k++) {
      vopRow(b, X86_PAND, x2, x0, simdRow(SimdConstVld3ByteMasks, 2 * k));
      vopRow(b, X86_PAND, x3, x1, simdRow(SimdConstVld3ByteMasks, 2 * k + 1));
      if (shiftLow[k]) vopImm(b, X86_PSRLDQ, x2, x2, shiftLow[k]);
      if (shiftHigh[k]) vopImm(b, X86_PSRLDQ, x3, x3, shiftHigh[k]);
      vop(b, X86_POR, x2, x2, x3);
      vmovq(b, dst[k], x2);
    }
    return;
  }
  if (size == 1) {
    vopImm(b, X86_PSHUFHW, x0, x0, 198);
    vopImm(b, X86_PSHUFLW, x0, x0, 156);
    vopImm(b, X86_PSHUFD, x0, x0, 216);
    vopImm(b, X86_PSRLDQ, x2, x0, 8);
    vopImm(b, X86_PSRLQ, x3, x0, 48);
    vopImm(b, X86_PSLLQ, x3, x3, 16);
    vopImm(b, X86_PSHUFLW, x2, x2, 120);
    vopImm(b, X86_PSRLQ, x4, x2, 48);
    vop(b, X86_POR, x3, x3, x4);
    vopImm(b, X86_PSHUFLW, x1, x1, 156);
    vopImm(b, X86_PSLLQ, x4, x1, 32);
    vop(b, X86_POR, x3, x3, x4);
    vmovq(b, d2, x3);
    vopImm(b, X86_PSRLQ, x3, x1, 48);
    vopImm(b, X86_PSLLQ, x3, x3, 48);
    vopImm(b, X86_PSLLQ, x2, x2, 16);
    vopImm(b, X86_PSRLQ, x2, x2, 16);
    vop(b, X86_POR, x2, x2, x3);
    vmovq(b, d1, x2);
    vopImm(b, X86_PSRLQ, x1, x1, 32);
    vopImm(b, X86_PSLLQ, x1, x1, 48);
    vopImm(b, X86_PSLLQ, x0, x0, 16);
    vopImm(b, X86_PSRLQ, x0, x0, 16);
    vop(b, X86_POR, x0, x0, x1);
    vmovq(b, d0, x0);
    return;
  }
  vopImm(b, X86_PSHUFD, x0, x0, 156);
  vmovq(b, d0, x0);
  vopImm(b, X86_PSRLDQ, x0, x0, 8);
  vopImm(b, X86_PSLLDQ, x1, x1, 8);
  vop(b, X86_POR, x0, x0, x1);
  vopImm(b, X86_PSHUFD, x0, x0, 216);
  simdWriteHalves(b, x0, d1, d2);
}

void lowerSimdVst3Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 spacing = (t.imm >> 4) == 5 ? 2 : 1, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  u32 d0 = listReg(t, 0, spacing), d1 = listReg(t, 1, spacing), d2 = listReg(t, 2, spacing);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  if (size == 0) {
    movqWhole(b, x0, d0);
    movqWhole(b, x1, d1);
    vop(b, X86_PUNPCKLBW, x0, x0, x1);
    vopRow(b, X86_PSHUFB, x1, x0, simdRow(SimdConstVst3Scatter, 0));
    movqWhole(b, x2, d2);
    vopRow(b, X86_PSHUFB, x2, x2, simdRow(SimdConstVst3Scatter, 1));
    vop(b, X86_POR, x1, x1, x2);
    store128(b, t, 0, x1, false);
    vopRow(b, X86_PSHUFB, x1, x0, simdRow(SimdConstVst3Scatter, 2));
    movqWhole(b, x2, d2);
    vopRow(b, X86_PSHUFB, x2, x2, simdRow(SimdConstVst3Scatter, 3));
    vop(b, X86_POR, x1, x1, x2);
    storeQword(b, t, 16, x1);
  } else if (size == 1) {
    movqWhole(b, x0, d0);
    vopImm(b, X86_PSHUFD, x0, x0, 216);
    vopImm(b, X86_PSHUFLW, x0, x0, 104);
    vopImm(b, X86_PSHUFHW, x0, x0, 202);
    movqWhole(b, x1, d1);
    vopImm(b, X86_PSHUFD, x1, x1, 216);
    vopImm(b, X86_PSHUFLW, x1, x1, 104);
    vopImm(b, X86_PSHUFHW, x1, x1, 202);
    vopImm(b, X86_PSLLDQ, x1, x1, 2);
    vop(b, X86_POR, x0, x0, x1);
    movqWhole(b, x1, d2);
    vopImm(b, X86_PSHUFD, x2, x1, 248);
    vopImm(b, X86_PSHUFLW, x2, x2, 104);
    vopImm(b, X86_PSLLDQ, x2, x2, 4);
    vop(b, X86_POR, x0, x0, x2);
    store128(b, t, 0, x0, false);
    movqWhole(b, x0, d0);
    vopImm(b, X86_PSRLQ, x0, x0, 48);
    vopImm(b, X86_PSLLQ, x0, x0, 16);
    movqWhole(b, x2, d1);
    vopImm(b, X86_PSRLQ, x2, x2, 48);
    vopImm(b, X86_PSLLQ, x2, x2, 32);
    vop(b, X86_POR, x0, x0, x2);
    vopImm(b, X86_PSHUFD, x1, x1, 9);
    vopImm(b, X86_PSHUFLW, x1, x1, 104);
    vop(b, X86_POR, x0, x0, x1);
    storeQword(b, t, 16, x0);
  } else {
    movqWhole(b, x0, d0);
    vopImm(b, X86_PSHUFD, x0, x0, 120);
    movqWhole(b, x1, d1);
    vopImm(b, X86_PSLLQ, x1, x1, 32);
    vop(b, X86_POR, x0, x0, x1);
    movqWhole(b, x1, d2);
    vopImm(b, X86_PSHUFD, x2, x1, 138);
    vop(b, X86_POR, x0, x0, x2);
    store128(b, t, 0, x0, false);
    movqWhole(b, x0, d1);
    vopImm(b, X86_PSRLQ, x0, x0, 32);
    vopImm(b, X86_PSHUFD, x1, x1, 6);
    vop(b, X86_POR, x0, x0, x1);
    storeQword(b, t, 16, x0);
  }
}

void lowerSimdVld4Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 spacing = (t.imm >> 4) == 1 ? 2 : 1, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  bool aligned = (t.imm >> 1) & 1;
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  load128(b, t, 0, x0, aligned);
  load128(b, t, 16, x1, aligned);
  const u32 halves[2] = {x0, x1};
  for (u32 i = 0; i < 2; i++) {
    u32 x = halves[i];
    if (size == 0) {
      vopRow(b, X86_PSHUFB, x, x, SimdConstDeinterleave4Bytes);
    } else if (size == 1) {
      vopImm(b, X86_PSHUFD, x, x, 216);
      vopImm(b, X86_PSHUFHW, x, x, 216);
      vopImm(b, X86_PSHUFLW, x, x, 216);
    }
  }
  vmov(b, x2, x0);
  vop(b, X86_PUNPCKLDQ, x0, x0, x1);
  vop(b, X86_PUNPCKHDQ, x2, x2, x1);
  u32 d0 = listReg(t, 0, spacing), d1 = listReg(t, 1, spacing), d2 = listReg(t, 2, spacing),
      d3 = listReg(t, 3, spacing);
  if (spacing == 1 && isEven(d0)) {
    vmov(b, qRegisterOfD(d0), x0);
    vmov(b, qRegisterOfD(d2), x2);
    return;
  }
  simdWriteHalves(b, x0, d0, d1);
  simdWriteHalves(b, x2, d2, d3);
}

void lowerSimdVst4Multiple(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 spacing = (t.imm >> 4) == 1 ? 2 : 1, size = (t.imm >> 2) & 3;
  if (size > 2) size = 2;
  bool aligned = (t.imm >> 1) & 1;
  static const u16 kUnpack2[3][2] = {
      {X86_PUNPCKLWD, X86_PUNPCKHWD}, {X86_PUNPCKLDQ, X86_PUNPCKHDQ}, {X86_PUNPCKLQDQ, X86_PUNPCKHQDQ}};
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  vmovq(b, x0, listReg(t, 0, spacing));
  vmovq(b, x1, listReg(t, 1, spacing));
  vop(b, kSimdUnpackLowBySize[size], x0, x0, x1);
  vmovq(b, x1, listReg(t, 2, spacing));
  vmovq(b, x2, listReg(t, 3, spacing));
  vop(b, kSimdUnpackLowBySize[size], x1, x1, x2);
  vmov(b, x2, x0);
  vop(b, kUnpack2[size][0], x0, x0, x1);
  vop(b, kUnpack2[size][1], x2, x2, x1);
  store128(b, t, 0, x0, aligned);
  store128(b, t, 16, x2, aligned);
}

// ---------------------------------------------------------------------------
// Single lanes.

namespace {

struct LaneForm {
  u32 size, esize, lane, spacing;
};

LaneForm laneFormOf(const Transfer& t) {
  LaneForm f;
  f.size = (t.imm >> 6) & 3;
  u32 ia = t.imm & 15;
  if (f.size > 2) f.size = 2;
  f.esize = 1u << f.size;
  f.lane = f.size == 0 ? ia >> 1 : f.size == 1 ? ia >> 2 : ia >> 3;
  f.spacing = f.size == 1 ? ((ia & 2) ? 2 : 1) : f.size == 2 ? ((ia & 4) ? 2 : 1) : 1;
  return f;
}

void lowerLaneLoads(GuestInsn* insn, IrBlock* b, u32 elements) {
  Transfer t = transferOf(insn);
  LaneForm f = laneFormOf(t);
  for (u32 k = 0; k < elements; k++) {
    u32 g = simdGprTemp();
    loadElement(b, t, k * f.esize, f.esize, g);
    laneInsert(b, listReg(t, k, f.spacing), g, f.lane, f.esize);
  }
}

// The lane of reg moved down to bits 0 and up (or reg itself for lane 0).
u32 laneAtBottom(IrBlock* b, u32 reg, u32 shiftBytes) {
  if (shiftBytes == 0) return reg;
  u32 x = simdXmmTemp();
  vmovq(b, x, reg);
  vopImm(b, X86_PSRLDQ, x, x, shiftBytes);
  return x;
}

void storeLow(IrBlock* b, const Transfer& t, u32 off, u32 bytes, u32 x) {
  if (bytes == 8) {
    storeQword(b, t, off, x);
  } else if (bytes == 4) {
    storeDword(b, t, off, x);
  } else {
    u32 g = simdGprTemp();
    movdToGpr(b, g, x);
    storeGpr(b, t, off, bytes == 2 ? kSize16 : kSize8, g);
  }
}

void lowerVst1Lane(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  LaneForm f = laneFormOf(t);
  u32 s = laneAtBottom(b, listReg(t, 0, 1), f.esize * f.lane);
  storeLow(b, t, 0, f.esize, s);
}

// The lane's elements of the first two list registers, interleaved at the
// bottom of a temporary.
u32 interleavedPair(IrBlock* b, const Transfer& t, const LaneForm& f, u32 first) {
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  vmovq(b, x0, listReg(t, first, f.spacing));
  vmovq(b, x1, listReg(t, first + 1, f.spacing));
  vop(b, kSimdUnpackLowBySize[f.size], x0, x0, x1);
  if (f.lane) vopImm(b, X86_PSRLDQ, x0, x0, 2 * f.esize * f.lane);
  return x0;
}

void lowerVst2Lane(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  LaneForm f = laneFormOf(t);
  u32 x0 = interleavedPair(b, t, f, 0);
  storeLow(b, t, 0, 2 * f.esize, x0);
}

}  // namespace

void lowerSimdVld2Lane(GuestInsn* insn, IrBlock* b) { lowerLaneLoads(insn, b, 2); }
void lowerSimdVld3Lane(GuestInsn* insn, IrBlock* b) { lowerLaneLoads(insn, b, 3); }
void lowerSimdVld4Lane(GuestInsn* insn, IrBlock* b) { lowerLaneLoads(insn, b, 4); }

void lowerSimdVst3Lane(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  LaneForm f = laneFormOf(t);
  u32 x0 = interleavedPair(b, t, f, 0);
  storeLow(b, t, 0, 2 * f.esize, x0);
  u32 s = laneAtBottom(b, listReg(t, 2, f.spacing), f.esize * f.lane);
  storeLow(b, t, 2 * f.esize, f.esize, s);
}

void lowerSimdVst4Lane(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  LaneForm f = laneFormOf(t);
  static const u16 kUnpack2[3] = {X86_PUNPCKLWD, X86_PUNPCKLDQ, X86_PUNPCKLQDQ};
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp(), x2 = simdXmmTemp();
  vmovq(b, x0, listReg(t, 0, f.spacing));
  vmovq(b, x1, listReg(t, 1, f.spacing));
  vop(b, kSimdUnpackLowBySize[f.size], x0, x0, x1);
  vmovq(b, x1, listReg(t, 2, f.spacing));
  vmovq(b, x2, listReg(t, 3, f.spacing));
  vop(b, kSimdUnpackLowBySize[f.size], x1, x1, x2);
  if (f.lane) {
    vopImm(b, X86_PSRLDQ, x0, x0, 2 * f.esize * f.lane);
    vopImm(b, X86_PSRLDQ, x1, x1, 2 * f.esize * f.lane);
  }
  vop(b, kUnpack2[f.size], x0, x0, x1);
  if (f.size == 2)
    store128(b, t, 0, x0, false);
  else
    storeLow(b, t, 0, 4 * f.esize, x0);
}

// ---------------------------------------------------------------------------
// All lanes.

void lowerSimdVld1AllLanes(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 size = (t.imm >> 2) & 3, twoRegs = (t.imm >> 1) & 1;
  u32 x0;
  if (size == 0 || size == 1) {
    u32 g = simdGprTemp();
    x0 = simdXmmTemp();
    loadElement(b, t, 0, size == 0 ? 1 : 2, g);
    movdToXmm(b, x0, g);
    if (size == 0)
      vopRow(b, X86_PSHUFB, x0, x0, SimdConstSplatByte0);
    else
      vopImm(b, X86_PSHUFLW, x0, x0, 0);
  } else {
    x0 = simdXmmTemp();
    irDMExtend(b, X86_MOVD, kSize32, x0, kSize32, t.base, 0, 0, t.disp, RegIdSegDs);
    vopImm(b, X86_PSHUFD, x0, x0, 0);
  }
  u32 d0 = listReg(t, 0, 1);
  vmovq(b, d0, x0);
  if (twoRegs) vmovq(b, listReg(t, 1, 1), d0);
}

void lowerSimdVld2AllLanes(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 size = (t.imm >> 2) & 3, spacing = ((t.imm >> 1) & 1) ? 2 : 1;
  if (size > 2) size = 2;
  u32 g = size == 0 ? simdGprTemp() : 0;
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (size == 0) {
    loadElement(b, t, 0, 2, g);
    movdToXmm(b, x0, g);
    vopRow(b, X86_PSHUFB, x1, x0, SimdConstSplatByte0);
    vopRow(b, X86_PSHUFB, x0, x0, SimdConstSplatByte1);
  } else if (size == 1) {
    irDMExtend(b, X86_MOVD, kSize32, x0, kSize32, t.base, 0, 0, t.disp, RegIdSegDs);
    vopImm(b, X86_PSHUFLW, x1, x0, 0);
    vopImm(b, X86_PSHUFLW, x0, x0, 85);
  } else {
    loadQword(b, t, 0, x0);
    vopImm(b, X86_PSHUFD, x1, x0, 0);
    vopImm(b, X86_PSHUFD, x0, x0, 5);
  }
  vmovq(b, listReg(t, 0, spacing), x1);
  vmovq(b, listReg(t, 1, spacing), x0);
}

void lowerSimdVld3AllLanes(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 size = (t.imm >> 2) & 3, spacing = ((t.imm >> 1) & 1) ? 2 : 1;
  if (size > 2) size = 2;
  u32 d0 = listReg(t, 0, spacing), d1 = listReg(t, 1, spacing), d2 = listReg(t, 2, spacing);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  // The structure into X1, touching only its own 3, 6 or 12 bytes.
  if (size == 0) {
    u32 g0 = simdGprTemp(), g1 = simdGprTemp();
    loadElement(b, t, 0, 2, g0);
    loadElement(b, t, 2, 1, g1);
    movdToXmm(b, x1, g0);
    wordInsert(b, x1, g1, 1);
  } else if (size == 1) {
    u32 g0 = simdGprTemp();
    irDMExtend(b, X86_MOVD, kSize32, x1, kSize32, t.base, 0, 0, t.disp, RegIdSegDs);
    loadElement(b, t, 4, 2, g0);
    wordInsert(b, x1, g0, 2);
    vop(b, X86_PUNPCKLQDQ, x1, x1, x1);
  } else {
    loadQword(b, t, 0, x1);
    irDMExtend(b, X86_MOVD, kSize32, x0, kSize32, t.base, 0, 0, t.disp + 8, RegIdSegDs);
    vop(b, X86_PUNPCKLQDQ, x1, x1, x0);
  }
  vmov(b, x0, x1);
  if (size == 0) {
    vopRow(b, X86_PSHUFB, x0, x0, SimdConstDup8Bytes01);
    simdWritePair(b, x0, d0, d1);
    vopRow(b, X86_PSHUFB, x1, x1, SimdConstSplatByte2);
  } else if (size == 1) {
    vopImm(b, X86_PSHUFLW, x0, x0, 0);
    vopImm(b, X86_PSHUFHW, x0, x0, 85);
    simdWritePair(b, x0, d0, d1);
    vopImm(b, X86_PSHUFLW, x1, x1, 170);
  } else {
    vopImm(b, X86_PSHUFD, x0, x0, 80);
    simdWritePair(b, x0, d0, d1);
    vopImm(b, X86_PSHUFD, x1, x1, 10);
  }
  vmovq(b, d2, x1);
}

void lowerSimdVld4AllLanes(GuestInsn* insn, IrBlock* b) {
  Transfer t = transferOf(insn);
  u32 size = (t.imm >> 2) & 3, spacing = ((t.imm >> 1) & 1) ? 2 : 1;
  u32 d0 = listReg(t, 0, spacing), d1 = listReg(t, 1, spacing), d2 = listReg(t, 2, spacing),
      d3 = listReg(t, 3, spacing);
  u32 x0 = simdXmmTemp(), x1 = simdXmmTemp();
  if (size == 0) {
    irDMExtend(b, X86_MOVD, kSize32, x1, kSize32, t.base, 0, 0, t.disp, RegIdSegDs)->subRegs[15] = kSubWhole;
    vmov(b, x0, x1);
    vopRow(b, X86_PSHUFB, x0, x0, SimdConstDup8Bytes01);
    simdWritePair(b, x0, d0, d1);
    vopRow(b, X86_PSHUFB, x1, x1, SimdConstDup8Bytes23);
    simdWritePair(b, x1, d2, d3);
  } else if (size == 1) {
    irDMWidth(b, X86_MOVDDUP, kSize128, x1, kSize64, t.base, 0, 0, t.disp, RegIdSegDs);
    vmov(b, x0, x1);
    vopImm(b, X86_PSHUFLW, x0, x0, 0);
    vopImm(b, X86_PSHUFHW, x0, x0, 85);
    simdWritePair(b, x0, d0, d1);
    vopImm(b, X86_PSHUFLW, x1, x1, 170);
    vopImm(b, X86_PSHUFHW, x1, x1, 255);
    simdWritePair(b, x1, d2, d3);
  } else {
    load128(b, t, 0, x1, size == 3);
    vmov(b, x0, x1);
    vopImm(b, X86_PSHUFD, x0, x0, 80);
    simdWritePair(b, x0, d0, d1);
    vopImm(b, X86_PSHUFD, x1, x1, 250);
    simdWritePair(b, x1, d2, d3);
  }
}

// ---------------------------------------------------------------------------
// The form table.

void lowerSimdLoadStore(GuestInsn* insn, IrBlock* b) {
  u32 id = simdArmId(insnOpcodeId(insn));
  Transfer t = transferOf(insn);
  u32 alignment = transferAlignment(id, t.imm);
  if (alignment > 1) {
    if (t.rn == 15) {
      if (t.disp & (alignment - 1)) {
        emitExitToInterpreter(b, insn);
        return;
      }
    } else {
      simdMaterializeFlags(b, insn);
      // TEST, not AND into a temporary: the address register stays as it is
      // and no copy of it is made.
      irRI(b, X86_TEST, kSize32, guestCoreReg(t.rn), alignment - 1)->flags |= kNodeFlagsUsed;
      exitToInterpreterIfNonZero(&b, insn);  // a misaligned address
    }
  }
  switch (id) {
    case 648: case 649: case 650: lowerSimdVld1Multiple(insn, b); break;
    case 651: case 652: lowerSimdVld2Multiple(insn, b); break;
    case 653: lowerSimdVld3Multiple(insn, b); break;
    case 654: lowerSimdVld4Multiple(insn, b); break;
    case 655: case 656: lowerLaneLoads(insn, b, 1); break;
    case 657: lowerSimdVld1AllLanes(insn, b); break;
    case 658: case 659: lowerSimdVld2Lane(insn, b); break;
    case 660: lowerSimdVld2AllLanes(insn, b); break;
    case 661: case 662: lowerSimdVld3Lane(insn, b); break;
    case 663: lowerSimdVld3AllLanes(insn, b); break;
    case 664: case 665: lowerSimdVld4Lane(insn, b); break;
    case 666: lowerSimdVld4AllLanes(insn, b); break;
    case 631: case 632: case 633: lowerSimdVst1Multiple(insn, b); break;
    case 634: case 635: lowerSimdVst2Multiple(insn, b); break;
    case 636: lowerSimdVst3Multiple(insn, b); break;
    case 637: lowerSimdVst4Multiple(insn, b); break;
    case 638: case 639: lowerVst1Lane(insn, b); break;
    case 640: case 641: lowerVst2Lane(insn, b); break;
    case 642: case 643: lowerSimdVst3Lane(insn, b); break;
    case 644: case 645: lowerSimdVst4Lane(insn, b); break;
    default: fatalInternalError();
  }
  writeBack(b, t, transferBytes(id, t.imm));
}
