// The guest decode tables: known words and their opcode ids, the structure
// every scan relies on, the decode cache against the scan, and the
// generated table source against its row list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "interp/decode/decode_tables.h"

namespace {

enum Isa { kArm, kT16, kT32 };

u32 scanFor(Isa isa, u32 word) {
  if (isa == kArm) return scanArm(word);
  if (isa == kT16) return scanThumb16(word);
  return scanThumb32(word);
}

// Words of the architecture with the id each must decode to. 32-bit Thumb
// words are written as {first halfword, second halfword}.
struct Example {
  Isa isa;
  u32 word;
  u32 id;
  const char* what;
};

const Example kExamples[] = {
    {kArm, 0xE7F001F0, 0, "ARM breakpoint (permanently undefined)"},
    {kArm, 0xE7F000F0, 0, "ARM permanently undefined"},
    {kArm, 0xE1A00000, 87, "MOV r0, r0"},
    {kArm, 0xE12FFF1E, 43, "BX lr"},
    {kArm, 0xE120001E, 43, "BX lr without its should-be-one bits"},
    {kArm, 0xEF000000, 320, "SVC 0"},
    {kArm, 0xF0000000, 0, "row 6 matches, its group does not"},
    {kArm, 0x00000000, 74, "AND r0, r0, r0 (EQ)"},
    {kArm, 0xE0800001, 78, "ADD r0, r0, r1"},
    {kArm, 0xE2800001, 153, "ADD r0, r0, #1"},
    {kArm, 0xE28F0004, 154, "ADR r0, +4"},
    {kArm, 0xE24F0004, 151, "ADR r0, -4"},
    {kArm, 0xE29F0004, 153, "ADDS r0, pc, #4 is not ADR"},
    {kArm, 0xE3A00001, 163, "MOV r0, #1"},
    {kArm, 0xE3000001, 164, "MOVW r0, #1"},
    {kArm, 0xE3400001, 175, "MOVT r0, #1"},
    {kArm, 0xE320F000, 167, "NOP"},
    {kArm, 0xE320F014, 173, "unallocated hint: an MSR of no field"},
    {kArm, 0xE129F000, 42, "MSR CPSR_fc, r0"},
    {kArm, 0xE128F000, 41, "MSR APSR_nzcvq, r0"},
    {kArm, 0xE10F0000, 39, "MRS r0, APSR"},
    {kArm, 0xE1A00110, 114, "LSL r0, r0, r1"},
    {kArm, 0xE1A00080, 88, "LSL r0, r0, #1"},
    {kArm, 0xE1A00060, 91, "RRX r0, r0"},
    {kArm, 0xE1A00460, 92, "ROR r0, r0, #8"},
    {kArm, 0xE0000291, 29, "MUL r0, r1, r2"},
    {kArm, 0xE0810392, 33, "UMULL r0, r1, r2, r3"},
    {kArm, 0xE1010092, 62, "SWP r0, r2, [r1]"},
    {kArm, 0xE1910F9F, 65, "LDREX r0, [r1]"},
    {kArm, 0xE1820F91, 64, "STREX r0, r1, [r2]"},
    {kArm, 0xE1D100B2, 125, "LDRH r0, [r1, #2]"},
    {kArm, 0xE1DF00B2, 126, "LDRH r0, [pc, #2]"},
    {kArm, 0xE0F100B2, 125, "LDRHT (immediate) is taken by LDRH (immediate)"},
    {kArm, 0xE03100B2, 123, "LDRHT (register) is taken by LDRH (register)"},
    {kArm, 0xE0A100B2, 139, "STRHT r0, [r1], r2"},
    {kArm, 0xE0E100B2, 124, "STRHT (immediate) is taken by STRH (immediate)"},
    {kArm, 0xE03100D2, 143, "LDRSBT r0, [r1], r2"},
    {kArm, 0xE1C100D0, 129, "LDRD r0, [r1]"},
    {kArm, 0xE59F0000, 196, "LDR r0, [pc]"},
    {kArm, 0xE5910004, 197, "LDR r0, [r1, #4]"},
    {kArm, 0xE4B10004, 198, "LDRT r0, [r1], #4"},
    {kArm, 0xE49D0004, 192, "POP {r0} (LDR r0, [sp], #4)"},
    {kArm, 0xE52D0004, 193, "PUSH {r0} (STR r0, [sp, #-4]!)"},
    {kArm, 0xE7910002, 208, "LDR r0, [r1, r2]"},
    {kArm, 0xE6A10012, 269, "SSAT r0, #2, r2"},
    {kArm, 0xE6BF0070, 278, "SXTH r0, r0"},
    {kArm, 0xE6FF0070, 287, "UXTH r0, r0"},
    {kArm, 0xE6100F11, 226, "SADD16 r0, r0, r1"},
    {kArm, 0xE6500F11, 252, "UADD16 r0, r0, r1"},
    {kArm, 0xE6700F11, 244, "UHADD16 r0, r0, r1"},
    {kArm, 0xE700F211, 292, "SMUAD r0, r1, r2"},
    {kArm, 0xE750F211, 298, "SMMUL r0, r1, r2"},
    {kArm, 0xE7E00051, 189, "UBFX r0, r1, #0, #1"},
    {kArm, 0xE92D4010, 304, "PUSH {r4, lr}"},
    {kArm, 0xE8BD8010, 303, "POP {r4, pc}"},
    {kArm, 0xE8FD8000, 315, "LDM with the S bit and the pc"},
    {kArm, 0xEAFFFFFE, 316, "B ."},
    {kArm, 0xEBFFFFFE, 317, "BL ."},
    {kArm, 0xFA000000, 11, "BLX (immediate)"},
    {kArm, 0xEE1D0F70, 323, "MRC p15, 0, r0, c13, c0, 3"},
    {kArm, 0xEE070F9A, 322, "MCR p15, 0, r0, c7, c10, 4"},
    {kArm, 0xEC510F1E, 328, "MRRC p15"},
    {kArm, 0xEE300A01, 373, "VADD.F32 s0, s0, s2"},
    {kArm, 0xEEB00A40, 379, "VMOV.F32 s0, s0"},
    {kArm, 0xEEF1FA10, 400, "VMRS APSR_nzcv, FPSCR"},
    {kArm, 0xEEE10A10, 397, "VMSR FPSCR, r0"},
    {kArm, 0xEEF00A10, 0, "VMRS r0, FPSID: only the FPSCR is reachable"},
    {kArm, 0xED9F0B00, 361, "VLDR d0, [pc]"},
    {kArm, 0xECBD8B02, 349, "VPOP {d8}"},
    {kArm, 0xED2D8B02, 357, "VPUSH {d8}"},
    {kArm, 0xEEA00A00, 0, "VFMA (not in the architecture version) is undefined"},
    {kArm, 0xF1010200, 405, "SETEND BE"},
    {kArm, 0xF10C0080, 404, "CPSIE i"},
    {kArm, 0xF57FF05F, 624, "DMB SY"},
    {kArm, 0xF57FF04F, 623, "DSB SY"},
    {kArm, 0xF5D1F000, 621, "PLD [r1]"},
    {kArm, 0xF2000110, 439, "VAND d0, d0, d0"},
    {kArm, 0xF2200110, 441, "VORR d0, d0, d0 (VMOV d0, d0)"},
    {kArm, 0xF3B00000, 578, "VREV64.8 d0, d0"},
    {kArm, 0xF2800000, 540, "VADDL.S8 q0, d0, d0"},
    {kArm, 0xF2B00000, 418, "VEXT.8 d0, d0, d0, #0"},
    {kArm, 0xF2800010, 509, "VMOV.I32 d0, #0"},
    {kArm, 0xF2880A10, 535, "VMOVL.S8 is taken by VSHLL"},
    {kArm, 0xF4200700, 649, "VLD1.8 {d0}, [r0]"},
    {kArm, 0xF4000700, 632, "VST1.8 {d0}, [r0]"},
    {kArm, 0xF4A00C0F, 657, "VLD1.8 {d0[]}, [r0]"},
    {kArm, 0xFC100000 | 0x00800000, 0, "LDC2: row 8 takes it, its group does not"},
    {kArm, 0xFE000010, 0, "MCR2: undefined"},
    {kArm, 0xFC510F1E, 628, "MRRC2"},
    {kArm, 0xE713F112, 0, "SDIV r3, r2, r1"},
    {kArm, 0xE733F112, 0, "UDIV r3, r2, r1"},
    {kT16, 0xDE01, 0, "Thumb breakpoint (B<c> excludes 1110)"},
    {kT16, 0xDE02, 0, "Thumb permanently undefined"},
    {kT16, 0x0000, 690, "MOVS r0, r0"},
    {kT16, 0xBF00, 771, "NOP"},
    {kT16, 0xBF08, 756, "IT EQ"},
    {kT16, 0x4770, 725, "BX lr"},
    {kT16, 0x4468, 720, "ADD r0, sp (the high-register ADD takes it)"},
    {kT16, 0x4485, 720, "ADD sp, r0"},
    {kT16, 0xDF00, 781, "SVC 0"},
    {kT16, 0xE7FE, 784, "B ."},
    {kT16, 0xD0FE, 780, "BEQ ."},
    {kT16, 0xE800, 0, "first half of a 32-bit instruction alone"},
    {kT16, 0xF000, 0, "first half of a 32-bit instruction alone"},
    {kT16, 0xF800, 0, "first half of a 32-bit instruction alone"},
    {kT16, 0xB510, 764, "PUSH {r4, lr}"},
    {kT16, 0xBD10, 769, "POP {r4, pc}"},
    {kT16, 0xB100, 759, "CBZ r0"},
    {kT16, 0xA001, 752, "ADR r0, +4"},
    {kT16, 0x4240, 713, "NEGS r0, r0"},
    {kT16, 0x4348, 717, "MULS r0, r1"},
    {kT16, 0xB658, 754, "SETEND BE"},
    {kT16, 0xBE00, 770, "BKPT"},
    {kT32, 0xF9101E00, 1207, "LDRSBT (8-bit immediate form)"},
    {kT32, 0xF85D0B04, 1154, "POP {r0} (LDR r0, [sp], #4)"},
    {kT32, 0xF84D0D04, 1151, "PUSH {r0}: STR (8-bit immediate), not class 12"},
    {kT32, 0xFBB0F0F0, 0, "UDIV r0, r0, r0"},
    {kT32, 0xFB90F0F0, 1308, "SDIV r0, r0, r0"},
    {kT32, 0xE8BD8000, 823, "POP.W {pc}"},
    {kT32, 0xE92D4010, 825, "PUSH.W {r4, lr}"},
    {kT32, 0xF7F0A000, 0, "Thumb breakpoint pair"},
    {kT32, 0xF000F800, 1138, "BL"},
    {kT32, 0xF000E800, 1139, "BLX (immediate)"},
    {kT32, 0xF0008000, 1117, "BEQ.W"},
    {kT32, 0xF000B800, 1137, "B.W"},
    {kT32, 0xF3AF8000, 1121, "NOP.W"},
    {kT32, 0xF3BF8F5F, 1131, "DMB SY"},
    {kT32, 0xF3EF8000, 1135, "MRS r0, APSR"},
    {kT32, 0xF3808800, 1118, "MSR APSR_nzcvq, r0"},
    {kT32, 0xE8D0F000, 817, "TBB [r0, r0]"},
    {kT32, 0xE8D0F010, 818, "TBH [r0, r0, lsl #1]"},
    {kT32, 0xE8500F00, 814, "LDREX r0, [r0]"},
    {kT32, 0xE9D00100, 820, "LDRD r0, r1, [r0]"},
    {kT32, 0xE9DF0100, 821, "LDRD r0, r1, [pc]"},
    {kT32, 0xEA4F0001, 837, "MOV.W r0, r1"},
    {kT32, 0xEA4F0041, 850, "LSL.W r0, r1, #1"},
    {kT32, 0xEA4F0031, 854, "RRX r0, r1"},
    {kT32, 0xEA4F1031, 853, "ROR.W r0, r1, #4"},
    {kT32, 0xEA010002, 833, "AND.W r0, r1, r2"},
    {kT32, 0xEA110F02, 834, "TST.W r1, r2"},
    {kT32, 0xF1000001, 1087, "ADD.W r0, r0, #1"},
    {kT32, 0xF1B00F01, 1094, "CMP.W r0, #1"},
    {kT32, 0xF1BD0F01, 1094, "CMP.W sp, #1 (not SUB pc, sp)"},
    {kT32, 0xF1AD0F04, 1093, "SUB.W pc, sp, #4"},
    {kT32, 0xF1A00004, 1092, "SUB.W r0, r0, #4"},
    {kT32, 0xF2000001, 1098, "ADDW r0, r0, #1"},
    {kT32, 0xF20D0001, 1099, "ADDW r0, sp, #1"},
    {kT32, 0xF20F0001, 1100, "ADR.W r0, +1"},
    {kT32, 0xF2400001, 1101, "MOVW r0, #1"},
    {kT32, 0xF2C00001, 1105, "MOVT r0, #1"},
    {kT32, 0xF3200001, 1107, "SSAT16 r0, #2, r0"},
    {kT32, 0xF3000001, 1106, "SSAT r0, #2, r0"},
    {kT32, 0xF36F0000, 1109, "BFC r0, #0, #1"},
    {kT32, 0xF8D00004, 1221, "LDR.W r0, [r0, #4]"},
    {kT32, 0xF8DF0004, 1224, "LDR.W r0, [pc, #4]"},
    {kT32, 0xF85F0004, 1224, "LDR.W r0, [pc, #-4]"},
    {kT32, 0xF85F0E04, 1224, "LDR.W r0, [pc, #-3588] is not LDRT"},
    {kT32, 0xF8500E04, 1220, "LDRT r0, [r0, #4]"},
    {kT32, 0xF8300E02, 1212, "LDRHT r0, [r0, #2]"},
    {kT32, 0xF8500022, 1223, "LDR.W r0, [r0, r2, lsl #2]"},
    {kT32, 0xF890F000, 1193, "PLD [r0]"},
    {kT32, 0xFA00F001, 1227, "LSL.W r0, r0, r1"},
    {kT32, 0xFA0FF081, 1232, "SXTH.W r0, r1"},
    {kT32, 0xFA01F082, 1231, "SXTAH r0, r1, r2"},
    {kT32, 0xFB00F001, 1291, "MUL r0, r0, r1"},
    {kT32, 0xFB000001, 1292, "MLA r0, r0, r1, r0"},
    {kT32, 0xFBA00001, 1309, "UMULL r0, r0, r0, r1"},
    {kT32, 0xEE300A01, 895, "VADD.F32 s0, s0, s2"},
    {kT32, 0xEF000D00, 894, "VADD.F32 d0, d0, d0"},
    {kT32, 0xEF000000, 924, "VHADD.S8 d0, d0, d0"},
    {kT32, 0xFFB00000, 1043, "VREV64.8 d0, d0 (not VADDL)"},
    {kT32, 0xEFB00000, 998, "VEXT.8 d0, d0, d0, #0 (not VADDL)"},
    {kT32, 0xEFB00040, 998, "VEXT.8 q0, q0, q0, #0 (not VMLA scalar)"},
    {kT32, 0xEE800B10, 1075, "VDUP.32 d0, r0 (not MCR)"},
    {kT32, 0xEEA00A00, 0, "VFMA (not in the architecture version) is undefined"},
    {kT32, 0xEEF00A10, 0, "VMRS r0, FPSID: no MRC of coprocessor 10"},
    {kT32, 0xEE1D0F70, 923, "MRC p15, 0, r0, c13, c0, 3"},
    {kT32, 0xF9200700, 1171, "VLD1.8 {d0}, [r0]"},
    {kT32, 0xED9F0B00, 878, "VLDR d0, [pc]"},
};

TEST(DecodeTables, KnownWordsDecodeToTheirIds) {
  for (const Example& e : kExamples) {
    EXPECT_EQ(scanFor(e.isa, e.word), e.id) << e.what << " 0x" << std::hex << e.word;
  }
}

struct Range {
  Isa isa;
  u32 first, end;
};
const Range kRanges[] = {
    {kArm, kArmScanFirst, kArmScanEnd},
    {kT16, kThumb16ScanFirst, kThumb16ScanEnd},
    {kT32, kThumb32ScanFirst, kThumb32ScanEnd},
};

// The class of id, and whether a scan may ever return it.
bool isScanResult(u32 id) {
  if (id == 0) return true;
  if ((id >= 668 && id <= 679) || id == 795 || id >= 1317) return false;
  u8 c = DecodeInfoTable[id].decodeClass;
  return c != kClassDispatch && c != kClassGroupHead && c != kClassGroupEnd;
}

TEST(DecodeTables, GroupStructure) {
  // Every dispatch row names a group head; the group continues after it and
  // ends at an end row inside the same range, so no scan runs off a range.
  for (const Range& r : kRanges) {
    u32 last = r.isa == kArm ? 667 : r.end - 1;  // the ARM pseudo-ids follow 667
    EXPECT_EQ(DecodePatternTable[last].mask, 0u) << "range ends in an end row";
    EXPECT_EQ(DecodeInfoTable[last].decodeClass, kClassGroupEnd);
    for (u32 id = r.first; id < r.end; id++) {
      const DecodeInfo& info = DecodeInfoTable[id];
      const DecodePattern& p = DecodePatternTable[id];
      if (info.decodeClass == kClassGroupHead || info.decodeClass == kClassGroupEnd) {
        EXPECT_EQ(p.mask, 0u) << id;
        EXPECT_EQ(info.name, nullptr) << id;
      }
      if (info.decodeClass != kClassDispatch) continue;
      u32 head = info.flagsWritten;
      ASSERT_TRUE(head >= r.first && head < r.end) << id;
      EXPECT_EQ(DecodeInfoTable[head].decodeClass, kClassGroupHead) << "dispatch " << id;
      EXPECT_NE(p.mask, 0u) << id;
      u32 end = head + 1;
      while (end < r.end && DecodePatternTable[end].mask != 0) end++;
      EXPECT_LT(end, r.end) << "group of " << head << " ends inside its range";
      EXPECT_EQ(DecodeInfoTable[end].decodeClass, kClassGroupEnd) << "group of " << head;
    }
  }
  // Pseudo-instructions and spare rows have no pattern.
  for (u32 id : {0u, 668u, 669u, 670u, 671u, 672u, 673u, 674u, 675u, 676u, 677u, 678u, 679u, 795u, 1317u}) {
    EXPECT_EQ(DecodePatternTable[id].mask, 0u) << id;
    EXPECT_EQ(DecodePatternTable[id].value, 0u) << id;
  }
  for (u32 id : {0u, 795u, 1317u}) {
    EXPECT_EQ(DecodeInfoTable[id].decodeClass, 0) << id;
    EXPECT_EQ(DecodeInfoTable[id].name, nullptr) << id;
  }
}

TEST(DecodeTables, RowFieldsAreConsistent) {
  for (u32 id = 0; id < kOpcodeRowCount; id++) {
    const DecodePattern& p = DecodePatternTable[id];
    const DecodeInfo& info = DecodeInfoTable[id];
    EXPECT_EQ(p.value & ~p.mask, 0u) << id;
    EXPECT_EQ(info.reserved, 0) << id;
    bool empty = id == 0 || (id >= 668 && id <= 679) || id == 795 || id == 1317;
    if (empty) {
      EXPECT_EQ(p.exclusionValue, 0u) << "spare and pseudo rows are all zero " << id;
      EXPECT_EQ(p.exclusionMask, 0u) << id;
    } else if (p.exclusionMask == 0) {
      EXPECT_EQ(p.exclusionValue, (id >= 680 && id < 795) ? 0x0000FFFFu : 0xFFFFFFFFu) << id;
    } else {
      EXPECT_EQ(p.exclusionValue & ~p.exclusionMask, 0u) << id;
    }
    if (id >= 680 && id < 795) EXPECT_LE(p.mask, 0xFFFFu) << id;
    if (info.decodeClass == kClassDispatch || info.decodeClass >= kClassGroupHead) continue;
    u16 f = info.flagsWritten;
    static const u16 kFlagValues[] = {0, 0x000F, 0x0007, 0x0005, 0x014F, 0x0147, 0x0145, 0x00BF, 0x0010};
    bool known = false;
    for (u16 v : kFlagValues) known |= f == v;
    EXPECT_TRUE(known) << id << " flags 0x" << std::hex << f;
    for (const OperandDescriptor& d : info.operands) {
      EXPECT_TRUE(d.kind <= 27 && d.kind != 18 && d.kind != 19) << id;
      EXPECT_LE(d.lowBit, d.highBit) << id;
      EXPECT_LT(d.highBit, 32) << id;
    }
  }
}

// Random words of every instruction set, plus words built from each row's
// pattern, never scan to a pseudo, spare or structural id and stay in their
// range.
TEST(DecodeTables, ScansOnlyYieldInstructionIds) {
  std::mt19937 rng(12345);
  for (const Range& r : kRanges) {
    u32 limit = r.isa == kT16 ? 0x10000 : 0;
    for (u32 i = 0; i < 300000; i++) {
      u32 w = rng();
      if (r.isa == kT16) w &= 0xFFFF;
      if (r.isa == kT32) w |= 0xE8000000;
      u32 id = scanFor(r.isa, w);
      ASSERT_TRUE(id == 0 || (id >= r.first && id < r.end)) << std::hex << w;
      ASSERT_TRUE(isScanResult(id)) << std::hex << w << " -> " << std::dec << id;
    }
    if (limit) {
      for (u32 w = 0; w < limit; w++) {
        u32 id = scanFor(r.isa, w);
        ASSERT_TRUE(id == 0 || (id >= r.first && id < r.end)) << std::hex << w;
        ASSERT_TRUE(isScanResult(id)) << std::hex << w;
      }
    }
    for (u32 id = r.first; id < r.end; id++) {
      const DecodePattern& p = DecodePatternTable[id];
      if (p.mask == 0) continue;
      for (u32 k = 0; k < 64; k++) {
        u32 w = p.value | (rng() & ~p.mask);
        if (r.isa == kT16) w &= 0xFFFF;
        u32 got = scanFor(r.isa, w);
        ASSERT_TRUE(isScanResult(got)) << std::hex << w;
      }
    }
  }
}

// The divide encodings never stop the process: each decodes as undefined or
// as an id that the interpreter treats as undefined.
TEST(DecodeTables, DivideWordsAreUndefined) {
  std::mt19937 rng(7);
  for (u32 i = 0; i < 20000; i++) {
    u32 r = rng();
    u32 armSdiv = (r & 0xF00F0F0F) | 0x0710F010;
    u32 armUdiv = (r & 0xF00F0F0F) | 0x0730F010;
    if ((r >> 28) != 0xF) {
      EXPECT_EQ(scanArm(armSdiv), 0u) << std::hex << armSdiv;
      EXPECT_EQ(scanArm(armUdiv), 0u) << std::hex << armUdiv;
    }
    u32 thumbSdiv = (r & 0x000F0F0F) | 0xFB90F0F0;
    u32 thumbUdiv = (r & 0x000F0F0F) | 0xFBB0F0F0;
    u32 a = scanThumb32(thumbSdiv), b = scanThumb32(thumbUdiv);
    EXPECT_TRUE(a == 0 || (isUndefinedDivideId(a) && DecodeInfoTable[a].decodeClass == kClassNotExecuted));
    EXPECT_TRUE(b == 0 || (isUndefinedDivideId(b) && DecodeInfoTable[b].decodeClass == kClassNotExecuted));
  }
  EXPECT_TRUE(isUndefinedDivideId(1308));
  EXPECT_TRUE(isUndefinedDivideId(1114));
  EXPECT_FALSE(isUndefinedDivideId(1307));
  EXPECT_FALSE(isUndefinedDivideId(0));
}

u32 entryId(u64 e) { return (u32)(e >> kDecodeCacheIdShift) & kDecodeCacheIdMask; }

class DecodeCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (u32 i = 0; i < kDecodeCacheEntries; i++) InterpreterDecodeCache[i] = 0;
  }
};

