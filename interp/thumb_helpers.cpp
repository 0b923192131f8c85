// The helpers through which the Thumb fast paths execute memory
// instructions and the common Thumb-2 data-processing instructions without
// the decode tables: 16-bit single loads and stores, register-list
// transfers, the 32-bit word load, and the Thumb-2 AND/EOR/ORR/BIC/ADD/
// SUB/RSB/ADC/SBC family with a shifted register or a modified immediate.
//
// Every single access follows the fast paths' memory rules (fastpath.h):
// byte order by bigEndianData, the alignment decline and the kernel-helper
// words. A helper that declines returns 0 with nothing changed.
#include "interp/fastpath.h"
#include "interp/interp_handlers.h"
#include "runtime/log.h"
#include "runtime/runloop.h"

using namespace fastpath;

namespace {


VM_INLINE u32 insnAddress() { return currentRuntimeArea()->currentInsnAddr; }

// A register operand: r15 reads as P, the instruction's address + 4.
VM_INLINE u32 readRegister(const GuestCpuState* s, u32 n) { return n == 15 ? insnAddress() + 4 : s->r[n]; }

u32 logicalResult(u32 operation, u32 x, u32 y) {
  switch (operation) {
    case kDpAnd: return x & y;
    case kDpEor: return x ^ y;
    case kDpOrr: return x | y;
    case kDpBic: return x & ~y;
    default: fatalInternalError();
  }
}

// Writes a logical result: r15 through writePcFromAlu without flags (as the
// table path writes every data-processing r15), otherwise Rd and, with S,
// N, Z and the carry-out.
u32 writeLogical(u32 hw1, u32 hw2, GuestCpuState* s, u32 r, u32 carry, u32 id) {
  u32 rd = (hw2 >> 8) & 0xF;
  if (rd == 15) {
    writePcFromAlu(s, r);
    return id;
  }
  s->r[rd] = r;
  if (bit(hw1, 4)) {
    setNz(s, r);
    s->c = (u8)carry;
  }
  return id;
}

enum ArithmeticKind : u32 { kArithAdd, kArithSub, kArithRsb, kArithAdc, kArithSbc };

// The one add-with-carry of ADD, SUB, RSB, ADC and SBC; r15 through
// writePcFromAlu without flags.
u32 writeArithmetic(u32 hw1, u32 hw2, GuestCpuState* s, u32 kind, u32 y, u32 id) {
  u32 x = readRegister(s, hw1 & 0xF);
  u32 carry, overflow, r;
  switch (kind) {
    case kArithAdd: r = addWithCarry(x, y, 0, &carry, &overflow); break;
    case kArithSub: r = addWithCarry(x, ~y, 1, &carry, &overflow); break;
    case kArithAdc: r = addWithCarry(x, y, s->c, &carry, &overflow); break;
    case kArithSbc: r = addWithCarry(x, ~y, s->c, &carry, &overflow); break;
    default: r = addWithCarry(~x, y, 1, &carry, &overflow); break;
  }
  u32 rd = (hw2 >> 8) & 0xF;
  if (rd == 15) {
    writePcFromAlu(s, r);
    return id;
  }
  s->r[rd] = r;
  if (bit(hw1, 4)) setNzcv(s, r, carry, overflow);
  return id;
}

u32 arithmeticShifted(u32 hw1, u32 hw2, GuestCpuState* s, u32 kind, u32 id) {
  u32 ignored;
  u32 y = thumb32ShiftedOperand(hw2, readRegister(s, hw2 & 0xF), s->c, &ignored);
  return writeArithmetic(hw1, hw2, s, kind, y, id);
}

u32 arithmeticImmediate(u32 hw1, u32 hw2, GuestCpuState* s, u32 kind, u32 id) {
  u32 ignored;
  u32 y = thumbExpandImmediate(hw1, hw2, s, &ignored);
  return writeArithmetic(hw1, hw2, s, kind, y, id);
}

}  // namespace

