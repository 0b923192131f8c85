// The ARM fast path: the frequent A32 encodings executed from the bits of
// the word. One read, one jump on bits 27-25, field extraction; the
// condition is tested once the form is known to be one of ours, so that a
// declined word leaves no trace at all (not even a condition-history
// record) and the table path sees it exactly as if it came first.
#include "interp/fastpath.h"
#include "interp/interp_handlers.h"
#include "runtime/log.h"

using namespace fastpath;

namespace {

enum : u32 {
  kArmBx = 43,
  kArmClz = 44,
  kArmBlxRegister = 46,
  kArmMul = 29,
  kArmMla = 30,
  kArmMovRegisterShiftFirst = 114,  // LSL, LSR, ASR, ROR by register: 114..117
  kArmStrhRegister = 122,
  kArmLdrhRegister = 123,
  kArmStrhImmediate = 124,
  kArmLdrhImmediate = 125,
  kArmMovImm8 = 163,
  kArmMovw = 164,
  kArmMovt = 175,
  kArmPopSingle = 192,
  kArmPushSingle = 193,
  kArmStrImmediate = 194,
  kArmLdrLiteral = 196,
  kArmLdrImmediate = 197,
  kArmStrbImmediate = 199,
  kArmLdrbLiteral = 201,
  kArmLdrbImmediate = 202,
  kArmStrRegister = 206,
  kArmLdrRegister = 208,
  kArmStrbRegister = 210,
  kArmLdrbRegister = 212,
  kArmPop = 303,
  kArmPush = 304,
  kArmBlockTransferFirst = 305,  // STMDA..LDMIB by P, U, L
  kArmB = 316,
  kArmBl = 317,
  kArmSvc = 320,
};

// Opcode ids of the immediate-shift data-processing forms by operation
// (ARM opcode numbers 0..15); MOV and MVN report the skipped id.
const u32 kDpImmediateShiftId[16] = {
    74,                // AND
    75,                // EOR
    76,                // SUB
    77,                // RSB
    78,                // ADD
    79,                // ADC
    80,                // SBC
    81,                // RSC
    82,                // TST
    83,                // TEQ
    84,                // CMP
    85,                // CMN
    86,                // ORR
    kFastPathSkipped,  // MOV
    93,                // BIC
    kFastPathSkipped,  // MVN
};

// Opcode ids of the modified-immediate forms: the logical ones and the
// compares have their id, the arithmetic ones report the skipped id.
const u32 kDpImmediateId[16] = {
    148,               // AND
    149,               // EOR
    kFastPathSkipped,  // SUB
    kFastPathSkipped,  // RSB
    kFastPathSkipped,  // ADD
    kFastPathSkipped,  // ADC
    kFastPathSkipped,  // SBC
    kFastPathSkipped,  // RSC
    158,               // TST
    159,               // TEQ
    160,               // CMP
    161,               // CMN
    162,               // ORR
    163,               // MOV
    165,               // BIC
    166,               // MVN
};


// A register operand: r15 reads as the instruction's address + 8.
VM_INLINE u32 readRegister(const GuestCpuState* s, const ThreadRuntimeArea* area, u32 n) {
  return n == 15 ? area->currentInsnAddr + 8 : s->r[n];
}

VM_INLINE u32 passes(u32 cond, GuestCpuState* s) { return cond == 14 ? 1 : conditionPassed(cond, s); }

// The sixteen data-processing operations on x and the shifted operand y;
// writes Rd (r15 through writePcFromAlu, without flags) and, with S, the
// flags: N and Z from the result, C from the shifter for the logical ones
// and from the addition for the arithmetic ones, V only by arithmetic.
void dataProcessing(GuestCpuState* s, u32 op, u32 setFlags, u32 rd, u32 x, u32 y, u32 shifterCarry) {
  u32 r;
  u32 carry = shifterCarry;
  u32 overflow = s->v;
  bool arithmetic = true;
  switch (op) {
    case 0: case 8: r = x & y; arithmetic = false; break;
    case 1: case 9: r = x ^ y; arithmetic = false; break;
    case 2: case 10: r = addWithCarry(x, ~y, 1, &carry, &overflow); break;
    case 3: r = addWithCarry(~x, y, 1, &carry, &overflow); break;
    case 4: case 11: r = addWithCarry(x, y, 0, &carry, &overflow); break;
    case 5: r = addWithCarry(x, y, s->c, &carry, &overflow); break;
    case 6: r = addWithCarry(x, ~y, s->c, &carry, &overflow); break;
    case 7: r = addWithCarry(~x, y, s->c, &carry, &overflow); break;
    case 12: r = x | y; arithmetic = false; break;
    case 13: r = y; arithmetic = false; break;
    case 14: r = x & ~y; arithmetic = false; break;
    default: r = ~y; arithmetic = false; break;
  }
  if (op >= 8 && op <= 11) {  // TST, TEQ, CMP, CMN: flags only
    setNz(s, r);
    s->c = (u8)carry;
    if (arithmetic) s->v = (u8)overflow;
    return;
  }
  if (rd == 15) {
    writePcFromAlu(s, r);
    return;
  }
  s->r[rd] = r;
  if (!setFlags) return;
  setNz(s, r);
  s->c = (u8)carry;
  if (arithmetic) s->v = (u8)overflow;
}

// Bits 27-25 = 000 with bit 4 = 1 and bit 7 = 1: multiplies and the extra
// loads and stores, of which MUL, MLA, LDRH and STRH are ours.
u32 extraSpace(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  u32 low = (word >> 4) & 0xF;
  if (low == 0x9) {
    if ((word & 0x0FC00000) != 0) return 0;  // long multiplies, MLS, UMAAL, SWP, exclusives
    u32 rd = (word >> 16) & 0xF, ra = (word >> 12) & 0xF, rs = (word >> 8) & 0xF, rm = word & 0xF;
    u32 accumulate = bit(word, 21);
    if (rd == 15 || rs == 15 || rm == 15 || ra == 15) return 0;
    if (!accumulate && ra != 0) return 0;
    if (!passes(cond, s)) return kFastPathSkipped;
    u32 r = s->r[rm] * s->r[rs];
    if (accumulate) r += s->r[ra];
    s->r[rd] = r;
    if (bit(word, 20)) setNz(s, r);
    return accumulate ? kArmMla : kArmMul;
  }
  if (low != 0xB) return 0;
  // LDRH, STRH: P bit 24, U bit 23, immediate bit 22, W bit 21, L bit 20.
  u32 p = bit(word, 24), u = bit(word, 23), imm = bit(word, 22), w = bit(word, 21), load = bit(word, 20);
  u32 rn = (word >> 16) & 0xF, rt = (word >> 12) & 0xF;
  if (!p && w) return 0;  // LDRHT, STRHT
  if (rt == 15) return 0;
  u32 offset;
  if (imm) {
    offset = (((word >> 8) & 0xF) << 4) | (word & 0xF);
  } else {
    if ((word & 0xF00) != 0) return 0;
    offset = readRegister(s, area, word & 0xF);
  }
  bool writeBack = !p || w;
  if (writeBack && (rn == 15 || (load && rn == rt))) return 0;
  u32 base = readRegister(s, area, rn);
  u32 offsetAddress = u ? base + offset : base - offset;
  u32 address = p ? offsetAddress : base;
  if (alignmentDeclines(s, address)) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  if (load) {
    if (writeBack) s->r[rn] = offsetAddress;
    s->r[rt] = loadHalf(s, address);
    return imm ? kArmLdrhImmediate : kArmLdrhRegister;
  }
  storeHalf(s, address, s->r[rt]);
  if (writeBack) s->r[rn] = offsetAddress;
  return imm ? kArmStrhImmediate : kArmStrhRegister;
}

// Bits 27-25 = 000: data processing with a shifted register, BX, BLX, CLZ,
// MUL, MLA and the halfword transfers.
u32 group000(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  u32 op = (word >> 21) & 0xF;
  u32 setFlags = bit(word, 20);
  u32 rn = (word >> 16) & 0xF, rd = (word >> 12) & 0xF, rm = word & 0xF;
  bool miscellaneous = op >= 8 && op <= 11 && !setFlags;
  if (!bit(word, 4)) {
    if (miscellaneous) return 0;  // MRS, MSR, BXJ, the halfword multiplies...
    u32 type = (word >> 5) & 3, amount = (word >> 7) & 0x1F;
    if (amount == 0 && type != kShiftLsl) return 0;  // LSR #32, ASR #32, RRX
    if (!passes(cond, s)) return kFastPathSkipped;
    u32 carry;
    u32 y = barrelShift(readRegister(s, area, rm), type, amount, s->c, &carry);
    dataProcessing(s, op, setFlags, rd, readRegister(s, area, rn), y, carry);
    return kDpImmediateShiftId[op];
  }
  if (bit(word, 7)) return extraSpace(word, cond, s, area);
  if (miscellaneous) {
    if ((word & 0x0FFFFFD0) == 0x012FFF10) {  // BX Rm, BLX Rm
      if (!passes(cond, s)) return kFastPathSkipped;
      u32 target = readRegister(s, area, rm);
      bool link = bit(word, 5);
      if (link) s->r[14] = area->currentInsnAddr + 4;
      writePcInterworking(s, target);
      return link ? kArmBlxRegister : kArmBx;
    }
    if ((word & 0x0FFF0FF0) == 0x016F0F10 && rd != 15 && rm != 15) {  // CLZ
      if (!passes(cond, s)) return kFastPathSkipped;
      u32 v = s->r[rm];
      s->r[rd] = v ? (u32)__builtin_clz(v) : 32;
      return kArmClz;
    }
    return 0;
  }
  // Register-shifted register: MOV and the ten two-operand operations.
  if (op == 15 || (op >= 8 && op <= 11)) return 0;  // MVN, TST, TEQ, CMP, CMN
  if (op == 13 && rn != 0) return 0;
  u32 type = (word >> 5) & 3;
  if (!passes(cond, s)) return kFastPathSkipped;
  u32 carry;
  u32 amount = readRegister(s, area, (word >> 8) & 0xF) & 0xFF;
  u32 y = barrelShift(readRegister(s, area, rm), type, amount, s->c, &carry);
  dataProcessing(s, op, setFlags, rd, readRegister(s, area, rn), y, carry);
  return op == 13 ? kArmMovRegisterShiftFirst + type : kDpImmediateShiftId[op];
}

// Bits 27-25 = 001: data processing with a modified immediate, MOVW, MOVT.
u32 group001(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  u32 op = (word >> 21) & 0xF;
  u32 setFlags = bit(word, 20);
  u32 rn = (word >> 16) & 0xF, rd = (word >> 12) & 0xF;
  if (op >= 8 && op <= 11 && !setFlags) {
    u32 imm16 = ((word >> 4) & 0xF000) | (word & 0xFFF);
    if (op == 8) {  // MOVW
      if (!passes(cond, s)) return kFastPathSkipped;
      if (rd == 15)
        writePcFromAlu(s, imm16);
      else
        s->r[rd] = imm16;
      return kArmMovw;
    }
    if (op == 10 && rd != 15) {  // MOVT
      if (!passes(cond, s)) return kFastPathSkipped;
      s->r[rd] = (imm16 << 16) | (s->r[rd] & 0xFFFF);
      return kArmMovt;
    }
    return 0;  // MSR (immediate) and the hints
  }
  u32 rotation = ((word >> 8) & 0xF) * 2;
  u32 imm8 = word & 0xFF;
  if (op == 13 && !setFlags && rn == 0 && rotation == 0) {  // MOV Rd, #imm8
    if (!passes(cond, s)) return kFastPathSkipped;
    if (rd == 15)
      writePcFromAlu(s, imm8);
    else
      s->r[rd] = imm8;
    return kArmMovImm8;
  }
  if ((op == 13 || op == 15) && rn != 0) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  u32 y = rotateRight(imm8, rotation);
  u32 carry = rotation == 0 ? s->c : y >> 31;
  u32 x = readRegister(s, area, rn);
  if (rn == 15 && !setFlags && (op == 2 || op == 4)) x &= ~3u;  // ADR
  dataProcessing(s, op, setFlags, rd, x, y, carry);
  return kDpImmediateId[op];
}

// Bits 27-25 = 011 with bit 4 set: SXTB, SXTH, UXTB, UXTH without
// accumulation.
u32 extend(u32 word, u32 cond, GuestCpuState* s) {
  if ((word & 0x0F8F03F0) != 0x068F0070) return 0;
  u32 rd = (word >> 12) & 0xF, rm = word & 0xF;
  if (rd == 15 || rm == 15) return 0;
  u32 kind = (word >> 20) & 7;
  if (kind != 2 && kind != 3 && kind != 6 && kind != 7) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  u32 v = rotateRight(s->r[rm], 8 * ((word >> 10) & 3));
  switch (kind) {
    case 2: s->r[rd] = signExtend(v & 0xFF, 8); return 275;     // SXTB
    case 3: s->r[rd] = signExtend(v & 0xFFFF, 16); return 278;  // SXTH
    case 6: s->r[rd] = v & 0xFF; return 284;                    // UXTB
    default: s->r[rd] = v & 0xFFFF; return 287;                 // UXTH
  }
}

// Bits 27-25 = 010 and 011: STR, STRB, LDR, LDRB with an immediate or an
// immediate-shifted register offset.
u32 singleTransfer(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  bool registerOffset = bit(word, 25);
  if (registerOffset && bit(word, 4)) return extend(word, cond, s);
  u32 p = bit(word, 24), u = bit(word, 23), byte = bit(word, 22), w = bit(word, 21), load = bit(word, 20);
  u32 rn = (word >> 16) & 0xF, rt = (word >> 12) & 0xF;
  if (!p && w) return 0;  // LDRT, LDRBT, STRT, STRBT
  u32 offset;
  if (registerOffset) {
    u32 type = (word >> 5) & 3, amount = (word >> 7) & 0x1F;
    if (amount == 0 && type != kShiftLsl) return 0;
    if (load && rt == 15) return 0;
    u32 ignored;
    offset = barrelShift(readRegister(s, area, word & 0xF), type, amount, s->c, &ignored);
  } else {
    offset = word & 0xFFF;
  }
  if (rt == 15 && byte) return 0;
  bool writeBack = !p || w;
  if (writeBack && (rn == 15 || (load && rn == rt))) return 0;
  if (!load && writeBack && rn == 13 && rt == 13) return 0;  // STR sp, [sp, #-4]! is SIGILL to the table path
  // LDR pc, [sp], #4 is the table path's pop of one register, which writes
  // r13 only after the pc.
  if (load && rt == 15 && rn == 13 && !p && u && !registerOffset && offset == 4) return 0;
  u32 base = readRegister(s, area, rn);
  u32 offsetAddress = u ? base + offset : base - offset;
  u32 address = p ? offsetAddress : base;
  if (load && isKernelHelperWord(address)) return 0;
  if (alignmentDeclines(s, address)) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  if (load) {
    // The base is written back before the read, as the table path does.
    if (writeBack) s->r[rn] = offsetAddress;
    if (byte) {
      s->r[rt] = loadByte(address);
      if (registerOffset) return kArmLdrbRegister;
      return rn == 15 ? kArmLdrbLiteral : kArmLdrbImmediate;
    }
    u32 v = loadWord(s, address);
    if (rt == 15) {
      if (address & 3) raiseSigillHere(s);
      writePcInterworking(s, v);
    } else {
      s->r[rt] = v;
    }
    if (registerOffset) return kArmLdrRegister;
    if (rn == 15) return kArmLdrLiteral;
    if (rn == 13 && !p && u && offset == 4) return kArmPopSingle;
    return kArmLdrImmediate;
  }
  if (byte) {
    storeByte(address, s->r[rt]);
  } else {
    storeWord(s, address, readRegister(s, area, rt));
  }
  if (writeBack) s->r[rn] = offsetAddress;
  if (registerOffset) return byte ? kArmStrbRegister : kArmStrRegister;
  if (byte) return kArmStrbImmediate;
  if (rn == 13 && p && !u && w && offset == 4) return kArmPushSingle;
  return kArmStrImmediate;
}

// Bits 27-25 = 100: LDM and STM in the four addressing modes.
u32 blockTransfer(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  u32 p = bit(word, 24), u = bit(word, 23), w = bit(word, 21), load = bit(word, 20);
  u32 rn = (word >> 16) & 0xF;
  u32 list = word & 0xFFFF;
  if (list == 0 || rn == 15 || bit(word, 22)) return 0;
  bool pop = load && rn == 13 && !p && u && w;
  if (pop && (list & (1u << 13))) return 0;  // SIGILL to the table path
  u32 n = countRegisters(list);
  u32 base = s->r[rn];
  u32 start, finalBase;
  if (u) {
    start = p ? base + 4 : base;
    finalBase = base + 4 * n;
  } else {
    finalBase = base - 4 * n;
    start = p ? finalBase : finalBase + 4;
  }
  if (alignmentDeclines(s, start)) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  u32 address = start;
  if (load) {
    for (u32 i = 0; i < 15; i++) {
      if (!(list & (1u << i))) continue;
      s->r[i] = loadWord(s, address);
      address += 4;
    }
    if (list & 0x8000) writePcInterworking(s, loadWord(s, address));
    if (w && !(list & (1u << rn))) s->r[rn] = finalBase;
  } else {
    for (u32 i = 0; i < 15; i++) {
      if (!(list & (1u << i))) continue;
      storeWord(s, address, s->r[i]);
      address += 4;
    }
    if (list & 0x8000) storeWord(s, address, area->currentInsnAddr + 8);
    if (w) s->r[rn] = finalBase;
  }
  if (pop) return kArmPop;
  if (!load && rn == 13 && p && !u && w) return kArmPush;
  return kArmBlockTransferFirst + p * 4 + u * 2 + load;
}

// Bits 27-25 = 101: B and BL.
u32 group101(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  if (!passes(cond, s)) return kFastPathSkipped;
  u32 p = area->currentInsnAddr + 8;
  u32 offset = signExtend(word & 0xFFFFFF, 24) << 2;
  if (bit(word, 24)) {
    s->r[14] = area->currentInsnAddr + 4;
    s->r[15] = (p & ~3u) + offset;
    s->isaState = kIsaArm;
    return kArmBl;
  }
  s->r[15] = (p + offset) & ~3u;
  return kArmB;
}

u32 group110(u32, u32, GuestCpuState*, ThreadRuntimeArea*) { return 0; }

// Bits 27-25 = 111: SVC; the coprocessor transfers are the table path's.
u32 group111(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area) {
  if (!bit(word, 24)) return 0;
  if (!passes(cond, s)) return kFastPathSkipped;
  s->exitValue = word & 0xFFFFFF;
  area->svcPending = 1;
  return kArmSvc;
}

typedef u32 (*ArmGroup)(u32 word, u32 cond, GuestCpuState* s, ThreadRuntimeArea* area);

// Indexed by bits 27-25.
const ArmGroup kArmGroups[8] = {
    group000,        // data processing (register), multiplies, BX, halfword transfers
    group001,        // data processing (immediate)
    singleTransfer,  // loads and stores with an immediate offset
    singleTransfer,  // loads and stores with a register offset, media
    blockTransfer,   // LDM, STM
    group101,        // B, BL
    group110,        // coprocessor loads and stores
    group111,        // SVC, coprocessor register transfers
};

}  // namespace

u32 armFastPath(GuestCpuState* s, ThreadRuntimeArea* area) {
  u32 pc = s->r[15];
  u32 word = *(const u32*)(uptr)pc;
  area->currentInsnAddr = pc;
  s->r[15] = pc + 4;
  u32 cond = word >> 28;
  if (cond == 15) {
    // PLD with an immediate or literal address is a hint.
    if ((word & 0x0F70F000) != 0x0550F000) return 0;
    if (s->itState != 0) {
      u32 it = s->itState;
      s->itState = (it & 7) == 0 ? 0 : (u8)((it & 0xE0) | ((it << 1) & 0x1F));
    }
    return kFastPathSkipped;
  }
  return kArmGroups[(word >> 25) & 7](word, cond, s, area);
}
