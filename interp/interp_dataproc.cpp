// Data-processing and branch handlers, and the two ways of writing r15.
#include "interp/interp_handlers.h"
#include "interp/interp_profile.h"
#include "runtime/log.h"
#include "runtime/pc_sets.h"
#include "runtime/runloop.h"

void writePcInterworking(GuestCpuState* s, u32 value) {
  if (value & 1) {
    s->isaState = kIsaThumb;
    s->r[15] = value & ~1u;
  } else if ((value & 3) == 0) {
    s->isaState = kIsaArm;
    s->r[15] = value;
  } else {
    s->r[15] = currentRuntimeArea()->currentInsnAddr;
    packFlags(s);
    raiseGuestSigill(value);
  }
  recordIndirectBranch(currentRuntimeArea()->currentInsnAddr, value);
}

void writePcFromAlu(GuestCpuState* s, u32 value) {
  u32 site = currentRuntimeArea()->currentInsnAddr;
  if (value == kKernelCmpxchgHelper) addMarkedSite(site);
  if (s->isaState == kIsaArm)
    writePcInterworking(s, value);
  else
    s->r[15] = value & ~1u;
}

namespace {

VM_INLINE u32 destinationOf(const DecodeInfo* row, u32 word) { return operandRegisterNumber(row, 0, word); }

enum AddSubOp { kOpAdd, kOpAdc, kOpSub, kOpSbc, kOpRsb, kOpRsc };

AddSubOp addSubOperation(u32 id) {
  switch (id) {
    case 78: case 105: case 153: case 694: case 696: case 700: case 720: case 721: case 722: case 753: case 757:
    case 843: case 1087: case 1088: case 1098: case 1099:
      return kOpAdd;
    case 79: case 106: case 155: case 709: case 845: case 1090:
      return kOpAdc;
    case 76: case 103: case 150: case 695: case 697: case 701: case 758: case 847: case 1092: case 1093:
    case 1102: case 1103:
      return kOpSub;
    case 80: case 107: case 156: case 710: case 846: case 1091:
      return kOpSbc;
    case 77: case 104: case 152: case 713: case 849: case 1095:
      return kOpRsb;
    case 81: case 108: case 157:
      return kOpRsc;
    default:
      fatalInternalError();
  }
}

}  // namespace

void execAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 flags, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 x = frame[2];
  u32 y = id == 713 ? 0 : frame[3];
  u32 carry, overflow, r;
  switch (addSubOperation(id)) {
    case kOpAdd: r = addWithCarry(x, y, 0, &carry, &overflow); break;
    case kOpAdc: r = addWithCarry(x, y, s->c, &carry, &overflow); break;
    case kOpSub: r = addWithCarry(x, ~y, 1, &carry, &overflow); break;
    case kOpSbc: r = addWithCarry(x, ~y, s->c, &carry, &overflow); break;
    case kOpRsb: r = addWithCarry(~x, y, 1, &carry, &overflow); break;
    default: r = addWithCarry(~x, y, s->c, &carry, &overflow); break;
  }
  u32 rd = destinationOf(row, word);
  if (rd == 15) {
    writePcFromAlu(s, r);
    return;
  }
  s->r[rd] = r;
  if (flags) {
    setNz(s, r);
    s->c = (u8)carry;
    s->v = (u8)overflow;
  }
}

void execLogical(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, u32 flags,
                 GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 x = frame[2];
  u32 y = frame[3];
  u32 r;
  switch (id) {
    case 74: case 101: case 148: case 704: case 833: case 1078: r = x & y; break;
    case 75: case 102: case 149: case 705: case 840: case 1085: r = x ^ y; break;
    case 86: case 113: case 162: case 716: case 836: case 1081: r = x | y; break;
    case 838: case 1083: r = x | ~y; break;
    case 93: case 118: case 165: case 718: case 835: case 1080: r = x & ~y; break;
    default: fatalInternalError();
  }
  u32 rd = destinationOf(row, word);
  if (rd == 15) {
    writePcFromAlu(s, r);
    return;
  }
  s->r[rd] = r;
  if (flags) {
    setNz(s, r);
    s->c = (u8)shifterCarry;
  }
}

void execMoveShift(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 shifterCarry, u32 flags,
                   GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 value = frame[2];
  if (id == 1101)
    value = thumbWideImmediate(word);
  switch (id) {
    case 94: case 119: case 166: case 719: case 839: case 1084: value = ~value; break;
    default: break;
  }
  u32 rd = destinationOf(row, word);
  if (rd == 15) {
    writePcFromAlu(s, value);
    return;
  }
  s->r[rd] = value;
  if (!flags) return;
  setNz(s, value);
  switch (id) {
    case 87: case 164: case 690: case 698: case 724: case 837: break;
    default: s->c = (u8)shifterCarry; break;
  }
}

