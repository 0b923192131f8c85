// Guest decoding for translation: reads each instruction word with the
// fault-safe guest-word probe, keeps a copy of its bytes in the unit's
// insnWords, and decodes it with the interpreter's decode tables into a
// GuestInsn (flags read and written, how control leaves it, operands in
// slot form). A process-wide decode cache spares the table scan for words
// seen before. Instructions that must stay interpreted are refused here and
// their pcs join the NoTranslatePcSet.
#include "interp/interp_profile.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/rtlibc.h"
#include "xlate/front/guest_insn.h"
#include "xlate/front/opcode_props.h"
#include "xlate/front/translator_state.h"

TranslatorDecodeCacheWay TranslatorDecodeCache[kDecodeCacheSets][kDecodeCacheWays];

namespace {

enum : u32 {
  kKernelPageStart = 0xFFFF0000,
  kOpcodeKernelCas = 676,
  kOpcodeArmBlxImm = 11,
  kOpcodeThumbBlxImm = 1139,
  kOpcodeRrx = 91,
  kArmReturnWord = 0xE120001E,  // BX LR with its should-be-one fields clear
  kThumbReturnWord = 0x4770,    // BX LR
};

VM_INLINE u32 bit(u32 w, u32 n) { return (w >> n) & 1; }
VM_INLINE u32 bits(u32 w, u32 hi, u32 lo) { return (w >> lo) & ((hi - lo >= 31) ? 0xFFFFFFFFu : ((1u << (hi - lo + 1)) - 1)); }
VM_INLINE bool prop(u32 id, u32 byte, u32 b) { return hasOpcodeProperty(id, byte * 8 + b); }
VM_INLINE u32 ror32(u32 v, u32 n) { n &= 31; return n ? (v >> n) | (v << (32 - n)) : v; }
VM_INLINE u32 signExtend(u32 v, u32 width) {
  if (width >= 32) return v;
  u32 m = 1u << (width - 1);
  v &= (1u << width) - 1;
  return (v ^ m) - m;
}

void refuseAddress(u32 address) { addNoTranslatePc(address); }

// The coprocessor transfers that the interpreter emulates and translation
// may therefore take: the thread-ID read MRC p15, 0, Rt, c13, c0, 3 (not
// to r15, whose form writes the flags) and the barrier MCR p15, 0, Rt, c7,
// c10, 5. Both instruction sets put the fields at the same bits (32-bit
// Thumb words have their first halfword high).
bool takenCoprocessorTransfer(u32 id, u32 word) {
  u32 cp = bits(word, 11, 8), opc1 = bits(word, 23, 21), crn = bits(word, 19, 16);
  u32 rt = bits(word, 15, 12), opc2 = bits(word, 7, 5), crm = bits(word, 3, 0);
  if (cp != 15 || opc1 != 0) return false;
  if (id == 323 || id == 923) return crn == 13 && crm == 0 && opc2 == 3 && rt != 15;
  if (id == 322 || id == 922) return crn == 7 && crm == 10 && opc2 == 5;
  return false;
}

// Opcode ids that translation never takes: the coprocessor transfers other
// than the two above, MRRC and MRRC2, SETEND, and CLREX (whose effect on
// the reservation only the interpreter's exclusive-access path gives).
bool refusedOpcode(u32 id, u32 word) {
  switch (id) {
    case 322: case 323: case 922: case 923:
      return !takenCoprocessorTransfer(id, word);
    case 328: case 882:    // MRRC
    case 628: case 1014:   // MRRC2
    case 405: case 754:    // SETEND
    case 622: case 1129:   // CLREX
      return true;
    default:
      return false;
  }
}

// The flags that a condition reads: EQ/NE Z, CS/CC C, MI/PL N, VS/VC V,
// HI/LS C and Z, GE/LT N and V, GT/LE Z, N and V, AL nothing.
const u8 kConditionFlagsRead[16] = {1, 1, 2, 2, 4, 4, 8, 8, 3, 3, 12, 12, 13, 13, 0, 0};

// ThumbExpandImm of the 12-bit i:imm3:imm8; false for a replicating form
// with a zero imm8. *rotating is set for the rotated form.
bool thumbExpandImm(u32 imm12, u32* value, bool* rotating) {
  u32 imm8 = imm12 & 0xFF;
  *rotating = false;
  if ((imm12 >> 10) == 0) {
    u32 form = (imm12 >> 8) & 3;
    if (form != 0 && imm8 == 0) return false;
    switch (form) {
      case 0: *value = imm8; break;
      case 1: *value = imm8 | (imm8 << 16); break;
      case 2: *value = (imm8 << 8) | (imm8 << 24); break;
      default: *value = imm8 | (imm8 << 8) | (imm8 << 16) | (imm8 << 24); break;
    }
    return true;
  }
  *rotating = true;
  *value = ror32(0x80 | (imm12 & 0x7F), imm12 >> 7);
  return true;
}

// VFPExpandImm of imm8: the single-precision bits, or the high word of the
// double-precision value.
u32 vfpExpandSingle(u32 imm8) {
  u32 b6 = bit(imm8, 6);
  return (bit(imm8, 7) << 31) | (b6 ? 0x3E000000u : 0x40000000u) | ((imm8 & 0x3F) << 19);
}
u32 vfpExpandDoubleHigh(u32 imm8) {
  u32 b6 = bit(imm8, 6);
  return (bit(imm8, 7) << 31) | (b6 ? 0x3FC00000u : 0x40000000u) | ((imm8 & 0x3F) << 16);
}

// AdvSIMDExpandImm of op, cmode and imm8 into a 64-bit constant; false for
// the combinations the architecture rejects or leaves unpredictable (the
// instruction then stays interpreted).
bool simdExpandImm(u32 op, u32 cmode, u32 imm8, u64* out) {
  u64 v32 = 0, v16 = 0;
  switch (cmode >> 1) {
    case 0: v32 = imm8; break;
    case 1: if (!imm8) return false; v32 = (u64)imm8 << 8; break;
    case 2: if (!imm8) return false; v32 = (u64)imm8 << 16; break;
    case 3: if (!imm8) return false; v32 = (u64)imm8 << 24; break;
    case 4: v16 = imm8; break;
    case 5: if (!imm8) return false; v16 = (u64)imm8 << 8; break;
    case 6:
      if (!imm8) return false;
      v32 = (cmode & 1) ? (((u64)imm8 << 16) | 0xFFFF) : (((u64)imm8 << 8) | 0xFF);
      break;
    default:
      if ((cmode & 1) == 0) {
        if (op == 0) {
          u64 r = 0;
          for (u32 j = 0; j < 8; j++) r |= (u64)imm8 << (8 * j);
          *out = r;
        } else {
          u64 r = 0;
          for (u32 j = 0; j < 8; j++)
            if (bit(imm8, j)) r |= (u64)0xFF << (8 * j);
          *out = r;
        }
        return true;
      }
      if (op == 1) return false;
      v32 = vfpExpandSingle(imm8);
      break;
  }
  if ((cmode >> 1) == 4 || (cmode >> 1) == 5)
    *out = v16 | (v16 << 16) | (v16 << 32) | (v16 << 48);
  else
    *out = v32 | (v32 << 32);
  return true;
}

// The decode state of one instruction's operand walk.
struct OperandWalk {
  GuestInsn* insn;
  u32 slot;
  bool haveImmediate;

