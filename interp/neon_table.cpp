// VTBL and VTBX: each byte of Dm selects a byte of the table Dn..Dn+len-1;
// an index past the table gives 0 (VTBL) or keeps Dd's byte (VTBX). A
// table that would run past D31 is undefined; register numbers never wrap.
#include "interp/neon_ops.h"

void neonTableLookup(u32, const DecodeInfo*, u32 w, const u32*, u32 length, GuestCpuState* s) {
  u32 n = fieldDn(w), len = ((w >> 8) & 3) + 1;
  if (n + len > 32) neonUndefinedInstruction(s, length);
  bool extension = bit(w, 6);
  u64 table[4];
  neonReadRegs(s, n, len, table);
  u64 old = readD(s, fieldDd(w)), index = readD(s, fieldDm(w));
  u64 r = 0;
  for (u32 i = 0; i < 8; i++) {
    u32 x = (u32)neonLaneOf(index, i, 8);
    u64 byte;
    if (x < 8 * len)
      byte = neonLaneOf(table[x / 8], x % 8, 8);
    else
      byte = extension ? neonLaneOf(old, i, 8) : 0;
    r |= byte << (8 * i);
  }
  writeD(s, fieldDd(w), r);
}