void execCompareTest(u32 id, const DecodeInfo*, u32 word, const u32* frame, u32 shifterCarry, u32,
                     GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 x = frame[2];
  u32 y = frame[3];
  u32 carry, overflow, r;
  switch (id) {
    case 84: case 111: case 160: case 699: case 714: case 723: case 848: case 1094:
      r = addWithCarry(x, ~y, 1, &carry, &overflow);
      break;
    case 85: case 112: case 161: case 715: case 844: case 1089:
      r = addWithCarry(x, y, 0, &carry, &overflow);
      break;
    case 82: case 109: case 158: case 712: case 834: case 1079:
      setNz(s, x & y);
      s->c = (u8)shifterCarry;
      return;
    case 83: case 110: case 159: case 841: case 1086:
      setNz(s, x ^ y);
      s->c = (u8)shifterCarry;
      return;
    default:
      fatalInternalError();
  }
  setNz(s, r);
  s->c = (u8)carry;
  s->v = (u8)overflow;
}

namespace {



VM_INLINE void branchTo(GuestCpuState* s, u32 target, u32 isa) {
  s->isaState = isa;
  s->r[15] = isa == kIsaThumb ? target & ~1u : target & ~3u;
}

}  // namespace

void execBranch(u32 id, const DecodeInfo*, u32 word, const u32* frame, GuestCpuState* s, u32 isa) {
  u32 passed = instructionConditionPassed(word, s, id);
  ThreadRuntimeArea* area = currentRuntimeArea();
  u32 address = area->currentInsnAddr;
  u32 p = address + (isa == kIsaThumb ? 4 : 8);
  switch (id) {
    case 759:
    case 765: {  // CBZ, CBNZ: never conditional, taken by their own test
      u32 rn = word & 7;
      u32 offset = (((word >> 9) & 1) << 6) | (((word >> 3) & 0x1F) << 1);
      if ((s->r[rn] == 0) != (((word >> 11) & 1) != 0)) branchTo(s, p + offset, kIsaThumb);
      return;
    }
    default:
      break;
  }
  if (!passed) return;
  // The offsets are taken from the word itself, whatever scaling the
  // operand fetch applied to the offset slot.
  switch (id) {
    case 316:  // B
      branchTo(s, p + (signExtend(word & 0xFFFFFF, 24) << 2), s->isaState);
      return;
    case 317:  // BL
      s->r[14] = address + 4;
      branchTo(s, (p & ~3u) + (signExtend(word & 0xFFFFFF, 24) << 2), kIsaArm);
      return;
    case 11:  // BLX (immediate)
      s->r[14] = address + 4;
      branchTo(s, p + (signExtend(word & 0xFFFFFF, 24) << 2) + 2 * ((word >> 24) & 1), kIsaThumb);
      return;
    case 784:
      branchTo(s, p + (signExtend(word & 0x7FF, 11) << 1), kIsaThumb);
      return;
    case 780:
      branchTo(s, p + (signExtend(word & 0xFF, 8) << 1), kIsaThumb);
      return;
    case 1117: {
      u32 offset = (((word >> 26) & 1) << 20) | (((word >> 11) & 1) << 19) | (((word >> 13) & 1) << 18) |
                   (((word >> 16) & 0x3F) << 12) | ((word & 0x7FF) << 1);
      branchTo(s, p + signExtend(offset, 21), kIsaThumb);
      return;
    }
    case 1137:
      branchTo(s, p + thumbLongOffset(word, false), kIsaThumb);
      return;
    case 1138:
      s->r[14] = (address + 4) | 1;
      branchTo(s, address + 4 + thumbLongOffset(word, false), kIsaThumb);
      return;
    case 1139:
      s->r[14] = (address + 4) | 1;
      branchTo(s, ((address + 4) & ~3u) + thumbLongOffset(word, true), kIsaArm);
      return;
    case 43:
    case 725:  // BX
      writePcInterworking(s, frame[2]);
      return;
    case 46:
    case 726: {  // BLX (register): the target is read before r14 changes
      u32 target = frame[2];
      s->r[14] = id == 46 ? address + 4 : (address + 2) | 1;
      writePcInterworking(s, target);
      return;
    }
    default:
      fatalInternalError();
  }
}

void execSignedExtend(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 rd = destinationOf(row, word);
  if (rd == 15) {
    s->r[15] = currentRuntimeArea()->currentInsnAddr;
    packFlags(s);
    raiseGuestSigill(s->r[15]);
  }
  u32 m = frame[2];
  u32 n = frame[3];
  u32 r;
  switch (id) {
    case 275: case 761: case 1240: r = signExtend(m & 0xFF, 8); break;
    case 276: case 1239: r = n + signExtend(m & 0xFF, 8); break;
    case 278: case 760: case 1232: r = signExtend(m & 0xFFFF, 16); break;
    case 279: case 1231: r = n + signExtend(m & 0xFFFF, 16); break;
    case 271: case 1236: r = (signExtend(m & 0xFF, 8) & 0xFFFF) | (signExtend((m >> 16) & 0xFF, 8) << 16); break;
    case 272: case 1235:
      r = ((n + signExtend(m & 0xFF, 8)) & 0xFFFF) | (((n >> 16) + signExtend((m >> 16) & 0xFF, 8)) << 16);
      break;
    default: fatalInternalError();
  }
  s->r[rd] = r;
}
