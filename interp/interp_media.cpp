// Multiply and media handlers: long, halfword and dual multiplies, the
// saturating and parallel add/subtract families with the GE bytes, SEL,
// USAD8, bit fields, reverses, saturation, ADR and CLZ.
#include "interp/interp_handlers.h"
#include "runtime/log.h"
#include "runtime/runloop.h"

namespace {

VM_INLINE u32 reg(const DecodeInfo* row, u32 slot, u32 word) { return operandRegisterNumber(row, slot, word); }
VM_INLINE s32 lowHalf(u32 v) { return (s32)(s16)(v & 0xFFFF); }
VM_INLINE s32 highHalf(u32 v) { return (s32)(s16)(v >> 16); }
VM_INLINE s32 selectHalf(u32 v, u32 top) { return top ? highHalf(v) : lowHalf(v); }

VM_INLINE void setLongNz(GuestCpuState* s, u64 r) {
  s->n = (u8)(r >> 63);
  s->z = r == 0;
}

// Saturates an exact value to 32 signed bits, noting a clamp.
VM_INLINE s32 saturate32(s64 v, bool* clamped) {
  if (v > 0x7FFFFFFFll) {
    *clamped = true;
    return 0x7FFFFFFF;
  }
  if (v < -0x80000000ll) {
    *clamped = true;
    return (s32)0x80000000u;
  }
  return (s32)v;
}

VM_INLINE bool fitsSigned32(s64 v) { return v >= -0x80000000ll && v <= 0x7FFFFFFFll; }

}  // namespace

void execUnsignedLongMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 flags,
                              GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 rdHi = reg(row, 0, word);
  u32 rdLo = reg(row, 1, word);
  u64 product = (u64)frame[2] * (u64)frame[3];
  u64 r;
  switch (id) {
    case 33: case 1309: r = product; break;
    case 34: case 1314: r = product + (((u64)s->r[rdHi] << 32) | s->r[rdLo]); break;
    case 31: case 1315: r = product + s->r[rdHi] + s->r[rdLo]; break;
    default: fatalInternalError();
  }
  s->r[rdLo] = (u32)r;
  s->r[rdHi] = (u32)(r >> 32);
  if (flags && id != 31 && id != 1315) setLongNz(s, r);
}

void execSignedMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32 flags,
                        GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  bool thumb = s->isaState == kIsaThumb;
  u32 n = frame[2];
  u32 m = frame[3];
  u32 a = frame[4];
  u32 rd = reg(row, 0, word);
  u32 xBit = bit(word, 5);
  u32 yBit = thumb ? bit(word, 4) : bit(word, 6);
  u32 roundBit = thumb ? bit(word, 4) : bit(word, 5);
  switch (id) {
    case 35: case 1307:
    case 36: case 1310: {  // SMULL, SMLAL
      u32 rdLo = reg(row, 1, word);
      s64 r = (s64)(s32)n * (s64)(s32)m;
      if (id == 36 || id == 1310) r += (s64)(((u64)s->r[rd] << 32) | s->r[rdLo]);
      s->r[rdLo] = (u32)r;
      s->r[rd] = (u32)((u64)r >> 32);
      if (flags) setLongNz(s, (u64)r);
      return;
    }
    case 55: case 1294: {  // SMLA<x><y>
      s64 r = (s64)selectHalf(n, xBit) * selectHalf(m, yBit) + (s64)(s32)a;
      if (!fitsSigned32(r)) s->q = 1;
      s->r[rd] = (u32)r;
      return;
    }
    case 56: case 1298: {  // SMLAW<y>
      s64 r = (s64)(s32)n * selectHalf(m, yBit) + ((s64)(s32)a << 16);
      if (!fitsSigned32(r >> 16)) s->q = 1;
      s->r[rd] = (u32)(r >> 16);
      return;
    }
    case 57: case 1299:  // SMULW<y>
      s->r[rd] = (u32)(((s64)(s32)n * selectHalf(m, yBit)) >> 16);
      return;
    case 58: case 1311: {  // SMLAL<x><y>
      u32 rdLo = reg(row, 1, word);
      s64 r = (s64)(((u64)s->r[rd] << 32) | s->r[rdLo]) + (s64)selectHalf(n, xBit) * selectHalf(m, yBit);
      s->r[rd] = (u32)((u64)r >> 32);
      s->r[rdLo] = (u32)r;
      return;
    }
    case 59: case 1295:  // SMUL<x><y>
      s->r[rd] = (u32)(selectHalf(n, xBit) * selectHalf(m, yBit));
      return;
    case 298: case 1303:
    case 299: case 1302:
    case 300: case 1304: {  // SMMUL, SMMLA, SMMLS
      s64 product = (s64)(s32)n * (s64)(s32)m;
      u64 r;
      if (id == 298 || id == 1303)
        r = (u64)product;
      else if (id == 299 || id == 1302)
        r = ((u64)a << 32) + (u64)product;
      else
        r = ((u64)a << 32) - (u64)product;
      if (roundBit) r += 0x80000000u;
      s->r[rd] = (u32)(r >> 32);
      return;
    }
    default:
      fatalInternalError();
  }
}