  void immediate(u32 v) {
    if (!haveImmediate) {
      insn->imm0 = v;
      insn->imm1 = 0;
      haveImmediate = true;
    } else {
      insn->imm1 += v;
    }
  }
  void setImmediates(u32 lo, u32 hi) {
    insn->imm0 = lo;
    insn->imm1 = hi;
    haveImmediate = true;
  }
};

}  // namespace

u32 assembleTwoPartImmediate(GuestInsn* insn, u32 word, const OperandDescriptor* d) {
  switch (insnOpcodeId(insn)) {
    case 1137: case 1138: case 1139: {  // 32-bit Thumb B, BL, BLX
      u32 s = bit(word, 26), j1 = bit(word, 13), j2 = bit(word, 11);
      u32 i1 = (j1 ^ s) ^ 1, i2 = (j2 ^ s) ^ 1;
      u32 imm11 = bits(word, 10, 0);
      if (insnOpcodeId(insn) == 1139) imm11 &= ~1u;
      u32 v = (s << 24) | (i1 << 23) | (i2 << 22) | (bits(word, 25, 16) << 12) | (imm11 << 1);
      return signExtend(v, 25);
    }
    case 1117: {  // 32-bit Thumb B<c>
      u32 v = (bit(word, 26) << 20) | (bit(word, 11) << 19) | (bit(word, 13) << 18) | (bits(word, 21, 16) << 12) |
              (bits(word, 10, 0) << 1);
      return signExtend(v, 21);
    }
    case 1101: case 1105:  // MOVW, MOVT: imm4:i:imm3:imm8
      return (bits(word, 19, 16) << 12) | (bit(word, 26) << 11) | (bits(word, 14, 12) << 8) | bits(word, 7, 0);
    case 759: case 765:  // CBZ, CBNZ: i:imm5:'0'
      return (bit(word, 9) << 6) | (bits(word, 7, 3) << 1);
    case 816:  // 32-bit Thumb STRD (immediate)
      return bits(word, 7, 0) * 4;
    default: {
      u32 width = (u32)d->extraHigh - d->extraLow + 1;
      return (operandField(*d, word) << width) | operandExtraField(*d, word);
    }
  }
}

