// Encodings that the architecture makes UNDEFINED (reserved sizes and
// immediates, register lists and tables past D31, the base register r15)
// are refused by the translator's decoding, so the instruction stays with
// the interpreter, which gives the guest SIGILL at the instruction with
// nothing of it written: translated and interpreted code never disagree on
// them. Each encoding in ARM and in Thumb state.
#include "tests/unit/neon_lowering_support.h"

namespace {

using namespace neon_test;

struct Rejected {
  const char* what;
  u32 arm;
};

// Valid encodings (in the comments) with one field changed.
const Rejected kRejected[] = {
    {"VHADD.S8 with size 3 (vhadd.s8 d0, d1, d2: 0xF2010002)", 0xF2310002},
    {"VRHADD with size 3", 0xF2310102},
    {"VHSUB with size 3", 0xF2310202},
    {"VABA with size 3 (vaba.s8: 0xF2010712)", 0xF2310712},
    {"VPADAL with size 3 (vpadal.s8 d0, d1: 0xF3B00601)", 0xF3BC0601},
    {"VABD.F32 with sz set (0xF3210D02)", 0xF3310D02},
    {"VUZP.32 on D registers (vuzp.16 d0, d1: 0xF3B60101)", 0xF3BA0101},
    {"VZIP.32 on D registers (vzip.16 d0, d1: 0xF3B60181)", 0xF3BA0181},
    {"VEXT on D registers with imm4 8 (vext.8 d0, d1, d2, #7: 0xF2B10702)", 0xF2B10802},
    {"VEXT on D registers with imm4 15", 0xF2B10F02},
    {"VDUP (scalar) with imm4 0000 (vdup.8 d0, d1[0]: 0xF3B10C01)", 0xF3B00C01},
    {"VDUP (scalar) with imm4 1000", 0xF3B80C01},
    {"VCVT fixed point with imm6 16 (vcvt.s32.f32 d0, d1, #32: 0xF2A00F11)", 0xF2900F11},
    {"VCVT fixed point with imm6 31", 0xF29F0F11},
    {"VORR immediate with imm8 0 and cmode 0011 (vorr.i32 d0, #0x1200: 0xF2810312)", 0xF2800310},
    {"VBIC immediate with imm8 0 and cmode 0011 (0xF2810332)", 0xF2800330},
    {"VMOV immediate with imm8 0 and cmode 0010 (vmov.i32 d0, #0x1200: 0xF2810212)", 0xF2800210},
    {"VLD1 of two registers from D31 (vld1.8 {d30-d31}, [r0]: 0xF460EA0F)", 0xF460FA0F},
    {"VLD4 of four registers from D29 (vld4.8 {d28-d31}, [r0]: 0xF460C00F)", 0xF460D00F},
    {"VLD1 with base register r15 (vld1.8 {d0}, [r0]: 0xF420070F)", 0xF42F070F},
    {"VTBL of three registers from D30 (vtbl.8 d0, {d29-d31}, d1: 0xF3BD0A81)", 0xF3BE0A81},
};

u32 thumbTwin(u32 w) {
  if ((w >> 24) == 0xF4) return (w & 0x00FFFFFF) | 0xF9000000;
  return (w & 0x00FFFFFF) | 0xEF000000 | (((w >> 24) & 1) << 28);
}

class NeonRejectedTest : public ::testing::Test {
 protected:
  void SetUp() override { interp_harness::prepareHarness(); }

  void check(const char* what, u32 word, bool thumb) {
    SCOPED_TRACE(std::string(what) + (thumb ? " (Thumb)" : " (ARM)"));
    Operands op(word);
    Start st = randomStart(op);
    // The translator's decoding takes no Advanced SIMD instruction here.
    GuestInsn* insn = fetchCaseInsn(testTranslatorState(), st, word, thumb);
    EXPECT_TRUE(insn == nullptr || insn->decodeClass != 32)
        << std::hex << "decoded as opcode id " << std::dec << (insn ? insnOpcodeId(insn) : 0);
    // The interpreter: SIGILL at the instruction, nothing written.
    Outcome got = interpretCase(st, word, thumb);
    EXPECT_EQ(got.signal, (u32)SIGILL);
    EXPECT_EQ(got.r[15] & ~1u, kCodeBase);
    EXPECT_EQ(memcmp(got.d, st.d, sizeof st.d), 0);
    EXPECT_EQ(memcmp(got.data.data(), st.data.data(), kWindow), 0);
  }
};

TEST_F(NeonRejectedTest, RefusedByTranslationAndSigillInterpreted) {
  for (const Rejected& r : kRejected) {
    check(r.what, r.arm, false);
    check(r.what, thumbTwin(r.arm), true);
  }
  // The Thumb row of VQSHLU takes both values of the U bit; U clear with op
  // clear is undefined (the ARM encoding has no such word).
  check("VQSHLU with U clear (vqshlu.s8 d0, d1, #1 with bit 28 clear)", 0xEF890611, true);
}

}  // namespace
