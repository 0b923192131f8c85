// Guest memory accesses, instruction-word bit helpers and flag arithmetic
// shared by the table path and the fast paths: plain host accesses of the access width (guest addresses
// are host addresses), halfwords and words byte-reversed while the guest
// uses big-endian data; one add-with-carry for every addition and
// subtraction.
#pragma once

#include "runtime/thread_block.h"

typedef u32 __attribute__((aligned(1), may_alias)) UnalignedWord;
typedef u16 __attribute__((aligned(1), may_alias)) UnalignedHalf;

// The two words of the kernel helper page whose loads are emulated.
enum : u32 {
  kKernelTlsWord = 0xFFFF0FF0,
  kKernelVersionWord = 0xFFFF0FFC,
};

// Instruction-word fields.
VM_INLINE u32 bit(u32 word, u32 n) { return (word >> n) & 1; }
VM_INLINE u32 rotateRight(u32 v, u32 a) { return (a & 31) ? (v >> (a & 31)) | (v << (32 - (a & 31))) : v; }
VM_INLINE u32 signExtend(u32 v, u32 bits) { return (u32)((s32)(v << (32 - bits)) >> (32 - bits)); }

// The fields of a 32-bit Thumb word (first halfword high) shared by the
// table path and the fast path: the S:I1:I2:imm10:imm11:0 offset of B.W,
// BL and BLX (BLX clears imm11 bit 0), and the imm4:i:imm3:imm8 constant
// of MOVW and MOVT.
VM_INLINE u32 thumbLongOffset(u32 word, bool blx) {
  u32 sBit = (word >> 26) & 1;
  u32 i1 = (~(((word >> 13) & 1) ^ sBit)) & 1;
  u32 i2 = (~(((word >> 11) & 1) ^ sBit)) & 1;
  u32 imm11 = blx ? word & 0x7FE : word & 0x7FF;
  return signExtend((sBit << 24) | (i1 << 23) | (i2 << 22) | (((word >> 16) & 0x3FF) << 12) | (imm11 << 1), 25);
}
VM_INLINE u32 thumbWideImmediate(u32 word) {
  return (((word >> 16) & 0xF) << 12) | (((word >> 26) & 1) << 11) | (((word >> 12) & 7) << 8) | (word & 0xFF);
}

VM_INLINE u32 swapWord(u32 v) { return __builtin_bswap32(v); }
VM_INLINE u32 swapHalf(u32 v) { return (u32)__builtin_bswap16((u16)v); }

VM_INLINE u32 loadWord(const GuestCpuState* s, u32 address) {
  u32 v = *(volatile const UnalignedWord*)(uptr)address;
  return s->bigEndianData ? swapWord(v) : v;
}
VM_INLINE void storeWord(const GuestCpuState* s, u32 address, u32 v) {
  *(volatile UnalignedWord*)(uptr)address = s->bigEndianData ? swapWord(v) : v;
}
VM_INLINE u32 loadHalf(const GuestCpuState* s, u32 address) {
  u32 v = *(volatile const UnalignedHalf*)(uptr)address;
  return s->bigEndianData ? swapHalf(v) : v;
}
VM_INLINE void storeHalf(const GuestCpuState* s, u32 address, u32 v) {
  *(volatile UnalignedHalf*)(uptr)address = (u16)(s->bigEndianData ? swapHalf(v) : v);
}
VM_INLINE u32 loadByte(u32 address) { return *(volatile const u8*)(uptr)address; }
VM_INLINE void storeByte(u32 address, u32 v) { *(volatile u8*)(uptr)address = (u8)v; }

// One add-with-carry: subtraction adds the inverted operand, so C = 1 means
// no borrow; carryOut and overflow receive C and V.
VM_INLINE u32 addWithCarry(u32 x, u32 y, u32 carryIn, u32* carryOut, u32* overflow) {
  u64 sum = (u64)x + (u64)y + carryIn;
  u32 r = (u32)sum;
  *carryOut = (u32)(sum >> 32);
  *overflow = ((~(x ^ y) & (x ^ r)) >> 31) & 1;
  return r;
}

VM_INLINE void setNz(GuestCpuState* s, u32 r) {
  s->n = (u8)(r >> 31);
  s->z = r == 0;
}