GuestInsn* decodeOperands(GuestInsn* insn, u32 word, u32 thumb, u32 id, const DecodeInfo* row, u32* carry) {
  OperandWalk w = {insn, 0, false};
  for (u32 j = 0; j < 6; j++) {
    const OperandDescriptor& d = row->operands[j];
    if (d.kind == kOpNone) continue;
    GuestOperand& op = insn->operands[w.slot++];
    u32 v = operandField(d, word);
    u32 file = kFileCore;
    bool reg = false;
    u32 list = 0;  // a register list's bits
    switch (d.kind) {
      case kOpCoreReg:
      case kOpPopReg:
        op.reg = (u8)v;
        reg = true;
        break;
      case kOpCoreRegReadWrite:
        op.reg = (u8)v;
        file = kFileCoreReadWrite;
        reg = true;
        break;
      case kOpShiftByReg:
        op.reg = (u8)v;
        op.shiftType = (u8)operandExtraField(d, word);
        op.flags |= kOperandShift;
        reg = true;
        *carry = 0;
        break;
      case kOpRegList:
        list = v;
        w.immediate(v);
        break;
      case kOpImm:
        w.immediate(v);
        break;
      case kOpRegListExtra:
        list = v | (bit(word, d.extraLow) << d.extraHigh);
        w.immediate(list);
        break;
      case kOpHighReg:
        op.reg = (u8)(v + 8 * bit(word, d.extraLow));
        reg = true;
        break;
      case kOpFixedReg:
        op.reg = d.extraLow;
        reg = true;
        break;
      case kOpImmTwoPart: {
        u32 value = assembleTwoPartImmediate(insn, word, &d);
        if (w.haveImmediate)
          insn->imm1 = value;
        else
          w.immediate(value);
        break;
      }
      case kOpArmImmShift:
      case kOpThumbImmShift: {
        u32 type = operandExtraField(d, word);
        u32 amount = prop(id, 8, 5) ? (bits(word, 14, 12) << 2) | bits(word, 7, 6) : v;
        if (type == kGuestShiftRor && amount == 0) type = kGuestShiftRrx;
        op.shiftType = (u8)type;
        op.flags |= kOperandShift;
        w.immediate(amount);
        if (type != kGuestShiftLsl || insn->imm0 != 0) *carry = 0;
        break;
      }
      case kOpArmModImm: {
        if ((u32)d.highBit - d.lowBit + 1 != 12) return nullptr;
        u32 rotation = 2 * bits(v, 11, 8);
        w.immediate(ror32(v & 0xFF, rotation));
        if (rotation) {
          op.flags |= kOperandRotated;
          *carry = 0;
        }
        break;
      }
      case kOpThumbModImm: {
        u32 imm12 = (bit(word, 26) << 11) | (bits(word, 14, 12) << 8) | (v & 0xFF);
        u32 value;
        bool rotating;
        if (!thumbExpandImm(imm12, &value, &rotating)) return nullptr;
        w.immediate(value);
        if (rotating && prop(id, 8, 6)) {
          op.flags |= kOperandRotated;
          *carry = 0;
        }
        break;
      }
      case kOpScaledImm:
        if (prop(id, 9, 0))
          w.immediate(bits(word, 7, 0) + 256 * bits(word, 14, 12) + 2048 * bit(word, 26));
        else
          w.immediate(v << d.extraLow);
        break;
      case kOpBranchOffset: {
        u32 offset = signExtend(v, (u32)d.highBit - d.lowBit + 1);
        if (thumb)
          offset <<= d.extraLow + 1;
        else
          offset = offset * 4 + ((id == kOpcodeArmBlxImm && bit(word, 24)) ? 2 : 0);
        w.immediate(offset);
        break;
      }
      case kOpVfpImm8: {
        u32 imm8 = (v << 4) | operandExtraField(d, word);
        if (bit(word, 8))
          w.setImmediates(0, vfpExpandDoubleHigh(imm8));
        else
          w.setImmediates(vfpExpandSingle(imm8), 0);
        break;
      }
      case 18:
        break;
      case kOpRotatedReg:
        op.reg = (u8)v;
        reg = true;
        w.setImmediates(operandExtraField(d, word) * 8, 0);
        break;
      case kOpCondition:
        insn->condition = (u8)(v & 0xF);
        if (v < 14) insn->successor |= kSuccFallThrough;
        break;
      case kOpVfpSingle:
        op.reg = (u8)(kRegCodeS0 + 2 * v + bit(word, d.extraLow));
        file = kFileS;
        reg = true;
        break;
      case kOpVfpDouble:
        op.reg = (u8)(kRegCodeD0 + v + 16 * bit(word, d.extraLow));
        file = kFileD;
        reg = true;
        break;
      case kOpVfpSingleOrDouble:
        if (bit(word, d.extraHigh)) {
          op.reg = (u8)(kRegCodeD0 + v + 16 * bit(word, d.extraLow));
          file = kFileD;
        } else {
          op.reg = (u8)(kRegCodeS0 + 2 * v + bit(word, d.extraLow));
          file = kFileS;
        }
        reg = true;
        break;
      case kOpSimdQuad:
        op.reg = (u8)(kRegCodeQ0 + (v + 16 * bit(word, d.extraLow)) / 2);
        file = kFileQ;
        reg = true;
        break;
      case kOpSimdDoubleOrQuad:
        if (bit(word, d.extraHigh)) {
          op.reg = (u8)(kRegCodeQ0 + (v + 16 * bit(word, d.extraLow)) / 2);
          file = kFileQ;
        } else {
          op.reg = (u8)(kRegCodeD0 + v + 16 * bit(word, d.extraLow));
          file = kFileD;
        }
        reg = true;
        break;
      case kOpSimdModImm: {
        u32 imm8 = (bit(word, thumb ? 28 : 24) << 7) | (bits(word, 18, 16) << 4) | bits(word, 3, 0);
        u64 value;
        if (!simdExpandImm(bit(word, 5), bits(word, 11, 8), imm8, &value)) return nullptr;
        w.setImmediates((u32)value, (u32)(value >> 32));
        break;
      }
      default:
        fatalInternalError();
    }
    if (reg) op.flags |= kOperandRegister;
    if (j >= 2) op.flags |= kOperandSource;
    op.flags |= (u8)(file << kOperandFileShift);

    // A destination that is the pc (a register, or a list with r15).
    bool destination = j < 2;
    bool writesPc = false;
    if (destination && reg && op.reg == 15) writesPc = true;
    if (destination && (list & 0x8000)) writesPc = true;
    if (writesPc) {
      if (id == 400 || id == 917) {  // VMRS to APSR_nzcv
        insn->flagsWritten = kGuestFlagNzcv;
      } else {
        insn->opcode |= kOpcodeWritesPc;
        insn->successor = (u16)((insn->successor & ~kSuccCodeMask) | kSuccIndirect |
                                (insn->condition < 14 ? kSuccFallThrough : 0));
      }
    }
    // An indirect branch through r14 is a return, unless it is a call or a
    // table branch.
    if ((row->attributes & kAttrIndirectBranch) && (d.kind == kOpCoreReg || d.kind == kOpPopReg) && op.reg == 14) {
      if ((insn->successor & kSuccKindMask) != kSuccCall && !prop(id, 6, 7))
        insn->successor = (u16)((insn->successor & ~kSuccKindMask) | kSuccReturn);
    }
  }
  if (prop(id, 2, 4)) *carry = 0;
  return insn;
}

