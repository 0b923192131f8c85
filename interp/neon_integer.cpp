// Three-register same-length integer arithmetic: VADD, VSUB, VTST, VABD,
// VABA, VMAX, VMIN, VQADD, VQSUB (QC set for a saturated lane), VHADD,
// VRHADD, VHSUB. Sources are copied whole before the destination is
// written.
#include "interp/neon_ops.h"

namespace {

void checkQ(u32 w, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
}

struct Operands {
  u32 count;
  u64 n[2], m[2], d[2];
};

// Both halves of a D form's upper slot are zero.
Operands readOperands(u32 w, const GuestCpuState* s) {
  Operands o = {};
  o.count = neonQ(w) + 1;
  neonReadRegs(s, fieldDn(w), o.count, o.n);
  neonReadRegs(s, fieldDm(w), o.count, o.m);
  neonReadRegs(s, fieldDd(w), o.count, o.d);
  return o;
}

// One saturating 32-bit lane.
u32 saturatingLane32(bool add, u32 u, u32 a, u32 b, u32* sat) {
  if (u) {
    s64 v = add ? (s64)a + (s64)b : (s64)a - (s64)b;
    return (u32)neonSaturateUnsigned(v, 32, sat);
  }
  s64 v = add ? (s64)(s32)a + (s64)(s32)b : (s64)(s32)a - (s64)(s32)b;
  return (u32)neonSaturateSigned(v, 32, sat);
}

// One saturating 64-bit lane, with the carry or borrow of the unsigned
// forms and the sign test of the signed ones.
u64 saturatingLane64(bool add, u32 u, u64 a, u64 b, u32* sat) {
  if (u) {
    if (add) {
      u64 r = a + b;
      if (r < a) {
        *sat = 1;
        return ~0ull;
      }
      return r;
    }
    if (b > a) {
      *sat = 1;
      return 0;
    }
    return a - b;
  }
  s64 x = (s64)a, y = (s64)b;
  s64 r;
  if (add ? __builtin_add_overflow(x, y, &r) : __builtin_sub_overflow(x, y, &r)) {
    *sat = 1;
    return x >= 0 ? 0x7FFFFFFFFFFFFFFFull : 0x8000000000000000ull;
  }
  return (u64)r;
}

// VADD and VSUB (integer): one SSE addition or subtraction of the element
// size over the register pair (a D form's upper slot is zero and not
// written back).
void addSubtract(u32 w, u32 length, GuestCpuState* s, bool subtract) {
  checkQ(w, length, s);
  Operands o = readOperands(w, s);
  __m128i n = _mm_loadu_si128((const __m128i*)o.n);
  __m128i m = _mm_loadu_si128((const __m128i*)o.m);
  __m128i r;
  switch (neonSize(w) | (subtract ? 4 : 0)) {
    case 0: r = _mm_add_epi8(n, m); break;
    case 1: r = _mm_add_epi16(n, m); break;
    case 2: r = _mm_add_epi32(n, m); break;
    case 3: r = _mm_add_epi64(n, m); break;
    case 4: r = _mm_sub_epi8(n, m); break;
    case 5: r = _mm_sub_epi16(n, m); break;
    case 6: r = _mm_sub_epi32(n, m); break;
    default: r = _mm_sub_epi64(n, m); break;
  }
  u64 out[2];
  _mm_storeu_si128((__m128i*)out, r);
  neonWriteRegs(s, fieldDd(w), o.count, out);
}

enum LaneOp : u32 {
  kLaneTest,
  kLaneAbsDiff,
  kLaneAbsDiffAccumulate,
  kLaneMax,
  kLaneMin,
  kLaneHalvingAdd,
  kLaneRoundingHalvingAdd,
  kLaneHalvingSubtract,
};

// Dd[i] = op(Dn[i], Dm[i]) over 8-, 16- or 32-bit elements, signed (U = 0)
// or unsigned, modulo the element size; VABA adds the old Dd[i]. VTST's
// element is all ones where the two share a set bit (the extended elements
// share one exactly when the elements do).
void laneForm(u32 id, u32 w, u32 length, GuestCpuState* s, u32 op) {
  checkQ(w, length, s);
  u32 size = neonSize(w);
  if (size == 3) neonUndefinedInstruction(s, length);
  Operands o = readOperands(w, s);
  u32 e = 8u << size, u = neonU(id, w);
  u64 r[2];
  for (u32 k = 0; k < o.count; k++) {
    u64 out = 0;
    for (u32 i = 0; i < 64 / e; i++) {
      s64 a = (s64)neonExtendedLaneOf(o.n[k], i, e, u);
      s64 b = (s64)neonExtendedLaneOf(o.m[k], i, e, u);
      s64 v;
      switch (op) {
        case kLaneTest: v = (a & b) ? -1 : 0; break;
        case kLaneAbsDiff: v = a > b ? a - b : b - a; break;
        case kLaneAbsDiffAccumulate: v = (a > b ? a - b : b - a) + (s64)neonLaneOf(o.d[k], i, e); break;
        case kLaneMax: v = a > b ? a : b; break;
        case kLaneMin: v = a < b ? a : b; break;
        case kLaneHalvingAdd: v = (a + b) >> 1; break;
        case kLaneRoundingHalvingAdd: v = (a + b + 1) >> 1; break;
        default: v = (a - b) >> 1; break;
      }
      out |= ((u64)v & neonLaneMask(e)) << (i * e);
    }
    r[k] = out;
  }
  neonWriteRegs(s, fieldDd(w), o.count, r);
}

}  // namespace

