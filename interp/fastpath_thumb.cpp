// The Thumb fast paths: thumbFastPath takes the 16-bit encodings (one jump
// on hw1 bits 15-10) and BL/BLX, thumb32FastPath the common 32-bit ones
// (one jump on hw1 bits 12-9). Both run only outside IT blocks, so every
// condition they test is their own (B<c>) and the 16-bit flag-setting
// forms always set flags. A 0 result leaves r15 at the instruction and
// nothing else changed.
#include "interp/fastpath.h"
#include "interp/interp_handlers.h"
#include "runtime/log.h"

using namespace fastpath;

namespace {

enum : u32 {
  kThumbLslImmediate = 691,
  kThumbLsrImmediate = 692,
  kThumbAsrImmediate = 693,
  kThumbAddsRegister = 694,
  kThumbSubsRegister = 695,
  kThumbAddsImm3 = 696,
  kThumbSubsImm3 = 697,
  kThumbMovsImm8 = 698,
  kThumbCmpImm8 = 699,
  kThumbAddsImm8 = 700,
  kThumbSubsImm8 = 701,
  kThumbLdrLiteral = 727,
  kThumbAddSpImmediate = 753,
  kThumbAddSpSp = 757,
  kThumbSubSpSp = 758,
  kThumbCbz = 759,
  kThumbIt = 756,
  kThumbPush = 764,
  kThumbCbnz = 765,
  kThumbNop = 771,
  kThumbPop = 769,
  kThumbStmia = 778,
  kThumbLdmia = 779,
  kThumbBCond = 780,
  kThumbB = 784,
  kThumb2StrdImmediate = 816,
  kThumb2LdrdImmediate = 820,
  kThumb2PopW = 823,
  kThumb2PushW = 825,
  kThumb2TstRegister = 834,
  kThumb2MovRegister = 837,
  kThumb2CmpRegister = 848,
  kThumb2LslImmediate = 850,
  kThumb2RorImmediate = 853,
  kThumb2Rrx = 854,
  kThumb2AndShifted = 833,
  kThumb2BicShifted = 835,
  kThumb2OrrShifted = 836,
  kThumb2EorShifted = 840,
  kThumb2AndImmediate = 1078,
  kThumb2TstImmediate = 1079,
  kThumb2BicImmediate = 1080,
  kThumb2OrrImmediate = 1081,
  kThumb2MovImmediate = 1082,
  kThumb2MvnImmediate = 1084,
  kThumb2EorImmediate = 1085,
  kThumb2CmnImmediate = 1089,
  kThumb2CmpImmediate = 1094,
  kThumb2Movw = 1101,
  kThumb2Movt = 1105,
  kThumb2Ubfx = 1113,
  kThumb2BCondW = 1117,
  kThumb2B = 1137,
  kThumb2Bl = 1138,
  kThumb2BlxImmediate = 1139,
  kThumb2StrbImm12 = 1142,
  kThumb2StrbImm8 = 1143,
  kThumb2StrhImm8 = 1147,
  kThumb2StrImm8 = 1151,
  kThumb2StrhImm12 = 1146,
  kThumb2StrImm12 = 1150,
  kThumb2LdrbImm12 = 1201,
  kThumb2LdrbImm8 = 1202,
  kThumb2LdrsbImm12 = 1206,
  kThumb2LdrsbImm8 = 1207,
  kThumb2LdrhImm12 = 1211,
  kThumb2LdrhImm8 = 1213,
  kThumb2LdrshImm12 = 1216,
  kThumb2LdrshImm8 = 1217,
  kThumb2LdrImm8 = 1222,
};


VM_INLINE u32 insnAddress() { return currentRuntimeArea()->currentInsnAddr; }

// A register operand: r15 reads as P, the instruction's address + 4.
VM_INLINE u32 readRegister(const GuestCpuState* s, u32 n) { return n == 15 ? insnAddress() + 4 : s->r[n]; }

// The 16-bit flag-setting forms write flags only outside an IT block.
VM_INLINE bool outsideItBlock(const GuestCpuState* s) { return (s->itState & 0xF) == 0; }

// ---------------------------------------------------------------------------
// The 64 slots of thumbFastPath, by hw1 bits 15-10.

typedef u32 (*Thumb16Case)(u32 hw1, GuestCpuState* s);

u32 caseLsl(u32 hw1, GuestCpuState* s) { return thumb16ShiftImmediate(hw1, s, kShiftLsl, kThumbLslImmediate); }
u32 caseLsr(u32 hw1, GuestCpuState* s) { return thumb16ShiftImmediate(hw1, s, kShiftLsr, kThumbLsrImmediate); }
u32 caseAsr(u32 hw1, GuestCpuState* s) { return thumb16ShiftImmediate(hw1, s, kShiftAsr, kThumbAsrImmediate); }

// ADDS/SUBS Rd, Rn, Rm and ADDS/SUBS Rd, Rn, #imm3 (bit 9 selects SUBS).
u32 addSubThree(u32 hw1, GuestCpuState* s, u32 y, u32 addId) {
  u32 x = s->r[(hw1 >> 3) & 7];
  u32 carry, overflow, r;
  bool subtract = bit(hw1, 9);
  r = subtract ? addWithCarry(x, ~y, 1, &carry, &overflow) : addWithCarry(x, y, 0, &carry, &overflow);
  s->r[hw1 & 7] = r;
  setNzcv(s, r, carry, overflow);
  return addId + (subtract ? 1 : 0);
}

u32 caseAddSubRegister(u32 hw1, GuestCpuState* s) {
  return addSubThree(hw1, s, s->r[(hw1 >> 6) & 7], kThumbAddsRegister);
}
u32 caseAddSubImm3(u32 hw1, GuestCpuState* s) { return addSubThree(hw1, s, (hw1 >> 6) & 7, kThumbAddsImm3); }

u32 caseMovsImm8(u32 hw1, GuestCpuState* s) {
  u32 imm = hw1 & 0xFF;
  s->r[(hw1 >> 8) & 7] = imm;
  s->n = 0;
  s->z = imm == 0;
  return kThumbMovsImm8;
}

u32 caseCmpImm8(u32 hw1, GuestCpuState* s) {
  u32 carry, overflow;
  u32 r = addWithCarry(s->r[(hw1 >> 8) & 7], ~(hw1 & 0xFF), 1, &carry, &overflow);
  setNzcv(s, r, carry, overflow);
  return kThumbCmpImm8;
}

u32 caseAddsImm8(u32 hw1, GuestCpuState* s) {
  u32 rdn = (hw1 >> 8) & 7;
  u32 carry, overflow;
  u32 r = addWithCarry(s->r[rdn], hw1 & 0xFF, 0, &carry, &overflow);
  s->r[rdn] = r;
  setNzcv(s, r, carry, overflow);
  return kThumbAddsImm8;
}

u32 caseSubsImm8(u32 hw1, GuestCpuState* s) {
  u32 rdn = (hw1 >> 8) & 7;
  u32 carry, overflow;
  u32 r = addWithCarry(s->r[rdn], ~(hw1 & 0xFF), 1, &carry, &overflow);
  s->r[rdn] = r;
  setNzcv(s, r, carry, overflow);
  return kThumbSubsImm8;
}

u32 caseDataProcessing(u32 hw1, GuestCpuState* s) { return thumb16DataProcessing(hw1, s); }
u32 caseHighRegister(u32 hw1, GuestCpuState* s) { return thumb16HighRegisterBranch(hw1, s); }

// LDR Rt, [PC, #imm8 x 4]; the kernel-helper words go to the table path.
u32 caseLdrLiteral(u32 hw1, GuestCpuState* s) {
  u32 address = ((insnAddress() + 4) & ~3u) + (hw1 & 0xFF) * 4;
  if (isKernelHelperWord(address)) return 0;
  s->r[(hw1 >> 8) & 7] = loadWord(s, address);
  return kThumbLdrLiteral;
}

u32 caseLoadStoreRegister(u32 hw1, GuestCpuState* s) { return thumb16LoadStoreRegister(hw1, s); }
u32 caseLoadStoreImmediate(u32 hw1, GuestCpuState* s) { return thumb16LoadStoreImmediate(hw1, s); }

u32 caseAddSp(u32 hw1, GuestCpuState* s) { return thumb16ImmediateOp(hw1, s, kThumb16ImmAdd, kThumbAddSpImmediate); }

// CBZ, CBNZ Rn, label: a forward branch on Rn being zero (CBZ) or not.
u32 compareAndBranch(u32 hw1, GuestCpuState* s) {
  bool nonZero = bit(hw1, 11);
  if ((s->r[hw1 & 7] == 0) != nonZero) {
    u32 offset = (bit(hw1, 9) << 6) | (((hw1 >> 3) & 0x1F) << 1);
    s->r[15] = (insnAddress() + 4 + offset) & ~1u;
  }
  return nonZero ? kThumbCbnz : kThumbCbz;
}

// 0xB000-0xBFFF: ADD/SUB SP, CBZ, CBNZ, PUSH, POP, IT and NOP; the
// extends, the reverses, BKPT and the other hints are the table path's.
u32 caseMiscellaneous(u32 hw1, GuestCpuState* s) {
  u32 op = (hw1 >> 9) & 7;
  if (bit(hw1, 8) && (op == 0 || op == 1 || op == 4 || op == 5)) return compareAndBranch(hw1, s);
  switch (op) {
    case 0: {  // ADD SP, SP, #imm7 x 4; SUB SP, SP, #imm7 x 4
      u32 offset = (hw1 & 0x7F) * 4;
      bool subtract = bit(hw1, 7);
      s->r[13] = subtract ? s->r[13] - offset : s->r[13] + offset;
      return subtract ? kThumbSubSpSp : kThumbAddSpSp;
    }
    case 2: {  // PUSH {list, lr}
      if (alignmentDeclines(s, s->r[13])) return 0;
      pushRegisterList((hw1 & 0xFF) | (bit(hw1, 8) << 14), s, kIsaThumb);
      return kThumbPush;
    }
    case 6: {  // POP {list, pc}
      if (alignmentDeclines(s, s->r[13])) return 0;
      popRegisterListWithPc(s->r[13], (hw1 & 0xFF) | (bit(hw1, 8) << 15), s);
      return kThumbPop;
    }
    case 7:
      if ((hw1 & 0xFF00) == 0xBF00 && (hw1 & 0xF) != 0) {  // IT
        s->itState = (u8)hw1;
        return kThumbIt;
      }
      return hw1 == 0xBF00 ? (u32)kThumbNop : 0;
    default:
      return 0;
  }
}

// STMIA Rn!, {list}: ascending from Rn, Rn always written back (a listed Rn
// stores its old value).
u32 caseStmia(u32 hw1, GuestCpuState* s) {
  u32 rn = (hw1 >> 8) & 7;
  u32 list = hw1 & 0xFF;
  u32 address = s->r[rn];
  if (alignmentDeclines(s, address)) return 0;
  u32 end = address + 4 * countRegisters(list);
  for (u32 i = 0; i < 8; i++) {
    if (!(list & (1u << i))) continue;
    storeWord(s, address, s->r[i]);
    address += 4;
  }
  s->r[rn] = end;
  return kThumbStmia;
}

// LDMIA Rn!, {list}: Rn written back unless it was loaded.
u32 caseLdmia(u32 hw1, GuestCpuState* s) {
  u32 rn = (hw1 >> 8) & 7;
  u32 address = s->r[rn];
  if (alignmentDeclines(s, address)) return 0;
  u32 baseLoaded = 0;
  u32 end = loadRegisterList(rn, address, hw1 & 0xFF, s, &baseLoaded);
  if (!baseLoaded) s->r[rn] = end;
  return kThumbLdmia;
}

// B<c> with the conditions 0 to 13.
u32 caseBCond(u32 hw1, GuestCpuState* s) {
  if (conditionPassed((hw1 >> 8) & 0xF, s))
    s->r[15] = (insnAddress() + 4 + (signExtend(hw1 & 0xFF, 8) << 1)) & ~1u;
  return kThumbBCond;
}

// 0xDC00-0xDFFF: B<c> GT and LE; UDF and SVC are the table path's.
u32 caseBCondHigh(u32 hw1, GuestCpuState* s) { return ((hw1 >> 8) & 0xF) <= 13 ? caseBCond(hw1, s) : 0; }

u32 caseB(u32 hw1, GuestCpuState* s) {
  s->r[15] = (insnAddress() + 4 + (signExtend(hw1 & 0x7FF, 11) << 1)) & ~1u;
  return kThumbB;
}

u32 caseDecline(u32, GuestCpuState*) { return 0; }


const Thumb16Case kThumb16Cases[64] = {
    caseLsl, caseLsl,                                   // 0x0000 LSL Rd, Rm, #imm5
    caseLsr, caseLsr,                                   // 0x0800 LSR Rd, Rm, #imm5
    caseAsr, caseAsr,                                   // 0x1000 ASR Rd, Rm, #imm5
    caseAddSubRegister,                                 // 0x1800 ADDS/SUBS Rd, Rn, Rm
    caseAddSubImm3,                                     // 0x1C00 ADDS/SUBS Rd, Rn, #imm3
    caseMovsImm8, caseMovsImm8,                         // 0x2000 MOVS Rd, #imm8
    caseCmpImm8, caseCmpImm8,                           // 0x2800 CMP Rn, #imm8
    caseAddsImm8, caseAddsImm8,                         // 0x3000 ADDS Rdn, #imm8
    caseSubsImm8, caseSubsImm8,                         // 0x3800 SUBS Rdn, #imm8
    caseDataProcessing,                                 // 0x4000 data processing, registers
    caseHighRegister,                                   // 0x4400 high registers, BX, BLX
    caseLdrLiteral, caseLdrLiteral,                     // 0x4800 LDR Rt, [PC, #imm8 x 4]
    caseLoadStoreRegister, caseLoadStoreRegister,       // 0x5000 loads and stores, register offset
    caseLoadStoreRegister, caseLoadStoreRegister,       // 0x5800
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x6000 STR/LDR #imm5 x 4
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x6800
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x7000 STRB/LDRB #imm5
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x7800
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x8000 STRH/LDRH #imm5 x 2
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x8800
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x9000 STR/LDR [SP, #imm8 x 4]
    caseLoadStoreImmediate, caseLoadStoreImmediate,     // 0x9800
    caseDecline, caseDecline,                           // 0xA000 ADR
    caseAddSp, caseAddSp,                               // 0xA800 ADD Rd, SP, #imm8 x 4
    caseMiscellaneous, caseMiscellaneous,               // 0xB000 miscellaneous
    caseMiscellaneous, caseMiscellaneous,               // 0xB800
    caseStmia, caseStmia,                               // 0xC000 STMIA Rn!, {list}
    caseLdmia, caseLdmia,                               // 0xC800 LDMIA Rn!, {list}
    caseBCond, caseBCond, caseBCond,                    // 0xD000 B<c>, conditions 0 to 11
    caseBCondHigh,                                      // 0xDC00 B<c> GT and LE, UDF, SVC
    caseB, caseB,                                       // 0xE000 B
    caseDecline, caseDecline, caseDecline,              // 0xE800 32-bit (never reached)
    caseDecline, caseDecline, caseDecline,
};

// ---------------------------------------------------------------------------
// The 16 rows of thumb32FastPath, by hw1 bits 12-9.

typedef u32 (*Thumb32Row)(u32 hw1, u32 hw2, GuestCpuState* s);

// LDRD and STRD Rt, Rt2, [Rn, #+/-imm8 x 4] with the offset, pre-indexed
// and post-indexed forms (P = W = 0 is the exclusive and table-branch
// space). As in the table path, a load writes the base back before it
// loads and a store after it stores.
u32 transferDouble(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rn = hw1 & 0xF, rt = hw2 >> 12, rt2 = (hw2 >> 8) & 0xF;
  u32 p = bit(hw1, 8), u = bit(hw1, 7), w = bit(hw1, 5);
  if ((p == 0 && w == 0) || rn == 15 || rt == 15 || rt2 == 15) return 0;
  u32 base = s->r[rn], offset = (hw2 & 0xFF) * 4;
  u32 offsetAddress = u ? base + offset : base - offset;
  u32 address = p ? offsetAddress : base;
  if (alignmentDeclines(s, address)) return 0;
  if (bit(hw1, 4)) {
    if (w) s->r[rn] = offsetAddress;
    u32 first = loadWord(s, address);
    u32 second = loadWord(s, address + 4);
    s->r[rt] = first;
    s->r[rt2] = second;
    return kThumb2LdrdImmediate;
  }
  storeWord(s, address, s->r[rt]);
  storeWord(s, address + 4, s->r[rt2]);
  if (w) s->r[rn] = offsetAddress;
  return kThumb2StrdImmediate;
}

// 0xE800-0xE9FF: POP.W, PUSH.W, LDRD and STRD. A listed r13 (SIGILL for the
// table path) and a listed pc in PUSH.W go to the table path.
u32 rowLoadStoreMultiple(u32 hw1, u32 hw2, GuestCpuState* s) {
  if (hw1 == 0xE8BD) {
    if (hw2 & 0x2000) return 0;
    if (alignmentDeclines(s, s->r[13])) return 0;
    popRegisterListWithPc(s->r[13], hw2, s);
    return kThumb2PopW;
  }
  if (hw1 == 0xE92D) {
    if (hw2 & 0xA000) return 0;
    if (alignmentDeclines(s, s->r[13])) return 0;
    pushRegisterList(hw2, s, kIsaThumb);
    return kThumb2PushW;
  }
  if ((hw1 & 0xFE40) == 0xE840) return transferDouble(hw1, hw2, s);
  return 0;
}

// MOV.W Rd, Rm and the shifts by an immediate (ORR with Rn = 15): N and Z
// with S, and the shifter's carry-out, which LSL #0 leaves as it was.
u32 moveShifted(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rd = (hw2 >> 8) & 0xF;
  if (rd == 15) return 0;
  u32 carry;
  u32 r = thumb32ShiftedOperand(hw2, readRegister(s, hw2 & 0xF), s->c, &carry);
  s->r[rd] = r;
  if (bit(hw1, 4)) {
    setNz(s, r);
    s->c = (u8)carry;
  }
  u32 type = (hw2 >> 4) & 3;
  u32 amount = (((hw2 >> 12) & 7) << 2) | ((hw2 >> 6) & 3);
  if (type == kShiftLsl && amount == 0) return kThumb2MovRegister;
  if (type == kShiftRor) return amount == 0 ? kThumb2Rrx : kThumb2RorImmediate;
  return kThumb2LslImmediate + type;
}

// TST Rn, Rm, shift (ANDS with Rd = 15): N, Z and the shifter's carry-out.
u32 testShifted(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 carry;
  u32 r = readRegister(s, hw1 & 0xF) & thumb32ShiftedOperand(hw2, readRegister(s, hw2 & 0xF), s->c, &carry);
  setNz(s, r);
  s->c = (u8)carry;
  return kThumb2TstRegister;
}

// CMP.W Rn, Rm, shift (SUBS with Rd = 15): all four flags.
u32 compareShifted(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 ignored, carry, overflow;
  u32 y = thumb32ShiftedOperand(hw2, readRegister(s, hw2 & 0xF), s->c, &ignored);
  u32 r = addWithCarry(readRegister(s, hw1 & 0xF), ~y, 1, &carry, &overflow);
  setNzcv(s, r, carry, overflow);
  return kThumb2CmpRegister;
}

// 0xEA00-0xEBFF: data processing with a shifted register. With Rd = 15 the
// flag-setting AND and SUB are TST and CMP, the others unpredictable.
u32 rowShiftedRegister(u32 hw1, u32 hw2, GuestCpuState* s) {
  if (hw2 & 0x8000) return 0;
  u32 rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF;
  bool flags = bit(hw1, 4);
  switch ((hw1 >> 5) & 0xF) {
    case 0:
      if (rd == 15) return flags ? testShifted(hw1, hw2, s) : 0;
      return thumb32LogicalShifted(hw1, hw2, s, kDpAnd, kThumb2AndShifted);
    case 1: return thumb32LogicalShifted(hw1, hw2, s, kDpBic, kThumb2BicShifted);
    case 2: return rn == 15 ? moveShifted(hw1, hw2, s) : thumb32LogicalShifted(hw1, hw2, s, kDpOrr, kThumb2OrrShifted);
    case 4: return rd == 15 ? 0 : thumb32LogicalShifted(hw1, hw2, s, kDpEor, kThumb2EorShifted);
    case 8: return rd == 15 ? 0 : thumb32AddShifted(hw1, hw2, s);
    case 10: return rd == 15 ? 0 : thumb32AdcShifted(hw1, hw2, s);
    case 11: return rd == 15 ? 0 : thumb32SbcShifted(hw1, hw2, s);
    case 13:
      if (rd == 15) return flags ? compareShifted(hw1, hw2, s) : 0;
      return thumb32SubShifted(hw1, hw2, s);
    case 14: return thumb32RsbShifted(hw1, hw2, s);
    default: return 0;  // ORN, MVN, PKH, TEQ, CMN...
  }
}

// EOR Rd, Rn, #const.
u32 eorImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 carry;
  u32 y = thumbExpandImmediate(hw1, hw2, s, &carry);
  u32 r = readRegister(s, hw1 & 0xF) ^ y;
  s->r[(hw2 >> 8) & 0xF] = r;
  if (bit(hw1, 4)) {
    setNz(s, r);
    s->c = (u8)carry;
  }
  return kThumb2EorImmediate;
}

// CMP and CMN Rn, #const (SUBS and ADDS with Rd = 15): all four flags.
u32 compareImmediate(u32 hw1, u32 hw2, GuestCpuState* s, bool negative) {
  u32 ignored, carry, overflow;
  u32 y = thumbExpandImmediate(hw1, hw2, s, &ignored);
  u32 x = readRegister(s, hw1 & 0xF);
  u32 r = negative ? addWithCarry(x, y, 0, &carry, &overflow) : addWithCarry(x, ~y, 1, &carry, &overflow);
  setNzcv(s, r, carry, overflow);
  return negative ? kThumb2CmnImmediate : kThumb2CmpImmediate;
}

// TST Rn, #const: N, Z and the constant's carry.
u32 tstImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 carry;
  u32 r = readRegister(s, hw1 & 0xF) & thumbExpandImmediate(hw1, hw2, s, &carry);
  setNz(s, r);
  s->c = (u8)carry;
  return kThumb2TstImmediate;
}