GuestInsn* decodeGuestInsn(GuestInsn* insn, u32 word, u32 address, u32 thumb) {
  // The key: an ARM word, a 16-bit Thumb halfword, or a 32-bit Thumb word
  // as read (first halfword low).
  u32 length = 4;
  u32 key = word;
  if (thumb && ((word & 0xFFFF) >> 11) <= 28) {
    length = 2;
    key = word & 0xFFFF;
  }

  if (key && rtTryLock(&TranslatorDecodeCacheLock)) {
    TranslatorDecodeCacheWay* set = TranslatorDecodeCache[translatorDecodeCacheSet(key)];
    for (u32 i = 0; i < kDecodeCacheWays; i++) {
      if (set[i].key != key || set[i].thumb != thumb) continue;
      rtMemcpy((u8*)insn + kGuestInsnDecodedOffset, set[i].decoded, kGuestInsnDecodedBytes);
      if (i > 0) {
        TranslatorDecodeCacheWay t = set[i];
        set[i] = set[i / 2];
        set[i / 2] = t;
      }
      rtUnlock(&TranslatorDecodeCacheLock);
      return insn;
    }
    rtUnlock(&TranslatorDecodeCacheLock);
  }

  u32 decoded;  // the word as the tables see it
  u32 id;
  if (!thumb) {
    decoded = word;
    id = scanArm(word);
  } else if (length == 2) {
    decoded = key;
    id = scanThumb16(key);
  } else {
    decoded = (word << 16) | (word >> 16);
    id = scanThumb32(decoded);
  }

  const DecodeInfo* row = &DecodeInfoTable[id];
  u32 cond = thumb ? 14 : word >> 28;
  if (cond == 15) cond = 14;
  insn->opcode = (u16)(id | (length << kOpcodeLengthShift));
  insn->condition = (u8)cond;
  insn->decodeClass = row->decodeClass;
  insn->word = decoded;

  if (!id || row->decodeClass == kClassUnsupportedSystem || row->decodeClass == kClassNotExecuted ||
      refusedOpcode(id, decoded)) {
    insn->successor &= (u16)~kSuccCodeMask;
    refuseAddress(address);
    return nullptr;
  }

  // How control leaves the instruction.
  u32 attrs = row->attributes;
  u32 succ;
  if (attrs & kAttrDirectBranch) {
    succ = (attrs & kAttrWritesLink) ? (kSuccTarget | kSuccCall) : kSuccTarget;
    if (cond < 14 || prop(id, 0, 3)) succ |= kSuccFallThrough;
  } else if (attrs & kAttrIndirectBranch) {
    succ = (attrs & kAttrWritesLink) ? kSuccCall : kSuccIndirect;
    if (cond < 14) succ |= kSuccFallThrough;
  } else {
    succ = kSuccFallThrough;
  }
  insn->successor = (u16)((insn->successor & ~kSuccCodeMask) | succ);

  // Flags written: the row's set, or none when it depends on a word bit
  // that is clear.
  u32 f = row->flagsWritten;
  u32 written = 0;
  if (f) {
    written = f & 0xF;
    if (f > 15 && !bit(decoded, (f >> 4) & 0x1F)) written = 0;
  }
  insn->flagsWritten = (u8)written;

  u32 carry = 1;
  if (!decodeOperands(insn, decoded, thumb, id, row, &carry)) {
    insn->successor &= (u16)~kSuccCodeMask;
    refuseAddress(address);
    return nullptr;
  }
  // A logical operation whose operands give no shifter carry leaves C.
  if ((attrs & kAttrLogical) && carry) insn->flagsWritten &= (u8)~kGuestFlagC;

  // The attribute word: access choices, operand selectors and the Advanced
  // SIMD choices.
  u32 a = 0;
  bool puw = (attrs & (kAttrIndexP | kAttrAddU | kAttrWriteBackW)) == (kAttrIndexP | kAttrAddU | kAttrWriteBackW);
  if (!thumb) {
    if (puw) a = (bit(decoded, 24) << 3) | (bit(decoded, 23) << 1) | (bit(decoded, 21) << 2);
  } else if (length == 2) {
    a = (((attrs >> 16) & 1) << 3) | (((attrs >> 17) & 1) << 1) | (((attrs >> 18) & 1) << 2);
  } else if (puw) {
    a = (bit(decoded, 10) << 3) | (bit(decoded, 9) << 1) | (bit(decoded, 8) << 2);
  } else if ((attrs & (kAttrIndexP | kAttrAddU | kAttrWriteBackW)) == kAttrIndexP) {
    a = (bit(decoded, 24) << 3) | (bit(decoded, 23) << 1) | (bit(decoded, 21) << 2);
  } else if (attrs & kAttrWriteBackW) {
    a = 10;
  } else if (attrs & kAttrAddU) {
    a = bit(decoded, 23) ? 10 : 8;
  }
  if (prop(id, 5, 4)) {
    a |= (thumb ? bit(decoded, 4) : bit(decoded, 6)) << 26;
    a |= bit(decoded, 5) << 27;
  } else if (prop(id, 5, 5)) {
    a |= (thumb ? bit(decoded, 4) : bit(decoded, 5)) << 25;
  }
  if (attrs & kAttrSimdUnsigned) a |= bit(decoded, thumb ? 28 : 24) << 28;
  if (attrs & kAttrSimdFloatForm) a |= bit(decoded, prop(id, 8, 7) ? 8 : 10) << 29;
  insn->attributes = a;

  // An MRC writes the flags only to APSR_nzcv (Rt 15), which translation
  // refuses: a taken MRC leaves them, so that flags set before a thread-ID
  // read stay live across it.
  if (id == 323 || id == 923) insn->flagsWritten &= (u8)~kGuestFlagNzcv;
  // MSR writes all four flags when its mask includes them.
  if ((id == 41 || id == 42 || id == 1118) && (insn->imm0 & 2)) insn->flagsWritten |= kGuestFlagNzcv;
  if (id == 173 && (insn->imm1 & 2)) insn->flagsWritten |= kGuestFlagNzcv;

  // Flags read.
  u32 read = prop(id, 9, 1) ? (u32)kGuestFlagNzcv : kConditionFlagsRead[insn->condition & 0xF];
  bool rrx = false;
  u32 firstSlot = prop(id, 0, 1) ? 0 : 1;
  for (u32 i = firstSlot; i < firstSlot + 3; i++)
    if ((insn->operands[i].flags & kOperandShift) && insn->operands[i].shiftType == kGuestShiftRrx) rrx = true;
  if ((attrs & kAttrReadsCarry) || id == kOpcodeRrx || rrx) read |= kGuestFlagC;

  // GE flags: an MSR writes them when its mask bit for them is set.
  bool geWritten;
  if (prop(id, 3, 1)) {
    if (id == 41 || id == 42 || id == 173 || id == 174)
      geWritten = bit(decoded, 18);
    else if (id == 1118 || id == 1119)
      geWritten = bit(decoded, 10);
    else
      fatalInternalError();
  } else {
    geWritten = (attrs & kAttrWritesGe) != 0;
  }
  if (geWritten)
    insn->flagsWritten |= kGuestFlagGe;
  else if (attrs & kAttrReadsGe)
    read |= kGuestFlagGe;

  // The FPSCR flags: VCMP, VCMPE and VMSR write them, VMRS reads them.
  if (prop(id, 4, 5) || id == 397 || id == 918) insn->flagsWritten |= kGuestFlagFpscr;
  if (id == 400 || id == 917) read |= kGuestFlagFpscr;
  insn->flagsRead = (u8)read;

  if (key && rtTryLock(&TranslatorDecodeCacheLock)) {
    TranslatorDecodeCacheWay* set = TranslatorDecodeCache[translatorDecodeCacheSet(key)];
    for (u32 i = kDecodeCacheWays - 1; i > 0; i--) set[i] = set[i - 1];
    set[0].key = key;
    set[0].thumb = thumb;
    rtMemcpy(set[0].decoded, (u8*)insn + kGuestInsnDecodedOffset, kGuestInsnDecodedBytes);
    rtUnlock(&TranslatorDecodeCacheLock);
  }
  return insn;
}