void execDualMultiply(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  bool thumb = s->isaState == kIsaThumb;
  u32 n = frame[2];
  u32 m = frame[3];
  if (thumb ? bit(word, 4) : bit(word, 5)) m = (m >> 16) | (m << 16);
  s64 p1 = (s64)lowHalf(n) * lowHalf(m);
  s64 p2 = (s64)highHalf(n) * highHalf(m);
  u32 rd = reg(row, 0, word);
  s64 r;
  switch (id) {
    case 292: case 1297: r = p1 + p2; break;
    case 293: case 1296: r = p1 + p2 + (s32)frame[4]; break;
    case 294: case 1301: r = p1 - p2; break;
    case 295: case 1300: r = p1 - p2 + (s32)frame[4]; break;
    case 296: case 1312:
    case 297: case 1313: {  // SMLALD, SMLSLD
      u32 rdLo = reg(row, 1, word);
      s64 acc = (s64)(((u64)s->r[rd] << 32) | s->r[rdLo]);
      acc += (id == 296 || id == 1312) ? p1 + p2 : p1 - p2;
      s->r[rd] = (u32)((u64)acc >> 32);
      s->r[rdLo] = (u32)acc;
      return;
    }
    default: fatalInternalError();
  }
  if (!fitsSigned32(r)) s->q = 1;
  s->r[rd] = (u32)r;
}

namespace {

enum LaneFamily : u32 {
  kLaneSigned,           // S: modular, GE
  kLaneSignedHalving,    // SH
  kLaneSignedSaturating, // Q
  kLaneUnsigned,         // U: modular, GE
  kLaneUnsignedSaturating,  // UQ
  kLaneUnsignedHalving,  // UH
};

struct LaneGroup {
  u32 firstArm;
  u32 firstThumb;
  LaneFamily family;
};

const LaneGroup kLaneGroups[] = {
    {226, 1243, kLaneSigned},
    {218, 1255, kLaneSignedHalving},
    {234, 1249, kLaneSignedSaturating},
    {252, 1261, kLaneUnsigned},
    {260, 1267, kLaneUnsignedSaturating},
    {244, 1273, kLaneUnsignedHalving},
};

// Finds the family of a parallel add/subtract id and its operation (0
// ADD16, 1 ASX, 2 SAX, 3 SUB16, 4 ADD8, 5 SUB8); false for other ids.
bool laneOperation(u32 id, LaneFamily* family, u32* op) {
  for (const LaneGroup& g : kLaneGroups) {
    if (id >= g.firstArm && id < g.firstArm + 6) {
      *family = g.family;
      *op = id - g.firstArm;
      return true;
    }
    if (id >= g.firstThumb && id < g.firstThumb + 6) {
      *family = g.family;
      *op = id - g.firstThumb;
      return true;
    }
  }
  return false;
}

VM_INLINE bool familySigned(LaneFamily f) { return f <= kLaneSignedSaturating; }

// The parallel add/subtract of two words lane by lane.
void parallelLanes(GuestCpuState* s, u32 rd, LaneFamily family, u32 op, u32 a, u32 b) {
  bool sign = familySigned(family);
  u32 width = op >= 4 ? 8 : 16;
  u32 lanes = 32 / width;
  u32 laneMask = (1u << width) - 1;
  u32 result = 0;
  u32 ge = 0;
  for (u32 i = 0; i < lanes; i++) {
    // The second operand's lane, and whether this lane adds.
    u32 otherLane = i;
    bool add;
    switch (op) {
      case 0: case 4: add = true; break;
      case 3: case 5: add = false; break;
      case 1: add = i == 1; otherLane = 1 - i; break;  // ASX: bottom subtracts top
      default: add = i == 0; otherLane = 1 - i; break; // SAX: bottom adds top
    }
    u32 ua = (a >> (i * width)) & laneMask;
    u32 ub = (b >> (otherLane * width)) & laneMask;
    s32 x = sign ? (s32)(ua << (32 - width)) >> (32 - width) : (s32)ua;
    s32 y = sign ? (s32)(ub << (32 - width)) >> (32 - width) : (s32)ub;
    s32 r = add ? x + y : x - y;
    bool geLane = false;
    switch (family) {
      case kLaneSigned:
        geLane = r >= 0;
        break;
      case kLaneUnsigned:
        geLane = add ? r >= (s32)(1u << width) : r >= 0;
        break;
      case kLaneSignedHalving:
      case kLaneUnsignedHalving:
        r >>= 1;
        break;
      case kLaneSignedSaturating: {
        s32 hi = (s32)(laneMask >> 1);
        s32 lo = -hi - 1;
        r = r > hi ? hi : r < lo ? lo : r;
        break;
      }
      case kLaneUnsignedSaturating:
        r = r > (s32)laneMask ? (s32)laneMask : r < 0 ? 0 : r;
        break;
    }
    result |= ((u32)r & laneMask) << (i * width);
    if (geLane) ge |= (width == 8 ? 0xFFu : 0xFFFFu) << (i * width);
  }
  if (family == kLaneSigned || family == kLaneUnsigned) *(u32*)s->ge = ge;
  s->r[rd] = result;
}

}  // namespace

void execParallelAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 rd = reg(row, 0, word);
  LaneFamily family;
  u32 op;
  if (laneOperation(id, &family, &op)) {
    parallelLanes(s, rd, family, op, frame[2], frame[3]);
    return;
  }
  switch (id) {
    case 49: case 1279:
    case 50: case 1281:
    case 51: case 1280:
    case 52: case 1282: {  // QADD, QSUB, QDADD, QDSUB
      u32 n = id == 1279 ? frame[3] : frame[2];
      u32 m = id == 1279 ? frame[2] : frame[3];
      bool clamped = false;
      s64 second = (s32)n;
      if (id == 51 || id == 1280 || id == 52 || id == 1282) second = saturate32(2 * second, &clamped);
      bool subtract = id == 50 || id == 1281 || id == 52 || id == 1282;
      s32 r = saturate32(subtract ? (s64)(s32)m - second : (s64)(s32)m + second, &clamped);
      if (clamped) s->q = 1;
      s->r[rd] = (u32)r;
      return;
    }
    case 184: case 1305:
    case 185: case 1306: {  // USAD8, USADA8
      u32 a = frame[2];
      u32 b = frame[3];
      u32 sum = 0;
      for (u32 i = 0; i < 4; i++) {
        s32 d = (s32)((a >> (8 * i)) & 0xFF) - (s32)((b >> (8 * i)) & 0xFF);
        sum += (u32)(d < 0 ? -d : d);
      }
      if (id == 185 || id == 1306) sum += frame[4];
      s->r[rd] = sum;
      return;
    }
    case 273: case 1287: {  // SEL
      u32 r = 0;
      for (u32 i = 0; i < 4; i++) {
        u32 source = (s->ge[i] & 1) ? frame[2] : frame[3];
        r |= source & (0xFFu << (8 * i));
      }
      s->r[rd] = r;
      return;
    }
    default:
      fatalInternalError();
  }
}

void execHalvingAddSub(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  LaneFamily family;
  u32 op;
  if (!laneOperation(id, &family, &op) || !familySigned(family) || family == kLaneSignedSaturating)
    fatalInternalError();
  parallelLanes(s, reg(row, 0, word), family, op, frame[2], frame[3]);
}

