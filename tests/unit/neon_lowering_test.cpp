// Translated NEON against the interpreter: every case of neon_cases.txt,
// in ARM and in Thumb state, lowered by lowerSimd and run by the IR
// executor from random guest states (lane extremes, saturation bounds, NaN
// payloads, infinities, denormals, signed zeros, conversion limits, shift
// amounts of both signs, misaligned addresses), must leave exactly the
// interpreter's registers, QC, memory and signal; the guest flags must
// survive in the lazy host flags or in EAX. Fixed seeds.
#include "tests/unit/neon_lowering_support.h"

namespace {

using namespace neon_test;

#include "neon_lowering_cases.h"

class NeonLoweringTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { interp_harness::prepareHarness(); }
};

// Runs every case of the group; failures name the case, the state and the
// lowered unit (the first few only).
void runGroup(const char* group, u32 runs) {
  u32 failures = 0, cases = 0;
  for (const NeonCase& c : kNeonCases) {
    if (strcmp(c.group, group) != 0) continue;
    cases++;
    u32 caseFailures = 0;
    for (u32 isa = 0; isa < 2 && caseFailures == 0 && failures < 24; isa++) {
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

INSTANTIATE_TEST_SUITE_P(Groups, NeonLoweringTest,
                         ::testing::Values("addsub", "permute", "move", "unary", "compare", "bitwise", "multiply",
                                           "shift", "shiftreg", "loadstore"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
