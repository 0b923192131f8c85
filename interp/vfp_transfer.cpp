// VFP loads and stores (VLDR, VSTR, VLDM, VSTM, VPUSH, VPOP) and the moves
// between core registers and the register file.
#include "interp/vfp_ops.h"

namespace {

// Guest addresses are host addresses; accesses may be unaligned when the
// alignment bytes allow it. Big-endian data: every word byte-reversed, and
// the high word of a D register at the lower address.
VM_INLINE u32 loadWord(u32 addr, bool be) {
  u32 v;
  __builtin_memcpy(&v, (const void*)(uptr)addr, 4);
  return be ? __builtin_bswap32(v) : v;
}
VM_INLINE void storeWord(u32 addr, u32 v, bool be) {
  if (be) v = __builtin_bswap32(v);
  __builtin_memcpy((void*)(uptr)addr, &v, 4);
}
VM_INLINE u64 loadDouble(u32 addr, bool be) {
  u64 v;
  __builtin_memcpy(&v, (const void*)(uptr)addr, 8);
  return be ? __builtin_bswap64(v) : v;
}
VM_INLINE void storeDouble(u32 addr, u64 v, bool be) {
  if (be) v = __builtin_bswap64(v);
  __builtin_memcpy((void*)(uptr)addr, &v, 8);
}

// An unaligned VFP transfer is refused while either alignment byte is set.
VM_INLINE void checkAlignment(const GuestCpuState* s, u32 addr) {
  if ((addr & 3) && (s->alignCheck || s->alignStrict)) vfpRefuseUnaligned();
}

}  // namespace

// VLDR: [Rn +/- imm8 x 4]; a base of r15 is the pc read value aligned down
// to a multiple of 4.
u32 vfpLoad(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 isa, u32 insnAddr) {
  u32 n = (w >> 16) & 0xF;
  u32 base = n == 15 ? (insnAddr + (isa == kIsaThumb ? 4 : 8)) & ~3u : s->r[n];
  u32 offset = (w & 0xFF) << 2;
  u32 addr = ((w >> 23) & 1) ? base + offset : base - offset;
  checkAlignment(s, addr);
  bool be = s->bigEndianData;
  if (sizeIsDouble(w))
    writeD(s, fieldDd(w), loadDouble(addr, be));
  else
    writeS(s, fieldSd(w), loadWord(addr, be));
  return kVfpDone;
}

// VSTR: the base as an operand value.
u32 vfpStore(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 insnAddr) {
  u32 base = coreOperand(s, insnAddr, (w >> 16) & 0xF);
  u32 offset = (w & 0xFF) << 2;
  u32 addr = ((w >> 23) & 1) ? base + offset : base - offset;
  checkAlignment(s, addr);
  bool be = s->bigEndianData;
  if (sizeIsDouble(w))
    storeDouble(addr, readD(s, fieldDd(w)), be);
  else
    storeWord(addr, readS(s, fieldSd(w)), be);
  return kVfpDone;
}

namespace {

// The common part of the multiple transfers: start address, write-back
// (made before the register-count checks), first register and count.
// Returns kVfpUndefined for base r15 with write-back, no registers, or
// registers beyond 31.
VM_INLINE u32 multipleShape(u32 w, GuestCpuState* s, u32 insnAddr, u32* start, u32* first, u32* count) {
  u32 n = (w >> 16) & 0xF;
  bool writeBack = (w >> 21) & 1;
  if (n == 15 && writeBack) return kVfpUndefined;
  u32 imm8 = w & 0xFF;
  u32 bytes = imm8 << 2;
  u32 base = coreOperand(s, insnAddr, n);
  bool up = (w >> 23) & 1;
  *start = up ? base : base - bytes;
  if (writeBack) s->r[n] = up ? base + bytes : base - bytes;
  bool dp = sizeIsDouble(w);
  *first = dp ? fieldDd(w) : fieldSd(w);
  *count = dp ? imm8 / 2 : imm8;
  if (*count == 0 || *first + *count > 32) return kVfpUndefined;
  checkAlignment(s, *start);
  return kVfpDone;
}

}  // namespace

u32 vfpLoadMultiple(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 insnAddr) {
  u32 addr, first, count;
  if (multipleShape(w, s, insnAddr, &addr, &first, &count) != kVfpDone) return kVfpUndefined;
  bool be = s->bigEndianData;
  if (sizeIsDouble(w)) {
    for (u32 i = 0; i < count; i++, addr += 8) writeD(s, first + i, loadDouble(addr, be));
  } else {
    for (u32 i = 0; i < count; i++, addr += 4) writeS(s, first + i, loadWord(addr, be));
  }
  return kVfpDone;
}

u32 vfpStoreMultiple(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 insnAddr) {
  u32 addr, first, count;
  if (multipleShape(w, s, insnAddr, &addr, &first, &count) != kVfpDone) return kVfpUndefined;
  bool be = s->bigEndianData;
  if (sizeIsDouble(w)) {
    for (u32 i = 0; i < count; i++, addr += 8) storeDouble(addr, readD(s, first + i), be);
  } else {
    for (u32 i = 0; i < count; i++, addr += 4) storeWord(addr, readS(s, first + i), be);
  }
  return kVfpDone;
}

// VMOV between Rt and a scalar of a D register (Dd = N:Vn, bits 7, 19-16):
// opc1 (bits 22-21) and opc2 (bits 6-5) give the element size and index;
// from the scalar, U (bit 23) zero-extends, else sign-extends.
u32 vfpMoveScalar(u32, const DecodeInfo*, u32 w, const u32*, GuestCpuState* s, u32 insnAddr) {
  u32 opc1 = (w >> 21) & 3, opc2 = (w >> 5) & 3;
  u32 esize, index;
  if (opc1 & 2) {
    esize = 8;
    index = ((opc1 & 1) << 2) | opc2;
  } else if (opc2 & 1) {
    esize = 16;
    index = ((opc1 & 1) << 1) | (opc2 >> 1);
  } else if (opc2 == 0) {
    esize = 32;
    index = opc1 & 1;
  } else {
    return kVfpUndefined;
  }
  u32 dreg = fieldDn(w);
  u32 t = (w >> 12) & 0xF;
  u32 shift = esize * index;
  u64 mask = (esize == 32 ? 0xFFFFFFFFull : ((1ull << esize) - 1)) << shift;
  u64 d = readD(s, dreg);
  if ((w >> 20) & 1) {  // to the core register
    u32 e = (u32)((d & mask) >> shift);
    if (!((w >> 23) & 1) && esize < 32) e = (u32)((s32)(e << (32 - esize)) >> (32 - esize));
    s->r[t] = e;
  } else {
    u64 v = (u64)coreOperand(s, insnAddr, t) << shift;
    writeD(s, dreg, (d & ~mask) | (v & mask));
  }
  return kVfpDone;
}