u64 neonSaturatingAddSubPair(u32 id, u32 u, GuestCpuState* s, u32 nLow, u32 nHigh, u32 mLow, u32 mHigh) {
  bool add = id == 437 || id == 925;
  u32 sat = 0;
  u32 lo = saturatingLane32(add, u, nLow, mLow, &sat);
  u32 hi = saturatingLane32(add, u, nHigh, mHigh, &sat);
  if (sat) s->qc = 1;
  return (u64)lo | ((u64)hi << 32);
}

void neonAdd(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  addSubtract(w, length, s, false);
}

void neonSubtract(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  addSubtract(w, length, s, true);
}

void neonTestBits(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, kLaneTest);
}

void neonAbsoluteDifference(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, id == 464 || id == 943 ? kLaneAbsDiffAccumulate : kLaneAbsDiff);
}

void neonMinMax(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  laneForm(id, w, length, s, id == 461 || id == 940 ? kLaneMax : kLaneMin);
}

void neonSaturatingAddSub(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  checkQ(w, length, s);
  Operands o = readOperands(w, s);
  u32 size = neonSize(w), u = neonU(id, w);
  bool add = id == 437 || id == 925;
  u64 r[2];
  u32 sat = 0;
  for (u32 k = 0; k < o.count; k++) {
    if (size == 2) {
      r[k] = neonSaturatingAddSubPair(id, u, s, (u32)o.n[k], (u32)(o.n[k] >> 32), (u32)o.m[k],
                                      (u32)(o.m[k] >> 32));
      continue;
    }
    if (size == 3) {
      r[k] = saturatingLane64(add, u, o.n[k], o.m[k], &sat);
      continue;
    }
    u32 e = 8u << size;
    u64 out = 0;
    for (u32 i = 0; i < 64 / e; i++) {
      u64 lane;
      if (u) {
        s64 a = (s64)neonLaneOf(o.n[k], i, e), b = (s64)neonLaneOf(o.m[k], i, e);
        lane = neonSaturateUnsigned(add ? a + b : a - b, e, &sat);
      } else {
        s64 a = neonSignedLaneOf(o.n[k], i, e), b = neonSignedLaneOf(o.m[k], i, e);
        lane = neonSaturateSigned(add ? a + b : a - b, e, &sat);
      }
      out |= (lane & neonLaneMask(e)) << (i * e);
    }
    r[k] = out;
  }
  if (sat) s->qc = 1;
  neonWriteRegs(s, fieldDd(w), o.count, r);
}

void neonHalvingAddSub(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 op = kLaneHalvingAdd;
  if (id == 449 || id == 932) op = kLaneHalvingSubtract;
  if (id == 438 || id == 926) op = kLaneRoundingHalvingAdd;
  laneForm(id, w, length, s, op);
}
