// Three-register compares: VCGT, VCGE (signed, unsigned, single
// precision), VCEQ (integer, single precision), VACGE, VACGT. A true lane
// is all ones. The float compares work on the bit patterns (a NaN is never
// ordered, zeros and denormals of either sign are equal), so they raise no
// exception flags.
#include "interp/neon_ops.h"

namespace {

// These four ids take the float path. neonFloatCompare tests 494 and 1029 again for
// greater-or-equal, so a change to this set must be made there too.
VM_INLINE bool isFloatGreater(u32 id) { return id == 494 || id == 495 || id == 1029 || id == 1030; }

VM_INLINE u32 regsOf(u32 w) { return neonQ(w) + 1; }

// equalOnly wins over the other two flags, which then have no effect. Equality needs no sign, so
// the raw lanes are compared.
u64 compareIntegerLanes(u64 n, u64 m, u32 esize, bool isUnsigned, bool orEqual, bool equalOnly) {
  u64 r = 0;
  for (u32 i = 0; i < 64 / esize; i++) {
    bool t;
    if (equalOnly) {
      t = neonLaneOf(n, i, esize) == neonLaneOf(m, i, esize);
    } else if (isUnsigned) {
      u64 a = neonLaneOf(n, i, esize), b = neonLaneOf(m, i, esize);
      t = orEqual ? a >= b : a > b;
    } else {
      s64 a = neonSignedLaneOf(n, i, esize), b = neonSignedLaneOf(m, i, esize);
      t = orEqual ? a >= b : a > b;
    }
    // With esize 16, a true lane 2 sets bits 32 to 47; false lanes stay zero from the start value.
    if (t) r |= neonLaneMask(esize) << (i * esize);
  }
  return r;
}

}  // namespace

void neonCompareGreater(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  bool isFloat = isFloatGreater(id);
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  // The float forms need bit 20 clear. The integer forms refuse size 3, so the shift below gives
  // 8, 16 or 32-bit lanes.
  if (isFloat ? bit(w, 20) != 0 : neonSize(w) == 3) neonUndefinedInstruction(s, length);
  u32 count = regsOf(w);
  // Sources are copied whole and results held in r until the loop ends, so Dd may overlap Dn or
  // Dm.
  u64 n[2], m[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  bool orEqual = id == 452 || id == 935 || id == 494 || id == 1029;
  u32 flags = 0;
  for (u32 i = 0; i < count; i++) {
    if (isFloat) {
      r[i] = neonFloatCompare(id, n[i], m[i]);
      // neonFloatCompare returns masks alone, so the flags of each 32-bit half are gathered here.
      neon_flags::compareFlags((u32)n[i], (u32)m[i], false, &flags);
      neon_flags::compareFlags((u32)(n[i] >> 32), (u32)(m[i] >> 32), false, &flags);
    } else {
      r[i] = compareIntegerLanes(n[i], m[i], 8u << neonSize(w), neonU(id, w), orEqual, false);
    }
  }
  neonWriteRegs(s, fieldDd(w), count, r);
  // Integer forms leave flags at 0, which makes this call change nothing.
  neonRaiseFloatFlags(s, flags);
}

void neonCompareEqual(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  bool isFloat = id == 493 || id == 1028;
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  if (isFloat ? bit(w, 20) != 0 : neonSize(w) == 3) neonUndefinedInstruction(s, length);
  u32 count = regsOf(w);
  u64 n[2], m[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  u32 flags = 0;
  for (u32 i = 0; i < count; i++) {
    if (!isFloat) {
      r[i] = compareIntegerLanes(n[i], m[i], 8u << neonSize(w), false, false, true);
      continue;
    }
    u64 out = 0;
    for (u32 k = 0; k < 2; k++) {
      u32 x = (u32)(n[i] >> (32 * k)), y = (u32)(m[i] >> (32 * k));
      neon_flags::compareFlags(x, y, true, &flags);
      // Bit equality is only the first guess: identical NaN patterns must turn false, and
      // 0x00000000 against 0x80000000 must turn true.
      bool t = x == y;
      if (neonIsNaN(x) || neonIsNaN(y)) t = false;
      else if (neonIsZeroOrDenormal(x) && neonIsZeroOrDenormal(y)) t = true;
      if (t) out |= 0xFFFFFFFFull << (32 * k);
    }
    r[i] = out;
  }
  neonWriteRegs(s, fieldDd(w), count, r);
  neonRaiseFloatFlags(s, flags);
}

void neonAbsoluteCompare(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM) || bit(w, 20)) neonUndefinedInstruction(s, length);
  u32 lanes = neonQ(w) ? 4 : 2;
  u32 n[4], m[4], r[4];
  neonReadWords(s, fieldDn(w), lanes / 2, n);
  neonReadWords(s, fieldDm(w), lanes / 2, m);
  bool orEqual = id == 496 || id == 1031;
  u32 flags = 0;
  for (u32 i = 0; i < lanes; i++) {
    // Without the sign, unsigned order is magnitude order: -2.0 (0xC0000000) becomes 0x40000000,
    // above 1.0 at 0x3F800000.
    u32 a = n[i] & ~kNeonSign, b = m[i] & ~kNeonSign;
    neon_flags::compareFlags(a, b, false, &flags);
    bool t;
    if (neonIsNaN(a) || neonIsNaN(b))
      t = false;
    else if (neonIsZeroOrDenormal(a) && neonIsZeroOrDenormal(b))
      t = orEqual;
    else
      t = orEqual ? a >= b : a > b;
    r[i] = t ? ~0u : 0;
  }
  neonWriteWords(s, fieldDd(w), lanes / 2, r);
  neonRaiseFloatFlags(s, flags);
}