TEST_F(DecodeCacheTest, AgreesWithTheScan) {
  // Random words repeatedly, so that slots are filled, hit and overwritten.
  std::mt19937 rng(99);
  std::vector<u32> words;
  for (u32 i = 0; i < 20000; i++) words.push_back(rng());
  for (u32 round = 0; round < 3; round++) {
    for (u32 w : words) {
      ASSERT_EQ(decodeArm(w), scanArm(w)) << std::hex << w;
      u32 t = w, len = 0;
      u32 id = decodeThumb(&t, &len);
      u32 first = w & 0xFFFF;
      if (first >= 0xE800) {
        ASSERT_EQ(len, 4u);
        ASSERT_EQ(t, (first << 16) | (w >> 16));
        ASSERT_EQ(id, scanThumb32(t)) << std::hex << w;
      } else {
        ASSERT_EQ(len, 2u);
        ASSERT_EQ(t, first);
        ASSERT_EQ(id, scanThumb16(first)) << std::hex << w;
      }
    }
  }
}

TEST_F(DecodeCacheTest, EntryLayout) {
  // ARM: the condition is dropped from the key; conditions 0000 and 1110
  // share an entry, 1111 sets bit 33 clear and replaces it.
  u32 key = 0x01A00000;
  u32 index = decodeCacheIndex(key);
  EXPECT_EQ(decodeArm(0x01A00000), 87u);
  u64 e = InterpreterDecodeCache[index];
  EXPECT_EQ((u32)e, key);
  EXPECT_EQ(e & kDecodeCacheThumbBit, 0u);
  EXPECT_NE(e & kDecodeCacheArmCondBit, 0u);
  EXPECT_EQ(entryId(e), 87u);
  InterpreterDecodeCache[index] = e ^ ((u64)(87 ^ 5) << kDecodeCacheIdShift);  // plant a marker id
  EXPECT_EQ(decodeArm(0xE1A00000), 5u) << "condition 1110 hits the condition-0000 entry";
  EXPECT_EQ(decodeArm(0xF1A00000), scanArm(0xF1A00000)) << "condition 1111 misses";
  e = InterpreterDecodeCache[index];
  EXPECT_EQ(e & kDecodeCacheArmCondBit, 0u);
  EXPECT_EQ((u32)e, key);

  // A cached 0 is a hit: the undefined word is not rescanned.
  u32 undef = 0xE7F000F0;
  EXPECT_EQ(decodeArm(undef), 0u);
  u32 ui = decodeCacheIndex(decodeCacheArmKey(undef));
  EXPECT_EQ((u32)InterpreterDecodeCache[ui], decodeCacheArmKey(undef));
  InterpreterDecodeCache[ui] |= (u64)3 << kDecodeCacheIdShift;
  EXPECT_EQ(decodeArm(undef), 3u);

  // Word 0 and halfword 0 are neither looked up nor stored.
  for (u32 i = 0; i < kDecodeCacheEntries; i++) InterpreterDecodeCache[i] = 0;
  EXPECT_EQ(decodeArm(0), 74u);
  u32 t = 0x12340000, len = 0;
  EXPECT_EQ(decodeThumb(&t, &len), 690u);
  EXPECT_EQ(t, 0u);
  for (u32 i = 0; i < kDecodeCacheEntries; i++) ASSERT_EQ(InterpreterDecodeCache[i], 0u) << i;

  // 16-bit Thumb: key the halfword, bit 32 set, bit 33 clear.
  t = 0x4770;
  EXPECT_EQ(decodeThumb(&t, &len), 725u);
  e = InterpreterDecodeCache[decodeCacheIndex(0x4770)];
  EXPECT_EQ((u32)e, 0x4770u);
  EXPECT_NE(e & kDecodeCacheThumbBit, 0u);
  EXPECT_EQ(e & kDecodeCacheArmCondBit, 0u);
  EXPECT_EQ(entryId(e), 725u);

  // 32-bit Thumb: memory order in, swapped word out; the key drops the top
  // three bits and the index folds in key bits 28 and up.
  t = 0x8000E8BD;  // POP.W {pc}: halfwords E8BD, 8000 in memory
  EXPECT_EQ(decodeThumb(&t, &len), 823u);
  EXPECT_EQ(t, 0xE8BD8000u);
  EXPECT_EQ(len, 4u);
  u32 k = 0xE8BD8000u & 0x1FFFFFFF;
  u32 ti = ((k ^ (k >> 14)) & 0x3FFF) ^ (k >> 28);
  EXPECT_EQ(decodeCacheThumb32Index(k), ti);
  e = InterpreterDecodeCache[ti];
  EXPECT_EQ((u32)e, k);
  EXPECT_NE(e & kDecodeCacheThumbBit, 0u);
  EXPECT_EQ(entryId(e), 823u);
}