// MOV.W and MVN Rd, #const (ORR and ORN with Rn = 15).
u32 moveImmediate(u32 hw1, u32 hw2, GuestCpuState* s, bool invert) {
  u32 rd = (hw2 >> 8) & 0xF;
  if (rd == 15) return 0;
  u32 carry;
  u32 r = thumbExpandImmediate(hw1, hw2, s, &carry);
  if (invert) r = ~r;
  s->r[rd] = r;
  if (bit(hw1, 4)) {
    setNz(s, r);
    s->c = (u8)carry;
  }
  return invert ? kThumb2MvnImmediate : kThumb2MovImmediate;
}

// The branches of 0xF000-0xF7FF (hw2 bit 15 set): B.W, and B<c>.W with the
// conditions 0 to 13; conditions 14 and 15 are the control instructions.
// BL and BLX (hw2 bit 14) never get here.
u32 branchWide(u32 hw1, u32 hw2, GuestCpuState* s) {
  if (hw2 & 0x4000) return 0;
  if (hw2 & 0x1000) {
    s->r[15] = (insnAddress() + 4 + thumbLongOffset((hw1 << 16) | hw2, false)) & ~1u;
    return kThumb2B;
  }
  u32 cond = (hw1 >> 6) & 0xF;
  if (cond >= 14) return 0;
  if (conditionPassed(cond, s)) {
    u32 offset = (bit(hw1, 10) << 20) | (bit(hw2, 11) << 19) | (bit(hw2, 13) << 18) | ((hw1 & 0x3F) << 12) |
                 ((hw2 & 0x7FF) << 1);
    s->r[15] = (insnAddress() + 4 + signExtend(offset, 21)) & ~1u;
  }
  return kThumb2BCondW;
}