namespace fastpath {

void raiseSigillHere(GuestCpuState* s) {
  u32 address = insnAddress();
  s->r[15] = address;
  packFlags(s);
  raiseGuestSigill(address);
}

u32 thumbExpandImmediate(u32 hw1, u32 hw2, GuestCpuState* s, u32* carryOut) {
  u32 imm12 = (bit(hw1, 10) << 11) | (((hw2 >> 12) & 7) << 8) | (hw2 & 0xFF);
  u32 imm8 = imm12 & 0xFF;
  if ((imm12 >> 10) == 0) {
    *carryOut = s->c;
    switch ((imm12 >> 8) & 3) {
      case 0: return imm8;
      case 1: if (imm8 == 0) raiseSigillHere(s); return imm8 | (imm8 << 16);
      case 2: if (imm8 == 0) raiseSigillHere(s); return (imm8 << 8) | (imm8 << 24);
      default: if (imm8 == 0) raiseSigillHere(s); return imm8 * 0x01010101u;
    }
  }
  u32 v = rotateRight(0x80 | (imm12 & 0x7F), imm12 >> 7);
  *carryOut = v >> 31;
  return v;
}

}  // namespace fastpath

// ---------------------------------------------------------------------------
// 16-bit single loads and stores.

u32 thumb16LoadStoreRegister(u32 hw1, GuestCpuState* s) {
  u32 address = s->r[(hw1 >> 3) & 7] + s->r[(hw1 >> 6) & 7];
  if (alignmentDeclines(s, address)) return 0;
  u32 rt = hw1 & 7;
  switch ((hw1 >> 9) & 7) {
    case 0: storeWord(s, address, s->r[rt]); return 730;                 // STR
    case 1: storeHalf(s, address, s->r[rt]); return 731;                 // STRH
    case 2: storeByte(address, s->r[rt]); return 732;                    // STRB
    case 3: s->r[rt] = signExtend(loadByte(address), 8); return 733;     // LDRSB
    case 4:                                                              // LDR
      if (isKernelHelperWord(address)) return 0;
      s->r[rt] = loadWord(s, address);
      return 734;
    case 5: s->r[rt] = loadHalf(s, address); return 735;                 // LDRH
    case 6: s->r[rt] = loadByte(address); return 736;                    // LDRB
    default: s->r[rt] = signExtend(loadHalf(s, address), 16); return 737;  // LDRSH
  }
}

u32 thumb16LoadStoreImmediate(u32 hw1, GuestCpuState* s) {
  u32 rt = hw1 & 7;
  u32 imm5 = (hw1 >> 6) & 0x1F;
  u32 base = s->r[(hw1 >> 3) & 7];
  u32 address;
  switch (hw1 >> 11) {
    case 0xC: case 0xD: address = base + imm5 * 4; break;                          // STR, LDR
    case 0xE: case 0xF: address = base + imm5; break;                              // STRB, LDRB
    case 0x10: case 0x11: address = base + imm5 * 2; break;                        // STRH, LDRH
    default: rt = (hw1 >> 8) & 7; address = s->r[13] + (hw1 & 0xFF) * 4; break;  // SP-relative
  }
  if (alignmentDeclines(s, address)) return 0;
  switch (hw1 >> 11) {
    case 0xC: storeWord(s, address, s->r[rt]); return 740;
    case 0xD:
      if (isKernelHelperWord(address)) return 0;
      s->r[rt] = loadWord(s, address);
      return 741;
    case 0xE: storeByte(address, s->r[rt]); return 742;
    case 0xF: s->r[rt] = loadByte(address); return 743;
    case 0x10: storeHalf(s, address, s->r[rt]); return 746;
    case 0x11: s->r[rt] = loadHalf(s, address); return 747;
    case 0x12: storeWord(s, address, s->r[rt]); return 748;
    default:
      if (isKernelHelperWord(address)) return 0;
      s->r[rt] = loadWord(s, address);
      return 749;
  }
}

// ---------------------------------------------------------------------------
// Register lists: no alignment test here (the callers decline under
// non-default alignment bytes), each word by the byte order.

void pushRegisterList(u32 list, GuestCpuState* s, u32 isa) {
  u32 sp = s->r[13];
  if (list & 0x8000) {
    if (isa > kIsaThumb) fatalInternalError();
    sp -= 4;
    storeWord(s, sp, insnAddress() + (isa == kIsaThumb ? 4 : 8));
  }
  for (s32 i = 14; i >= 0; i--) {
    if (!(list & (1u << i))) continue;
    sp -= 4;
    storeWord(s, sp, s->r[i]);
  }
  s->r[13] = sp;
}

u32 loadRegisterList(u32 base, u32 address, u32 list, GuestCpuState* s, u32* baseLoaded) {
  *baseLoaded = 0;
  for (u32 i = 0; i < 15; i++) {
    if (!(list & (1u << i))) continue;
    if (i == base) *baseLoaded = 1;
    s->r[i] = loadWord(s, address);
    address += 4;
  }
  if (list & 0x8000) {
    writePcInterworking(s, loadWord(s, address));
    address += 4;
  }
  return address;
}