bool isCore(u32 kind) { return kind == kOpCoreReg || kind == kOpCoreRegReadWrite || kind == kOpPopReg || kind == kOpHighReg || kind == kOpFixedReg; }
bool isVector(u32 kind) { return kind >= kOpVfpSingle && kind <= kOpSimdDoubleOrQuad; }
bool isList(u32 kind) { return kind == kOpRegList || kind == kOpRegListExtra; }
bool isShift(u32 kind) { return kind == kOpShiftByReg || kind == kOpArmImmShift || kind == kOpThumbImmShift; }

// The operand slots that each class handler and the translator's decoder
// read (destinations in slots 0 and 1, sources from slot 2 on).
TEST(DecodeTables, OperandSlotsFollowTheHandlerContracts) {
  for (u32 id = 1; id < kThumb32ScanEnd; id++) {
    const DecodeInfo& info = DecodeInfoTable[id];
    if (DecodePatternTable[id].mask == 0 || info.decodeClass >= kClassDispatch) continue;
    const OperandDescriptor* op = info.operands;
    u32 k[6];
    for (u32 i = 0; i < 6; i++) k[i] = op[i].kind;
    SCOPED_TRACE(testing::Message() << "id " << id);
    // A shift modifies the operand before it: never first, always after a register.
    for (u32 i = 0; i < 6; i++)
      if (isShift(k[i])) EXPECT_TRUE(i > 0 && isCore(k[i - 1]));
    switch (info.decodeClass) {
      case kClassAddSub:
      case kClassLogical:
        EXPECT_TRUE(isCore(k[0]));
        EXPECT_EQ(k[1], 0u);
        EXPECT_TRUE(isCore(k[2]));
        EXPECT_NE(k[3], 0u);
        break;
      case kClassMove:
        EXPECT_TRUE(isCore(k[0]));
        EXPECT_EQ(k[1], 0u);
        EXPECT_NE(k[2], 0u);
        break;
      case kClassCompare:
      case kClassTest:
        EXPECT_EQ(k[0], 0u);
        EXPECT_EQ(k[1], 0u);
        EXPECT_TRUE(isCore(k[2]));
        EXPECT_NE(k[3], 0u);
        break;
      case kClassExtend:
        EXPECT_TRUE(isCore(k[0]));
        EXPECT_EQ(k[2], kOpRotatedReg);
        break;
      case kClassLoad:
        EXPECT_TRUE(isCore(k[0]));
        EXPECT_TRUE(isCore(k[2])) << "base";
        EXPECT_NE(k[3], 0u) << "offset";
        break;
      case kClassStore:
        EXPECT_EQ(k[0], 0u);
        EXPECT_TRUE(isCore(k[2])) << "source";
        EXPECT_TRUE(isCore(k[3]));
        EXPECT_NE(k[id == 816 ? 5 : 4], 0u) << "offset";
        break;
      case kClassLoadMultiple:
        EXPECT_TRUE(isList(k[0]));
        EXPECT_TRUE(isCore(k[2]));
        break;
      case kClassStoreMultiple:
        EXPECT_TRUE(isCore(k[2]));
        EXPECT_TRUE(isList(k[3]));
        break;
      case kClassPush:
        EXPECT_TRUE(isCore(k[2]));
        EXPECT_TRUE(isList(k[3]) || (isCore(k[3]) && k[4] != 0));
        break;
      case kClassPop:
        EXPECT_TRUE(isList(k[0]) || k[0] == kOpPopReg);
        EXPECT_TRUE(isCore(k[2]));
        break;
      case kClassMultiply:
      case kClassUnsignedLongMultiply:
      case kClassSignedMultiply:
      case kClassDualMultiply:
        EXPECT_TRUE(isCore(k[0]));
        EXPECT_TRUE(isCore(k[2]) && isCore(k[3]));
        break;
      case kClassLoadExclusive:
        EXPECT_TRUE(isCore(k[0]) && isCore(k[2]));
        break;
      case kClassStoreExclusive:
        EXPECT_TRUE(isCore(k[0]) && isCore(k[2]) && isCore(k[3]));
        break;
      case kClassVfp:
        EXPECT_TRUE(isVector(k[0]) || isCore(k[0]) || isVector(k[2]) || isCore(k[2]));
        break;
      default:
        break;
    }
  }
  // Element and structure transfers: the NEON unit reads Rn and Rm from
  // slots 2 and 3 of a load and slots 3 and 4 of a store.
  for (u32 id : {631u, 645u, 1155u, 1169u}) {
    EXPECT_EQ(DecodeInfoTable[id].operands[3].kind, kOpCoreReg) << id;
    EXPECT_EQ(DecodeInfoTable[id].operands[4].kind, kOpCoreReg) << id;
  }
  for (u32 id : {648u, 666u, 1170u, 1188u}) {
    EXPECT_EQ(DecodeInfoTable[id].operands[2].kind, kOpCoreReg) << id;
    EXPECT_EQ(DecodeInfoTable[id].operands[3].kind, kOpCoreReg) << id;
  }
  // VDUP (core register) reads Rt from slot 2.
  EXPECT_EQ(DecodeInfoTable[399].operands[2].kind, kOpCoreReg);
  EXPECT_EQ(DecodeInfoTable[1075].operands[2].kind, kOpCoreReg);
  // The Thumb-2 STRD keeps its base in slot 4 and its offset in slot 5.
  EXPECT_EQ(DecodeInfoTable[816].operands[4].kind, kOpCoreReg);
  EXPECT_EQ(DecodeInfoTable[816].operands[5].kind, kOpImmTwoPart);
}