// 0xF000-0xF1FF and 0xF400-0xF5FF: data processing with a modified
// immediate (hw2 bit 15 clear) or branches (set).
u32 rowModifiedImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  if (hw2 & 0x8000) return branchWide(hw1, hw2, s);
  u32 rn = hw1 & 0xF, rd = (hw2 >> 8) & 0xF;
  bool flags = bit(hw1, 4);
  switch ((hw1 >> 5) & 0xF) {
    case 0:
      if (rd == 15) return flags ? tstImmediate(hw1, hw2, s) : 0;
      return thumb32LogicalImmediate(hw1, hw2, s, kDpAnd, kThumb2AndImmediate);
    case 1: return thumb32LogicalImmediate(hw1, hw2, s, kDpBic, kThumb2BicImmediate);
    case 2: return rn == 15 ? moveImmediate(hw1, hw2, s, false)
                            : thumb32LogicalImmediate(hw1, hw2, s, kDpOrr, kThumb2OrrImmediate);
    case 3: return rn == 15 ? moveImmediate(hw1, hw2, s, true) : 0;
    case 4: return rd == 15 ? 0 : eorImmediate(hw1, hw2, s);
    case 8:
      // ADD and SUB with Rd = 15 are CMN and CMP when S is set and
      // undefined otherwise.
      if (rd == 15) return flags ? compareImmediate(hw1, hw2, s, true) : 0;
      return thumb32AddImmediate(hw1, hw2, s);
    case 10: return rd == 15 ? 0 : thumb32AdcImmediate(hw1, hw2, s);
    case 11: return rd == 15 ? 0 : thumb32SbcImmediate(hw1, hw2, s);
    case 13:
      if (rd == 15) return flags ? compareImmediate(hw1, hw2, s, false) : 0;
      return thumb32SubImmediate(hw1, hw2, s);
    case 14: return thumb32RsbImmediate(hw1, hw2, s);
    default: return 0;
  }
}

