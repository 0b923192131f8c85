// Until the decode tables are merged: every word decodes as undefined.
#include "interp/decode/decode_tables.h"

extern const DecodeInfo DecodeInfoTable[kOpcodeRowCount] __attribute__((weak)) = {};
__attribute__((weak)) u32 decodeArm(u32) { return 0; }
__attribute__((weak)) u32 decodeThumb(u32* word, u32* length) {
  u32 hw1 = *word & 0xFFFF;
  *length = hw1 >= 0xE800 ? 4 : 2;
  *word = hw1 >= 0xE800 ? (hw1 << 16) | (*word >> 16) : hw1;
  return 0;
}