// Field extraction of a few descriptors through operandField.
TEST(DecodeTables, OperandFieldsOfKnownWords) {
  // ADD r1, r2, r3, LSL #4: Rd slot 0, Rn slot 2, Rm slot 3, shift slot 4.
  const DecodeInfo& add = DecodeInfoTable[78];
  u32 w = 0xE0821203;
  EXPECT_EQ(operandField(add.operands[0], w), 1u);
  EXPECT_EQ(operandField(add.operands[2], w), 2u);
  EXPECT_EQ(operandField(add.operands[3], w), 3u);
  EXPECT_EQ(operandField(add.operands[4], w), 4u);
  EXPECT_EQ(operandExtraField(add.operands[4], w), 0u);
  // STR r1, [r2, #8]: Rt slot 2, Rn slot 3, offset slot 4.
  const DecodeInfo& str = DecodeInfoTable[194];
  w = 0xE5821008;
  EXPECT_EQ(operandField(str.operands[2], w), 1u);
  EXPECT_EQ(operandField(str.operands[3], w), 2u);
  EXPECT_EQ(operandField(str.operands[4], w), 8u);
  // VADD.F32 s1, s2, s3: S numbers from field and extra bit.
  const DecodeInfo& vadd = DecodeInfoTable[373];
  w = 0xEE710A21;
  EXPECT_EQ(2 * operandField(vadd.operands[0], w) + ((w >> vadd.operands[0].extraLow) & 1), 1u);
  EXPECT_EQ(2 * operandField(vadd.operands[2], w) + ((w >> vadd.operands[2].extraLow) & 1), 2u);
  EXPECT_EQ(2 * operandField(vadd.operands[3], w) + ((w >> vadd.operands[3].extraLow) & 1), 3u);
  // 16-bit PUSH {r4, lr}: list 0x10 plus r14 from bit 8.
  const DecodeInfo& push = DecodeInfoTable[764];
  EXPECT_EQ(push.operands[3].kind, kOpRegListExtra);
  EXPECT_EQ(operandField(push.operands[3], 0xB510), 0x10u);
  EXPECT_EQ(push.operands[3].extraLow, 8);
  EXPECT_EQ(push.operands[3].extraHigh, 14);
  // 32-bit Thumb BL: the two-part immediate imm10 (hw1) then imm11 (hw2).
  const DecodeInfo& bl = DecodeInfoTable[1138];
  w = 0xF001F802;
  EXPECT_EQ(operandField(bl.operands[2], w), 1u & 0x3FF);
  EXPECT_EQ(operandExtraField(bl.operands[2], w), 2u);
}

TEST(DecodeTables, GeneratedSourceIsUpToDate) {
  std::string cmd = std::string("python3 ") + VELMORA_SOURCE_DIR + "/interp/decode/gen_decode_tables.py --check";
  EXPECT_EQ(system(cmd.c_str()), 0) << "run interp/decode/gen_decode_tables.py";
}

}  // namespace