// 0xF200-0xF3FF and 0xF600-0xF7FF: data processing with a plain immediate
// (hw2 bit 15 clear: MOVW, MOVT and UBFX here; ADDW, SUBW, the saturates
// and the other bit fields are the table path's) or branches (set).
u32 rowPlainImmediate(u32 hw1, u32 hw2, GuestCpuState* s) {
  if (hw2 & 0x8000) return branchWide(hw1, hw2, s);
  u32 rd = (hw2 >> 8) & 0xF;
  if (rd == 15) return 0;
  switch (hw1 & 0xFBF0) {
    case 0xF240:  // MOVW
      s->r[rd] = thumbWideImmediate((hw1 << 16) | hw2);
      return kThumb2Movw;
    case 0xF2C0:  // MOVT
      s->r[rd] = (thumbWideImmediate((hw1 << 16) | hw2) << 16) | (s->r[rd] & 0xFFFF);
      return kThumb2Movt;
    default:
      break;
  }
  if ((hw1 & 0xFFF0) != 0xF3C0 || (hw2 & 0x20)) return 0;
  // UBFX Rd, Rn, #lsb, #width; a field past bit 31 raises SIGILL in the
  // table path.
  u32 rn = hw1 & 0xF;
  u32 lsb = (((hw2 >> 12) & 7) << 2) | ((hw2 >> 6) & 3);
  u32 widthMinus1 = hw2 & 0x1F;
  if (rn == 15 || lsb + widthMinus1 >= 32) return 0;
  u32 field = s->r[rn] >> lsb;
  if (widthMinus1 < 31) field &= (2u << widthMinus1) - 1;
  s->r[rd] = field;
  return kThumb2Ubfx;
}

