// The Advanced SIMD modified immediates: cmode, op and an 8-bit value
// standing for a 64-bit constant (the architecture's AdvSIMDExpandImm).
// A value given per 32 bits fills both halves of the constant, one per 16
// bits all four quarters. cmode 1111 with op 1 is reserved, and so is a
// zero value in the rows whose shifted or filled forms make it
// UNPREDICTABLE; both run the undefined-instruction rule.
#include "interp/neon_ops.h"

u64 expandSimdImmediate(u32 op, u32 cmode, u32 imm8, u32 length, GuestCpuState* s) {
  imm8 &= 0xFF;
  // cmode 000x, 100x and 111x take a zero value; the other rows refuse it.
  u32 row = cmode >> 1;
  if (imm8 == 0 && row != 0 && row != 4 && row != 7) neonUndefinedInstruction(s, length);
  u32 per32;
  switch (row) {
    case 0: per32 = imm8; break;
    case 1: per32 = imm8 << 8; break;
    case 2: per32 = imm8 << 16; break;
    case 3: per32 = imm8 << 24; break;
    case 4: return (u64)imm8 * 0x0001000100010001ull;
    case 5: return (u64)(imm8 << 8) * 0x0001000100010001ull;
    case 6: per32 = (cmode & 1) ? (imm8 << 16) | 0xFFFF : (imm8 << 8) | 0xFF; break;
    default:
      if ((cmode & 1) == 0) {
        if (op == 0) return (u64)imm8 * 0x0101010101010101ull;
        u64 v = 0;
        for (u32 j = 0; j < 8; j++)
          if (imm8 & (1u << j)) v |= 0xFFull << (8 * j);
        return v;
      }
      if (op) neonUndefinedInstruction(s, length);
      // The single-precision value of the VFP immediate: a, NOT b, b x5,
      // cdefgh, 19 zeros.
      per32 = ((imm8 >> 7) << 31) | ((((imm8 >> 6) & 1) ^ 1) << 30) | (((imm8 >> 6) & 1) ? 0x3E000000u : 0) |
              ((imm8 & 0x3F) << 19);
      break;
  }
  return (u64)per32 | ((u64)per32 << 32);
}

u64 expandSimdImmediateLogical(u32 cmode, u32 imm8, u32 length, GuestCpuState* s) {
  return expandSimdImmediate(1, cmode, imm8, length, s);
}