namespace {

// The direct target of an instruction whose row marks a direct transfer.
u32 directTarget(const GuestInsn* insn, u32 address, u32 thumb) {
  if (!(DecodeInfoTable[insnOpcodeId(insn)].attributes & kAttrDirectBranch)) return 0;
  u32 imm = insn->imm0;
  u32 id = insnOpcodeId(insn);
  if (thumb) {
    if (id == kOpcodeThumbBlxImm) return (((address + 4) & ~3u) + imm) & ~3u;
    return (address + 4 + imm) & ~1u;
  }
  if (id == kOpcodeArmBlxImm) return (address + 8 + imm) & ~1u;
  return (address + 8 + imm) & ~3u;
}

u32 wordCursorOffset(const TranslatorThreadState* s) { return (u32)(s->insnWordCursor - s->insnWords); }

bool cursorUsable(const TranslatorThreadState* s) {
  return s->insnWordCursor && wordCursorOffset(s) <= kInsnWordsCursorLimit;
}

// Refuses an appended instruction: its pc stays interpreted and it leaves
// the block (it stays in the arena).
GuestInsn* refuseInsn(GuestInsn* insn, u32 address) {
  refuseAddress(address);
  listRemove(&insn->link);
  return nullptr;
}

}  // namespace

GuestInsn* appendReturnInsn(IrBlock* block, u32 address) {
  TranslatorThreadState* s = currentTranslatorState();
  GuestInsn* insn = appendGuestInsnAt(block, address, &s->installRecord);
  checkStack(insn != nullptr);
  checkStack(cursorUsable(s));
  setInsnWordOffset(insn, wordCursorOffset(s));
  insn->imm0 = insn->imm1 = 0;
  insn->kind0 = insn->kind1 = 0;
  u32 thumb = s->thumb ? 1 : 0;
  checkStack(decodeGuestInsn(insn, thumb ? kThumbReturnWord : kArmReturnWord, address, thumb) != nullptr);
  insn->branchTarget = directTarget(insn, address, thumb);
  s->insnWordCursor += insnLength(insn);
  s->decodeFlags |= insn->attributes;
  notePageOfInsn(block, insn, &s->installRecord);
  return insn;
}