// The single loads and stores with an 8-bit offset (hw2 bit 11):
// [Rn, #-imm8], [Rn], #+/-imm8 and [Rn, #+/-imm8]!. As in the table path, a
// load writes the base back before it loads and a store after it stores.
// The unprivileged forms (P = 1, U = 1, W = 0), P = W = 0, r15 as Rn or Rt
// and the kernel-helper words are the table path's.
u32 transferImm8(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rn = hw1 & 0xF, rt = hw2 >> 12;
  u32 p = bit(hw2, 10), u = bit(hw2, 9), w = bit(hw2, 8);
  if (rn == 15 || rt == 15 || (p == 0 && w == 0) || (p && u && !w)) return 0;
  u32 base = s->r[rn], imm = hw2 & 0xFF;
  u32 offsetAddress = u ? base + imm : base - imm;
  u32 address = p ? offsetAddress : base;
  bool writeBack = p == 0 || w;
  u32 op = hw1 & 0xFFF0;
  if (op == 0xF850 && isKernelHelperWord(address)) return 0;
  if (op != 0xF800 && op != 0xF810 && op != 0xF910 && alignmentDeclines(s, address)) return 0;
  switch (op) {
    case 0xF800: storeByte(address, s->r[rt]); break;
    case 0xF820: storeHalf(s, address, s->r[rt]); break;
    case 0xF840: storeWord(s, address, s->r[rt]); break;
    default: {
      if (writeBack) s->r[rn] = offsetAddress;
      switch (op) {
        case 0xF810: s->r[rt] = loadByte(address); return kThumb2LdrbImm8;
        case 0xF830: s->r[rt] = loadHalf(s, address); return kThumb2LdrhImm8;
        case 0xF850: s->r[rt] = loadWord(s, address); return kThumb2LdrImm8;
        case 0xF910: s->r[rt] = signExtend(loadByte(address), 8); return kThumb2LdrsbImm8;
        default: s->r[rt] = signExtend(loadHalf(s, address), 16); return kThumb2LdrshImm8;
      }
    }
  }
  if (writeBack) s->r[rn] = offsetAddress;
  return op == 0xF800 ? kThumb2StrbImm8 : op == 0xF820 ? kThumb2StrhImm8 : kThumb2StrImm8;
}