void execBitfield(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 rd = reg(row, 0, word);
  u32 lsb = frame[3];
  switch (id) {
    case 186: case 1108:
    case 189: case 1113: {  // SBFX, UBFX
      u32 widthMinus1 = frame[4];
      if (lsb + widthMinus1 >= 32) {
        s->r[15] = currentRuntimeArea()->currentInsnAddr;
        packFlags(s);
        raiseGuestSigill(s->r[15]);
      }
      u32 width = widthMinus1 + 1;
      u32 field = frame[2] >> lsb;
      if (width < 32) field &= (1u << width) - 1;
      if ((id == 186 || id == 1108) && width < 32) field = (u32)((s32)(field << (32 - width)) >> (32 - width));
      s->r[rd] = field;
      return;
    }
    case 187: case 1109:
    case 188: case 1110: {  // BFC, BFI
      u32 msb = frame[2];
      if (msb < lsb) return;
      u32 width = msb - lsb + 1;
      u32 mask = (width >= 32 ? 0xFFFFFFFFu : (1u << width) - 1) << lsb;
      u32 insert = (id == 188 || id == 1110) ? (frame[4] << lsb) & mask : 0;
      s->r[rd] = (s->r[rd] & ~mask) | insert;
      return;
    }
    default:
      fatalInternalError();
  }
}

void execReverse(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 m = frame[2];
  u32 r;
  switch (id) {
    case 277: case 766: case 1283: r = __builtin_bswap32(m); break;
    case 280: case 767: case 1284: r = ((m & 0x00FF00FFu) << 8) | ((m >> 8) & 0x00FF00FFu); break;
    case 289: case 768: case 1286: r = (u32)(s32)(s16)(u16)(((m & 0xFF) << 8) | ((m >> 8) & 0xFF)); break;
    case 286: case 1285:
      r = 0;
      for (u32 i = 0; i < 32; i++) r |= ((m >> i) & 1) << (31 - i);
      break;
    default: fatalInternalError();
  }
  s->r[reg(row, 0, word)] = r;
}

void execSaturate(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 k = frame[2];
  u32 v = frame[3];
  bool clamped = false;
  auto signedClamp = [&clamped](s64 x, u32 bits) -> s64 {
    s64 hi = ((s64)1 << bits) - 1;
    s64 lo = -((s64)1 << bits);
    if (x > hi) { clamped = true; return hi; }
    if (x < lo) { clamped = true; return lo; }
    return x;
  };
  auto unsignedClamp = [&clamped](s64 x, u32 bits) -> s64 {
    s64 hi = ((s64)1 << bits) - 1;
    if (x > hi) { clamped = true; return hi; }
    if (x < 0) { clamped = true; return 0; }
    return x;
  };
  u32 r;
  switch (id) {
    case 269: case 1106: r = (u32)signedClamp((s32)v, k); break;
    case 270: case 1111: r = (u32)unsignedClamp((s32)v, k); break;
    case 274: case 1107:
      r = ((u32)signedClamp(lowHalf(v), k) & 0xFFFF) | ((u32)signedClamp(highHalf(v), k) << 16);
      break;
    case 283: case 1112:
      r = ((u32)unsignedClamp(lowHalf(v), k) & 0xFFFF) | ((u32)unsignedClamp(highHalf(v), k) << 16);
      break;
    default: fatalInternalError();
  }
  if (clamped) s->q = 1;
  s->r[reg(row, 0, word)] = r;
}

void execAdr(u32 id, const DecodeInfo* row, u32 word, const u32* frame, u32, GuestCpuState* s, u32 isa) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 imm = frame[3];
  if (id == 1100 || id == 1104) imm = (bit(word, 26) << 11) | (((word >> 12) & 7) << 8) | (word & 0xFF);
  u32 base = (currentRuntimeArea()->currentInsnAddr + (isa == kIsaThumb ? 4 : 8)) & ~3u;
  u32 r;
  switch (id) {
    case 154: case 752: case 1100: r = base + imm; break;
    case 151: case 1104: r = base - imm; break;
    default: fatalInternalError();
  }
  u32 rd = reg(row, 0, word);
  if (rd == 15)
    writePcFromAlu(s, r);
  else
    s->r[rd] = r;
}

void execTwoRegisterMisc(u32 id, const DecodeInfo* row, u32 word, const u32* frame, GuestCpuState* s) {
  if (!instructionConditionPassed(word, s, id)) return;
  u32 m = frame[2];
  s->r[reg(row, 0, word)] = m == 0 ? 32 : (u32)__builtin_clz(m);
}