GuestInsn* fetchGuestInsn(IrBlock* block, u32 address) {
  TranslatorThreadState* s = currentTranslatorState();
  u32 thumb = s->thumb ? 1 : 0;

  if (address >= kKernelPageStart) {
    // Only the kernel's compare-and-swap entry has a translation of its
    // own; the other kernel-helper addresses end the block.
    if (address != kKernelCmpxchgHelper) return nullptr;
    GuestInsn* cas = appendGuestInsnAt(block, address, &s->installRecord);
    checkStack(cas != nullptr);
    const DecodeInfo* row = &DecodeInfoTable[kOpcodeKernelCas];
    cas->opcode = (u16)(kOpcodeKernelCas | (4u << kOpcodeLengthShift));
    cas->decodeClass = row->decodeClass;
    cas->flagsWritten = (u8)(row->flagsWritten & 0xF);
    cas->flagsRead = 0;
    cas->successor = (u16)((cas->successor & ~kSuccCodeMask) | kSuccFallThrough);
    cas->condition = 14;
    cas->attributes = kInsnPseudo;
    cas->imm0 = cas->imm1 = 0;
    cas->kind0 = cas->kind1 = 0;
    return appendReturnInsn(block, address + 4);
  }

  GuestInsn* insn = appendGuestInsnAt(block, address, &s->installRecord);
  if (!insn) return nullptr;
  u32 word;
  if (!cursorUsable(s) || probeGuestWord(address, &word) != 1) return refuseInsn(insn, address);
  rtMemcpy(s->insnWordCursor, &word, 4);
  setInsnWordOffset(insn, wordCursorOffset(s));
  insn->imm0 = insn->imm1 = 0;
  insn->kind0 = insn->kind1 = 0;
  if (!decodeGuestInsn(insn, word, address, thumb)) {
    listRemove(&insn->link);
    return nullptr;
  }
  insn->branchTarget = directTarget(insn, address, thumb);
  if (isMarkedSite(address)) insn->position = (insn->position & ~(0xFu << kPosMarkShift)) | (1u << kPosMarkShift);
  if (insn->decodeClass == kClassNotExecuted) return refuseInsn(insn, address);
  s->decodeFlags |= insn->attributes;
  s->insnWordCursor += insnLength(insn) == 2 ? 2 : 4;
  notePageOfInsn(block, insn, &s->installRecord);
  return insn;
}

void setInsnOpcode(GuestInsn* insn, u32 id) {
  const DecodeInfo* row = &DecodeInfoTable[id];
  insn->decodeClass = row->decodeClass;
  insn->opcode = (u16)((insn->opcode & kOpcodeWritesPc) | (id & kOpcodeIdMask));
  insn->flagsWritten = (u8)(row->flagsWritten & 0xF);
  insn->attributes |= kInsnPseudo;
  insn->imm0 = insn->imm1 = 0;
  insn->kind0 = insn->kind1 = 0;
}