// LDRH, LDRSH and LDRSB Rt, [Rn, #imm12].
u32 loadHalfOrSignedImm12(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rn = hw1 & 0xF, rt = hw2 >> 12;
  if (rn == 15 || rt == 15) return 0;
  u32 address = s->r[rn] + (hw2 & 0xFFF);
  switch (hw1 & 0xFFF0) {
    case 0xF990:
      s->r[rt] = signExtend(loadByte(address), 8);
      return kThumb2LdrsbImm12;
    case 0xF8B0:
      if (alignmentDeclines(s, address)) return 0;
      s->r[rt] = loadHalf(s, address);
      return kThumb2LdrhImm12;
    default:
      if (alignmentDeclines(s, address)) return 0;
      s->r[rt] = signExtend(loadHalf(s, address), 16);
      return kThumb2LdrshImm12;
  }
}

// 0xF800-0xF9FF: single loads and stores.
u32 rowSingleTransfer(u32 hw1, u32 hw2, GuestCpuState* s) {
  u32 rn = hw1 & 0xF, rt = hw2 >> 12;
  u32 op = hw1 & 0xFFF0;
  if (op == 0xF8B0 || op == 0xF9B0 || op == 0xF990) return loadHalfOrSignedImm12(hw1, hw2, s);
  if (bit(hw2, 11)) {
    switch (op) {
      case 0xF800: case 0xF810: case 0xF820: case 0xF830: case 0xF840: case 0xF850: case 0xF910: case 0xF930:
        return transferImm8(hw1, hw2, s);
      default:
        break;
    }
  }
  if ((hw1 & 0xFFF0) == 0xF890) {  // LDRB.W Rt, [Rn, #imm12]
    if (rt == 15 || rn == 15) return 0;
    u32 address = s->r[rn] + (hw2 & 0xFFF);
    if (alignmentDeclines(s, address)) return 0;
    s->r[rt] = loadByte(address);
    return kThumb2LdrbImm12;
  }
  if ((hw1 & 0x0170) == 0x0050) return thumb32LoadWord(hw1, hw2, s);
  if ((hw1 & 0xFF90) == 0xF880) {  // STRB.W, STRH.W, STR.W Rt, [Rn, #imm12]
    u32 size = (hw1 >> 5) & 3;
    if (size == 3) return 0;
    u32 address = readRegister(s, rn) + (hw2 & 0xFFF);
    if (alignmentDeclines(s, address)) return 0;
    u32 v = readRegister(s, rt);
    switch (size) {
      case 0: storeByte(address, v); return kThumb2StrbImm12;
      case 1: storeHalf(s, address, v); return kThumb2StrhImm12;
      default: storeWord(s, address, v); return kThumb2StrImm12;
    }
  }
  return 0;
}

