// VFP code run by the interpreter's table path: ARM and Thumb-2 sequences
// (assembled with the cross assembler) decoded through the decode tables,
// dispatched to execVfp, under the guest MXCSR that interpretRun loads.
#include <gtest/gtest.h>
#include <string.h>

#include "interp/decode/decode_tables.h"
#include "interp/interp_profile.h"
#include "interp/interp_step.h"
#include "interp/vfp.h"
#include "tests/unit/test_support.h"

namespace {

// vmov s0, r0; vmov s1, r1; vadd.f32 s2, s0, s1; vcvt.f64.f32 d3, s2;
// vmul.f64 d3, d3, d3; vcmp.f32 s2, s0; vmrs APSR_nzcv, fpscr; movgt r2, #1;
// vmov r3, s2; vpush {d3}; vpop {d4}; vldr d5, lit; vmsr fpscr, r4;
// vmrs r5, fpscr; vcvt.s32.f64 s12, d5; vmov r6, s12; vmov r7, r8, d4;
// vdiv.f32 s3, s0, s1; vmovne.f32 s3, #2.0; b .; lit: -2^32
alignas(8) const u32 kArmCode[] = {0xee000a10, 0xee001a90, 0xee301a20, 0xeeb73ac1, 0xee233b03, 0xeeb41a40,
                                   0xeef1fa10, 0xc3a02001, 0xee113a10, 0xed2d3b02, 0xecbd4b02, 0xed9f5b07,
                                   0xeee14a10, 0xeef15a10, 0xeebd6bc5, 0xee166a10, 0xec587b14, 0xeec01a20,
                                   0x1ef01a00, 0xeafffffe, 0x00000000, 0xc1f00000};
// vmov s0, r0; vmov s1, r1; vsub.f32 s2, s0, s1; vcmpe.f32 s2, #0;
// vmrs APSR_nzcv, fpscr; it mi; vmovmi.f32 s4, #-1.0; ite pl;
// vnegpl.f32 s5, s0; vabsmi.f32 s5, s2; vmov r3, s5; vmov r2, s4;
// vstr s2, [sp, #-4]; vldr s6, [sp, #-4]; vmov r5, s6; vldr d4, lit;
// vcvtr.s32.f64 s8, d4; vmov r6, s8; b .; lit: 2.5
alignas(8) const u32 kThumbCode[] = {0x0a10ee00, 0x1a90ee00, 0x1a60ee30, 0x1ac0eeb5, 0xfa10eef1,
                                     0xeebfbf48, 0xbf542a00, 0x2a40eef1, 0x2ac1eef0, 0x3a90ee12,
                                     0x2a10ee12, 0x1a01ed0d, 0x3a01ed1d, 0x5a10ee13, 0x4b03ed9f,
                                     0x4b44eebd, 0x6a10ee14, 0x46c0e7fe, 0x00000000, 0x40040000};

class VfpRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (DecodeInfoTable[373].decodeClass != kClassVfp) GTEST_SKIP() << "decode tables not built yet";
    block = testAttachThread();
    initInterpreterProfile();
    s = &block->cpu;
    memset(s, 0, sizeof *s);
    s->alignStrict = 1;
    s->mxcsrImage = 0x1F80;
    s->pcSplit = 1;
    s->r[13] = (u32)(uptr)&stack[64];
  }
  // Runs from the start of the code up to its final "b .".
  void run(const u32* code, u32 isa) {
    s->isaState = isa;
    s->r[15] = (u32)(uptr)code;
    u32 host = readHostMxcsr();
    for (int i = 0; i < 40 && s->r[15] != lastPc; i++) {
      u32 before = s->r[15];
      interpretRun(s->r[15], s, &block->area);
      if (s->r[15] == before) lastPc = before;  // the closing branch to itself
    }
    EXPECT_EQ(readHostMxcsr(), host);  // the run puts the host MXCSR back
  }
  u32* words() { return (u32*)(void*)s->d; }
  ThreadBlock* block;
  GuestCpuState* s;
  u32 lastPc = 0;
  alignas(8) u32 stack[64];
};

TEST_F(VfpRunTest, ArmSequence) {
  s->r[0] = 0x3F800000;
  s->r[1] = 0x40000000;
  s->r[4] = 0x00C00000;  // round toward zero
  run(kArmCode, kIsaArm);
  EXPECT_EQ(s->r[15], (u32)(uptr)&kArmCode[19]);
  EXPECT_EQ(s->r[2], 1u);  // 3.0 > 1.0 reached the core flags
  EXPECT_EQ(s->r[3], 0x40400000u);
  EXPECT_EQ(s->d[4], 0x4022000000000000ull);  // 9.0 through the stack
  EXPECT_EQ(s->r[7], 0u);
  EXPECT_EQ(s->r[8], 0x40220000u);
  EXPECT_EQ(s->r[5], 0x00C00000u);
  EXPECT_EQ(s->r[6], 0x80000000u);  // -2^32 saturates
  EXPECT_EQ(words()[3], 0x40000000u);
  EXPECT_EQ(s->r[13], (u32)(uptr)&stack[64]);
  EXPECT_EQ(composeFpscr(s, s->mxcsrImage), 0x00C00001u);  // as written by vmsr, then IOC
}

TEST_F(VfpRunTest, ThumbSequenceWithItBlocks) {
  s->r[0] = 0x3F800000;
  s->r[1] = 0x40000000;
  run(kThumbCode, kIsaThumb);
  EXPECT_EQ(s->r[15], (u32)(uptr)&kThumbCode[17]);
  EXPECT_EQ(s->r[2], 0xBF800000u);  // vmovmi ran
  EXPECT_EQ(s->r[3], 0x3F800000u);  // vnegpl skipped, vabsmi ran
  EXPECT_EQ(s->r[5], 0xBF800000u);
  EXPECT_EQ(s->r[6], 2u);  // 2.5 rounds to even
  EXPECT_EQ(s->itState, 0u);
  EXPECT_EQ(composeFpscr(s, s->mxcsrImage), 0x80000010u);  // N, IXC
}

}  // namespace
