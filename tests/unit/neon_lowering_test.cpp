// Translated NEON against the interpreter: every case of neon_cases.txt,
// in ARM and in Thumb state, lowered by lowerSimd and run by the IR
// executor from random guest states (lane extremes, saturation bounds, NaN
// payloads, infinities, denormals, signed zeros, conversion limits, shift
// amounts of both signs, misaligned addresses), must leave exactly the
// interpreter's registers, QC, memory and signal; the guest flags must
// survive in the lazy host flags or in EAX. Fixed seeds.
#include "tests/unit/neon_lowering_support.h"
#include "xlate/neon/simd_emit.h"

namespace {

using namespace neon_test;

#include "neon_lowering_cases.h"

class NeonLoweringTest : public ::testing::TestWithParam<const char*> {
 protected:
  // The SSE4.1 forms where they exist (the NEON harness runs the SSE2 ones
  // on a processor without SSE4.1).
  void SetUp() override {
    interp_harness::prepareHarness();
    simdSse41Choice = 1;
  }
  void TearDown() override { simdSse41Choice = -1; }
};

// Runs every case of the group; failures name the case, the state and the
// lowered unit (the first few only).
void runGroup(const char* group, u32 runs) {
  u32 failures = 0, cases = 0;
  for (const NeonCase& c : kNeonCases) {
    if (strcmp(c.group, group) != 0) continue;
    cases++;
    u32 caseFailures = 0;
    for (u32 isa = 0; isa < 2 && caseFailures == 0 && (failures < 24 || getenv("NEON_LOWERING_ALL")); isa++) {
      u32 word = isa ? c.thumb : c.arm;
      for (u32 k = 0; k < runs && caseFailures == 0; k++) {
        u64 seed = (u64)word * 7919 + k * 104729 + isa;
        Operands op(seed);
        Start st = randomStart(op);
        bool pending = op.next() & 1, large = (op.next() % 4) == 0;
        u32 live = (u32)op.next() & 0xF;
        Outcome want = interpretCase(st, word, isa);
        Translated got = translateCase(st, word, isa, pending, live, large, seed);
        std::string diff;
        if (got.refused)
          diff = " refused by the translator's decoding";
        else if (!got.error.empty())
          diff = " " + got.error;
        else
          diff = compare(want, got.state, want.signal != 0);
        if (diff.empty()) continue;
        failures++;
        caseFailures++;
        ADD_FAILURE() << c.text << " (" << (isa ? "Thumb" : "ARM") << std::hex << " word 0x" << word
                      << ", seed 0x" << seed << "):" << diff << "\n"
                      << got.unit;
      }
    }
  }
  EXPECT_GT(cases, 0u) << "no cases of group " << group;
}

TEST_P(NeonLoweringTest, AgreesWithTheInterpreter) { runGroup(GetParam(), 16); }

// A product whose exact value lies just below 2^-126 but rounds up to it:
// ARM flushes it to the zero of its sign (tininess before rounding), SSE
// keeps 2^-126 (after rounding). The interpreter gives the architecture's
// zero; the translation (which sends such lanes to the interpreter) must
// give exactly what the interpreter gives, in every lane, D and Q forms,
// accumulating forms and by scalar.
TEST(NeonTininess, ProductRoundingUpToTheSmallestNormalIsFlushed) {
  interp_harness::prepareHarness();
  struct TinyCase {
    const char* text;
    u32 arm;
  };
  const TinyCase kCases[] = {
      {"vmul.f32 d0, d1, d2", 0xF3010D12}, {"vmul.f32 q0, q1, q2", 0xF3020D54},
      {"vmla.f32 d0, d1, d2", 0xF2010D12}, {"vmls.f32 q0, q1, q2", 0xF2220D54},
      {"vmul.f32 d0, d1, d2[0]", 0xF2A10942},
  };
  // 0x3F7FFFFE * 0x00800001 = (1 - 2^-23) (1 + 2^-23) 2^-126, just below 2^-126.
  const u64 kFactor = 0xBF7FFFFE3F7FFFFEull, kTiny = 0x0080000100800001ull;
  for (const TinyCase& c : kCases) {
    for (u32 isa = 0; isa < 2; isa++) {
      u32 word = isa ? ((c.arm & 0x00FFFFFFu) | (c.arm & 0x01000000u ? 0xFF000000u : 0xEF000000u)) : c.arm;
      Operands op(word);
      Start st = randomStart(op);
      st.d[0] = st.d[1] = 0;
      st.d[2] = st.d[3] = kFactor;
      st.d[4] = st.d[5] = kTiny;
      if (c.arm == 0xF3010D12 || c.arm == 0xF2010D12 || c.arm == 0xF2A10942) st.d[1] = kFactor, st.d[2] = kTiny;
      Outcome want = interpretCase(st, word, isa);
      EXPECT_EQ((u32)want.d[0] & 0x7FFFFFFF, 0u) << c.text << ": the product tiny before rounding is flushed";
      Translated got = translateCase(st, word, isa, false, 0, false, word);
      ASSERT_FALSE(got.refused) << c.text;
      ASSERT_TRUE(got.error.empty()) << c.text << ": " << got.error;
      EXPECT_EQ(compare(want, got.state, false), "") << c.text << (isa ? " (Thumb)" : " (ARM)") << "\n" << got.unit;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Groups, NeonLoweringTest,
                         ::testing::Values("addsub", "permute", "move", "unary", "compare", "bitwise", "multiply",
                                           "shift", "shiftreg", "loadstore"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