u32 rowDecline(u32, u32, GuestCpuState*) { return 0; }

const Thumb32Row kThumb32Rows[16] = {
    rowDecline,            // 0000 (16-bit space)
    rowDecline,            // 0001
    rowDecline,            // 0010
    rowDecline,            // 0011
    rowLoadStoreMultiple,  // 0100 0xE800 POP.W, PUSH.W
    rowShiftedRegister,    // 0101 0xEA00 data processing, shifted register
    rowDecline,            // 0110 0xEC00 coprocessor
    rowDecline,            // 0111 0xEE00 coprocessor
    rowModifiedImmediate,  // 1000 0xF000 modified immediate, branches
    rowPlainImmediate,     // 1001 0xF200 plain immediate, branches
    rowModifiedImmediate,  // 1010 0xF400 modified immediate, branches
    rowPlainImmediate,     // 1011 0xF600 plain immediate, branches
    rowSingleTransfer,     // 1100 0xF800 single loads and stores
    rowDecline,            // 1101 0xFA00 data processing, register
    rowDecline,            // 1110 0xFC00 multiplies
    rowDecline,            // 1111 0xFE00 coprocessor
};

}  // namespace

// ---------------------------------------------------------------------------
// The 16-bit helpers.

u32 thumb16ShiftImmediate(u32 hw1, GuestCpuState* s, u32 shiftType, u32 id) {
  u32 amount = (hw1 >> 6) & 0x1F;
  u32 v = s->r[(hw1 >> 3) & 7];
  u32 rd = hw1 & 7;
  if (amount == 0) {
    if (shiftType != kShiftLsl) return 0;  // LSR #32, ASR #32
    s->r[rd] = v;
    if (outsideItBlock(s)) setNz(s, v);
    return id;
  }
  u32 r, carry;
  switch (shiftType) {
    case kShiftLsl:
      carry = (v >> (32 - amount)) & 1;
      r = v << amount;
      break;
    case kShiftLsr:
      carry = (v >> (amount - 1)) & 1;
      r = v >> amount;
      break;
    case kShiftAsr:
      carry = (v >> (amount - 1)) & 1;
      r = (u32)((s32)v >> amount);
      break;
    default:
      fatalInternalError();
  }
  s->r[rd] = r;
  if (outsideItBlock(s)) {
    setNz(s, r);
    s->c = (u8)carry;
  }
  return id;
}

u32 thumb16DataProcessing(u32 hw1, GuestCpuState* s) {
  u32 op = (hw1 >> 6) & 0xF;
  u32 rdn = hw1 & 7;
  u32 x = s->r[rdn];
  u32 y = s->r[(hw1 >> 3) & 7];
  bool flags = outsideItBlock(s);
  u32 r, carry, overflow;
  switch (op) {
    case 0: r = x & y; break;
    case 1: r = x ^ y; break;
    case 2: case 3: case 4: case 7: {  // LSL, LSR, ASR, ROR by register
      static const u8 kTypes[8] = {0, 0, kShiftLsl, kShiftLsr, kShiftAsr, 0, 0, kShiftRor};
      u32 amount = y & 0xFF;
      if (amount == 0) return 0;  // leaves C unchanged: the table path's
      r = barrelShift(x, kTypes[op], amount, s->c, &carry);
      s->r[rdn] = r;
      if (flags) {
        setNz(s, r);
        s->c = (u8)carry;
      }
      return 704 + op;
    }
    case 5: r = addWithCarry(x, y, s->c, &carry, &overflow); goto arithmetic;
    case 6: r = addWithCarry(x, ~y, s->c, &carry, &overflow); goto arithmetic;
    case 8:  // TST
      setNz(s, x & y);
      return 712;
    case 9: r = addWithCarry(~y, 0, 1, &carry, &overflow); goto arithmetic;  // RSBS Rd, Rn, #0
    case 10:  // CMP
      r = addWithCarry(x, ~y, 1, &carry, &overflow);
      setNzcv(s, r, carry, overflow);
      return 714;
    case 11:  // CMN
      r = addWithCarry(x, y, 0, &carry, &overflow);
      setNzcv(s, r, carry, overflow);
      return 715;
    case 12: r = x | y; break;
    case 14: r = x & ~y; break;
    default: return 0;  // MUL, MVN
  }
  // AND, EOR, ORR, BIC: N and Z only.
  s->r[rdn] = r;
  if (flags) setNz(s, r);
  return op == 14 ? 718 : 704 + op;
arithmetic:
  s->r[rdn] = r;
  if (flags) setNzcv(s, r, carry, overflow);
  return 704 + op;
}

