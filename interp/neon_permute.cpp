// Narrowing moves (VMOVN, VQMOVN, VQMOVUN) and permutes (VUZP, VZIP, VTRN,
// VREV16, VREV32, VREV64). The two-register permutes write Vd first, then
// Vm, so with Vd equal to Vm the register ends with the value computed for
// Vm.
#include "interp/neon_ops.h"

namespace {

// Elements of a register group (one D or the two of a Q).
struct Elements {
  u32 count;  // D registers
  u32 e;
  u64 v[2];
  u32 lanes() const { return count * 64 / e; }
  u64 get(u32 i) const { return neonWideLaneOf(v, i, e); }
  void put(u32 i, u64 x) { neonPutWideLane(v, i, e, x); }
};

Elements readElements(const GuestCpuState* s, u32 reg, u32 count, u32 e) {
  Elements x;
  x.count = count;
  x.e = e;
  x.v[1] = 0;
  neonReadRegs(s, reg, count, x.v);
  return x;
}

}  // namespace

void neonNarrow(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonMiscSize(w) == 3 || (w & kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 e = 8u << neonMiscSize(w);
  Elements m = readElements(s, fieldDm(w), 2, 2 * e);
  u64 r = 0;
  for (u32 i = 0; i < 64 / e; i++) r |= (m.get(i) & neonLaneMask(e)) << (i * e);
  writeD(s, fieldDd(w), r);
}

void neonSaturatingNarrow(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  if (neonMiscSize(w) == 3 || (w & kNeonRegM)) neonUndefinedInstruction(s, length);
  u32 e = 8u << neonMiscSize(w), op = (w >> 6) & 3;
  Elements m = readElements(s, fieldDm(w), 2, 2 * e);
  u64 r = 0;
  for (u32 i = 0; i < 64 / e; i++) {
    u32 sat = 0;
    u64 x = m.get(i), lane;
    if (op == 3) {
      // VQMOVN.U: an unsigned source to the unsigned range.
      lane = x > neonLaneMask(e) ? (sat = 1, neonLaneMask(e)) : x;
    } else {
      s64 v = neonWideSignedLaneOf(m.v, i, 2 * e);
      lane = op == 1 ? neonSaturateUnsigned(v, e, &sat) : neonSaturateSigned(v, e, &sat);
    }
    if (sat) s->qc = 1;
    r |= (lane & neonLaneMask(e)) << (i * e);
  }
  writeD(s, fieldDd(w), r);
}

void neonUnzipZip(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 size = neonMiscSize(w);
  if (size == 3 || neonQOdd(w, kNeonRegD | kNeonRegM) || (!neonQ(w) && size == 2))
    neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1, e = 8u << size;
  Elements d = readElements(s, fieldDd(w), count, e), m = readElements(s, fieldDm(w), count, e);
  Elements nd = d, nm = m;
  u32 n = d.lanes();
  bool zip = id == 603 || id == 1064;
  for (u32 i = 0; i < n; i++) {
    // Position i of the pair Vd:Vm (Vd's elements first).
    u32 j = 2 * i;
    if (zip) {
      // Interleave: result element j from d[i/2...], element j+1 from m.
      u32 half = i / 2;
      if (i % 2 == 0) {
        nd.put(i, d.get(half));
        nm.put(i, d.get(n / 2 + half));
      } else {
        nd.put(i, m.get(half));
        nm.put(i, m.get(n / 2 + half));
      }
    } else {
      u64 even = j < n ? d.get(j) : m.get(j - n);
      u64 odd = j + 1 < n ? d.get(j + 1) : m.get(j + 1 - n);
      nd.put(i, even);
      nm.put(i, odd);
    }
  }
  neonWriteRegs(s, fieldDd(w), count, nd.v);
  neonWriteRegs(s, fieldDm(w), count, nm.v);
}

void neonTranspose(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 size = neonMiscSize(w);
  if (neonQOdd(w, kNeonRegD | kNeonRegM) || size == 3) neonUndefinedInstruction(s, length);
  u32 count = neonQ(w) + 1, e = 8u << size;
  Elements d = readElements(s, fieldDd(w), count, e), m = readElements(s, fieldDm(w), count, e);
  Elements nd = d, nm = m;
  for (u32 i = 0; i < d.lanes(); i += 2) {
    nd.put(i + 1, m.get(i));
    nm.put(i, d.get(i + 1));
  }
  neonWriteRegs(s, fieldDd(w), count, nd.v);
  neonWriteRegs(s, fieldDm(w), count, nm.v);
}

void neonReverse(u32 id, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 op = (id == 578 || id == 1043) ? 0 : (id == 579 || id == 1044) ? 1 : 2;
  u32 size = neonMiscSize(w);
  if (neonQOdd(w, kNeonRegD | kNeonRegM) || op + size >= 3) neonUndefinedInstruction(s, length);
  // The source byte of each result byte within its group: groups of 8, 4
  // or 2 bytes (VREV64, VREV32, VREV16), elements of 1 << size bytes.
  u32 group = 8u >> op, ebytes = 1u << size;
  u8 control[16];
  for (u32 b = 0; b < 16; b++) {
    u32 base = b - b % group, within = b % group;
    u32 element = within / ebytes, offset = within % ebytes;
    control[b] = (u8)(base + (group / ebytes - 1 - element) * ebytes + offset);
  }
  u32 count = neonQ(w) + 1;
  u64 m[2] = {0, 0}, r[2];
  neonReadRegs(s, fieldDm(w), count, m);
  __m128i v = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i*)m), _mm_loadu_si128((const __m128i*)control));
  _mm_storeu_si128((__m128i*)r, v);
  neonWriteRegs(s, fieldDd(w), count, r);
}
