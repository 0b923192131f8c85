// execVfp as the instruction step calls it: the condition test (ARM
// condition field, Thumb IT state), the undefined-instruction path, the
// refused unaligned transfer and the no-translate set.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include "interp/interp_profile.h"
#include "interp/vfp.h"
#include "runtime/pc_sets.h"
#include "tests/unit/test_support.h"

namespace {

class VfpExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    block = testAttachThread();
    initInterpreterProfile();
    s = &block->cpu;
    memset(s, 0, sizeof *s);
    s->alignStrict = 1;
    s->mxcsrImage = 0x1F80;
  }
  // One instruction at `code` as the step runs it: currentInsnAddr set, r15
  // the fall-through address, the guest MXCSR live.
  void exec(u32 id, u32 word) {
    code[0] = word;
    u32 addr = (u32)(uptr)&code[0];
    block->area.currentInsnAddr = addr;
    s->r[15] = addr + 4;
    u32 host = readHostMxcsr();
    loadHostMxcsr(s->mxcsrImage);
    execVfp(addr, id, nullptr, word, nullptr, s);
    s->mxcsrImage = readHostMxcsr();
    loadHostMxcsr(host);
  }
  u32* words() { return (u32*)(void*)s->d; }
  ThreadBlock* block;
  GuestCpuState* s;
  u32 code[2];
};

TEST_F(VfpExecTest, ArmConditionField) {
  words()[1] = 0x3F800000;
  words()[2] = 0x40000000;
  s->z = 0;
  exec(373, 0x0e300a81);  // vaddeq.f32 s0, s1, s2
  EXPECT_EQ(words()[0], 0u);
  s->z = 1;
  exec(373, 0x0e300a81);
  EXPECT_EQ(words()[0], 0x40400000u);
  // A failed condition leaves the FPSCR alone too.
  s->r[0] = 0x00C00000;
  s->z = 0;
  exec(397, 0x0ee10a10);  // vmsreq fpscr, r0
  EXPECT_EQ(s->mxcsrImage, 0x1F80u);
}

TEST_F(VfpExecTest, ThumbItState) {
  s->isaState = kIsaThumb;
  words()[1] = 0x3F800000;
  words()[2] = 0x40000000;
  // IT NE with one instruction (firstcond 0001, mask 1000), Z set: skipped.
  s->itState = 0x18;
  s->z = 1;
  exec(895, 0xee300a81);  // vadd.f32 s0, s1, s2 (Thumb-2, swapped word)
  EXPECT_EQ(words()[0], 0u);
  EXPECT_EQ(s->itState, 0u);
  // Outside an IT block a Thumb VFP instruction is unconditional.
  exec(895, 0xee300a81);
  EXPECT_EQ(words()[0], 0x40400000u);
}

TEST_F(VfpExecTest, SignedConversionOfNaNStaysInterpreted) {
  words()[2] = 0x7FC00000;
  exec(913, 0xeebd0ac1);  // vcvt.s32.f32 s0, s2
  EXPECT_EQ(words()[0], 0u);
  EXPECT_EQ(isNoTranslatePc((u32)(uptr)&code[0]), 1u);
  // Unsigned conversions and ordinary values do not mark the instruction.
  u32 before = NoTranslatePcSet.count;
  exec(913, 0xeebc0ac1);  // vcvt.u32.f32 s0, s2
  words()[2] = 0x3F800000;
  exec(913, 0xeebd0ac1);
  EXPECT_EQ(words()[0], 1u);
  EXPECT_EQ(NoTranslatePcSet.count, before);
}

using VfpExecDeathTest = VfpExecTest;

TEST_F(VfpExecDeathTest, UndefinedFormsRaiseSigill) {
  EXPECT_EXIT(exec(918, 0xeee1fa10), ::testing::KilledBySignal(SIGILL), "");  // vmsr fpscr, pc
  EXPECT_EXIT(exec(917, 0xeef81a10), ::testing::KilledBySignal(SIGILL), "");  // vmrs r1, fpexc
  EXPECT_EXIT(exec(351, 0xecf0eb08), ::testing::KilledBySignal(SIGILL), "");  // vldmia r0!, {d30-d33}
  EXPECT_EXIT(exec(1, 0xe0800001), ::testing::KilledBySignal(SIGILL), "");    // not a VFP id
}

TEST_F(VfpExecDeathTest, UnalignedTransferStopsTheProcess) {
  alignas(8) static u32 mem[4];
  s->r[0] = (u32)(uptr)mem + 2;
  EXPECT_EXIT(exec(361, 0xed900b01), ::testing::ExitedWithCode(255), "");  // vldr d0, [r0, #4]
  s->alignStrict = 0;
  s->alignCheck = 1;
  EXPECT_EXIT(exec(346, 0xec900a02), ::testing::ExitedWithCode(255), "");  // vldmia r0, {s0-s1}
}

}  // namespace