void popRegisterListWithPc(u32 address, u32 list, GuestCpuState* s) {
  u32 ignored;
  u32 end = loadRegisterList(13, address, list, s, &ignored);
  s->r[13] = end;
}

// ---------------------------------------------------------------------------
// LDR.W: 12-bit immediate, register, literal.

u32 thumb32LoadWord(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rt = hw2 >> 12;
  u32 rn = hw1 & 0xF;
  if (rt == 15) return 0;
  u32 address;
  u32 id;
  if (rn == 15) {
    if (bit(hw1, 8)) return 0;
    u32 base = (insnAddress() + 4) & ~3u;
    address = bit(hw1, 7) ? base + (hw2 & 0xFFF) : base - (hw2 & 0xFFF);
    id = 1224;
  } else if ((hw1 & 0x0180) == 0x0080) {
    address = s->r[rn] + (hw2 & 0xFFF);
    id = 1221;
  } else if ((hw1 & 0x0180) == 0 && (hw2 & 0x0FC0) == 0) {
    address = s->r[rn] + (readRegister(s, hw2 & 0xF) << ((hw2 >> 4) & 3));
    id = 1223;
  } else {
    return 0;  // the 8-bit offset forms with indexing and write-back
  }
  if (isKernelHelperWord(address) || alignmentDeclines(s, address)) return 0;
  s->r[rt] = loadWord(s, address);
  return id;
}

// ---------------------------------------------------------------------------
// The Thumb-2 data-processing family.

// LSL #0 is no shift, LSR and ASR #0 mean #32, ROR #0 is RRX.
u32 thumb32ShiftedOperand(u32 hw2, u32 y, u32 carryIn, u32* carryOut) {
  u32 type = (hw2 >> 4) & 3;
  u32 amount = (((hw2 >> 12) & 7) << 2) | ((hw2 >> 6) & 3);
  if (amount == 0) {
    if (type == kShiftLsr || type == kShiftAsr) amount = 32;
    if (type == kShiftRor) return barrelShift(y, kShiftRrx, 1, carryIn, carryOut);
  }
  return barrelShift(y, type, amount, carryIn, carryOut);
}

u32 thumb32LogicalShifted(u32 hw1, u32 hw2, GuestCpuState* s, u32 operation, u32 id) {
  u32 x = readRegister(s, hw1 & 0xF);
  u32 carry;
  u32 y = thumb32ShiftedOperand(hw2, readRegister(s, hw2 & 0xF), s->c, &carry);
  return writeLogical(hw1, hw2, s, logicalResult(operation, x, y), carry, id);
}

u32 thumb32LogicalImmediate(u32 hw1, u32 hw2, GuestCpuState* s, u32 operation, u32 id) {
  u32 carry;
  u32 y = thumbExpandImmediate(hw1, hw2, s, &carry);
  u32 x = readRegister(s, hw1 & 0xF);
  return writeLogical(hw1, hw2, s, logicalResult(operation, x, y), carry, id);
}

u32 thumb32AddShifted(u32 hw1, u32 hw2, GuestCpuState* s) { return arithmeticShifted(hw1, hw2, s, kArithAdd, 843); }
u32 thumb32SubShifted(u32 hw1, u32 hw2, GuestCpuState* s) { return arithmeticShifted(hw1, hw2, s, kArithSub, 847); }
u32 thumb32RsbShifted(u32 hw1, u32 hw2, GuestCpuState* s) { return arithmeticShifted(hw1, hw2, s, kArithRsb, 849); }
u32 thumb32AdcShifted(u32 hw1, u32 hw2, GuestCpuState* s) { return arithmeticShifted(hw1, hw2, s, kArithAdc, 845); }
u32 thumb32SbcShifted(u32 hw1, u32 hw2, GuestCpuState* s) { return arithmeticShifted(hw1, hw2, s, kArithSbc, 846); }
u32 thumb32AddImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  return arithmeticImmediate(hw1, hw2, s, kArithAdd, 1087);
}
u32 thumb32SubImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  return arithmeticImmediate(hw1, hw2, s, kArithSub, 1092);
}
u32 thumb32RsbImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  return arithmeticImmediate(hw1, hw2, s, kArithRsb, 1095);
}
u32 thumb32AdcImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  return arithmeticImmediate(hw1, hw2, s, kArithAdc, 1090);
}
u32 thumb32SbcImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  return arithmeticImmediate(hw1, hw2, s, kArithSbc, 1091);
}
