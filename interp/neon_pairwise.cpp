// Integer pairwise operations (VPADD, VPMAX, VPMIN), the bitwise selects
// (VBSL, VBIT, VBIF), VDUP (scalar) and VEXT.
#include "interp/neon_ops.h"

namespace {

// Dd's lower half from the pairs of Dn, its upper half from those of Dm.
u64 pairwise(u64 n, u64 m, u32 e, u32 op, u32 u) {
  u64 r = 0;
  u32 per = 64 / e;
  for (u32 i = 0; i < per; i++) {
    u64 src = i < per / 2 ? n : m;
    u32 j = (i % (per / 2)) * 2;
    u64 v;
    if (op == 0) {
      v = neonLaneOf(src, j, e) + neonLaneOf(src, j + 1, e);
    } else if (u) {
      u64 a = neonLaneOf(src, j, e), b = neonLaneOf(src, j + 1, e);
      v = op == 1 ? (a > b ? a : b) : (a < b ? a : b);
    } else {
      s64 a = neonSignedLaneOf(src, j, e), b = neonSignedLaneOf(src, j + 1, e);
      v = (u64)(op == 1 ? (a > b ? a : b) : (a < b ? a : b));
    }
    r |= (v & neonLaneMask(e)) << (i * e);
  }
  return r;
}

}  // namespace

void neonPairwiseAdd(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonSize(w) == 3 || neonQ(w)) neonUndefinedInstruction(s, length);
  u64 n = readD(s, fieldDn(w)), m = readD(s, fieldDm(w));
  writeD(s, fieldDd(w), pairwise(n, m, 8u << neonSize(w), 0, 0));
}

void neonPairwiseMinMax(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQ(w) || neonSize(w) == 3) neonUndefinedInstruction(s, length);
  u64 n = readD(s, fieldDn(w)), m = readD(s, fieldDm(w));
  u32 op = (id == 477 || id == 950) ? 1 : 2;
  writeD(s, fieldDd(w), pairwise(n, m, 8u << neonSize(w), op, neonU(id, w)));
}

void neonBitwiseSelect(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  u64 n[2], m[2], d[2], r[2];
  neonReadRegs(s, fieldDn(w), count, n);
  neonReadRegs(s, fieldDm(w), count, m);
  neonReadRegs(s, fieldDd(w), count, d);
  for (u32 i = 0; i < count; i++) {
    switch (id) {
      case 444: case 1019: r[i] = (n[i] & d[i]) | (m[i] & ~d[i]); break;
      case 445: case 1020: r[i] = (n[i] & m[i]) | (d[i] & ~m[i]); break;
      case 446: case 1021: r[i] = (d[i] & m[i]) | (n[i] & ~m[i]); break;
      default: fatalInternalError();
    }
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}

void neonDuplicateScalar(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 imm4 = (w >> 16) & 0xF;
  if ((imm4 & 7) == 0 || neonQOdd(w, kNeonRegD)) neonUndefinedInstruction(s, length);
  u32 esize, index;
  if (imm4 & 1)
    esize = 8, index = imm4 >> 1;
  else if (imm4 & 2)
    esize = 16, index = imm4 >> 2;
  else
    esize = 32, index = imm4 >> 3;
  u64 v = neonReplicate(neonLaneOf(readD(s, fieldDm(w)), index, esize), esize);
  writeD(s, fieldDd(w), v);
  if (neonQ(w)) writeD(s, fieldDd(w) + 1, v);
}

void neonExtract(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonQOdd(w, kNeonRegD | kNeonRegN | kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 imm4 = (w >> 8) & 0xF;
  if (!neonQ(w) && imm4 >= 8) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1;
  // The concatenation Vm:Vn as 64-bit words, Vn's lowest.
  u64 words[4];
  neonReadRegs(s, fieldDn(w), count, words);
  neonReadRegs(s, fieldDm(w), count, words + count);
  u32 k = imm4 * 8;
  u64 r[2];
  for (u32 i = 0; i < count; i++) {
    u32 bitPos = k + 64 * i;
    u32 word = bitPos / 64, sh = bitPos % 64;
    r[i] = sh == 0 ? words[word] : (words[word] >> sh) | (words[word + 1] << (64 - sh));
  }
  neonWriteRegs(s, fieldDd(w), count, r);
}
