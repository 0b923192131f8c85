// The VFP routines of translated code, on the interpreter's VFP unit.
#include "xlate/isel/vfp_helpers.h"

#include "interp/decode/decode_tables.h"
#include "interp/vfp.h"
#include "runtime/thread_block.h"

u32 vfpWordWithSd(u32 w, u32 s) { return (w & ~0x0040F000u) | ((s >> 1) & 0xF) << 12 | (s & 1) << 22; }
u32 vfpWordWithDd(u32 w, u32 d) { return (w & ~0x0040F000u) | (d & 0xF) << 12 | ((d >> 4) & 1) << 22; }
u32 vfpWordWithSn(u32 w, u32 s) { return (w & ~0x000F0080u) | ((s >> 1) & 0xF) << 16 | (s & 1) << 7; }
u32 vfpWordWithDn(u32 w, u32 d) { return (w & ~0x000F0080u) | (d & 0xF) << 16 | ((d >> 4) & 1) << 7; }
u32 vfpWordWithSm(u32 w, u32 s) { return (w & ~0x0000002Fu) | ((s >> 1) & 0xF) | (s & 1) << 5; }
u32 vfpWordWithDm(u32 w, u32 d) { return (w & ~0x0000002Fu) | (d & 0xF) | ((d >> 4) & 1) << 5; }

namespace {

// The VCVTB/VCVTT word (single precision, to half when toHalf) with its
// registers and half.
u32 halfConversionWord(u32 m, u32 d, u32 shift, u32 toHalf) {
  u32 w = 0x0EB20A40u | (toHalf ? 1u << 16 : 0) | (shift == 16 ? 0x80u : 0);
  return vfpWordWithSm(vfpWordWithSd(w, d), m);
}

}  // namespace

void vfpCvtFixedSingle(u32 reg, u32 word) {
  u32 w = vfpWordWithSd(word & ~0x100u, reg);
  vfpConvertFixed(0, nullptr, w, nullptr, currentGuestState());
}

void vfpCvtFixedDouble(u32 reg, u32 word) {
  u32 w = vfpWordWithDd(word | 0x100u, reg);
  vfpConvertFixed(0, nullptr, w, nullptr, currentGuestState());
}

void vfpCvtHalfToSingle(u32 m, u32 d, u32 shift) {
  vfpConvertHalf(0, nullptr, halfConversionWord(m, d, shift, 0), nullptr, currentGuestState());
}

void vfpCvtSingleToHalf(u32 m, u32 d, u32 shift) {
  vfpConvertHalf(0, nullptr, halfConversionWord(m, d, shift, 1), nullptr, currentGuestState());
}

void vfpRedoScalar(u32 opcodeId, u32 word, u32 address) {
  GuestCpuState* s = currentGuestState();
  u8 len = s->fpLen, stride = s->fpStride;
  s->fpLen = 0;
  s->fpStride = 0;
  vfpExecute(address, opcodeId & 0x7FF, &DecodeInfoTable[opcodeId & 0x7FF], word, nullptr, s);
  s->fpLen = len;
  s->fpStride = stride;
}