u32 thumb16HighRegisterBranch(u32 hw1, GuestCpuState* s) {
  u32 rdn = (bit(hw1, 7) << 3) | (hw1 & 7);
  u32 rm = (hw1 >> 3) & 0xF;
  switch ((hw1 >> 8) & 3) {
    case 0: {  // ADD Rdn, Rm
      if (rdn == 13 || rm == 13) return 0;
      if (rdn == 15 && rm == 15) raiseSigillHere(s);
      u32 sum = readRegister(s, rdn) + readRegister(s, rm);
      if (rdn == 15)
        writePcFromAlu(s, sum);
      else
        s->r[rdn] = sum;
      return 720;
    }
    case 1: {  // CMP Rn, Rm
      u32 carry, overflow;
      u32 r = addWithCarry(readRegister(s, rdn), ~readRegister(s, rm), 1, &carry, &overflow);
      setNzcv(s, r, carry, overflow);
      return 723;
    }
    case 2: {  // MOV Rd, Rm
      u32 v = readRegister(s, rm);
      if (rdn == 15)
        writePcFromAlu(s, v);
      else
        s->r[rdn] = v;
      return 724;
    }
    default: {  // BX Rm, BLX Rm (bits 2-0 ignored)
      if (rm == 15) return 0;
      u32 target = s->r[rm];
      bool link = bit(hw1, 7);
      if (link) s->r[14] = (insnAddress() + 2) | 1;
      writePcInterworking(s, target);
      return link ? 726 : 725;
    }
  }
}

u32 thumb16ImmediateOp(u32 hw1, GuestCpuState* s, u32 kind, u32 id) {
  if (kind != kThumb16ImmAdd) fatalInternalError();
  s->r[(hw1 >> 8) & 7] = s->r[13] + (hw1 & 0xFF) * 4;
  return id;
}

u32 thumb32BranchLink(u32 hw1, u32 hw2, GuestCpuState* s, u32 id) {
  u32 pc = insnAddress();
  s->r[14] = (pc + 4) | 1;
  if (id == kThumb2Bl) {
    s->r[15] = (pc + 4 + thumbLongOffset((hw1 << 16) | hw2, false)) & ~1u;
    s->isaState = kIsaThumb;
  } else {
    s->r[15] = (((pc + 4) & ~3u) + thumbLongOffset((hw1 << 16) | hw2, true)) & ~3u;
    s->isaState = kIsaArm;
  }
  return id;
}

// ---------------------------------------------------------------------------
// The two dispatchers.

u32 thumbFastPath(GuestCpuState* s, ThreadRuntimeArea* area, u32* length) {
  u32 pc = s->r[15];
  u32 hw1 = *(const u16*)(uptr)pc;
  if (hw1 >= 0xE800) {
    u32 hw2 = *(const u16*)(uptr)(pc + 2);
    if ((hw1 & 0xF800) != 0xF000 || (hw2 & 0xC000) != 0xC000) return thumb32FastPath(hw1, hw2, s, length, area);
    if (s->itState != 0) return 0;
    // BLX (immediate) with bit 0 of the second halfword set is undefined:
    // the table path raises SIGILL for it.
    if (!bit(hw2, 12) && bit(hw2, 0)) return 0;
    *length = 4;
    area->currentInsnAddr = pc;
    s->r[15] = pc + 4;
    return thumb32BranchLink(hw1, hw2, s, bit(hw2, 12) ? kThumb2Bl : kThumb2BlxImmediate);
  }
  if (s->itState != 0) return 0;
  *length = 2;
  area->currentInsnAddr = pc;
  s->r[15] = pc + 2;
  u32 id = kThumb16Cases[hw1 >> 10](hw1, s);
  if (id == 0) s->r[15] = pc;
  return id;
}

u32 thumb32FastPath(u32 hw1, u32 hw2, GuestCpuState* s, u32* length, ThreadRuntimeArea* area) {
  if (s->itState != 0) return 0;
  u32 pc = s->r[15];
  *length = 4;
  area->currentInsnAddr = pc;
  s->r[15] = pc + 4;
  u32 id = kThumb32Rows[(hw1 >> 9) & 0xF](hw1, hw2, s);
  if (id == 0) s->r[15] = pc;
  return id;
}
